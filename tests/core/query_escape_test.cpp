#include "core/query_escape.hpp"

#include <gtest/gtest.h>

TEST(QueryEscape, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"3.5.10", "3.5.10"},
      {"a b&c", "a+b%26c"},
      {"tbc", "tbc"},
      {"-._~", "-._~"},
      {"가", "%EA%B0%80"},
      {"a/b?c=d+e", "a%2Fb%3Fc%3Dd%2Be"},
      {"", ""},
  };
  for (auto [in, want] : cases) EXPECT_EQ(qv::queryEscape(in), want) << in;
}
