#include "core/control_escape.hpp"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(EscapeControls, Table) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"plain", "kim", "kim"},
      {"korean and symbols kept", "홍길동 (x)%d\\", "홍길동 (x)%d\\"},
      {"forged line", "kim\n2026/01/01 00:00:00 [INFO]  === Quorvane v9 시작 ===",
       "kim\\n2026/01/01 00:00:00 [INFO]  === Quorvane v9 시작 ==="},
      {"carriage return and tab", "a\rb\tc", "a\\rb\\tc"},
      {"other C0 and DEL", std::string("a\0b\x1b[31m\x7f", 9), "a\\x00b\\x1B[31m\\x7F"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = escapeControls(c.in);
    EXPECT_EQ(out, c.want);
    for (char ch : out) EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F);
  }
}

}  // namespace
}  // namespace qv
