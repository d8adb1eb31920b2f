// The system's simple case mapping of letters beyond ASCII (utf8.cpp maps
// ASCII itself): a UTF-8 locale's tables, or Windows' own on Windows.
#pragma once

namespace qv::utf8 {

// The code point in upper or lower case; unchanged when the system has no
// mapping for it.
char32_t mapOtherLetter(char32_t cp, bool toUpper);

}  // namespace qv::utf8
