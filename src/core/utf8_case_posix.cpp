#include "core/utf8_case.hpp"

#include <cwchar>
#include <locale>
#include <optional>
#include <stdexcept>

namespace qv::utf8 {
namespace {

// The wide-character tables of a UTF-8 locale, looked up once; null when the
// system has none, and then only ASCII letters are mapped.
const std::ctype<wchar_t>* wideTables() {
  static const std::optional<std::locale> loc = []() -> std::optional<std::locale> {
    for (const char* name : {"C.UTF-8", "en_US.UTF-8"}) {
      try {
        return std::locale(name);
      } catch (const std::runtime_error&) {
        // not installed here: try the next name
      }
    }
    return std::nullopt;
  }();
  static const std::ctype<wchar_t>* const tables = loc ? &std::use_facet<std::ctype<wchar_t>>(*loc) : nullptr;
  return tables;
}

bool representable(char32_t cp) {
  return cp <= 0x10FFFF && static_cast<unsigned long long>(cp) <= static_cast<unsigned long long>(WCHAR_MAX);
}

}  // namespace

char32_t mapOtherLetter(char32_t cp, bool toUpper) {
  const auto* tables = wideTables();
  if (!tables || !representable(cp)) return cp;
  const auto wide = static_cast<wchar_t>(cp);
  return static_cast<char32_t>(toUpper ? tables->toupper(wide) : tables->tolower(wide));
}

}  // namespace qv::utf8
