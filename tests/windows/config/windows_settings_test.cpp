// The settings file on Windows: in a folder with a Korean name, the token
// under the system's per-user protection.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "config/settings.hpp"
#include "core/path_text.hpp"
#include "support/test_files.hpp"

namespace {

namespace fs = std::filesystem;
using qv::config::Settings;

class WindowsSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = dir_.path() / qv::pathFromUtf8("런처 폴더") / L"Logs";
    fs::create_directories(folder_);
    qv::config::SetSettingsPath(folder_ / L"settings.json");
  }
  fs::path file() const { return folder_ / L"settings.json"; }

  qv::testing::TempDir dir_;
  fs::path folder_;
};

TEST_F(WindowsSettings, TokenIsStoredProtectedAndReadBack) {
  Settings s;
  s.GamePath = "D:\\게임\\World of Warcraft";
  s.Username = "플레이어";
  s.AccountID = 42;
  s.AutoLogin = true;
  s.RememberMe = true;
  s.SessionToken = "세션-토큰-1234";
  ASSERT_FALSE(qv::config::Save(s));

  const std::string text = qv::testing::readFile(file());
  EXPECT_EQ(text.find("세션-토큰-1234"), std::string::npos);
  auto json = nlohmann::json::parse(text);
  EXPECT_EQ(json["session_token"].get<std::string>().rfind("qvd1:", 0), 0u);
  EXPECT_EQ(json["game_path"], "D:\\게임\\World of Warcraft");
  EXPECT_EQ(qv::config::Load(), s);
}

// A file carried over from another account (or machine), or damaged: the
// token reads as none, the rest of the record as written.
TEST_F(WindowsSettings, ForeignTokenReadsAsNoToken) {
  const struct {
    const char* name;
    std::string stored;
    std::string want;
  } cases[] = {
      {"another user's blob", "qvd1:AQAAANCMnd8BFdERjHoAwE/Cl+sBAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", ""},
      {"garbage after the prefix", "qvd1:%%%", ""},
      {"protected on Linux", "qvp1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", ""},
      {"plain token of an older version", "plain-token", "plain-token"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nlohmann::ordered_json j = {{"game_path", "C:\\Games"}, {"username", "user"},     {"account_id", 7},
                                {"auto_login", true},       {"remember_me", true},    {"session_token", c.stored}};
    qv::testing::writeFile(file(), j.dump(2));
    const Settings got = qv::config::Load();
    EXPECT_EQ(got.SessionToken, c.want);
    EXPECT_EQ(got.GamePath, "C:\\Games");
    EXPECT_EQ(got.AccountID, 7);
  }
}

TEST_F(WindowsSettings, SaveReplacesTheFileWhole) {
  Settings s;
  s.Username = std::string(10000, 'u');
  ASSERT_FALSE(qv::config::Save(s));
  s.Username = "짧은 이름";
  ASSERT_FALSE(qv::config::Save(s));
  EXPECT_EQ(qv::config::Load(), s);
  // No temporary sibling is left behind.
  std::size_t entries = 0;
  for (const auto& e : fs::directory_iterator(folder_)) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
  // A missing folder is the file system's error, not a crash.
  qv::config::SetSettingsPath(dir_.path() / L"gone" / L"settings.json");
  EXPECT_TRUE(qv::config::Save(s));
}

}  // namespace
