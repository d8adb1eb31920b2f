// What the launcher says at start about its own folder (Linux): one that
// cannot be written, one that other users can change.
#include "platform/folder_checks.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "support/test_files.hpp"

namespace {

namespace fs = std::filesystem;
using qv::testing::TempDir;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::size_t entriesIn(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(FolderChecks, WriteProbeLeavesNothingBehind) {
  TempDir dir;
  EXPECT_FALSE(qv::platform::probeWritable(dir.path()));
  EXPECT_EQ(entriesIn(dir.path()), 0u);
  EXPECT_TRUE(qv::platform::folderWarnings(dir.path()).empty());

  // Another program's file of any name stays untouched.
  qv::testing::writeFile(dir / "Logs/settings.json", "{}");
  EXPECT_FALSE(qv::platform::probeWritable(dir / "Logs"));
  EXPECT_EQ(entriesIn(dir / "Logs"), 1u);
}

TEST(FolderChecks, AFolderThatCannotBeWrittenIsToldWithTheReason) {
  TempDir dir;
  const qv::Error missing = qv::platform::probeWritable(dir / "gone");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing.message(), "No such file or directory");

  if (::geteuid() == 0) GTEST_SKIP() << "root writes any folder";
  const fs::path locked = dir / "게임 폴더";
  fs::create_directory(locked);
  ::chmod(locked.c_str(), 0555);
  const auto warnings = qv::platform::folderWarnings(locked);
  ::chmod(locked.c_str(), 0755);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(contains(warnings[0], "런처 폴더에 쓸 수 없어 로그와 설정을 저장할 수 없습니다: " + locked.string() +
                                        " (Permission denied)"))
      << warnings[0];
  EXPECT_EQ(entriesIn(locked), 0u);
}

TEST(FolderChecks, OtherUsersWhoCanChangeTheFolderAreNamed) {
  TempDir dir;
  const struct {
    mode_t mode;
    std::vector<std::string> reasons;
  } cases[] = {
      {0700, {}},
      {0755, {}},
      {0775, {"그룹이 쓸 수 있음"}},
      {0757, {"모든 사용자가 쓸 수 있음"}},
      {01777, {"그룹이 쓸 수 있음", "모든 사용자가 쓸 수 있음"}},  // sticky: others still add programs
  };
  for (const auto& c : cases) {
    ::chmod(dir.path().c_str(), c.mode);
    EXPECT_EQ(qv::platform::othersCanChange(dir.path()), c.reasons) << std::oct << c.mode;
  }
  ::chmod(dir.path().c_str(), 0757);
  const auto warnings = qv::platform::folderWarnings(dir.path());
  ::chmod(dir.path().c_str(), 0700);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(contains(warnings[0], "다른 사용자가 런처 폴더를 바꿀 수 있습니다: " + dir.path().string() +
                                        " (모든 사용자가 쓸 수 있음)"))
      << warnings[0];
  EXPECT_TRUE(contains(warnings[0], "chmod go-w '" + dir.path().string() + "'")) << warnings[0];
}

TEST(FolderChecks, AFolderOfAnotherUserIsNamedRootsIsNot) {
  // Root's folders are trusted: root can change anything anyway.
  EXPECT_TRUE(qv::platform::othersCanChange("/usr").empty());
  if (::geteuid() != 0) return;
  TempDir dir;
  ASSERT_EQ(::chown(dir.path().c_str(), 4242, static_cast<gid_t>(-1)), 0);
  ::chmod(dir.path().c_str(), 0700);
  EXPECT_EQ(qv::platform::othersCanChange(dir.path()), (std::vector<std::string>{"다른 사용자의 폴더 (uid 4242)"}));
}

}  // namespace
