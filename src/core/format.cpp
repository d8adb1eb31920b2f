/*
 * Expands a format string in one left-to-right pass; FormatArg has already turned each argument
 * into text, so s, d, v and w act alike.
 */
#include "core/format.hpp"

#include <cstdio>

namespace qv {

FormatArg::FormatArg(const std::vector<std::string>& list) {
  text = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) text += ' ';
    text += list[i];
  }
  text += ']';
}

FormatArg::FormatArg(double d) {
  char buf[64];
  // Six significant digits at most: 1234567.0 becomes 1.23457e+06.
  std::snprintf(buf, sizeof buf, "%g", d);
  text = buf;
}

std::string formatArgs(std::string_view fmt, const std::vector<FormatArg>& args) {
  std::string out;
  out.reserve(fmt.size() + 32);
  std::size_t next = 0;
  for (std::size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    if (c != '%' || i + 1 == fmt.size()) {
      out.push_back(c);
      continue;
    }
    char verb = fmt[++i];
    if (verb == '%') {
      out.push_back('%');
    } else if (verb == 's' || verb == 'd' || verb == 'v' || verb == 'w') {
      // A missing argument shows in the text: "%s %s" with only "a" gives "a %!s(MISSING)";
      // surplus arguments are ignored.
      out += next < args.size() ? args[next].text : std::string("%!") + verb + "(MISSING)";
      ++next;
    } else {
      out.push_back('%');
      out.push_back(verb);
    }
  }
  return out;
}

}  // namespace qv
