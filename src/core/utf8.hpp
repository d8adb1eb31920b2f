// UTF-8 text one code point at a time, and the simple (one-to-one) case
// mapping used wherever names are compared ignoring letter case.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qv::utf8 {

// Decodes the sequence starting at s[i] and moves i past it. Returns false,
// with i untouched, when the bytes there are not a UTF-8 sequence.
bool decode(std::string_view s, std::size_t& i, char32_t& out);

// Appends the encoding of one code point.
void append(std::string& out, char32_t cp);

// The code points of a text. A byte that is not part of a sequence stands for
// itself, moved above the Unicode range so it only ever equals itself.
std::u32string codePoints(std::string_view s);

// Simple case mapping of one code point. ASCII letters always map; other
// letters follow the system's UTF-8 tables when it has them. Values outside
// Unicode come back unchanged.
char32_t lower(char32_t cp);
char32_t upper(char32_t cp);

// The text with every letter lower-cased; bytes that are not UTF-8 stay as
// they are.
std::string lower(std::string_view s);

// Length of the well-formed UTF-8 sequence at s[i] (overlong forms, encoded
// surrogates and values above U+10FFFF are not), or 0. `broken` then gets
// the length of the longest start of a sequence there, at least 1: the bytes
// one U+FFFD stands for.
std::size_t wellFormedLength(std::string_view s, std::size_t i, std::size_t& broken);

// The text with every ill-formed part replaced by U+FFFD, one per longest
// start of a sequence, as browsers decode it.
std::string replaceInvalid(std::string_view s);

}  // namespace qv::utf8
