#include "core/utf8.hpp"

#include "core/utf8_case.hpp"

namespace qv::utf8 {
namespace {

constexpr char32_t MaxCodePoint = 0x10FFFF;

// ASCII letters directly, every other code point through the system's tables.
char32_t mapLetter(char32_t cp, bool toUpper) {
  constexpr char32_t Shift = 'a' - 'A';
  if (cp < 0x80) {
    if (toUpper) return (cp >= 'a' && cp <= 'z') ? cp - Shift : cp;
    return (cp >= 'A' && cp <= 'Z') ? cp + Shift : cp;
  }
  return mapOtherLetter(cp, toUpper);
}

// Calls onCode for every code point of s and onBroken for every byte that
// is not part of a sequence.
template <typename OnCode, typename OnBroken>
void walk(std::string_view s, OnCode onCode, OnBroken onBroken) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    if (decode(s, i, cp)) {
      onCode(cp);
    } else {
      onBroken(static_cast<unsigned char>(s[i++]));
    }
  }
}

}  // namespace

bool decode(std::string_view s, std::size_t& i, char32_t& out) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  int len = 0;
  char32_t cp = 0;
  if (b0 < 0x80) {
    out = b0;
    ++i;
    return true;
  }
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    return false;
  }
  if (i + len > s.size()) return false;
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (b & 0x3F);
  }
  out = cp;
  i += len;
  return true;
}

void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::u32string codePoints(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  walk(
      s, [&](char32_t cp) { out.push_back(cp); }, [&](unsigned char b) { out.push_back(MaxCodePoint + 1 + b); });
  return out;
}

char32_t lower(char32_t cp) { return mapLetter(cp, false); }

char32_t upper(char32_t cp) { return mapLetter(cp, true); }

std::string lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  walk(
      s, [&](char32_t cp) { append(out, lower(cp)); }, [&](unsigned char b) { out.push_back(static_cast<char>(b)); });
  return out;
}

std::size_t wellFormedLength(std::string_view s, std::size_t i, std::size_t& broken) {
  broken = 1;
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  std::size_t len = 0;
  // The range of the second byte depends on the lead; later ones are 80..BF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;  // overlong below
    if (b0 == 0xED) hi = 0x9F;  // surrogates above
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    if (i + k >= s.size()) return 0;
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return 0;
    broken = k + 1;
  }
  return len;
}

std::string replaceInvalid(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t broken = 0;
    if (const std::size_t n = wellFormedLength(s, i, broken)) {
      out.append(s, i, n);
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      i += broken;
    }
  }
  return out;
}

}  // namespace qv::utf8
