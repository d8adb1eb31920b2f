#include "platform/protect.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "support/test_files.hpp"

namespace fs = std::filesystem;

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
  EXPECT_EQ(qv::platform::unprotectData(tampered, key), tampered);
  EXPECT_EQ(qv::platform::unprotectData("plain", key), "plain");
  EXPECT_EQ(qv::platform::unprotectData(a.value, dir / "other.key"), a.value);
}
