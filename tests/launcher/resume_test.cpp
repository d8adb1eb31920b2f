// Downloads over a real line: shared connections, files side by side, a
// broken download continued where it ended, a limit on silence instead of
// on the whole download, and the run's overall progress.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "core/path_text.hpp"
#include "fakes/fake_server.hpp"
#include "launcher/download_run.hpp"
#include "launcher/partial.hpp"
#include "launcher/rate_meter.hpp"
#include "launcher/repair.hpp"
#include "launcher/run_progress.hpp"
#include "launcher/verify.hpp"
#include "support/test_files.hpp"

namespace qv::launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fakes::FakeServer;
using fakes::FileOptions;
using fakes::Reply;
using fakes::servesFile;
using qv::testing::readFile;
using qv::testing::sha256Hex;
using qv::testing::TempDir;
using qv::testing::writeFile;

std::string payload(std::size_t size, unsigned seed = 1) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 11)) & 0xFF);
  return s;
}

// The files below a folder, relative, sorted.
std::vector<std::string> filesBelow(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) out.push_back(e.path().lexically_relative(root).generic_string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<std::string> rangeOf(const fakes::RecordedRequest& r) { return r.header("Range"); }

class ResumeTest : public ::testing::Test {
 protected:
  api::FileEntry entry(const std::string& path, const std::string& content, const std::string& route) {
    api::FileEntry e;
    e.FilePath = path;
    e.FileSize = static_cast<std::int64_t>(content.size());
    e.FileHash = sha256Hex(content);
    e.DownloadURL = server_.url(route);
    return e;
  }
  Error download(const api::FileEntry& e, HttpClient client = HttpClient{20s}) {
    return downloadFile(stop_.get_token(), client, game_.path(), {}, e);
  }
  fs::path partial(const std::string& rel) {
    const fs::path target = game_ / rel;
    return target.parent_path() / partialNameFor(target.filename().string());
  }
  fs::path record(const std::string& rel) {
    const fs::path target = game_ / rel;
    return target.parent_path() / partialInfoNameFor(target.filename().string());
  }
  // A first download cut after `keep` bytes: what it leaves to continue.
  void breakAfter(const api::FileEntry& e, const std::string& content, std::size_t keep, FileOptions o = {}) {
    o.cutAfter = keep;
    server_.on("/cut", servesFile(content, o));
    api::FileEntry first = e;
    first.DownloadURL = server_.url("/cut");
    ASSERT_TRUE(download(first));
    ASSERT_EQ(fs::file_size(partial(e.FilePath)), keep);
    ASSERT_FALSE(fs::exists(game_ / e.FilePath));
    server_.clearRequests();
  }

  FakeServer server_;
  TempDir game_;
  std::stop_source stop_;
};

// What the second download asks for and fetches, after a first one broke.
TEST_F(ResumeTest, BrokenDownloadIsTakenUpWhereItEnded) {
  const std::string content = payload(300 * 1024);
  const std::string other = payload(300 * 1024, 2);
  struct Case {
    const char* name;
    FileOptions first;        // the copy the first download came from
    bool firstOther;          // that copy's bytes differ from today's
    std::string served;       // what the server has now
    FileOptions now;
    bool continued;           // a 206 carried only the rest
  } cases[] = {
      {"same copy: the rest", {}, false, content, {}, true},
      {"named by its date only", {.etag = "", .lastModified = "Tue, 01 Dec 2026 10:00:00 GMT"}, false, content,
       {.etag = "", .lastModified = "Tue, 01 Dec 2026 10:00:00 GMT"}, true},
      {"server ignores ranges: starts over", {}, false, content, {.ranges = false}, false},
      {"changed on the server: starts over", {}, true, content, {.etag = "\"qv-2\""}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string rel = "Data/big.mpq";
    const api::FileEntry e = entry(rel, c.served, "/now");
    breakAfter(e, c.firstOther ? other : content, 100 * 1024, c.first);
    server_.on("/now", servesFile(c.served, c.now));
    std::int64_t firstReport = -1;
    const auto progress = [&](std::int64_t have, std::int64_t, const std::string&) {
      if (firstReport < 0) firstReport = have;
    };
    ASSERT_FALSE(downloadFile(stop_.get_token(), HttpClient{20s}, game_.path(), progress, e));
    // Continued, the first piece already counts what was there; started over, it does not.
    EXPECT_EQ(firstReport > 100 * 1024, c.continued) << firstReport;
    EXPECT_EQ(readFile(game_ / rel), c.served);
    EXPECT_FALSE(fs::exists(partial(rel)));
    EXPECT_FALSE(fs::exists(record(rel)));
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(rangeOf(requests[0]).value_or(""), "bytes=102400-");
    const std::string validator = c.first.etag.empty() ? c.first.lastModified : c.first.etag;
    EXPECT_EQ(requests[0].header("If-Range").value_or(""), validator);
    fs::remove(game_ / rel);
  }
}

// A partial that cannot be trusted is never continued: the next download
// starts from byte 0 and the file is whole.
TEST_F(ResumeTest, PartialOfAnotherFileOrUnknownOriginStartsOver) {
  const std::string content = payload(200 * 1024);
  const std::string rel = "Data/a.mpq";
  struct Case {
    const char* name;
    std::function<void(const fs::path& record)> spoil;
  } cases[] = {
      {"started for another hash",
       [&](const fs::path& r) { writePartialInfo(r, {sha256Hex("an older version"), "\"qv-1\"", ""}); }},
      {"no record", [](const fs::path& r) { fs::remove(r); }},
      {"broken record", [](const fs::path& r) { writeFile(r, "quorvane-partial 1\nsha2"); }},
      {"record names no copy", [&](const fs::path& r) { writePartialInfo(r, {sha256Hex(content), "", ""}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const api::FileEntry e = entry(rel, content, "/whole");
    breakAfter(e, content, 50 * 1024);
    c.spoil(record(rel));
    server_.on("/whole", servesFile(content));
    ASSERT_FALSE(download(e));
    EXPECT_EQ(readFile(game_ / rel), content);
    ASSERT_EQ(server_.requests().size(), 1u);
    EXPECT_FALSE(rangeOf(server_.requests()[0]));
    EXPECT_FALSE(fs::exists(partial(rel)));
    fs::remove(game_ / rel);
  }
}

// Wrong bytes after a continuation, or more than listed: nothing is kept,
// so the next try cannot build on them.
TEST_F(ResumeTest, WrongOrOversizedContinuationKeepsNothing) {
  const std::string content = payload(200 * 1024);
  std::string tampered = content;
  tampered.back() ^= 1;
  const std::string rel = "Data/a.mpq";
  const api::FileEntry e = entry(rel, content, "/now");

  breakAfter(e, content, 50 * 1024);
  server_.on("/now", servesFile(tampered));
  const Error wrong = download(e);
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong.message(), "다운로드 파일 해시 불일치 Data/a.mpq (서버 응답 위변조 의심)");
  EXPECT_EQ(filesBelow(game_.path()), std::vector<std::string>{});

  breakAfter(e, content, 50 * 1024);
  server_.on("/now", servesFile(content + "more"));
  const Error large = download(e);
  ASSERT_TRUE(large);
  EXPECT_EQ(large.message(), "파일이 너무 큽니다 (최대 204800 bytes)");
  EXPECT_EQ(filesBelow(game_.path()), std::vector<std::string>{});
}

// Earlier bytes that were wrong under the same name for the copy (a server
// that changed a file but not its ETag): the whole digest fails, and the
// file is fetched once more from byte 0 in the same download.
TEST_F(ResumeTest, WrongEarlierBytesAreFetchedAgainFromTheStart) {
  const std::string content = payload(200 * 1024);
  const std::string rel = "Data/a.mpq";
  const api::FileEntry e = entry(rel, content, "/now");
  breakAfter(e, payload(200 * 1024, 5), 50 * 1024);
  server_.on("/now", servesFile(content));
  ASSERT_FALSE(download(e));
  EXPECT_EQ(readFile(game_ / rel), content);
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(rangeOf(requests[0]).value_or(""), "bytes=51200-");
  EXPECT_FALSE(rangeOf(requests[1]));
}

// A body longer than the listed size is refused as it passes it, whether or
// not its length was announced; nothing of it stays.
TEST_F(ResumeTest, BodyPastTheListedSizeIsRefused) {
  const std::string content = payload(64 * 1024);
  const api::FileEntry e = entry("Data/a.mpq", content, "/f");
  for (bool announced : {true, false}) {
    SCOPED_TRACE(announced);
    server_.on("/f", Reply::bytes(content + payload(64 * 1024, 3), announced));
    const Error err = download(e);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.message(), "파일이 너무 큽니다 (최대 65536 bytes)");
    EXPECT_EQ(filesBelow(game_.path()), std::vector<std::string>{});
  }
}

#ifndef _WIN32
// The launcher killed in the middle of a download: what reached the disk is
// continued by the next run.
TEST_F(ResumeTest, DownloadKilledInTheMiddleIsContinued) {
  const std::string content = payload(2 * 1024 * 1024);
  const std::string rel = "Data/killed.mpq";
  server_.on("/stall", servesFile(content, {.stallAfter = 1024 * 1024}));
  api::FileEntry e = entry(rel, content, "/stall");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::stop_source never;
    (void)downloadFile(never.get_token(), HttpClient{60s}, game_.path(), {}, e);
    _exit(0);
  }
  // The download writes in pieces; some of what was sent may still be in its
  // hands when it dies.
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  std::error_code ec;
  const auto size = [&] {
    const auto n = fs::file_size(partial(rel), ec);
    return ec ? 0 : n;
  };
  while (size() < 512 * 1024 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  server_.releaseStalls();
  const auto kept = size();
  ASSERT_GE(kept, 512u * 1024u);
  ASSERT_LE(kept, 1024u * 1024u);

  server_.clearRequests();
  server_.on("/rest", servesFile(content));
  e.DownloadURL = server_.url("/rest");
  ASSERT_FALSE(download(e));
  EXPECT_EQ(readFile(game_ / rel), content);
  EXPECT_EQ(rangeOf(server_.lastRequest()).value_or(""), "bytes=" + std::to_string(kept) + "-");
}
#endif

// Time bounds only silence: a download that keeps arriving completes however
// long it takes; one that stops sending fails once the limit has passed.
TEST_F(ResumeTest, SilenceLimitNotALimitOnTheWholeDownload) {
  const std::string content = payload(24 * 1024);
  HttpClient client{400ms};
  // 24 pieces 100 ms apart: far longer than the limit in all, never silent that long.
  server_.on("/trickle", servesFile(content, {.piece = 1024, .pause = 100ms}));
  ASSERT_FALSE(download(entry("Data/slow.mpq", content, "/trickle"), client));
  EXPECT_EQ(readFile(game_ / "Data/slow.mpq"), content);

  // Released only at the end: a release lets every later stall end at once.
  server_.on("/stall", servesFile(content, {.stallAfter = 4096}));
  const Error err = download(entry("Data/stalled.mpq", content, "/stall"), client);
  server_.on("/never", Reply::neverAnswer());
  const Error none = download(entry("Data/none.mpq", content, "/never"), client);
  server_.releaseStalls();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), http::silenceText(400ms, 4096));
  // What arrived before the silence is kept to continue.
  EXPECT_EQ(fs::file_size(partial("Data/stalled.mpq")), 4096u);
  ASSERT_TRUE(none);
  EXPECT_EQ(none.message(), http::silenceText(400ms, 0));
}

// ---- a run ----

class RunTest : public ResumeTest {
 protected:
  Error run(const std::vector<RunFile>& files, const HttpClient& client, const RunReports& reports = {}) {
    return downloadRun(stop_.get_token(), client, game_.path(), files, reports,
                       [](const api::FileEntry& e, const Error& err) { return Error::wrap(e.FilePath, err); });
  }
};

// A run's files share a few connections instead of one each.
TEST_F(RunTest, FilesShareConnections) {
  std::vector<RunFile> files;
  for (int i = 0; i < 48; ++i) {
    const std::string content = payload(4096 + i * 100, i);
    const std::string route = "/small/" + std::to_string(i);
    server_.on(route, servesFile(content));
    files.push_back({entry("Interface/f" + std::to_string(i) + ".lua", content, route), {}});
  }
  ASSERT_FALSE(run(files, runClient(20s)));
  EXPECT_EQ(filesBelow(game_ / "Interface").size(), 48u);
  EXPECT_LE(server_.connectionsAccepted(), static_cast<std::size_t>(ParallelDownloads));
}

// The first failure stops the run: the downloads in flight end, what was
// whole stays, and nothing half-written is at a final name.
TEST_F(RunTest, FirstFailureStopsTheFilesInFlight) {
  const std::string content = payload(256 * 1024);
  std::vector<RunFile> files;
  for (int i = 0; i < 3; ++i) {
    const std::string route = "/stall/" + std::to_string(i);
    server_.on(route, servesFile(content, {.stallAfter = 64 * 1024}));
    files.push_back({entry("Data/s" + std::to_string(i) + ".mpq", content, route), {}});
  }
  // The failure comes only once every other file is stalled in flight.
  std::atomic<int> stalled{0};
  server_.on("/fails", [&](const fakes::RecordedRequest&) {
    while (stalled.load() < 3) std::this_thread::sleep_for(5ms);
    return Reply::text("gone", "text/plain", 404);
  });
  files.push_back({entry("Data/fails.mpq", "x", "/fails"), {}});
  RunReports reports;
  std::mutex mu;
  std::set<std::string> seen;
  reports.piece = [&](std::int64_t, std::int64_t, const std::string& name) {
    std::lock_guard lock(mu);
    if (seen.insert(name).second) ++stalled;
  };
  const Error err = run(files, runClient(60s), reports);
  server_.releaseStalls();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "Data/fails.mpq: HTTP 404");
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(fs::exists(game_ / ("Data/s" + std::to_string(i) + ".mpq")));
  for (const std::string& f : filesBelow(game_.path())) EXPECT_NE(partialTarget(f), "") << f;
}

