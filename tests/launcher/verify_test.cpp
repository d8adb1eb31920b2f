#include "launcher/verify.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <stop_token>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>

#include "launcher/hash.hpp"
#include "support/test_files.hpp"

namespace qv::launcher {
namespace {

namespace fs = std::filesystem;
using qv::testing::readFile;
using qv::testing::sha256Hex;
using qv::testing::TempDir;
using qv::testing::writeFile;

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// ---- HashFile ----

TEST(HashFile, MatchesReferenceDigestForSmallAndMultiBufferFiles) {
  TempDir dir;
  std::string big(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + (i >> 9));
  const std::pair<std::string, std::string> cases[] = {
      {"empty", ""},
      {"abc", "abc"},
      {"big", big},
  };
  for (const auto& [name, content] : cases) {
    writeFile(dir / name, content);
    const auto got = HashFile(dir / name);
    ASSERT_TRUE(got.ok()) << name << ": " << got.err.message();
    EXPECT_EQ(got.value, sha256Hex(content)) << name;
  }
  EXPECT_EQ(HashFile(dir / "abc").value, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// A FIFO without a writer would block the read for ever: refused at once.
TEST(HashFile, FailsForWhatIsNoRegularFile) {
  TempDir dir;
  fs::create_directories(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  fs::create_symlink("fifo", dir / "fifo-link");
  for (const char* name : {"absent", "folder", "fifo", "fifo-link"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(HashFile(dir / name).ok());
  }
  EXPECT_EQ(HashFile(dir / "fifo").err.message(), "open " + (dir / "fifo").string() + ": not a regular file");
}

TEST(SameDigest, IgnoresCaseAndNeverMatchesEmpty) {
  EXPECT_TRUE(sameDigest("abcdef01", "ABCDEF01"));
  EXPECT_FALSE(sameDigest("abcdef01", "abcdef02"));
  EXPECT_FALSE(sameDigest("abcdef01", "abcdef0"));
  EXPECT_FALSE(sameDigest("", ""));
}

// ---- keys and patterns ----

TEST(KeyForm, SlashesAndLowerCase) {
  EXPECT_EQ(keyForm("Data\\Patch-Z.MPQ"), "data/patch-z.mpq");
  EXPECT_EQ(keyForm("_classic_/WTF\\Config.wtf"), "_classic_/wtf/config.wtf");
  EXPECT_EQ(keyForm("Ä한글/ÉX"), "ä한글/éx");
}

TEST(IsExcluded, PatternTable) {
  struct Case {
    std::string key;
    std::string pattern;
    bool excluded;
  };
  const Case cases[] = {
      // no "*": a plain prefix test
      {"data/cache/x.bin", "data/cache", true},
      {"data/cache2.txt", "data/cache", true},
      {"data/cach", "data/cache", false},
      {"data/cache", "data/cache", true},
      {"data/x.mpq", "Data\\X.MPQ", true},
      {"data/x.mpq", "", true},
      {"data/a?c", "data/a?c", true},   // "?" is literal without "*"
      {"data/abc", "data/a?c", false},
      {"data/[x", "data/[x", true},     // "[" is literal without "*"
      {"wow.exe", "data", false},
      // with "*": the whole key, and "*" spans "/"
      {"data/logs/client.log", "*.log", true},
      {"data/logs/client.log", "*.LOG", true},
      {"data/logs/client.log.bak", "*.log", false},
      {"data/logs/client.log", "data/*", true},
      {"wtf/config.wtf", "data/*", false},
      {"data/logs/client.log", "*", true},
      {"data/logs/client.log", "**log", true},
      {"data/logs/client.log", "data*client*", true},
      {"data/logs/client.log", "data*client", false},
      {"data/logs/client.log", "data*client*.log", true},
      // "?" is one character, "/" included
      {"data/a/b", "data?a?b*", true},
      {"data/ab", "data/a?b*", false},
      {"한/x", "?/*", true},
      // classes
      {"data/patch-2.mpq", "data/patch-[0-9].mpq*", true},
      {"data/patch-z.mpq", "data/patch-[0-9].mpq*", false},
      {"data/patch-z.mpq", "data/patch-[^0-9].mpq*", true},
      {"data/patch-5.mpq", "data/patch-[^0-9].mpq*", false},
      {"data/patch-z.mpq", "data/patch-[A-Z].mpq*", true},  // the pattern is lower-cased
      {"data/a-b", "data/a[-]b*", true},
      {"data/a/b", "data/a[/]b*", true},
      {"x.log", "[xy]*", true},
      {"z.log", "[xy]*", false},
      // malformed patterns match nothing
      {"data/x", "data/[x*", false},
      {"data/x", "*[", false},
      {"data/x", "data/[]x*", false},
      {"data/[x", "*[x", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isExcluded(c.key, {c.pattern}), c.excluded) << "key=" << c.key << " pattern=" << c.pattern;
  }
}

TEST(IsExcluded, AnyPatternOfTheListAndNoneForEmptyList) {
  EXPECT_TRUE(isExcluded("data/x.txt", {"interface", "*[", "*.txt"}));
  EXPECT_FALSE(isExcluded("data/x.txt", {"interface", "*["}));
  EXPECT_FALSE(isExcluded("data/x.txt", {}));
}

TEST(IsExcluded, StarBacktrackingStaysCorrectOnLongKeys) {
  const std::string key = std::string(2000, 'a') + "/b";
  EXPECT_TRUE(isExcluded(key, {"*a*a*a*/b"}));
  EXPECT_FALSE(isExcluded(key, {"*a*a*a*/c"}));
}

// ---- FindProblems ----

api::FileEntry entry(std::string path, const std::string& content, bool withSize = true, bool withHash = true) {
  api::FileEntry e;
  e.FilePath = std::move(path);
  if (withSize) e.FileSize = static_cast<std::int64_t>(content.size());
  if (withHash) e.FileHash = sha256Hex(content);
  e.DownloadURL = "http://example.invalid/" + e.FilePath;
  return e;
}

// Findings as "<relative path> <status>" for easy comparison.
std::vector<std::string> summarize(const fs::path& root, const std::vector<FileProblem>& problems) {
  std::vector<std::string> out;
  for (const FileProblem& p : problems) {
    out.push_back(fs::path(p.LocalPath).lexically_relative(root).generic_string() + " " + std::to_string(p.Status));
  }
  return out;
}

class FindProblemsTest : public ::testing::Test {
 protected:
  std::vector<std::string> scan(const std::vector<api::FileEntry>& manifest,
                                const std::vector<std::string>& patterns = {}, const std::string& client = "tbc") {
    const auto r = FindProblems(dir_.path(), manifest, patterns, client);
    EXPECT_TRUE(r.ok());
    return summarize(dir_.path(), r.value);
  }
  void put(const std::string& rel, const std::string& content) { writeFile(dir_ / rel, content); }

  TempDir dir_;
};

using Findings = std::vector<std::string>;

TEST_F(FindProblemsTest, ManifestChecksInManifestOrder) {
  put("Data/ok.mpq", "good");
  put("Data/size.mpq", "longer content");
  put("Data/hash.mpq", "evil");
  put("Data/upper.mpq", "upper");
  put("Data/presence.mpq", "anything at all");
  put("Data/sizeonly.mpq", "1234");
  api::FileEntry upperHash = entry("Data/upper.mpq", "upper");
  upperHash.FileHash = upper(upperHash.FileHash);
  api::FileEntry sizeOnly = entry("Data/sizeonly.mpq", "abcd", true, false);  // same size, other bytes
  api::FileEntry hashOnly = entry("Data/hash.mpq", "good", false, true);      // same size, other bytes
  const std::vector<api::FileEntry> manifest = {
      entry("Data/missing.mpq", "x"),
      entry("Data/ok.mpq", "good"),
      entry("Data/size.mpq", "short"),
      hashOnly,
      upperHash,
      entry("Data/presence.mpq", "", false, false),
      sizeOnly,
      entry("Data/absent-presence.mpq", "", false, false),
  };
  EXPECT_EQ(scan(manifest), (Findings{"Data/missing.mpq 1", "Data/size.mpq 2", "Data/hash.mpq 2",
                                      "Data/absent-presence.mpq 1"}));
}

TEST_F(FindProblemsTest, LargeFilesAreJudgedBySizeOnly) {
  // Sparse files: the size is what matters, the content is zeros.
  const auto sparse = [&](const std::string& rel, std::int64_t size) {
    fs::create_directories((dir_ / rel).parent_path());
    { std::ofstream(dir_ / rel); }
    fs::resize_file(dir_ / rel, static_cast<std::uintmax_t>(size));
  };
  sparse("Data/huge.mpq", 60 * 1024 * 1024);
  sparse("Data/limit.mpq", HashSizeLimit);
  sparse("Data/below.mpq", HashSizeLimit - 1);
  sparse("Data/small.mpq", 1024 * 1024);
  const auto wrong = [](const std::string& path, std::int64_t size) {
    api::FileEntry e;
    e.FilePath = path;
    e.FileSize = size;
    e.FileHash = sha256Hex("not zeros");
    return e;
  };
  EXPECT_EQ(scan({wrong("Data/huge.mpq", 60 * 1024 * 1024), wrong("Data/limit.mpq", HashSizeLimit),
                  wrong("Data/below.mpq", HashSizeLimit - 1), wrong("Data/small.mpq", 1024 * 1024)}),
            (Findings{"Data/below.mpq 2", "Data/small.mpq 2"}));
}

TEST_F(FindProblemsTest, FolderOrFifoWhereAFileBelongsIsCorrupted) {
  fs::create_directories(dir_ / "Data/file.mpq/inner");
  ASSERT_EQ(::mkfifo((dir_ / "Data/pipe.mpq").c_str(), 0644), 0);
  EXPECT_EQ(scan({entry("Data/file.mpq", "", false, false), entry("Data/file2.mpq", "x"), entry("Data/pipe.mpq", "p")}),
            (Findings{"Data/file.mpq 2", "Data/file2.mpq 1", "Data/pipe.mpq 2"}));
}

// The launcher closing: the scan ends between files with the cancelled error
// and no partial list.
TEST_F(FindProblemsTest, StoppedScanEndsCancelled) {
  put("Data/a.mpq", "a");
  put("Data/extra.txt", "x");
  std::stop_source closing;
  closing.request_stop();
  const auto r = FindProblems(dir_.path(), {entry("Data/a.mpq", "other"), entry("Data/missing.mpq", "m")}, {}, "tbc",
                              closing.get_token());
  EXPECT_EQ(r.err.message(), "context canceled");
  EXPECT_TRUE(r.value.empty());
}

TEST_F(FindProblemsTest, ManifestPathsMatchDiskIgnoringCaseAndSeparators) {
  put("Data/Patch-Z.MPQ", "z");
  put("Data/enUS/Locale.MPQ", "l");
  const auto r = FindProblems(dir_.path(), {entry("data/patch-z.mpq", "z"), entry("DATA\\ENUS\\locale.mpq", "l")}, {},
                              "tbc");
  EXPECT_TRUE(r.value.empty()) << ::testing::PrintToString(summarize(dir_.path(), r.value));
}

TEST_F(FindProblemsTest, UnauthorizedFilesInWatchedRootsOnly) {
  put("Wow.exe", "w");
  put("Quorvane.exe", "launcher");
  put("readme.txt", "r");
  put("_quarantine/20250101_000000/Data/old.mpq", "q");  // top-level folders are not entered
  put("Interface/AddOns/x.lua", "i");                    // not watched for the 2.4.3 client
  put("Data/b.txt", "b");
  put("Data/a.txt", "a");
  put("Data/a/z.txt", "z");
  put("Data/enUS/extra.mpq", "e");
  put("_classic_/x.txt", "c");
  EXPECT_EQ(scan({entry("Wow.exe", "w"), entry("Data/b.txt", "b")}),
            (Findings{"Quorvane.exe 3", "readme.txt 3", "Data/a/z.txt 3", "Data/a.txt 3", "Data/enUS/extra.mpq 3"}));
}

TEST_F(FindProblemsTest, ClassicWatchesTopLevelClassicAndProxy) {
  put("top.txt", "t");
  put("Data/d.txt", "d");
  put("_classic_/WTF/Config.wtf", "c");
  put("_classic_/Interface/x.lua", "x");
  put("Proxy/HermesProxy.exe", "p");
  put("Proxy/Logs/proxy.log", "l");
  EXPECT_EQ(scan({entry("_classic_/WTF/Config.wtf", "c")}, {}, "classic"),
            (Findings{"top.txt 3", "_classic_/Interface/x.lua 3", "Proxy/HermesProxy.exe 3", "Proxy/Logs/proxy.log 3"}));
  // Only the exact text selects the Classic roots.
  EXPECT_EQ(scan({}, {}, "Classic"), (Findings{"top.txt 3", "Data/d.txt 3"}));
}

TEST_F(FindProblemsTest, ClassicWithoutClassicFolderStillListsProxy) {
  put("Proxy/x.dll", "p");
  EXPECT_EQ(scan({}, {}, "classic"), (Findings{"Proxy/x.dll 3"}));
}

TEST_F(FindProblemsTest, ExclusionPatterns) {
  put("Data/logs/client.log", "l");
  put("Data/cache/a.bin", "a");
  put("Data/cache2.txt", "c");
  put("Data/keep.txt", "k");
  put("Wow.log", "w");
  EXPECT_EQ(scan({}, {"*.log", "data/cache"}), (Findings{"Data/keep.txt 3"}));
  EXPECT_EQ(scan({}, {"Data\\Cache", "nothing*"}), (Findings{"Wow.log 3", "Data/keep.txt 3", "Data/logs/client.log 3"}));
  EXPECT_EQ(scan({}, {""}), Findings{});
}

TEST_F(FindProblemsTest, SymbolicLinksAreNotFollowed) {
  TempDir outside;
  writeFile(outside / "secret/a.txt", "s");
  put("Data/real.txt", "r");
  fs::create_directory_symlink(outside / "secret", dir_ / "Data/link");
  EXPECT_EQ(scan({entry("Data/real.txt", "r")}), (Findings{"Data/link 3"}));
}

TEST_F(FindProblemsTest, UnreadableFolderIsPassedOver) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  put("Data/locked/x.txt", "x");
  put("Data/open/y.txt", "y");
  fs::permissions(dir_ / "Data/locked", fs::perms::none);
  const auto found = scan({});
  fs::permissions(dir_ / "Data/locked", fs::perms::owner_all);
  EXPECT_EQ(found, (Findings{"Data/open/y.txt 3"}));
}

TEST_F(FindProblemsTest, DuplicateEntriesAreCheckedTwiceButIndexedOnce) {
  put("Data/x.txt", "x");
  EXPECT_EQ(scan({entry("Data/x.txt", "other"), entry("data/X.TXT", "other")}),
            (Findings{"Data/x.txt 2", "Data/x.txt 2"}));
}

TEST_F(FindProblemsTest, EmptyRootsGiveNothing) {
  EXPECT_EQ(scan({}), Findings{});
  EXPECT_EQ(scan({}, {}, "classic"), Findings{});
}

// ---- hashing on several threads ----

// Bytes that differ from file to file, so a swapped verdict would show.
std::string content(int seed, std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + seed * 7919 + (i >> 11)) & 0xFF);
  return s;
}

struct ScanCase {
  const char* name;
  std::vector<api::FileEntry> manifest;
  std::vector<std::string> patterns;
  std::string client = "tbc";
  Findings expected;  // with one thread, worked out here
};

// Folders whose findings mix every kind; the manifest order interleaves
// files that are hashed with ones judged by their size or presence.
std::vector<ScanCase> scanCases(const fs::path& root) {
  std::vector<ScanCase> cases;
  const auto put = [](const fs::path& dir, const std::string& rel, const std::string& bytes) { writeFile(dir / rel, bytes); };

  {  // many small files, every fifth changed, every seventh missing, a few of another size
    const fs::path dir = root / "small";
    ScanCase c{"many small files", {}, {}, "tbc", {}};
    for (int i = 0; i < 400; ++i) {
      const std::string rel = "Data/d" + std::to_string(i % 13) + "/f" + std::to_string(i) + ".mpq";
      const std::string good = content(i, 100 + static_cast<std::size_t>(i) * 37);
      std::string onDisk = good;
      if (i % 5 == 0) onDisk[onDisk.size() / 2] ^= 1;
      if (i % 11 == 0) onDisk += "x";
      if (i % 7 != 0) put(dir, rel, onDisk);
      c.manifest.push_back(entry(rel, good));
      if (i % 7 == 0) {
        c.expected.push_back(rel + " 1");
      } else if (i % 5 == 0 || i % 11 == 0) {
        c.expected.push_back(rel + " 2");
      }
    }
    cases.push_back(std::move(c));
  }
  {  // a few large files changed at the first, a middle and the last byte
    const fs::path dir = root / "large";
    ScanCase c{"a few large files", {}, {}, "tbc", {}};
    const std::size_t size = 3 * 1024 * 1024 + 5;
    const std::size_t spots[] = {0, size / 2, size - 1, std::string::npos};
    for (int i = 0; i < 4; ++i) {
      const std::string rel = "Data/big" + std::to_string(i) + ".mpq";
      const std::string good = content(i, size);
      std::string onDisk = good;
      if (spots[i] != std::string::npos) onDisk[spots[i]] ^= 0x40;
      put(dir, rel, onDisk);
      c.manifest.push_back(entry(rel, good));
      c.manifest.push_back(entry("Data/small" + std::to_string(i) + ".txt", "s"));  // missing
      if (spots[i] != std::string::npos) c.expected.push_back(rel + " 2");
      c.expected.push_back("Data/small" + std::to_string(i) + ".txt 1");
    }
    cases.push_back(std::move(c));
  }
  {  // files at and over the hash limit are judged by size; hashed ones around them
    const fs::path dir = root / "limit";
    ScanCase c{"files over the hash limit", {}, {}, "tbc", {"Data/a.mpq 2", "Data/wrongsize.mpq 2", "Data/c.mpq 1"}};
    const auto sparse = [&](const std::string& rel, std::int64_t size) {
      fs::create_directories((dir / rel).parent_path());
      { std::ofstream(dir / rel); }
      fs::resize_file(dir / rel, static_cast<std::uintmax_t>(size));
    };
    sparse("Data/huge.mpq", HashSizeLimit + 1);
    sparse("Data/limit.mpq", HashSizeLimit);
    sparse("Data/wrongsize.mpq", HashSizeLimit + 2);
    put(dir, "Data/a.mpq", "changed");
    put(dir, "Data/b.mpq", "fine");
    const auto sized = [](const std::string& rel, std::int64_t size, std::string hash) {
      api::FileEntry e;
      e.FilePath = rel;
      e.FileSize = size;
      e.FileHash = std::move(hash);
      return e;
    };
    const api::FileEntry huge = sized("Data/huge.mpq", HashSizeLimit + 1, sha256Hex("other"));
    const api::FileEntry limit = sized("Data/limit.mpq", HashSizeLimit, sha256Hex("other"));
    const api::FileEntry wrongSize = sized("Data/wrongsize.mpq", HashSizeLimit, "");
    c.manifest = {entry("Data/a.mpq", "orig"), huge, entry("Data/b.mpq", "fine"), limit, wrongSize,
                  entry("Data/c.mpq", "gone")};
    cases.push_back(std::move(c));
  }
  {  // foreign and excluded files in every watched root, next to hashed manifest files
    const fs::path dir = root / "foreign";
    ScanCase c{"foreign and excluded files", {}, {"*.log", "_classic_/wtf", "proxy/cache"}, "classic", {}};
    std::vector<std::string> extras;
    for (int i = 0; i < 30; ++i) {
      const std::string rel = "_classic_/Data/f" + std::to_string(i) + ".mpq";
      put(dir, rel, i % 3 == 0 ? "changed" : content(i, 5000));
      c.manifest.push_back(entry(rel, content(i, 5000)));
      if (i % 3 == 0) c.expected.push_back(rel + " 2");
      put(dir, "_classic_/Data/extra" + std::to_string(i) + ".bin", "e");
      extras.push_back("_classic_/Data/extra" + std::to_string(i) + ".bin 3");
    }
    std::sort(extras.begin(), extras.end());  // the listing goes in name order
    put(dir, "top.exe", "t");
    put(dir, "top.log", "l");
    put(dir, "_classic_/WTF/Config.wtf", "w");
    put(dir, "_classic_/Logs/x.log", "l");
    put(dir, "Proxy/cache/a.bin", "c");
    put(dir, "Proxy/proxy.exe", "p");
    put(dir, "Data/not-watched.bin", "n");
    c.expected.push_back("top.exe 3");
    c.expected.insert(c.expected.end(), extras.begin(), extras.end());
    c.expected.push_back("Proxy/proxy.exe 3");
    cases.push_back(std::move(c));
  }
  return cases;
}

// The result is put together in manifest and listing order whatever thread
// hashed a file: the same findings, in the same order, with the same entries.
TEST(FindProblemsThreads, SameFindingsWithOneAndManyThreads) {
  TempDir root;
  const std::vector<ScanCase> cases = scanCases(root.path());
  const fs::path dirs[] = {root / "small", root / "large", root / "limit", root / "foreign"};
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const ScanCase& c = cases[k];
    SCOPED_TRACE(c.name);
    const auto one = FindProblems(dirs[k], c.manifest, c.patterns, c.client, {}, ScanThreads{1, {}});
    ASSERT_TRUE(one.ok());
    EXPECT_EQ(summarize(dirs[k], one.value), c.expected);
    for (int hashers : {2, 4, 7}) {
      SCOPED_TRACE(hashers);
      const auto many = FindProblems(dirs[k], c.manifest, c.patterns, c.client, {}, ScanThreads{hashers, {}});
      ASSERT_TRUE(many.ok());
      ASSERT_EQ(summarize(dirs[k], many.value), summarize(dirs[k], one.value));
      for (std::size_t i = 0; i < one.value.size(); ++i) {
        EXPECT_EQ(many.value[i].LocalPath, one.value[i].LocalPath);
        EXPECT_EQ(many.value[i].ServerEntry.FilePath, one.value[i].ServerEntry.FilePath);
        EXPECT_EQ(many.value[i].ServerEntry.FileHash, one.value[i].ServerEntry.FileHash);
        EXPECT_EQ(many.value[i].ServerEntry.DownloadURL, one.value[i].ServerEntry.DownloadURL);
      }
    }
  }
}

// A stop half-way through the hashing ends the scan cancelled with no
// partial list, and the hashing threads read no further file: only those
// already being hashed when the stop came still finish.
TEST(FindProblemsThreads, StopHalfWayEndsCancelledAndHashesNoMore) {
  TempDir dir;
  std::vector<api::FileEntry> manifest;
  for (int i = 0; i < 200; ++i) {
    const std::string rel = "Data/f" + std::to_string(i) + ".mpq";
    writeFile(dir / rel, content(i, 64 * 1024));
    manifest.push_back(entry(rel, i % 2 ? "changed" : content(i, 64 * 1024)));
  }
  writeFile(dir / "Data/foreign.bin", "f");
  constexpr int kStopAfter = 50;
  for (int hashers : {1, 2, 4}) {
    SCOPED_TRACE(hashers);
    std::stop_source closing;
    std::atomic<int> hashed{0};
    const auto afterHash = [&] {
      if (hashed.fetch_add(1) + 1 == kStopAfter) closing.request_stop();
    };
    const auto r = FindProblems(dir.path(), manifest, {}, "tbc", closing.get_token(), ScanThreads{hashers, afterHash});
    EXPECT_EQ(r.err.message(), "context canceled");
    EXPECT_TRUE(r.value.empty());
    EXPECT_GE(hashed.load(), kStopAfter);
    EXPECT_LE(hashed.load(), kStopAfter + hashers - 1);
  }
}

}  // namespace
}  // namespace qv::launcher
