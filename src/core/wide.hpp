// Text at the edge of every Windows call: UTF-8 inside the program, UTF-16
// for the W functions (paths: core/path_text.hpp).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace qv::platform::windows {

// UTF-16 of a UTF-8 text; a broken sequence becomes U+FFFD.
std::wstring widen(std::string_view utf8);
// UTF-8 of a UTF-16 text; a lone surrogate becomes U+FFFD.
std::string narrow(std::wstring_view utf16);

// The path as Windows calls take it: absolute, backslashes, and with the
// "\\?\" prefix (or "\\?\UNC\") once it is too long for the old limit of
// 260 characters.
std::wstring longPath(const std::filesystem::path& path);

// The text of a Windows error code ("<text> (<code>)").
std::string errorText(unsigned long code);

}  // namespace qv::platform::windows
