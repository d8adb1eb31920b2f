// Paths and UTF-8 text. Inside the program a path is a
// std::filesystem::path; it is UTF-8 text only where text is sent or shown
// (the page, the log, the server, error texts). The path's narrow-text
// constructor and string() follow the system's narrow encoding, which on
// Windows is not UTF-8, so text that becomes a path (or a path that becomes
// text) goes through these.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace qv {

// The path a UTF-8 text names; broken sequences become U+FFFD on systems
// whose paths are not bytes.
std::filesystem::path pathFromUtf8(std::string_view utf8);

// The path as UTF-8 text.
std::string utf8Of(const std::filesystem::path& path);

}  // namespace qv
