/*
 * Checks downloading, quarantining and repairing of game files against a fake HTTP server and
 * temporary folders. The download fixture gives each served file its own route and builds the
 * manifest entry that points to it; the entry describes the expected content, while the reply may
 * send something else, and that gap stands for damage in transit. After a download the tests look
 * at the error, at the target and at temporary files left behind. The repair fixture builds on
 * this: it scans the folder against a manifest, hands the findings to the repair and then looks at
 * what was moved, fetched or left alone. A single stop source per test carries cancellation into
 * both kinds of call.
 */
#include "launcher/repair.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <regex>
#include <set>
#include <stop_token>

#include "core/path_text.hpp"
#include "fakes/fake_server.hpp"
#include "launcher/containment.hpp"
#include "launcher/local_path.hpp"
#include "support/test_files.hpp"

namespace qv::launcher {
namespace {

namespace fs = std::filesystem;
using fakes::FakeServer;
using fakes::Reply;
using qv::testing::readFile;
using qv::testing::sha256Hex;
using qv::testing::TempDir;
using qv::testing::writeFile;

// Every file below root other than folders, as relative generic paths.
std::vector<std::string> filesBelow(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_directory()) out.push_back(e.path().lexically_relative(root).generic_string());
  }
  // Directory iteration has no fixed order, so the list is sorted to be comparable with a literal
  // one. The order is by byte, which puts upper case before lower case.
  std::sort(out.begin(), out.end());
  return out;
}

bool anyTempFile(const fs::path& root) {
  // Only the last extension counts, so this finds the plain form x.mpq.tmp as well as the form
  // with sixteen hex digits before .tmp.
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.path().extension() == ".tmp") return true;
  }
  return false;
}

std::string payload(std::size_t size, unsigned seed = 1) {
  std::string s(size, '\0');
  // i * 131 alone repeats every 256 bytes; the shifted term adds one more every 2048 bytes, so
  // blocks that change places alter the hash. With seed 1, byte 0 is 7 and byte 2048 is 8. Another
  // seed gives other bytes of the same length.
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 11)) & 0xFF);
  return s;
}

// Holds a server, a game folder and a stop source for one test. A stop request cannot be taken
// back, so after it each further download or repair in the same test starts out cancelled.
class DownloadTest : public ::testing::Test {
 protected:
  // content is what the manifest promises and sets size and hash; reply is what the server really
  // sends. Without withHash the entry's hash stays empty, which switches the content check off.
  api::FileEntry serve(const std::string& path, const std::string& content, Reply reply, bool withHash = true) {
    // A new route for each call lets one test serve the same path several times with different
    // replies.
    const std::string route = "/files/" + std::to_string(next_++);
    server_.on(route, std::move(reply));
    api::FileEntry e;
    e.FilePath = path;
    e.FileSize = static_cast<std::int64_t>(content.size());
    if (withHash) e.FileHash = sha256Hex(content);
    e.DownloadURL = server_.url(route);
    return e;
  }
  api::FileEntry serve(const std::string& path, const std::string& content) {
    return serve(path, content, Reply::bytes(content));
  }
  Error download(const api::FileEntry& e, const ProgressCallback& progress = {},
                 std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    // Each download gets a client of its own, so a test can shorten the timeout for a single call.
    // The default of 20 seconds is long enough not to end a transfer that a test means to cancel.
    return downloadFile(stop_.get_token(), HttpClient{timeout}, game_.path(), progress, e);
  }

  FakeServer server_;
  TempDir game_;
  std::stop_source stop_;
  int next_ = 0;
};

TEST_F(DownloadTest, WritesFileCreatesFoldersAndReportsEveryChunk) {
  // The odd five bytes make the last piece a short one, and the size is large enough for more than
  // one progress report. The target's folders do not exist yet.
  const std::string content = payload(200 * 1024 + 5);
  const auto e = serve("Data/enUS/new.mpq", content);
  std::vector<std::int64_t> seen;
  const Error err = download(e, [&](std::int64_t got, std::int64_t total, const std::string& name) {
    seen.push_back(got);
    EXPECT_EQ(total, e.FileSize);
    EXPECT_EQ(name, "Data/enUS/new.mpq");
  });
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(readFile(game_ / "Data/enUS/new.mpq"), content);
  EXPECT_FALSE(anyTempFile(game_.path()));
  ASSERT_GE(seen.size(), 2u);
  // The callback gets running totals, not piece sizes, so the values may never fall and the last
  // one must be the full size.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(seen.back(), static_cast<std::int64_t>(content.size()));
  // No header of the launcher's own goes out.
  EXPECT_FALSE(server_.lastRequest().header("X-API-Key"));
}

