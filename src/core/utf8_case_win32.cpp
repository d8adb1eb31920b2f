// Case mapping by Windows' own tables, the ones its file system compares
// names with (the invariant locale, no linguistic rules).
#include "core/utf8_case.hpp"

#include <windows.h>

namespace qv::utf8 {

char32_t mapOtherLetter(char32_t cp, bool toUpper) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return cp;
  wchar_t in[2];
  int len = 1;
  if (cp < 0x10000) {
    in[0] = static_cast<wchar_t>(cp);
  } else {
    in[0] = static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10));
    in[1] = static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    len = 2;
  }
  wchar_t out[4];
  const int n = ::LCMapStringEx(LOCALE_NAME_INVARIANT, toUpper ? LCMAP_UPPERCASE : LCMAP_LOWERCASE, in, len, out, 4,
                                nullptr, nullptr, 0);
  // Simple mapping only: one code point in, one out.
  if (n == 1 && len == 1) return static_cast<char32_t>(out[0]);
  if (n == 2 && len == 2 && out[0] >= 0xD800 && out[0] <= 0xDBFF) {
    return 0x10000 + ((static_cast<char32_t>(out[0]) - 0xD800) << 10) + (static_cast<char32_t>(out[1]) - 0xDC00);
  }
  return cp;
}

}  // namespace qv::utf8
