#include "core/version_number.hpp"

#include <gtest/gtest.h>

namespace {

TEST(VersionNumber, ComparesPartsAsNumbers) {
  struct Case {
    const char* candidate;
    const char* current;
    bool newer;
  };
  const Case cases[] = {
      {"3.5.10", "3.5.9", true},   // a text comparison says otherwise
      {"3.5.9", "3.5.10", false},
      {"3.5.10", "3.5.10", false},
      {"3.6", "3.5.10", true},
      {"3.5", "3.5.0", false},     // missing parts are 0
      {"3.5.0.1", "3.5", true},
      {"10.0.0", "9.99.99", true},
      {"3.5.010", "3.5.9", true},  // leading zeros are still numbers
      // Not versions: never newer, whichever side they are on.
      {"", "3.5.10", false},
      {"4.0.0", "", false},
      {"v4.0.0", "3.5.10", false},
      {"4.0.0 ", "3.5.10", false},
      {"4..0", "3.5.10", false},
      {".4", "3.5.10", false},
      {"4.", "3.5.10", false},
      {"4.0-beta", "3.5.10", false},
      {"1234567890.0", "3.5.10", false},  // a part that would overflow
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qv::version::isNewer(c.candidate, c.current), c.newer) << c.candidate << " vs " << c.current;
  }
}

}  // namespace
