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
}

// A window's start address works for one page load: the first redeem of the
// issued value, and nothing else before or after it.
TEST(BridgeKey, TicketWorksOnce) {
  OneTimeTicket never;
  EXPECT_FALSE(never.redeem(""));  // none issued: not even the empty text

  OneTimeTicket ticket;
  ticket.issue("T-123");
  EXPECT_FALSE(ticket.redeem(""));
  EXPECT_FALSE(ticket.redeem("T-12"));
  EXPECT_FALSE(ticket.redeem("T-1234"));
  EXPECT_TRUE(ticket.redeem("T-123"));
  EXPECT_FALSE(ticket.redeem("T-123"));
  EXPECT_FALSE(ticket.redeem(""));
}

}  // namespace
}  // namespace qv::shell
