// Outside text (typed by the user, sent by the page, reported by a library)
// on its way into a log line: control characters are written out visibly so
// that a line feed in a name cannot start a forged line of its own, and a
// long text is cut so that one argument cannot flood the file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qv {

// True when the text holds a C0 control character or DEL.
bool hasControls(std::string_view text);

// "\n", "\r", "\t" as those two-character escapes; every other C0 control
// and DEL as "\xNN". Everything else, UTF-8 included, is kept as it is.
std::string escapeControls(std::string_view text);

// The text when it has at most `limit` bytes; else its longest start of at
// most `limit` bytes that does not end inside a UTF-8 character, followed by
// "…".
std::string cutAfter(std::string_view text, std::size_t limit);

}  // namespace qv
