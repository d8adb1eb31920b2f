// printf-like formatting with the verbs the log and error texts use:
// %s text, %d decimal integer, %v a value's default text form (an error's
// message, true/false, a list as "[a b]"), %% a percent sign.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/error.hpp"

namespace qv {

// One argument, already turned into its text.
struct FormatArg {
  std::string text;

  FormatArg(const std::string& s) : text(s) {}
  FormatArg(std::string_view s) : text(s) {}
  FormatArg(const char* s) : text(s ? s : "") {}
  FormatArg(bool b) : text(b ? "true" : "false") {}
  FormatArg(const Error& e) : text(e.message()) {}
  FormatArg(const std::vector<std::string>& list);
  template <typename I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
  FormatArg(I i) : text(std::to_string(i)) {}
  FormatArg(double d);
};

std::string formatArgs(std::string_view fmt, const std::vector<FormatArg>& args);

template <typename... Args>
std::string format(std::string_view fmt, const Args&... args) {
  return formatArgs(fmt, std::vector<FormatArg>{FormatArg(args)...});
}

}  // namespace qv
