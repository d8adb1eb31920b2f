// Turning JSON arguments into an operation's parameter types and its result
// back into JSON. Strict: a string must be a string, an integer an integral
// number that fits int64, a flag a boolean.
#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "core/json_decode.hpp"
#include "core/path_text.hpp"
#include "shell/bridge.hpp"

namespace qv::shell::detail {

using Json = nlohmann::json;

template <typename T>
using Bare = std::remove_cvref_t<T>;

// Returns an error text when `v` cannot become a T.
template <typename T>
std::optional<std::string> convertArg(const Json& v, T& out) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (!v.is_string()) return "expected a string";
    out = v.get<std::string>();
  } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
    // A folder from the page: UTF-8 text, which a path's own narrow
    // constructor would read in the ANSI code page on Windows.
    if (!v.is_string()) return "expected a string";
    out = pathFromUtf8(v.get_ref<const std::string&>());
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_boolean()) return "expected true or false";
    out = v.get<bool>();
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    if (v.is_number_unsigned()) {
      if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return "integer out of range";
      out = static_cast<std::int64_t>(v.get<std::uint64_t>());
    } else if (v.is_number_integer()) {
      out = v.get<std::int64_t>();
    } else if (v.is_number_float()) {
      // A page may send 5.0 for 5; a real fraction is refused. The reader
      // hands over as a double every integer beyond int64 (and 1e30 and the
      // like); past 2^53 a double no longer tells which integer was written
      // (-9223372036854775809 reads as -2^63), so such a number is refused.
      constexpr double kExact = 9007199254740992.0;  // 2^53
      double d = v.get<double>();
      if (std::trunc(d) != d) return "expected an integer";
      if (std::fabs(d) > kExact) return "integer out of range";
      out = static_cast<std::int64_t>(d);
    } else {
      return "expected an integer";
    }
  } else {
    if (!v.is_object()) return "expected an object";
    qv::json::Decoder d(v);
    decodeJson(d, out);
    if (!d.problem().empty()) return d.problem();
  }
  return std::nullopt;
}

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

// The answer of an operation as a call outcome.
template <typename R>
void setResult(CallOutcome& out, R&& r) {
  using T = Bare<R>;
  if constexpr (std::is_same_v<T, Error>) {
    if (r) {
      out.kind = CallOutcome::Kind::Failed;
      out.error = r.message();
    } else {
      out.result = nullptr;
    }
  } else if constexpr (IsOptional<T>::value) {
    out.result = r ? Json(*r) : Json(nullptr);  // absent stays null for the page
  } else {
    out.result = Json(std::forward<R>(r));
  }
}

// Adapts a member function of App to (app, json args) -> outcome.
template <typename R, typename... Params>
CallOutcome invoke(app::App& app, R (app::App::*fn)(Params...), const Json& args) {
  CallOutcome out;
  if (args.size() != sizeof...(Params)) {
    out.kind = CallOutcome::Kind::BadArguments;
    out.error = "expected " + std::to_string(sizeof...(Params)) + " argument(s), got " + std::to_string(args.size());
    return out;
  }
  std::tuple<Bare<Params>...> values;
  std::optional<std::string> problem;
  std::size_t index = 0;
  std::apply(
      [&](auto&... v) {
        ((problem = problem ? problem : convertArg(args[index], v),
          problem ? (void)0 : (void)++index),
         ...);
      },
      values);
  if (problem) {
    out.kind = CallOutcome::Kind::BadArguments;
    out.error = "argument " + std::to_string(index + 1) + ": " + *problem;
    return out;
  }
  if constexpr (std::is_void_v<R>) {
    std::apply([&](auto&... v) { (app.*fn)(v...); }, values);
    out.result = nullptr;
  } else {
    setResult(out, std::apply([&](auto&... v) { return (app.*fn)(v...); }, values));
  }
  return out;
}

}  // namespace qv::shell::detail
