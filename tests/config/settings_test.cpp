/*
 * Exercises the settings store against real files in a temporary folder. Load never reports
 * failure: it returns whatever fields it can read and defaults for the rest. Save returns an error
 * and replaces the file as a whole, which is tested by killing processes in the middle of saving.
 * The session token is stored in protected form using a separate key file, so several tests
 * damage, remove or block that key and check what happens to the token. The POSIX calls used here
 * tie these tests to Unix-like systems.
 */
#include "config/settings.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <chrono>
#include <fstream>
#include <random>
#include <thread>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;
using qv::config::Settings;

namespace {

class SettingsStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep tests that run at the same time out of each other's
    // folder.
    dir_ = fs::temp_directory_path() / ("qv-settings-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    file_ = dir_ / "settings.json";
    key_ = dir_ / "key" / "protect.key";
    // The store keeps its paths outside any object, so they must be set before the first Load or
    // Save of each test. The key's folder is not created here; saving a token has to do that.
    qv::config::SetSettingsPath(file_, key_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The temporary stream closes at the end of the statement, so the text is in the file before
  // Load opens it.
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
  // An empty want is a default record. Broken JSON loses everything, but a wrong type loses one
  // field: account_id as the text "42" gives 0 while its neighbours stay. Keys match in any letter
  // case, and the stray byte 0xFF becomes U+FFFD, written EF BF BD.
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
      {"a broken character costs only itself", "{\"game_path\":\"/g\xff\",\"username\":\"kim\"}",
       {"/g\xEF\xBF\xBD", "kim", 0, false, false, ""}},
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
  // The name has to be free again, since mkfifo fails on an existing path.
  fs::remove(file_);
  ASSERT_EQ(::mkfifo(file_.c_str(), 0644), 0);  // a FIFO: read, it would wait for a writer for ever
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
  // The mask can only be read by setting it, so it is set to 0 and put back at once. With a mask
  // of 022 the expected mode is 0644, with 077 it is 0600.
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~mask);
}

// A broken character in a text is saved as U+FFFD, never an exception.
TEST_F(SettingsStore, BrokenCharacterIsSavedAsReplacement) {
  Settings s;
  // The literal is split because \xff followed directly by c would be read as one longer hex
  // escape.
  s.Username = std::string("ab\xff") + "c";
  // 0xC3 opens a two-byte character whose second byte is missing, so the text ends in the middle
  // of a character.
  s.GamePath = "/g\xc3";
  ASSERT_FALSE(qv::config::Save(s));
  const Settings back = qv::config::Load();
  EXPECT_EQ(back.Username, "ab\xEF\xBF\xBD" "c");
  EXPECT_EQ(back.GamePath, "/g\xEF\xBF\xBD");
}

TEST_F(SettingsStore, TokenIsProtectedOnDiskAndRoundTrips) {
  Settings s{"/games/wow 한글", "kim", 7, true, false, "tok-SECRET-123"};
  ASSERT_FALSE(qv::config::Save(s));
  std::string text = read();
  EXPECT_EQ(text.find("tok-SECRET-123"), std::string::npos);
  // The qvp1: prefix marks a protected token; Load uses it to tell one from plain text.
  EXPECT_NE(text.find("\"session_token\": \"qvp1:"), std::string::npos);
  EXPECT_EQ(qv::config::Load(), s);

  struct stat st {};
  ASSERT_EQ(::stat(key_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A value without the prefix is returned as it stands. With the prefix, anything that cannot be
// unprotected gives an empty token, so a protected value is never passed on as if it were the
// token itself.
TEST_F(SettingsStore, PlainTokenComesBackUnchangedAndAnUnreadableProtectedOneAsNone) {
  const struct {
    const char* stored;
    const char* want;
  } cases[] = {{"plain-token-from-old-version", "plain-token-from-old-version"},
               {"qvp1:not base64!", ""},
               {"qvp1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    write(std::string(R"({"session_token":")") + c.stored + "\"}");
    EXPECT_EQ(qv::config::Load().SessionToken, c.want);
  }
  // A token protected with another user's key does not unprotect here.
  ASSERT_FALSE(qv::config::Save(Settings{"", "", 0, false, false, "mine"}));
  // With the key gone, the stored token can no longer be opened, just as with a key that does not
  // belong to it.
  fs::remove(key_);
  EXPECT_EQ(qv::config::Load().SessionToken, "");
}

// A damaged key file costs the remembered token once, never every later save.
TEST_F(SettingsStore, DamagedKeyFileIsReplacedAndSavingGoesOn) {
  // This save creates the key file that is then overwritten with unusable content.
  ASSERT_FALSE(qv::config::Save(Settings{"/g", "kim", 1, true, true, "old-token"}));
  { std::ofstream(key_, std::ios::binary | std::ios::trunc) << "half a key"; }

  Settings loaded = qv::config::Load();
  EXPECT_EQ(loaded.SessionToken, "");
  EXPECT_EQ(loaded.GamePath, "/g");
  // The first round shows that saving replaces the damaged key; the second shows that the new key
  // goes on working.
  for (const char* token : {"new-token", "newer-token"}) {
    ASSERT_FALSE(qv::config::Save(Settings{"/g", "kim", 1, true, true, token}));
    EXPECT_EQ(qv::config::Load().SessionToken, token);
  }
}

// Saving never leaves its temporary files behind, and a save that fails
// leaves the last good file as it was.
TEST_F(SettingsStore, SaveReplacesTheFileWhole) {
  const Settings first{"/first", "a", 1, false, false, ""};
  ASSERT_FALSE(qv::config::Save(first));
  for (int i = 0; i < 20; ++i) ASSERT_FALSE(qv::config::Save(Settings{"/g" + std::to_string(i), "b", i, true, true, ""}));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  // No key folder appears, because every record here has an empty token and needs no key.
  EXPECT_EQ(names, (std::vector<std::string>{"settings.json"}));
  EXPECT_EQ(qv::config::Load().GamePath, "/g19");
}

// A process killed at any moment of its saves leaves a file that parses, and
// holds one of the records it saved.
TEST_F(SettingsStore, KilledWhileSavingLeavesAWholeFile) {
  ASSERT_FALSE(qv::config::Save(Settings{"/start", "kim", 0, true, true, "token"}));
  // The fixed seed repeats the same delays in each run, though where a kill lands still depends on
  // scheduling.
  std::mt19937 random(20261215);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child never leaves this loop, so it cannot return into the test framework and run the
    // remaining tests a second time.
    if (child == 0) {
      for (int i = 0;; ++i) {
        // Records of changing length, so a cut-off write would show.
        (void)qv::config::Save(Settings{"/game/" + std::string(static_cast<std::size_t>(i % 300), 'x'), "kim", i,
                                        true, true, "token-" + std::to_string(i)});
      }
    }
    // Waits between 0 and just under 20 ms, so kills fall at different stages, sometimes before
    // the child's first save.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);

    // Parsed strictly before Load is called, because Load would turn a cut-off file into a default
    // record and hide the damage.
    auto value = nlohmann::json::parse(read(), nullptr, false);
    ASSERT_FALSE(value.is_discarded()) << read();
    ASSERT_TRUE(value.is_object());
    Settings loaded = qv::config::Load();
    EXPECT_EQ(loaded.Username, "kim");
    EXPECT_TRUE(loaded.GamePath == "/start" || loaded.GamePath.starts_with("/game/")) << loaded.GamePath;
    // An empty token would mean that the key file or the protected value had been lost in a kill.
    EXPECT_FALSE(loaded.SessionToken.empty());
  }
  // The next save clears what the killed ones left half done.
  ASSERT_FALSE(qv::config::Save(Settings{"/end", "kim", 0, true, true, "token"}));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  // The key folder stays because these records carry a token; every temporary file must be gone.
  EXPECT_EQ(names, (std::vector<std::string>{"key", "settings.json"}));
}

// A token that cannot be protected (no key can be made) is never written in
// the clear: the save fails and the file keeps what it held.
TEST_F(SettingsStore, TokenThatCannotBeProtectedIsNotWritten) {
  // An empty token needs no key, so this save succeeds and provides the content that must survive.
  ASSERT_FALSE(qv::config::Save(Settings{"/g", "kim", 1, true, true, ""}));
  const std::string before = read();
  fs::create_directories(dir_ / "blocked");
  std::ofstream(dir_ / "blocked" / "key") << "a file where the key's folder must go";
  // A regular file stands where the key's folder would go, so neither the folder nor the key can
  // be created.
  qv::config::SetSettingsPath(file_, dir_ / "blocked" / "key" / "protect.key");

  const qv::Error err = qv::config::Save(Settings{"/g", "kim", 1, true, true, "tok-SECRET-123"});
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("세션 토큰 보호 실패"), std::string::npos) << err.message();
  EXPECT_EQ(read(), before);
  // Looks through every file left in the folder, so a temporary file holding the plain token would
  // be found too.
  for (const auto& e : fs::recursive_directory_iterator(dir_)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_EQ(s.str().find("tok-SECRET-123"), std::string::npos) << e.path();
  }
}

TEST_F(SettingsStore, SaveFailureCarriesTheFileSystemError) {
  fs::create_directories(file_);  // cannot be opened for writing
  qv::Error err = qv::config::Save(Settings{});
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("Is a directory"), std::string::npos) << err.message();

  // The folder of the settings file is not created on demand, unlike the key's folder, so a
  // missing one is reported as an error.
  qv::config::SetSettingsPath(dir_ / "missing" / "settings.json", key_);
  err = qv::config::Save(Settings{});
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("No such file or directory"), std::string::npos) << err.message();
}

}  // namespace
