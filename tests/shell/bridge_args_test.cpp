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

namespace qv::shell {
namespace {

// A call's body is bounded before it is decoded: a body that is mostly
// structure, or one huge text, is refused without building it.
TEST(BridgeArguments, BoundedBeforeDecoding) {
  const std::string text(MaxArgumentTextBytes, 'a');
  std::string zeros = "[";
  for (int i = 0; i < 100000; ++i) zeros += i ? ",0" : "0";
  zeros += "]";
  std::string deep = "[";
  for (std::size_t i = 1; i < MaxArgumentDepth; ++i) deep += "[";
  const std::string deepOk = deep + std::string(MaxArgumentDepth, ']');
  const std::string deepTooFar = deep + "[]" + std::string(MaxArgumentDepth, ']');
  std::string manyValues = "[[";
  for (std::size_t i = 0; i < MaxArgumentValues; ++i) manyValues += i ? ",1" : "1";
  manyValues += "]]";
  const struct {
    const char* name;
    std::string body;
    const char* problem;  // "" when decoded
  } cases[] = {
      {"no arguments", "[]", ""},
      {"a record", R"([{"game_path":"/g","account_id":7}])", ""},
      {"texts up to the limit", "[\"" + text + "\"]", ""},
      {"as many arguments as allowed", "[1,2,3,4,5,6,7,8]", ""},
      {"nesting up to the limit", deepOk, ""},
      {"not JSON", "[", "body must be a JSON array of arguments"},
      {"trailing text", "[] x", "body must be a JSON array of arguments"},
      {"an object", "{}", "arguments must be a JSON array"},
      {"a number", "5", "arguments must be a JSON array"},
      {"a text past the limit", "[\"" + text + "a\"]", "argument text too long"},
      {"a key past the limit", "[{\"" + text + "a\":1}]", "argument text too long"},
      {"one argument too many", "[1,2,3,4,5,6,7,8,9]", "too many arguments"},
      {"an array of many zeros", zeros, "too many arguments"},
      {"one value too many", manyValues, "arguments too large"},
      {"nested too deeply", deepTooFar, "arguments nested too deeply"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto args = decodeArguments(c.body);
    if (*c.problem) {
      EXPECT_FALSE(args.ok());
      EXPECT_EQ(args.err.message(), c.problem);
    } else {
      ASSERT_TRUE(args.ok()) << args.err.message();
      EXPECT_EQ(args.value, nlohmann::json::parse(c.body));
    }
  }
}

}  // namespace
}  // namespace qv::shell
