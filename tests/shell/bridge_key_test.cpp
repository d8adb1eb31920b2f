#include "shell/web/bridge_key.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace qv::shell {
namespace {

TEST(BridgeKey, IsLongRandomAndUrlSafe) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    auto key = newBridgeKey();
    ASSERT_TRUE(key.ok());
    EXPECT_EQ(key.value.size(), 43u);  // 256 bits, no padding
    EXPECT_TRUE(std::regex_match(key.value, std::regex("[A-Za-z0-9_-]+"))) << key.value;
    seen.insert(key.value);
  }
  EXPECT_EQ(seen.size(), 20u);
}

TEST(BridgeKey, CookieValue) {
  struct Case {
    const char* header;
    const char* want;
  };
  const Case cases[] = {
      {"quorvane_key=abc", "abc"},
      {"a=1; quorvane_key=abc; b=2", "abc"},
      {"a=1;quorvane_key=abc", "abc"},
      {"  quorvane_key=abc  ", "abc"},
      {"xquorvane_key=abc", ""},
      {"quorvane_key_old=abc", ""},
      {"quorvane_key", ""},
      {"", ""},
      {"quorvane_key=", ""},
      {"quorvane_key=a=b", "a=b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    EXPECT_EQ(cookieValue(c.header, kKeyCookie), c.want);
  }
}

TEST(BridgeKey, Matches) {
  struct Case {
    const char* offered;
    const char* key;
    bool want;
  };
  const Case cases[] = {
      {"abcdef", "abcdef", true},  {"abcdeF", "abcdef", false}, {"abcde", "abcdef", false},
      {"abcdefg", "abcdef", false}, {"", "abcdef", false},      {"", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.offered) + " vs " + c.key);
    EXPECT_EQ(keyMatches(c.offered, c.key), c.want);
  }
  EXPECT_EQ(keyCookie("K1"), "quorvane_key=K1; HttpOnly; SameSite=Strict; Path=/");
}

}  // namespace
}  // namespace qv::shell