// A changed file stays in place while its replacement downloads; the old one
// goes aside only when the new one is whole and checked.
TEST_F(RunTest, OldFileLeavesOnlyForACheckedReplacement) {
  writeFile(game_ / "Data/c.mpq", "old");
  const std::string content = payload(100 * 1024);
  server_.on("/c", servesFile(content));
  bool oldWasThere = false;
  std::vector<RunFile> files = {{entry("Data/c.mpq", content, "/c"), [&] {
                                   oldWasThere = readFile(game_ / "Data/c.mpq") == "old";
                                   fs::rename(game_ / "Data/c.mpq", game_ / "aside.mpq");
                                   return Error();
                                 }}};
  ASSERT_FALSE(run(files, runClient(20s)));
  EXPECT_TRUE(oldWasThere);
  EXPECT_EQ(readFile(game_ / "Data/c.mpq"), content);
  EXPECT_EQ(readFile(game_ / "aside.mpq"), "old");
}

// ---- what the scan and the repair make of partials ----

TEST_F(ResumeTest, ScanNeverReportsTheLaunchersPartials) {
  const std::string content = payload(1000);
  const std::vector<api::FileEntry> manifest = {entry("Data/a.mpq", content, "/a")};
  writeFile(game_ / "Data" / partialNameFor("a.mpq"), "part");
  writeFile(game_ / "Data" / partialInfoNameFor("a.mpq"), "record");
  writeFile(game_ / partialNameFor("Quorvane_new.exe"), "update part");
  writeFile(game_ / "Data" / partialNameFor("cheat.dll"), "not of a listed file");
  writeFile(game_ / "Data/a.mpq.0123456789abcdef.tmp", "an ended run's temporary file");
  writeFile(game_ / "Data/cheat.dll.0123456789abcdef.tmp", "not of a listed file");
  const auto problems = FindProblems(game_.path(), manifest, {}, "tbc");
  ASSERT_TRUE(problems.ok());
  std::vector<std::string> reported;
  for (const FileProblem& p : problems.value) reported.push_back(p.LocalPath.lexically_relative(game_.path()).generic_string());
  std::sort(reported.begin(), reported.end());
  EXPECT_EQ(reported, (std::vector<std::string>{"Data/a.mpq", "Data/cheat.dll.0123456789abcdef.tmp",
                                                "Data/cheat.dll.qvpart"}));
}

