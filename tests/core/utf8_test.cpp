#include "core/utf8.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Utf8, DecodeAndAppendRoundTripEveryLength) {
  for (const char32_t cp : {U'A', U'\u00e9', U'\ud55c', U'\U0001F600', U'\0', U'\u07ff', U'\uffff'}) {
    std::string text;
    qv::utf8::append(text, cp);
    std::size_t i = 0;
    char32_t got = 0;
    ASSERT_TRUE(qv::utf8::decode(text, i, got)) << static_cast<unsigned>(cp);
    EXPECT_EQ(got, cp);
    EXPECT_EQ(i, text.size());
  }
}

TEST(Utf8, BrokenSequencesAreRefusedWithoutMoving) {
  struct Case {
    const char* name;
    std::string bytes;
  } const cases[] = {
      {"lone continuation", "\x80"},
      {"cut short", "\xed\x95"},
      {"non-continuation inside", "\xed\x41\x9c"},
      {"invalid lead", "\xff"},
  };
  for (const auto& c : cases) {
    std::size_t i = 0;
    char32_t got = 0;
    EXPECT_FALSE(qv::utf8::decode(c.bytes, i, got)) << c.name;
    EXPECT_EQ(i, 0u) << c.name;
  }
}

TEST(Utf8, InvalidBytesOnlyEverEqualThemselves) {
  // 0xC3 0xA9 is "é"; on its own 0xE9 is a broken lead byte, not U+00E9.
  EXPECT_EQ(qv::utf8::codePoints("a\xc3\xa9\xe9"), (std::u32string{U'a', U'\u00e9', 0x110000 + 0xE9}));
  EXPECT_NE(qv::utf8::codePoints("\xe9"), qv::utf8::codePoints("\xc3\xa9"));
}

TEST(Utf8, SimpleCaseMapping) {
  struct Case {
    char32_t in, lower, upper;
  } const cases[] = {
      {U'A', U'a', U'A'},
      {U'z', U'z', U'Z'},
      {U'\u00c4', U'\u00e4', U'\u00c4'},  // Ä
      {U'\u0436', U'\u0436', U'\u0416'},  // Cyrillic zhe
      {U'\u00df', U'\u00df', U'\u00df'},  // ß has no one-letter upper case
      {U'\ud55c', U'\ud55c', U'\ud55c'},  // Hangul has no case
      {U'_', U'_', U'_'},
      {0x110000 + 0xC4, 0x110000 + 0xC4, 0x110000 + 0xC4},  // a stand-in for a broken byte
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<unsigned>(c.in));
    EXPECT_EQ(qv::utf8::lower(c.in), c.lower);
    EXPECT_EQ(qv::utf8::upper(c.in), c.upper);
  }
}

TEST(Utf8, LowerCasesWholeTextKeepingBrokenBytes) {
  EXPECT_EQ(qv::utf8::lower("Data\\ÄÖ/한글/Ж.MPQ"), "data\\äö/한글/ж.mpq");
  EXPECT_EQ(qv::utf8::lower("A\xff" "B\xc3"), "a\xff" "b\xc3");
  EXPECT_EQ(qv::utf8::lower(""), "");
}

}  // namespace