TEST_F(DownloadTest, ReplacesExistingFileUnderItsOwnSpelling) {
  // The entry below names this file with a backslash and in lower case. Both have to be mapped
  // onto the existing spelling, or a case-sensitive file system would end up with a second file
  // beside it.
  writeFile(game_ / "Data/Patch.MPQ", "old");
  const auto e = serve("data\\patch.mpq", "new content", Reply::bytes("new content", false));  // chunked, no length
  ASSERT_FALSE(download(e));
  EXPECT_EQ(filesBelow(game_.path()), std::vector<std::string>{"Data/Patch.MPQ"});
  EXPECT_EQ(readFile(game_ / "Data/Patch.MPQ"), "new content");
}

// A temporary file left behind, of any kind, is replaced, never opened: a
// FIFO would block the write, a link would carry the bytes elsewhere.
TEST_F(DownloadTest, LeftoverTemporaryFileOfAnyKindIsReplaced) {
  TempDir outside;
  writeFile(outside / "victim.txt", "mine");
  const struct {
    const char* name;
    // The makers return void because ASSERT_EQ may only be used in a function without a result.
    void (*make)(const fs::path& temp, const fs::path& outside);
  } cases[] = {
      {"file", [](const fs::path& t, const fs::path&) { writeFile(t, "half a download"); }},
      {"fifo", [](const fs::path& t, const fs::path&) { ASSERT_EQ(::mkfifo(t.c_str(), 0644), 0); }},
      {"link out", [](const fs::path& t, const fs::path& o) { fs::create_symlink(o / "victim.txt", t); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder must exist before the leftover can be made in it, as mkfifo and create_symlink do
    // not create parents.
    fs::create_directories(game_ / "Data");
    c.make(game_ / "Data/left.mpq.tmp", outside.path());
    const Error err = download(serve("Data/left.mpq", "fresh"));
    ASSERT_FALSE(err) << err.message();
    EXPECT_EQ(readFile(game_ / "Data/left.mpq"), "fresh");
    EXPECT_EQ(filesBelow(game_.path()), std::vector<std::string>{"Data/left.mpq"});
    // The finished file goes away so that the next kind of leftover again meets a folder without
    // the target.
    fs::remove(game_ / "Data/left.mpq");
  }
  // Had the download written through the link, the victim would now hold "fresh".
  EXPECT_EQ(readFile(outside / "victim.txt"), "mine");
}

// Each download writes to a name of its own beside the target, so two
// downloads of one file never share one; what earlier runs left for the same
// target, under the plain name or a unique one, goes; other files stay.
TEST_F(DownloadTest, TemporaryNameIsTheDownloadsOwnAndLeftoversOfTheTargetGo) {
  writeFile(game_ / "Data/a.mpq.tmp", "plain leftover");
  // The other case of the name is deliberate: leftovers are matched to their target without regard
  // to case.
  writeFile(game_ / "Data/A.MPQ.0123456789abcdef.tmp", "unique leftover");
  // Near misses that must survive: a word in place of the digits, upper-case digits, fifteen
  // digits instead of sixteen, another file's name, a name that merely ends like the target, and
  // one without .tmp.
  const std::set<std::string> kept = {"a.mpq.backup.tmp", "a.mpq.0123456789ABCDEF.tmp", "a.mpq.0123456789abcde.tmp",
                                      "b.mpq.0123456789abcdef.tmp", "xa.mpq.tmp", "a.mpq.0123456789abcdef"};
  for (const std::string& k : kept) writeFile(game_ / "Data" / k, "not ours");
  const std::string content = payload(100 * 1024);
  std::vector<std::string> names;
  for (int run = 0; run < 2; ++run) {
    std::set<std::string> seen;
    // Without a digest nothing is kept to continue, so each download has a file of its own.
    const Error err = download(serve("Data/a.mpq", content, Reply::bytes(content), false),
                               [&](std::int64_t, std::int64_t, const std::string&) {
      // The folder is listed while the body arrives, since the temporary name exists only then.
      // The target is left out because the second run finds the first run's file there.
      for (const auto& e : fs::directory_iterator(game_ / "Data")) {
        const std::string name = e.path().filename().string();
        if (!kept.count(name) && name != "a.mpq") seen.insert(name);
      }
    });
    ASSERT_FALSE(err) << err.message();
    // One name in total also shows that both leftovers were gone before the first progress report;
    // otherwise they would be in the set too.
    ASSERT_EQ(seen.size(), 1u) << ::testing::PrintToString(seen);
    EXPECT_TRUE(std::regex_match(*seen.begin(), std::regex(R"(a\.mpq\.[0-9a-f]{16}\.tmp)"))) << *seen.begin();
    names.push_back(*seen.begin());
  }
  EXPECT_NE(names[0], names[1]);
  EXPECT_EQ(readFile(game_ / "Data/a.mpq"), content);
  std::vector<std::string> want = {"Data/a.mpq"};
  for (const std::string& k : kept) want.push_back("Data/" + k);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(filesBelow(game_.path()), want);
}

// A name as long as a file's name may be still downloads: its temporary file
// takes a cut of the name, never inside a character, and a leftover of that
// form is found again.
TEST_F(DownloadTest, LongestNamesDownloadThroughACutTemporaryName) {
  // The ending with a dot, sixteen digits and .tmp takes 1 + 16 + 4 = 21 bytes. The second name,
  // 244 bytes long, is allowed by itself but would reach 265 with it, so it needs the cut as well.
  struct Case {
    std::string name;
  } cases[] = {{std::string(255, 'n')}, {std::string(240, 'n') + ".MPQ"}, {[] {
                 std::string s;
                 while (s.size() + 3 <= 255) s += "가";  // 3 bytes each: the cut falls inside one
                 // The loop ends at 85 characters, which is exactly 255 bytes.
                 return s;
               }()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.size());
    // The leftover is built by the same function the downloads' names are checked against, with
    // fixed digits, so that its length and its match with the target can be tested before the
    // download has to remove it.
    const std::string leftover = temporaryNameFor(c.name, "0123456789abcdef");
    EXPECT_LE(leftover.size(), 255u);
    EXPECT_TRUE(isTemporaryFor(leftover, c.name));
    writeFile(game_ / "Data" / leftover, "leftover");
    const std::string content = payload(1000);
    const Error err = download(serve("Data/" + c.name, content), {});
    ASSERT_FALSE(err) << err.message();
    EXPECT_EQ(readFile(game_ / "Data" / c.name), content);
    EXPECT_FALSE(fs::exists(game_ / "Data" / leftover));
    fs::remove(game_ / "Data" / c.name);
  }
  // A short name matches itself only, never a cut.
  EXPECT_FALSE(isTemporaryFor("a.0123456789abcdef.tmp", "ab"));
}

TEST_F(DownloadTest, EmptyHashAcceptsWhateverArrivesAndEmptyBodyMakesEmptyFile) {
  // Both texts are eight bytes long, so only a hash could tell them apart, and this entry has
  // none.
  ASSERT_FALSE(download(serve("Data/any.txt", "expected", Reply::bytes("whatever"), false)));
  EXPECT_EQ(readFile(game_ / "Data/any.txt"), "whatever");
  // This entry does carry a hash, that of zero bytes. The check must pass although no body byte
  // ever arrives, and the file must still be created.
  ASSERT_FALSE(download(serve("Data/empty.txt", "", Reply::bytes(""))));
  EXPECT_TRUE(fs::is_regular_file(game_ / "Data/empty.txt"));
  EXPECT_EQ(fs::file_size(game_ / "Data/empty.txt"), 0u);
}

TEST_F(DownloadTest, FailuresLeaveTargetAndNoTemporaryFile) {
  const std::string content = payload(300 * 1024);
  struct Case {
    const char* name;
    Reply reply;
    std::string exact;  // empty: any error text
  };
  // Wrong and short bytes arrive as complete replies, so only the hash exposes them. The last
  // three fail in the transfer itself, where the wording is not fixed, so just the presence of an
  // error is checked.
  const Case cases[] = {
      {"404", Reply::text("not here", "text/plain", 404), "HTTP 404"},
      {"500 empty", Reply::empty(500), "HTTP 500"},
      {"wrong bytes", Reply::bytes(payload(300 * 1024, 2)),
       "다운로드 파일 해시 불일치 Data/x.mpq (서버 응답 위변조 의심)"},
      {"short bytes", Reply::bytes(content.substr(10)), "다운로드 파일 해시 불일치 Data/x.mpq (서버 응답 위변조 의심)"},
      {"dropped mid-body", Reply::cutOff(content, 100 * 1024, "application/octet-stream"), ""},
      {"stalled mid-body", Reply::stallBody(content, 100 * 1024, "application/octet-stream"), ""},
      {"never answers", Reply::neverAnswer(), ""},
  };
  for (const Case& c : cases) {
    writeFile(game_ / "Data/x.mpq", "previous");
    const auto e = serve("Data/x.mpq", content, c.reply);
    // The stalled and the silent reply end only by this timeout, so it is kept short.
    const Error err = download(e, {}, std::chrono::milliseconds(400));
    ASSERT_TRUE(err) << c.name;
    if (!c.exact.empty()) {
      EXPECT_EQ(err.message(), c.exact) << c.name;
    }
    EXPECT_EQ(readFile(game_ / "Data/x.mpq"), "previous") << c.name;
    EXPECT_FALSE(anyTempFile(game_.path())) << c.name;
  }
  server_.releaseStalls();
}

TEST_F(DownloadTest, PathsLeavingTheGameFolderAreRefusedBeforeAnything) {
  TempDir outerParent;
  // The game folder lies one level below the temporary one, so a file that escaped by one step
  // would land in outerParent and show up in the listing at the end.
  const fs::path game = outerParent / "game";
  fs::create_directories(game);
  // Slashes and backslashes both count as separators here. The last three name no file inside the
  // folder: its parent, nothing, and the folder itself.
  for (const std::string path : {"../outside.txt", "..\\outside.txt", "Data/../../outside.txt", "..", "", "."}) {
    api::FileEntry e = serve(path, "evil");
    const Error err = downloadFile(stop_.get_token(), HttpClient{std::chrono::seconds(5)}, game, {}, e);
    ASSERT_TRUE(err) << path;
    EXPECT_EQ(err.message(), "비정상 경로 감지: " + path);
  }
  // The paths are refused before the server is asked, so not even a request goes out.
  EXPECT_EQ(server_.requestCount(), 0u);
  EXPECT_EQ(filesBelow(outerParent.path()), std::vector<std::string>{});
}

TEST_F(DownloadTest, AbsoluteAndDottedPathsStayInside) {
  ASSERT_FALSE(download(serve("/abs/x.txt", "a")));
  ASSERT_FALSE(download(serve("Data/./sub/../y.txt", "b")));
  // A leading slash is dropped, making /abs/x.txt into abs/x.txt, and dots are resolved inside the
  // folder, making Data/./sub/../y.txt into Data/y.txt.
  EXPECT_EQ(filesBelow(game_.path()), (std::vector<std::string>{"Data/y.txt", "abs/x.txt"}));
}

// The hash is taken from the temporary file while it is written: one
// changed byte anywhere in a short or a long file fails it, every piece is
// still reported, and nothing is left behind.
TEST_F(DownloadTest, ChangedByteAnywhereFailsTheHash) {
  for (const std::size_t size : {std::size_t{3}, std::size_t{5 * 1024 * 1024 + 13}}) {
    const std::string content = payload(size);
    // First, middle and last byte: for three bytes these are 0, 1 and 2, so each byte is tried. In
    // the long file they lie at 0, 2621446 and 5242892, which covers its beginning, middle and
    // short end.
    for (const std::size_t at : {std::size_t{0}, size / 2, size - 1}) {
      SCOPED_TRACE(std::to_string(size) + " bytes, changed at " + std::to_string(at));
      std::string changed = content;
      // Flipping one bit keeps the length the same, so a check of the size alone would let the
      // file through.
      changed[at] = static_cast<char>(changed[at] ^ 0x01);
      writeFile(game_ / "Data/x.mpq", "previous");
      std::int64_t last = 0;
      int calls = 0;
      const Error err = download(serve("Data/x.mpq", content, Reply::bytes(changed)),
                                 [&](std::int64_t got, std::int64_t, const std::string&) {
                                   last = got;
                                   ++calls;
                                 });
      ASSERT_TRUE(err);
      EXPECT_EQ(err.message(), "다운로드 파일 해시 불일치 Data/x.mpq (서버 응답 위변조 의심)");
      // The verdict comes only after the last piece, so progress reaches the full size even for a
      // file that is then thrown away.
      EXPECT_EQ(last, static_cast<std::int64_t>(size));
      EXPECT_GE(calls, 1);
      EXPECT_EQ(readFile(game_ / "Data/x.mpq"), "previous");
      EXPECT_FALSE(anyTempFile(game_.path()));
    }
    // The same content sent unchanged passes, which shows that the failures above came from the
    // changed byte and not from the size.
    ASSERT_FALSE(download(serve("Data/x.mpq", content)));
    EXPECT_EQ(readFile(game_ / "Data/x.mpq"), content);
    EXPECT_FALSE(anyTempFile(game_.path()));
  }
}

TEST_F(DownloadTest, CancellationMidBodyRemovesTemporaryFile) {
  const std::string content = payload(400 * 1024);
  // A stalled body: the transfer's own cancel check must end it.
  const auto stalled = serve("Data/stall.mpq", content, Reply::stallBody(content, 64 * 1024, "application/octet-stream"));
  // The stop is requested from inside the first report. After that the server sends nothing more,
  // so a check made only when bytes arrive would never see it and the call would end as a timeout
  // instead.
  const Error err = download(stalled, [&](std::int64_t, std::int64_t, const std::string&) { stop_.request_stop(); });
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), contextCanceled().message());
  EXPECT_FALSE(fs::exists(game_ / "Data/stall.mpq"));
  EXPECT_FALSE(anyTempFile(game_.path()));
  server_.releaseStalls();
}

