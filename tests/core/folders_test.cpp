#include "core/folders.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace qv {
namespace {

namespace fs = std::filesystem;

class Folders : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qv-folders-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    old_ = ::umask(077);  // the strictest umask a user is likely to have
  }
  void TearDown() override {
    ::umask(old_);
    fs::remove_all(dir_);
  }
  static unsigned modeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }
  fs::path dir_;
  mode_t old_ = 0;
};

TEST_F(Folders, EveryCreatedFolderGetsTheModeUnderUmask077) {
  fs::path deep = dir_ / "a" / "b" / "Logs";
  ASSERT_FALSE(makeFolders(deep));
  for (const auto& p : {dir_ / "a", dir_ / "a" / "b", deep}) {
    SCOPED_TRACE(p.string());
    EXPECT_EQ(modeOf(p), 0755u);
  }
  // Again, with the folders there: no error, nothing changed.
  EXPECT_FALSE(makeFolders(deep));
  EXPECT_EQ(modeOf(deep), 0755u);
}

TEST_F(Folders, ExistingFoldersKeepTheirMode) {
  fs::create_directories(dir_ / "mine");
  fs::permissions(dir_ / "mine", fs::perms(0700));
  ASSERT_FALSE(makeFolders(dir_ / "mine" / "new", fs::perms(0750)));
  EXPECT_EQ(modeOf(dir_ / "mine"), 0700u);
  EXPECT_EQ(modeOf(dir_ / "mine" / "new"), 0750u);
}

TEST_F(Folders, Failures) {
  // A file where a folder should be.
  std::FILE* f = std::fopen((dir_ / "file").c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_TRUE(makeFolders(dir_ / "file" / "sub"));
  EXPECT_TRUE(makeFolders(dir_ / "file"));
  EXPECT_TRUE(makeFolders(""));
}

}  // namespace
}  // namespace qv
