// The session token under the system's per-user data protection, and the
// random bytes of the bridge key.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/protect.hpp"
#include "platform/random.hpp"

namespace {

using qv::platform::protectData;
using qv::platform::unprotectData;

TEST(WindowsProtect, RoundTripKeepsTheTokenOutOfTheText) {
  for (const std::string& token : {std::string("abc"), std::string("세션-토큰-값"), std::string(5000, 't')}) {
    auto stored = protectData(token);
    ASSERT_TRUE(stored.ok()) << stored.err.message();
    EXPECT_EQ(stored.value.rfind("qvd1:", 0), 0u);
    EXPECT_EQ(stored.value.find(token), std::string::npos);
    EXPECT_EQ(stored.value.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(unprotectData(stored.value), token);
  }
  // Each protection is fresh: the same token never gives the same text.
  EXPECT_NE(protectData("same").value, protectData("same").value);
}

TEST(WindowsProtect, WhatDoesNotUnprotect) {
  const std::string good = protectData("the token").value;
  // The end of the blob is its signature.
  std::string tampered = good;
  const std::size_t at = tampered.size() - 8;
  tampered[at] = tampered[at] == 'A' ? 'B' : 'A';
  const struct {
    const char* name;
    std::string stored;
    std::string want;
  } cases[] = {
      {"empty stays empty", "", ""},
      {"a plain token of an older version comes back as it was", "plain-token", "plain-token"},
      {"not base64", "qvd1:!!!not base64!!!", ""},
      {"no blob at all", "qvd1:", ""},
      // What another user's (or another machine's) blob looks like from here:
      // a well-formed text that does not unprotect.
      {"someone else's blob", "qvd1:AQAAANCMnd8BFdERjHoAwE/Cl+sBAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", ""},
      {"a damaged blob", tampered, ""},
      {"the Linux form cannot be read here", "qvp1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(unprotectData(c.stored), c.want);
  }
}

TEST(WindowsRandom, FillsEveryByte) {
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    std::string bytes(32, '\0');
    ASSERT_FALSE(qv::platform::randomBytes(bytes.data(), bytes.size()));
    seen.insert(bytes);
  }
  EXPECT_EQ(seen.size(), 8u);
  EXPECT_EQ(seen.count(std::string(32, '\0')), 0u);
}

}  // namespace