TEST_F(DownloadTest, CancellationBetweenChunksRemovesTemporaryFile) {
  // Two megabytes give enough reports for a third one to come well before the end, so here the
  // cancellation falls between pieces that keep arriving.
  const std::string content = payload(2 * 1024 * 1024);
  const auto e = serve("Data/big.mpq", content);
  int calls = 0;
  const Error err = download(e, [&](std::int64_t, std::int64_t, const std::string&) {
    if (++calls == 3) stop_.request_stop();
  });
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), contextCanceled().message());
  EXPECT_FALSE(fs::exists(game_ / "Data/big.mpq"));
  EXPECT_FALSE(anyTempFile(game_.path()));
}

TEST_F(DownloadTest, AlreadyCancelledContextFetchesNothingToDisk) {
  stop_.request_stop();
  // The server is ready to answer, so the error can only come from the stop requested beforehand.
  const Error err = download(serve("Data/x.mpq", "x"));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), contextCanceled().message());
  EXPECT_FALSE(fs::exists(game_ / "Data/x.mpq"));
}

TEST_F(DownloadTest, WriteFailureRemovesTemporaryFile) {
  // A file size limit makes write() fail part-way, like a full disk: while
  // the body arrives, or only when the last collected bytes go out at the end.
  struct Case {
    const char* when;
    rlim_t limit;
    std::size_t size;
  };
  const Case cases[] = {
      {"part-way", 64 * 1024, 512 * 1024},
      {"at the end", 280 * 1024, 300 * 1024},
  };
  struct rlimit old {};
  ::getrlimit(RLIMIT_FSIZE, &old);
  // By default SIGXFSZ ends the process. Ignored, it lets write() fail with an error that the
  // download can report.
  const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    struct rlimit small = old;
    // Only the soft limit is lowered. A process without privileges cannot raise its hard limit
    // again, so lowering that would make the restore below fail.
    small.rlim_cur = c.limit;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string content = payload(c.size);
    // The old limit is put back right after this call and before any check, so a failed ASSERT
    // cannot leave the limit in place for later tests.
    const Error err = download(serve("Data/full.mpq", content));
    ::setrlimit(RLIMIT_FSIZE, &old);
    ASSERT_TRUE(err);
    EXPECT_NE(err.message().find("write"), std::string::npos) << err.message();
    EXPECT_FALSE(fs::exists(game_ / "Data/full.mpq"));
    EXPECT_FALSE(anyTempFile(game_.path()));
  }
  ::signal(SIGXFSZ, oldHandler);
}

