// The text of an error code that the system gave, in UTF-8 on every system.
#pragma once

#include <string>
#include <system_error>

namespace qv {

// The system's own words for `ec`. On Windows a system code reads as
// Windows' own text in the user's language, with its number
// (std::error_code::message() gives it in the ANSI code page there).
std::string osErrorText(const std::error_code& ec);

}  // namespace qv
