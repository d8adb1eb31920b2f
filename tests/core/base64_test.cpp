#include "core/base64.hpp"

#include <gtest/gtest.h>

namespace qv::base64 {
namespace {

TEST(Base64, KnownTextsBothWays) {
  // RFC 4648's test vectors, and bytes that use "+" and "/".
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},
      {"foo", "Zm9v"},    {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"}, {std::string("\xfb\xff\xbf", 3), "+/+/"},
      {std::string("\0\0", 2), "AAA="},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(encode(bytes), text);
    const auto back = decode(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(*back, bytes) << text;
  }
}

TEST(Base64, RejectsWhatIsNotStrictBase64) {
  for (const char* text : {"Zg", "Zg=", "Zm9v\n", " Zm9v", "Zm9v====", "Z===", "Zg==Zm9v", "Zm=v", "Zm9-", "Zm9_",
                           "Zh==",  // the leftover bits of "h" are not zero
                           "Zm9=",  // nor those of "9"
                           "Zm\x80v"}) {
    EXPECT_FALSE(decode(text)) << text;
  }
}

}  // namespace
}  // namespace qv::base64