TEST_F(DownloadTest, TargetThatIsAFolderFailsWithoutTemporaryFile) {
  // A file cannot be renamed onto a folder. Where the download notices this is left open, so the
  // test asks only for some error, an untouched folder and no temporary file.
  writeFile(game_ / "Data/dir.mpq/inner.txt", "keep");
  const Error err = download(serve("Data/dir.mpq", "file"));
  ASSERT_TRUE(err);
  EXPECT_EQ(readFile(game_ / "Data/dir.mpq/inner.txt"), "keep");
  EXPECT_FALSE(anyTempFile(game_.path()));
}

// ---- holdsListedFile ----

// One listed file, looked up where it stays inside the folder, is enough;
// a folder of other files (a Data folder of its own included) holds none.
TEST(HoldsListedFile, OneListedFileInsideTheFolderIsEnough) {
  TempDir outside;
  writeFile(outside / "Data" / "common.MPQ", "common");
  writeFile(outside / "x", "outside");
  std::vector<api::FileEntry> manifest(3);
  manifest[0].FilePath = "WoW.exe";
  manifest[1].FilePath = "Data/common.MPQ";
  // This entry climbs out of the game folder to a file that really exists. If the lookup followed
  // it, even the empty folder would count as holding a listed file.
  manifest[2].FilePath = "../" + outside.path().filename().string() + "/x";
  const struct {
    const char* name;
    void (*make)(const fs::path& game, const fs::path& outside);
    bool holds;
  } cases[] = {
      {"empty folder", [](const fs::path&, const fs::path&) {}, false},
      {"unrelated files and a Data folder",
       [](const fs::path& g, const fs::path&) {
         // Data is also a folder in the manifest's paths, but sharing a folder name is no
         // evidence; a listed file itself has to be there.
         writeFile(g / "notes.txt", "notes");
         writeFile(g / "Data" / "photos" / "cat.jpg", "cat");
       },
       false},
      {"a folder where the listed file belongs", [](const fs::path& g, const fs::path&) { fs::create_directories(g / "WoW.exe"); },
       false},
      {"the listed file only through a link out",
       [](const fs::path& g, const fs::path& o) { fs::create_directory_symlink(o / "Data", g / "Data"); }, false},
      {"the listed file is a link out",
       [](const fs::path& g, const fs::path& o) { fs::create_symlink(o / "x", g / "WoW.exe"); }, false},
      {"only the executable", [](const fs::path& g, const fs::path&) { writeFile(g / "WoW.exe", "MZ"); }, true},
      {"only a data file, spelled otherwise",
       [](const fs::path& g, const fs::path&) { writeFile(g / "data" / "COMMON.mpq", "common"); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir game;  // beside `outside`: the manifest's "../<outside>/x" is there
    // If the two folders had different parents, the climbing entry would point at nothing and the
    // cases expecting false would prove less.
    ASSERT_EQ(game.path().parent_path(), outside.path().parent_path());
    c.make(game.path(), outside.path());
    EXPECT_EQ(holdsListedFile(game.path(), manifest), c.holds);
  }
}

// ---- quarantineFile ----

TEST(QuarantineFile, MovesUnderRelativePathReplacingOlderCopy) {
  TempDir game;
  const fs::path q = game / "_quarantine/20250131_235959";
  writeFile(game / "Data/x/y.txt", "new");
  // The same relative path is already taken in the quarantine folder. The move has to replace that
  // copy instead of failing on it.
  writeFile(q / "Data/x/y.txt", "older");
  ASSERT_FALSE(quarantineFile(game / "Data/x/y.txt", game.path(), q));
  EXPECT_FALSE(fs::exists(game / "Data/x/y.txt"));
  EXPECT_EQ(readFile(q / "Data/x/y.txt"), "new");
  // Already gone counts as done.
  EXPECT_FALSE(quarantineFile(game / "Data/x/y.txt", game.path(), q));
}

TEST(QuarantineFile, RefusesFilesOutsideTheGameFolder) {
  TempDir parent;
  const fs::path game = parent / "game";
  writeFile(parent / "outside.txt", "mine");
  const fs::path q = game / "_quarantine/t";
  // The second path begins with the game folder's own text and leaves it only through the dots, so
  // comparing the beginning of the text would not be enough to refuse it.
  for (const fs::path& file : {parent / "outside.txt", game / "../outside.txt"}) {
    const Error err = quarantineFile(file, game, q);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.message(), "비정상 경로 감지: " + file.string());
  }
  EXPECT_EQ(readFile(parent / "outside.txt"), "mine");
  // The refusal comes before the quarantine folder is made, so a refused call leaves no trace.
  EXPECT_FALSE(fs::exists(q));
}

// ---- RepairFiles ----

class RepairTest : public DownloadTest {
 protected:
  // Uses the real scan, so the repair gets findings as FindProblems makes them, and a second scan
  // can show that nothing is left to do.
  std::vector<FileProblem> scan(const std::vector<api::FileEntry>& manifest) {
    return FindProblems(game_.path(), manifest, {}, "tbc").value;
  }
  // Pieces arrive from several workers; the test's callback sees one at a time.
  Error repair(const std::vector<FileProblem>& problems, const ProgressCallback& progress = {},
               const HttpClient& client = HttpClient{std::chrono::seconds(20)}) {
    std::mutex mu;
    RunReports reports;
    // Without a callback the report function stays unset, so the repair also runs in the form
    // where nobody listens.
    if (progress) {
      // The lambda refers to the local mutex and to the caller's callback. That holds only as long
      // as no worker reports after repairFiles has returned.
      reports.piece = [&](std::int64_t done, std::int64_t total, const std::string& name) {
        std::lock_guard lock(mu);
        progress(done, total, name);
      };
    }
    return repairFiles(stop_.get_token(), client, game_.path(), problems, reports);
  }
  // The one quarantine folder of the run.
  fs::path quarantineDir() {
    std::vector<fs::path> runs;
    for (const auto& e : fs::directory_iterator(game_ / "_quarantine")) runs.push_back(e.path());
    // EXPECT is used because ASSERT cannot stand in a function with a result; the empty path
    // returned below avoids reading the front of an empty list.
    EXPECT_EQ(runs.size(), 1u);
    return runs.empty() ? fs::path() : runs.front();
  }
};

TEST_F(RepairTest, EmptyListSucceedsWithoutQuarantineFolder) {
  EXPECT_FALSE(RepairFiles(stop_.get_token(), game_.path(), {}));
  EXPECT_FALSE(fs::exists(game_ / "_quarantine"));
}

TEST_F(RepairTest, QuarantinesAndDownloadsUntilTheFolderScansClean) {
  // One file for each outcome: Wow.exe is intact and must be left alone, two files are not in the
  // manifest, common.MPQ is damaged and spelled differently, and locale.mpq is missing altogether.
  writeFile(game_ / "Wow.exe", "wow");
  writeFile(game_ / "cheat.dll", "cheat");
  writeFile(game_ / "Data/extra/hack.mpq", "hack");
  writeFile(game_ / "Data/common.MPQ", "damaged");
  const std::vector<api::FileEntry> manifest = {serve("Wow.exe", "wow"), serve("Data/common.mpq", "pristine"),
                                                serve("Data/enUS/locale.mpq", "locale")};
  std::vector<std::string> progressed;
  ASSERT_FALSE(repair(scan(manifest), [&](std::int64_t, std::int64_t, const std::string& name) {
    if (progressed.empty() || progressed.back() != name) progressed.push_back(name);
  }));

  // The quarantine folder now holds foreign files inside the game folder, so an empty result also
  // shows that the scan does not report them.
  EXPECT_TRUE(scan(manifest).empty());
  EXPECT_EQ(readFile(game_ / "Data/common.mpq"), "pristine");  // the manifest's spelling once the old one moved
  EXPECT_EQ(readFile(game_ / "Data/enUS/locale.mpq"), "locale");
  const fs::path q = quarantineDir();
  EXPECT_TRUE(std::regex_match(q.filename().string(), std::regex("[0-9]{8}_[0-9]{6}")));
  // Each file keeps its path below the game folder and its old spelling, so it could be put back
  // by hand. The intact Wow.exe is not among them.
  EXPECT_EQ(filesBelow(q), (std::vector<std::string>{"Data/common.MPQ", "Data/extra/hack.mpq", "cheat.dll"}));
  EXPECT_EQ(readFile(q / "Data/common.MPQ"), "damaged");
  // Side by side, the files' pieces may interleave.
  std::sort(progressed.begin(), progressed.end());
  progressed.erase(std::unique(progressed.begin(), progressed.end()), progressed.end());
  EXPECT_EQ(progressed, (std::vector<std::string>{"Data/common.mpq", "Data/enUS/locale.mpq"}));
}

// One file at a time, the first failure stops the list where it is; a
// changed file whose replacement failed stays as it was.
TEST_F(RepairTest, DownloadFailureStopsAndKeepsWhatWasDone) {
  writeFile(game_ / "Data/b.mpq", "damaged");
  // The entry for b promises "b" but gets "x", the same length with another hash. The entry for d
  // would succeed, so its absence at the end shows that the list stopped.
  const std::vector<api::FileEntry> manifest = {
      serve("Data/a.mpq", "a"),
      serve("Data/b.mpq", "b", Reply::bytes("x")),
      serve("Data/c.mpq", "c", Reply::text("gone", "text/plain", 404)),
      serve("Data/d.mpq", "d"),
  };
  HttpClient oneAtATime{std::chrono::seconds(20)};
  // With several workers, d could be fetched before the failure of b is known, and the checks on
  // what was done and what was not would depend on timing.
  oneAtATime.parallel = 1;
  const Error err = repair(scan(manifest), {}, oneAtATime);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(),
            "파일 다운로드 실패 Data/b.mpq: 다운로드 파일 해시 불일치 Data/b.mpq (서버 응답 위변조 의심)");
  ASSERT_NE(err.cause(), nullptr);
  EXPECT_EQ(err.cause()->message(), "다운로드 파일 해시 불일치 Data/b.mpq (서버 응답 위변조 의심)");
  EXPECT_EQ(readFile(game_ / "Data/a.mpq"), "a");
  EXPECT_EQ(readFile(game_ / "Data/b.mpq"), "damaged");  // kept: its replacement never became whole
  // The run's folder was made, yet it is empty: a damaged file is moved there only once its
  // replacement has been checked.
  EXPECT_TRUE(filesBelow(quarantineDir()).empty());
  EXPECT_FALSE(fs::exists(game_ / "Data/d.mpq"));
  EXPECT_FALSE(anyTempFile(game_.path()));

  // The 404 is wrapped the same way.
  const Error second = repair(scan({manifest[2]}));
  ASSERT_TRUE(second);
  EXPECT_EQ(second.message(), "파일 다운로드 실패 Data/c.mpq: HTTP 404");
}

