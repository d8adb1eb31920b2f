// The file operations against what the desktop does to files: read-only
// marks, and other programs (scanners, indexers, sync clients) holding a
// file for a moment. The holds are real handles; the waiting runs on the
// test's own clock, which hands the file back at a chosen pause.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/path_text.hpp"
#include "core/wide.hpp"
#include "platform/busy_retry.hpp"
#include "platform/file_ops.hpp"
#include "support/test_files.hpp"
#include "windows/support/wide_files.hpp"

namespace qv::platform {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using qv::testing::readWide;
using qv::testing::underWine;
using qv::testing::writeWide;
using windows::longPath;

DWORD attributes(const fs::path& p) { return ::GetFileAttributesW(longPath(p).c_str()); }
bool present(const fs::path& p) { return attributes(p) != INVALID_FILE_ATTRIBUTES; }
bool readOnly(const fs::path& p) { return present(p) && (attributes(p) & FILE_ATTRIBUTE_READONLY); }
void markReadOnly(const fs::path& p) { ASSERT_TRUE(::SetFileAttributesW(longPath(p).c_str(), FILE_ATTRIBUTE_READONLY)); }

// What a scanner does: the file open for reading, deletion not shared.
class Hold {
 public:
  explicit Hold(const fs::path& file)
      : h_(::CreateFileW(longPath(file).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)) {}
  ~Hold() { release(); }
  bool held() const { return h_ != INVALID_HANDLE_VALUE; }
  void release() {
    if (held()) ::CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE h_;
};

// A clock that moves only when the retries sleep; `atPause` runs at each.
struct TestClock {
  std::chrono::steady_clock::time_point at{};
  std::vector<milliseconds> slept;
  std::function<void()> atPause;

