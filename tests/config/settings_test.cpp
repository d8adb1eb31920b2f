#include "config/settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using qv::config::Settings;

namespace {

class SettingsStore : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qv-settings-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    file_ = dir_ / "settings.json";
    key_ = dir_ / "key" / "protect.key";
    qv::config::SetSettingsPath(file_, key_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write(const std::string& text) { std::ofstream(file_, std::ios::binary) << text; }
  std::string read() {
    std::ifstream in(file_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir_, file_, key_;
};

TEST_F(SettingsStore, LoadIsLenient) {
  struct Case {
    const char* name;
    const char* text;
    Settings want;
  };
  const Case cases[] = {
      {"garbage", "not json at all", {}},
      {"empty", "", {}},
      {"array", "[1,2]", {}},
      {"trailing garbage", R"({"username":"a"} x)", {}},
      {"all keys",
       R"({"game_path":"C:\\WoW","username":"kim","account_id":42,"auto_login":true,"remember_me":true,"session_token":""})",
       {"C:\\WoW", "kim", 42, true, true, ""}},
      {"wrong type only empties that field",
       R"({"game_path":"g","username":"u","account_id":"42","auto_login":true,"remember_me":true,"session_token":"t"})",
       {"g", "u", 0, true, true, "t"}},
      {"unknown and missing keys", R"({"other":1,"USERNAME":"kim"})", {"", "kim", 0, false, false, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.text);
    EXPECT_EQ(qv::config::Load(), c.want);
  }
}

TEST_F(SettingsStore, LoadWithoutUsableFileGivesEmptyRecord) {
  EXPECT_EQ(qv::config::Load(), Settings{});  // no file
  fs::create_directories(file_);             // a folder in its place
  EXPECT_EQ(qv::config::Load(), Settings{});
}

TEST_F(SettingsStore, SaveWritesSixKeysInOrderWithoutFinalNewline) {
  ASSERT_FALSE(qv::config::Save(Settings{}));
  EXPECT_EQ(read(),
            "{\n"
            "  \"game_path\": \"\",\n"
            "  \"username\": \"\",\n"
            "  \"account_id\": 0,\n"
            "  \"auto_login\": false,\n"
            "  \"remember_me\": false,\n"
            "  \"session_token\": \"\"\n"
            "}");
  struct stat st {};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~mask);
}

TEST_F(SettingsStore, TokenIsProtectedOnDiskAndRoundTrips) {
  Settings s{"/games/wow 한글", "kim", 7, true, false, "tok-SECRET-123"};
  ASSERT_FALSE(qv::config::Save(s));
  std::string text = read();
  EXPECT_EQ(text.find("tok-SECRET-123"), std::string::npos);
  EXPECT_NE(text.find("\"session_token\": \"qvp1:"), std::string::npos);
  EXPECT_EQ(qv::config::Load(), s);

  struct stat st {};
  ASSERT_EQ(::stat(key_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SettingsStore, StoredValueThatDoesNotUnprotectComesBackUnchanged) {
  const char* tokens[] = {"plain-token-from-old-version", "qvp1:not base64!", "qvp1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"};
  for (const char* t : tokens) {
    SCOPED_TRACE(t);
    write(std::string(R"({"session_token":")") + t + "\"}");
    EXPECT_EQ(qv::config::Load().SessionToken, t);
  }
  // A token protected with another user's key does not unprotect here.
  ASSERT_FALSE(qv::config::Save(Settings{"", "", 0, false, false, "mine"}));
  fs::remove(key_);
  EXPECT_NE(qv::config::Load().SessionToken, "mine");
}

TEST_F(SettingsStore, SaveFailureCarriesTheFileSystemError) {
  fs::create_directories(file_);  // cannot be opened for writing
  qv::Error err = qv::config::Save(Settings{});
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("Is a directory"), std::string::npos) << err.message();

  qv::config::SetSettingsPath(dir_ / "missing" / "settings.json", key_);
  err = qv::config::Save(Settings{});
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("No such file or directory"), std::string::npos) << err.message();
}

}  // namespace