TEST_F(RepairTest, OutsidePathsInFindingsTouchNothing) {
  TempDir outside;
  writeFile(outside / "victim.txt", "mine");
  // Built by hand with a path outside the game folder, to reach the repair's own check. A foreign
  // file has no manifest entry, so that member is left empty.
  FileProblem unauthorized{(outside / "victim.txt").string(), {}, StatusUnauthorized};
  const Error err = repair({unauthorized});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "파일 격리 실패 " + utf8Of(unauthorized.LocalPath) + ": 비정상 경로 감지: " +
                               utf8Of(unauthorized.LocalPath));
  EXPECT_EQ(readFile(outside / "victim.txt"), "mine");

  api::FileEntry climbing = serve("../victim.txt", "evil");
  // A corrupted finding goes the way of downloads, so the same kind of path is refused there under
  // the download prefix, and before any request although the server has a reply ready.
  FileProblem corrupted{localPathFor(game_.path(), "../victim.txt").string(), climbing, StatusCorrupted};
  const Error err2 = repair({corrupted});
  ASSERT_TRUE(err2);
  EXPECT_EQ(err2.message(), "파일 다운로드 실패 ../victim.txt: 비정상 경로 감지: ../victim.txt");
  EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(RepairTest, WithoutQuarantineFolderDeletesAndOverwrites) {
  // A plain file with the quarantine folder's name keeps that folder from being created, which
  // forces the repair to work without one.
  writeFile(game_ / "_quarantine", "a file blocks the folder");
  writeFile(game_ / "cheat.dll", "cheat");
  writeFile(game_ / "Data/common.mpq", "damaged");
  TempDir outside;
  writeFile(outside / "victim.txt", "mine");
  auto problems = scan({serve("Data/common.mpq", "pristine")});
  // The outside file is put at the end, so the foreign file found by the scan is handled before
  // the refusal is met.
  problems.push_back({(outside / "victim.txt").string(), {}, StatusUnauthorized});
  // The blocking file must stay for both runs. If the scan listed it, the repair would remove it
  // as foreign.
  problems.erase(std::remove_if(problems.begin(), problems.end(),
                                [](const FileProblem& p) { return fs::path(p.LocalPath).filename() == "_quarantine"; }),
                 problems.end());
  // The outside file is refused, after the foreign files before it went and
  // before any download.
  const Error err = repair(problems);
  EXPECT_EQ(err.message(), "파일 격리 실패 " + utf8Of(problems.back().LocalPath) + ": 비정상 경로 감지: " +
                               utf8Of(problems.back().LocalPath));
  EXPECT_FALSE(fs::exists(game_ / "cheat.dll"));
  // Downloads begin only after the foreign files have been dealt with, so an error there leaves
  // the damaged file and the server untouched.
  EXPECT_EQ(readFile(game_ / "Data/common.mpq"), "damaged");
  EXPECT_EQ(server_.requestCount(), 0u);
  problems.pop_back();
  // The list still names cheat.dll, which the first run deleted. A foreign file that is already
  // gone is no error, so a repair can be repeated with the same findings.
  ASSERT_FALSE(repair(problems));
  EXPECT_EQ(readFile(game_ / "Data/common.mpq"), "pristine");
  EXPECT_EQ(readFile(outside / "victim.txt"), "mine");  // never deleted from outside
}

TEST_F(RepairTest, CancelledContextStopsBeforeTheFirstFinding) {
  writeFile(game_ / "cheat.dll", "cheat");
  const auto problems = scan({serve("Data/a.mpq", "a")});
  // The stop comes after the scan, so there are findings of both kinds to work on: one file to
  // remove and one to fetch. Neither may be touched.
  stop_.request_stop();
  const Error err = repair(problems);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), contextCanceled().message());
  EXPECT_TRUE(fs::exists(game_ / "cheat.dll"));
  EXPECT_FALSE(fs::exists(game_ / "Data/a.mpq"));
}

}  // namespace
}  // namespace qv::launcher