  RetryClock clock() {
    return {[this] { return at; }, [this](milliseconds d) {
              slept.push_back(d);
              at += d;
              if (atPause) atPause();
            }};
  }
};

// A long folder too: the operations take the long-path form themselves.
std::vector<fs::path> folders(const qv::testing::TempDir& tmp) {
  fs::path deep = tmp.path() / pathFromUtf8("긴");
  while (deep.native().size() < 270) deep /= pathFromUtf8("폴더 이름 " + std::to_string(deep.native().size()));
  return {tmp.path() / pathFromUtf8("게임"), deep};
}

// Players mark Config.wtf read-only; files copied from discs are. Deleting,
// replacing and emptying a tree go through all the same.
TEST(WindowsFileOps, ReadOnlyFilesAreDeletedAndReplaced) {
  qv::testing::TempDir tmp;
  for (const fs::path& dir : folders(tmp)) {
    SCOPED_TRACE(utf8Of(dir));
    const fs::path doomed = dir / L"old.MPQ";
    writeWide(doomed, "old");
    markReadOnly(doomed);
    bool missing = true;
    EXPECT_FALSE(removeFile(doomed, &missing));
    EXPECT_FALSE(missing);
    EXPECT_FALSE(present(doomed));

    const fs::path config = dir / L"WTF" / L"Config.wtf";
    const fs::path fresh = dir / L"WTF" / L"Config.wtf.new";
    writeWide(config, "SET realmlist \"old\"");
    writeWide(fresh, "SET realmlist \"new\"");
    markReadOnly(config);
    EXPECT_FALSE(replaceFile(fresh, config));
    EXPECT_EQ(readWide(config), "SET realmlist \"new\"");
    EXPECT_FALSE(readOnly(config));  // what was written is an ordinary file
    EXPECT_FALSE(present(fresh));

    const fs::path cache = dir / L"Cache";
    writeWide(cache / L"WDB" / L"koKR" / L"creaturecache.wdb", "c");
    markReadOnly(cache / L"WDB" / L"koKR" / L"creaturecache.wdb");
    ASSERT_TRUE(::SetFileAttributesW(longPath(cache / L"WDB").c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_FALSE(removeTree(cache));
    EXPECT_FALSE(present(cache));
  }
}

// A file another program holds is waited for: once it lets go, the
// operation goes through.
TEST(WindowsFileOps, AFileHeldForAMomentIsWaitedFor) {
  qv::testing::TempDir tmp;
  const fs::path dir = tmp.path() / pathFromUtf8("게임");
  const struct {
    std::string name;
    std::function<Error(const fs::path& held)> act;
  } cases[] = {
      {"delete", [](const fs::path& held) { return removeFile(held); }},
      {"replace it",
       [&](const fs::path& held) {
         writeWide(dir / L"incoming", "new");
         return replaceFile(dir / L"incoming", held);
       }},
      {"move it away", [&](const fs::path& held) { return replaceFile(held, dir / L"moved"); }},
      {"empty its folder", [&](const fs::path& held) { return removeTree(held.parent_path()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir / L"sub" / L"scanned.dat";
    writeWide(file, "old");
    markReadOnly(file);
    Hold hold(file);
    ASSERT_TRUE(hold.held());
    TestClock clock;
    int pauses = 0;
    clock.atPause = [&] {
      if (++pauses == 2) hold.release();  // let go after the second pause
    };
    ScopedRetryClock scoped(clock.clock());
    const Error err = c.act(file);
    EXPECT_FALSE(err) << err.message();
    EXPECT_EQ(clock.slept.size(), 2u);
    (void)removeTree(dir);
  }
}

// A hold that stays ends the operation with the system's own error after
// the pauses, and leaves the file as it was, read-only mark included.
TEST(WindowsFileOps, AHoldThatStaysFailsAndLeavesTheFileAsItWas) {
  qv::testing::TempDir tmp;
  const fs::path dir = tmp.path() / pathFromUtf8("게임");
  const fs::path file = dir / L"Cache" / L"held.wdb";
  const fs::path incoming = dir / L"incoming";
  const struct {
    std::string name;
    std::function<Error()> act;
  } cases[] = {
      {"delete", [&] { return removeFile(file); }},
      {"replace it", [&] { return replaceFile(incoming, file); }},
      {"empty its folder", [&] { return removeTree(dir / L"Cache"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeWide(file, "old");
    writeWide(incoming, "new");
    markReadOnly(file);
    Hold hold(file);
    ASSERT_TRUE(hold.held());
    TestClock clock;
    ScopedRetryClock scoped(clock.clock());
    const Error err = c.act();
    EXPECT_TRUE(err);
    EXPECT_GT(clock.slept.size(), 2u);
    hold.release();
    EXPECT_EQ(readWide(file), "old");
    EXPECT_TRUE(readOnly(file)) << "the read-only mark is back";
    EXPECT_TRUE(present(dir / L"Cache"));
    ::SetFileAttributesW(longPath(file).c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

// A refusal that is no hold is answered at once, without waiting.
TEST(WindowsFileOps, OtherFailuresAreNotRetried) {
  qv::testing::TempDir tmp;
  const fs::path dir = tmp.path() / pathFromUtf8("게임");
  writeWide(dir / L"file", "f");
  qv::testing::makeFoldersWide(dir / L"folder" / L"inside");
  TestClock clock;
  ScopedRetryClock scoped(clock.clock());
  EXPECT_TRUE(replaceFile(dir / L"file", dir / L"folder"));    // a folder in the way
  EXPECT_TRUE(replaceFile(dir / L"absent", dir / L"other"));   // nothing to move
  EXPECT_TRUE(removeFile(dir / L"folder"));                    // not a file
  bool missing = false;
  EXPECT_FALSE(removeFile(dir / L"absent", &missing));
  EXPECT_TRUE(missing);
  EXPECT_TRUE(clock.slept.empty());
  EXPECT_EQ(readWide(dir / L"file"), "f");
}

// Wine shows a folder link of the host (Debian's /bin, leading to usr/bin)
// as a reparse point without a tag: it still counts as a link, never as a
// folder to walk or empty.
TEST(WindowsFileOps, AReparsePointWithoutItsTagIsALink) {
  const fs::path link(L"Z:\\bin");
  const DWORD attrs = attributes(link);
  if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
    ASSERT_FALSE(underWine()) << "Wine shows the host's /bin link as Z:\\bin";
    GTEST_SKIP() << "no folder link at Z:\\bin here";
  }
  EXPECT_EQ(entryKind(link), EntryKind::Link);
  bool listed = false;
  for (const FolderEntry& e : listFolder(L"Z:\\")) {
    if (e.name != "bin") continue;
    listed = true;
    EXPECT_FALSE(e.isFolder);
  }
  EXPECT_TRUE(listed);
}

}  // namespace
}  // namespace qv::platform
