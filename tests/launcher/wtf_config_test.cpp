#include "launcher/wtf_config.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <thread>
#include <vector>
#include <string>

#include "support/test_files.hpp"

namespace fs = std::filesystem;
using namespace qv::launcher;

namespace {

using qv::testing::readFile;
using qv::testing::writeFile;

class WtfConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(game_); }

  qv::testing::TempDir tmp_;
  fs::path game_ = tmp_ / "게임 폴더";
};

TEST_F(WtfConfigTest, RewritesTheSettingLine) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // nullopt: no file
    std::string after;
  } cases[] = {
      {"no file", std::nullopt, "SET realmlist \"host\""},
      {"replaced in place, final CR LF kept",
       "SET realmlist \"old\"\r\nSET locale \"koKR\"\r\n",
       "SET realmlist \"host\"\r\nSET locale \"koKR\"\r\n"},
      {"any case, leading blanks", "  \tset REALMLIST old\r\nSET locale \"koKR\"",
       "SET realmlist \"host\"\r\nSET locale \"koKR\""},
      {"every matching line", "SET realmlist \"a\"\r\nSET x \"1\"\r\nSET realmlist \"b\"",
       "SET realmlist \"host\"\r\nSET x \"1\"\r\nSET realmlist \"host\""},
      {"prefix match", "SET realmListbn \"\"\r\nSET x \"1\"", "SET realmlist \"host\"\r\nSET x \"1\""},
      {"appended after a final line break", "SET locale \"koKR\"\r\n",
       "SET locale \"koKR\"\r\n\r\nSET realmlist \"host\""},
      {"empty file", "", "\r\nSET realmlist \"host\""},
      {"LF endings become CR LF", "SET a \"1\"\nSET b \"2\"\n",
       "SET a \"1\"\r\nSET b \"2\"\r\n\r\nSET realmlist \"host\""},
      {"a lone CR stays in its line", "SET a \"1\"\rSET realmlist \"x\"\r\n",
       "SET a \"1\"\rSET realmlist \"x\"\r\n\r\nSET realmlist \"host\""},
      {"other lines byte for byte", "# SET realmlist \"c\"\r\nSET accountName \"한글 이름\"  \r\n\r\nSET realmlist x",
       "# SET realmlist \"c\"\r\nSET accountName \"한글 이름\"  \r\n\r\nSET realmlist \"host\""},
  };
  for (const auto& c : cases) {
    fs::path file = game_ / c.name / "WTF" / "Config.wtf";
    if (c.before) writeFile(file, *c.before);
    ASSERT_FALSE(patchWtfSetting(file, "realmlist", "host")) << c.name;
    EXPECT_EQ(readFile(file), c.after) << c.name;
  }
}

TEST_F(WtfConfigTest, NewFilesAndFoldersGetTheirModes) {
  const mode_t saved = ::umask(077);
  qv::Error err = SetRealmlist(game_.string(), "logon.example.test");
  ::umask(saved);
  ASSERT_FALSE(err) << err.message();
  const fs::path file = game_ / "WTF" / "Config.wtf";
  EXPECT_EQ(readFile(file), "SET realmlist \"logon.example.test\"");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(WtfConfigTest, FilesAreFoundIgnoringCase) {
  writeFile(game_ / "wtf" / "CONFIG.WTF", "SET realmlist \"old\"\r\nSET locale \"koKR\"");
  writeFile(game_ / "_Classic_" / "Wtf" / "config.wtf", "SET portal \"old\"");

  ASSERT_FALSE(SetRealmlist(game_.string(), "host"));
  ASSERT_FALSE(SetPortal(game_.string(), "127.0.0.1"));
  EXPECT_EQ(readFile(game_ / "wtf" / "CONFIG.WTF"), "SET realmlist \"host\"\r\nSET locale \"koKR\"");
  EXPECT_EQ(readFile(game_ / "_Classic_" / "Wtf" / "config.wtf"), "SET portal \"127.0.0.1\"");
  EXPECT_FALSE(fs::exists(game_ / "WTF"));
  EXPECT_FALSE(fs::exists(game_ / "_classic_"));
}

TEST_F(WtfConfigTest, SetPortalWritesTheClassicFile) {
  ASSERT_FALSE(SetPortal(game_.string(), "127.0.0.1"));
  EXPECT_EQ(readFile(game_ / "_classic_" / "WTF" / "Config.wtf"), "SET portal \"127.0.0.1\"");
  EXPECT_FALSE(fs::exists(game_ / "WTF"));
}

// What is no regular file in the file's place is never read (a FIFO would
// block the read for ever) nor replaced.
TEST_F(WtfConfigTest, UnreadableFileIsNeverReplaced) {
  const fs::path file = game_ / "WTF" / "Config.wtf";
  const std::string notRegular = "설정 파일이 일반 파일이 아닙니다: " + file.string();
  const struct {
    const char* name;
    void (*make)(const fs::path& file);
    std::string error;
  } cases[] = {
      {"folder", [](const fs::path& f) { writeFile(f / "keep", "x"); }, notRegular},
      {"fifo", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0644), 0); }, notRegular},
      {"link to a fifo inside",
       [](const fs::path& f) {
         ASSERT_EQ(::mkfifo((f.parent_path() / "pipe").c_str(), 0644), 0);
         fs::create_symlink("pipe", f);
       },
       notRegular},
      // A link that loops leads nowhere: it cannot be shown to stay inside.
      {"looping link", [](const fs::path& f) { fs::create_symlink("Config.wtf", f); }, "비정상 경로 감지: " + file.string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(game_ / "WTF");
    fs::create_directories(game_ / "WTF");
    c.make(file);
    const auto before = fs::symlink_status(file).type();
    const auto entries = std::distance(fs::directory_iterator(game_ / "WTF"), fs::directory_iterator());
    EXPECT_EQ(SetRealmlist(game_.string(), "host").message(), c.error);
    EXPECT_EQ(fs::symlink_status(file).type(), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(game_ / "WTF"), fs::directory_iterator()), entries);
  }
}

