#include "shell/bridge_args.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace qv::shell::detail {
namespace {

// Integer arguments as the JSON reader hands them over: integers that fit
// int64, unsigned ones above it, and doubles for everything else (fractions,
// exponents, integers beyond uint64 and below int64).
TEST(BridgeIntegerArgument, OnlyIntegersThatFitInt64Pass) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const struct {
    const char* json;
    std::optional<std::int64_t> value;  // nullopt: refused with `problem`
    const char* problem = "";
  } cases[] = {
      {"5", 5},
      {"-3", -3},
      {"5.0", 5},
      {"1e3", 1000},
      {"-9223372036854775808", kMin},
      {"9223372036854775807", kMax},
      {"9007199254740992.0", 9007199254740992},
      {"-9007199254740992.0", -9007199254740992},
      {"9223372036854775808", std::nullopt, "integer out of range"},
      {"18446744073709551615", std::nullopt, "integer out of range"},
      // Read as -2^63 exactly: once taken for INT64_MIN.
      {"-9223372036854775809", std::nullopt, "integer out of range"},
      {"18446744073709551616", std::nullopt, "integer out of range"},
      {"1e30", std::nullopt, "integer out of range"},
      {"-1e30", std::nullopt, "integer out of range"},
      {"9223372036854775807.0", std::nullopt, "integer out of range"},
      {"9007199254740994.0", std::nullopt, "integer out of range"},
      {"1.5", std::nullopt, "expected an integer"},
      {"-0.5", std::nullopt, "expected an integer"},
      {"\"5\"", std::nullopt, "expected an integer"},
      {"true", std::nullopt, "expected an integer"},
      {"null", std::nullopt, "expected an integer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const Json v = Json::parse(c.json);
    std::int64_t out = 42;
    const std::optional<std::string> problem = convertArg(v, out);
    if (c.value) {
      EXPECT_EQ(problem, std::nullopt);
      EXPECT_EQ(out, *c.value);
    } else {
      EXPECT_EQ(problem, std::optional<std::string>(c.problem));
    }
  }
}

}  // namespace
}  // namespace qv::shell::detail