TEST_F(ResumeTest, RepairRemovesPartialsItDoesNotContinue) {
  const std::vector<api::FileEntry> manifest = {entry("Data/wanted.mpq", "w", "/w"), entry("Data/fine.mpq", "f", "/f"),
                                                entry("Data/old.mpq", "o", "/o")};
  writeFile(game_ / "Data/fine.mpq", "f");
  const auto put = [&](const std::string& name) {
    writeFile(game_ / "Data" / partialNameFor(name), "part");
    writeFile(game_ / "Data" / partialInfoNameFor(name), "record");
  };
  for (const char* name : {"wanted.mpq", "fine.mpq", "old.mpq"}) put(name);
  writeFile(game_ / partialNameFor("Quorvane_new.exe"), "update part");
  const auto weekAgo = fs::file_time_type::clock::now() - PartialMaxAge - 1h;
  fs::last_write_time(game_ / "Data" / partialNameFor("old.mpq"), weekAgo);
  fs::last_write_time(game_ / "Data" / partialInfoNameFor("old.mpq"), weekAgo);

  auto problems = FindProblems(game_.path(), manifest, {}, "tbc").value;
  // "old.mpq" is still wanted, but its partial has waited too long.
  removeStalePartials(game_.path(), manifest, problems);
  EXPECT_EQ(filesBelow(game_.path()),
            (std::vector<std::string>{"Data/fine.mpq", "Data/wanted.mpq.qvpart", "Data/wanted.mpq.qvpart.info",
                                      "Quorvane_new.exe.qvpart"}));
}

