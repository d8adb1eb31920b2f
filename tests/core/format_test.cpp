#include "core/format.hpp"

#include <gtest/gtest.h>

TEST(Format, Verbs) {
  EXPECT_EQ(qv::format("업데이트 다운로드: %d%%", 30), "업데이트 다운로드: 30%");
  EXPECT_EQ(qv::format("account_id=%d (friend_id=%d, accept=%v)", std::int64_t{5}, 9, false),
            "account_id=5 (friend_id=9, accept=false)");
  EXPECT_EQ(qv::format("실패: %v", qv::Error("x")), "실패: x");
  EXPECT_EQ(qv::format("%v", std::vector<std::string>{"WoW.exe", "Data"}), "[WoW.exe Data]");
  EXPECT_EQ(qv::format("%v", std::vector<std::string>{}), "[]");
  EXPECT_EQ(qv::format("%s and %s", "one"), "one and %!s(MISSING)");
  EXPECT_EQ(qv::format("100%"), "100%");
}