// The game folder itself is never made: a launch aimed at a folder that is
// not there writes nothing on its way to the missing client.
TEST_F(WtfConfigTest, GameFolderThatIsNotThereIsNeverCreated) {
  const fs::path missing = tmp_ / "nowhere" / "a" / "b";
  EXPECT_EQ(SetRealmlist(missing.string(), "host").message(), "경로가 존재하지 않습니다: " + missing.string());
  EXPECT_EQ(SetPortal(missing.string(), "127.0.0.1").message(), "경로가 존재하지 않습니다: " + missing.string());
  EXPECT_FALSE(fs::exists(tmp_ / "nowhere"));
  writeFile(tmp_ / "file", "a file");
  EXPECT_EQ(SetRealmlist((tmp_ / "file").string(), "host").message(), "게임 폴더가 아닙니다: " + (tmp_ / "file").string());
  EXPECT_EQ(readFile(tmp_ / "file"), "a file");
}

// Launches that overlap write the file at the same time: each write has its
// own temporary file, so every one succeeds and the file stays whole.
TEST_F(WtfConfigTest, OverlappingWritesAllSucceed) {
  writeFile(game_ / "WTF" / "Config.wtf", "SET locale \"koKR\"\r\nSET realmlist \"old\"");
  std::vector<std::string> failures[2];
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        if (qv::Error err = SetRealmlist(game_.string(), "host" + std::to_string(t))) {
          failures[t].push_back(err.message());
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures[0], std::vector<std::string>{});
  EXPECT_EQ(failures[1], std::vector<std::string>{});
  const std::string text = readFile(game_ / "WTF" / "Config.wtf");
  EXPECT_TRUE(text == "SET locale \"koKR\"\r\nSET realmlist \"host0\"" ||
              text == "SET locale \"koKR\"\r\nSET realmlist \"host1\"")
      << text;
  EXPECT_EQ(std::distance(fs::directory_iterator(game_ / "WTF"), fs::directory_iterator()), 1);
}

// A link in the file's place that stays inside the folder is written through.
TEST_F(WtfConfigTest, LinkInsideTheFolderIsWrittenThrough) {
  writeFile(game_ / "shared" / "Config.wtf", "SET realmlist \"old\"");
  fs::create_directories(game_ / "WTF");
  fs::create_symlink("../shared/Config.wtf", game_ / "WTF" / "Config.wtf");
  ASSERT_FALSE(SetRealmlist(game_.string(), "host"));
  EXPECT_TRUE(fs::is_symlink(game_ / "WTF" / "Config.wtf"));
  EXPECT_EQ(readFile(game_ / "shared" / "Config.wtf"), "SET realmlist \"host\"");
}

TEST_F(WtfConfigTest, WriteFailureIsReported) {
  // WTF is a file: no folder can be made and nothing can be written below it.
  writeFile(game_ / "WTF", "not a folder");
  qv::Error err = SetRealmlist(game_.string(), "host");
  EXPECT_TRUE(err);
  EXPECT_EQ(readFile(game_ / "WTF"), "not a folder");
}

}  // namespace
