// Outside text (typed by the user, sent by the page, reported by a library)
// on its way into a log line: control characters are written out visibly so
// that a line feed in a name cannot start a forged line of its own.
#pragma once

#include <string>
#include <string_view>

namespace qv {

// "\n", "\r", "\t" as those two-character escapes; every other C0 control
// and DEL as "\xNN". Everything else, UTF-8 included, is kept as it is.
std::string escapeControls(std::string_view text);

}  // namespace qv