// ---- progress ----

TEST(RateMeter, SpeedOverTheRecentPastAndTimeLeftOnceSettled) {
  using Clock = RateMeter::Clock;
  const Clock::time_point t0{};
  RateMeter m;
  EXPECT_EQ(m.bytesPerSecond(), 0);
  m.add(t0, 0);
  m.add(t0 + 1s, 1000);
  EXPECT_DOUBLE_EQ(m.bytesPerSecond(), 1000);
  EXPECT_FALSE(m.secondsLeft(5000));  // not settled yet
  m.add(t0 + 3s, 3000);
  ASSERT_TRUE(m.secondsLeft(5000));
  EXPECT_DOUBLE_EQ(*m.secondsLeft(5000), 5);
  // A burst long ago no longer counts once it has left the window.
  m.add(t0 + 4s, 100000);
  m.add(t0 + 20s, 100000);
  m.add(t0 + 30s, 110000);
  EXPECT_DOUBLE_EQ(m.bytesPerSecond(), 1000);
  // Stalled: no speed, no guess.
  RateMeter still;
  still.add(t0, 500);
  still.add(t0 + 5s, 500);
  EXPECT_FALSE(still.secondsLeft(100));
}

TEST(RunProgress, ReportsTheWholeRunAtMostFourTimesASecond) {
  using Clock = RunProgress::Clock;
  Clock::time_point now{};
  std::vector<OverallProgress> got;
  RunProgress p({1000, 0, 500}, [&](const OverallProgress& o) { got.push_back(o); }, [&] { return now; });
  p.moved(100);
  p.piece(0, 100, 1000);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].filesTotal, 3);
  EXPECT_EQ(got[0].bytesDone, 100);
  EXPECT_EQ(got[0].bytesTotal, 1500);
  now += 100ms;
  p.piece(1, 50, 200);  // the size a reply announced fills an unknown one
  EXPECT_EQ(got.size(), 1u);
  now += 200ms;
  p.moved(700);  // a continued file's earlier bytes are not this run's speed
  p.piece(2, 500, 500);
  p.done(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].bytesTotal, 1700);
  EXPECT_EQ(got[1].bytesDone, 650);
  now += 300ms;
  p.done(0);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2].filesDone, 2);
  EXPECT_EQ(got[2].bytesDone, 1550);
  EXPECT_GT(got[2].bytesPerSecond, 0);
}

}  // namespace
}  // namespace qv::launcher
