#include "platform/protect.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/own_process.hpp"
#include "support/test_files.hpp"

namespace fs = std::filesystem;

// The key file lives where the starter keeps its own settings: under
// $XDG_CONFIG_HOME when that is set, else ~/.config.
TEST(Protect, KeyFileFollowsXdgConfigHome) {
  const char* saved = std::getenv("XDG_CONFIG_HOME");
  const std::string before = saved ? saved : "";
  ::setenv("XDG_CONFIG_HOME", "/tmp/qv-config-home", 1);
  EXPECT_EQ(qv::platform::defaultProtectKeyFile(), fs::path("/tmp/qv-config-home/quorvane/protect.key"));
  ::setenv("XDG_CONFIG_HOME", "", 1);
  EXPECT_EQ(qv::platform::defaultProtectKeyFile(), qv::platform::homeDir() / ".config" / "quorvane" / "protect.key");
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(qv::platform::defaultProtectKeyFile(), qv::platform::homeDir() / ".config" / "quorvane" / "protect.key");
  if (saved) ::setenv("XDG_CONFIG_HOME", before.c_str(), 1);
}

TEST(Protect, RoundTripTamperAndForeignValues) {
  qv::testing::TempDir dir;
  fs::path key = dir / "k" / "protect.key";

  // Many first uses at once agree on one key.
  std::vector<std::thread> threads;
  std::vector<std::string> stored(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] { stored[i] = qv::platform::protectData("token-" + std::to_string(i), key).value; });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(qv::platform::unprotectData(stored[i], key), "token-" + std::to_string(i));

  auto a = qv::platform::protectData("same", key);
  auto b = qv::platform::protectData("same", key);
  ASSERT_TRUE(a.ok());
  EXPECT_NE(a.value, b.value);  // fresh nonce each time
  EXPECT_EQ(qv::platform::protectData("", key).value, "");

  std::string tampered = a.value;
  tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
  EXPECT_EQ(qv::platform::unprotectData(tampered, key), "");
  EXPECT_EQ(qv::platform::unprotectData("plain", key), "plain");
  EXPECT_EQ(qv::platform::unprotectData(a.value, dir / "other.key"), "");
}

// A key file that holds no valid key (cut short, grown, empty, a FIFO that
// would block a read for ever) is replaced: protecting works again, and what
// the old file protected reads as nothing.
TEST(Protect, InvalidKeyFileIsReplaced) {
  const struct {
    const char* name;
    std::string bytes;
    bool fifo = false;
  } cases[] = {{"empty", ""}, {"short", std::string(31, 'k')}, {"long", std::string(33, 'k')}, {"fifo", "", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qv::testing::TempDir dir;
    fs::path key = dir / "protect.key";
    auto before = qv::platform::protectData("old", key);
    ASSERT_TRUE(before.ok());
    if (c.fifo) {
      fs::remove(key);
      ASSERT_EQ(::mkfifo(key.c_str(), 0600), 0);
    } else {
      std::ofstream(key, std::ios::binary | std::ios::trunc) << c.bytes;
    }

    EXPECT_EQ(qv::platform::unprotectData(before.value, key), "");
    auto after = qv::platform::protectData("new", key);
    ASSERT_TRUE(after.ok()) << after.err.message();
    EXPECT_EQ(qv::platform::unprotectData(after.value, key), "new");
    EXPECT_EQ(fs::file_size(key), 32u);
    EXPECT_EQ(fs::status(key).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(qv::platform::unprotectData(before.value, key), "");
    for (const auto& e : fs::directory_iterator(dir.path())) EXPECT_EQ(e.path().filename(), "protect.key");
  }
}
