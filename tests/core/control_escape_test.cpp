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
    EXPECT_EQ(hasControls(c.in), c.in != c.want);
    for (char ch : out) EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F);
  }
}

TEST(CutAfter, KeepsWholeCharactersAndMarksTheCut) {
  const std::string ga = "\xEA\xB0\x80";      // 가, three bytes
  const std::string face = "\xF0\x9F\x98\x80";  // four bytes
  const std::string dots = "\xE2\x80\xA6";     // …
  struct Case {
    const char* name;
    std::string in;
    std::size_t limit;
    std::string want;
  };
  const Case cases[] = {
      {"shorter", "abc", 4, "abc"},
      {"exactly the limit", "abcd", 4, "abcd"},
      {"one byte over", "abcde", 4, "abcd" + dots},
      {"cut falls on a character's end", "ab" + ga + ga, 5, "ab" + ga + dots},
      {"after the first byte of a character", "ab" + ga + ga, 6, "ab" + ga + dots},
      {"after the second byte of a character", "ab" + ga + ga, 7, "ab" + ga + dots},
      {"inside a four-byte character", "a" + face + "b", 4, "a" + dots},
      {"nothing whole fits", face + face, 3, dots},
      {"not UTF-8: a run of continuation bytes", std::string(10, '\x80'), 8, std::string(5, '\x80') + dots},
      {"control characters are counted as they are", std::string(6, '\n'), 4, std::string(4, '\n') + dots},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cutAfter(c.in, c.limit), c.want);
  }
}

}  // namespace
}  // namespace qv
