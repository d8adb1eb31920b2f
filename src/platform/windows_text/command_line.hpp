// Text pieces of starting programs on Windows, kept free of Windows calls so
// they are built and tested everywhere.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::platform::windows {

// Process creation flag that starts a console program without a console window.
inline constexpr std::uint32_t CreateNoWindow = 0x08000000;

// Creation flags for a start with or without a console window.
std::uint32_t creationFlags(bool noWindow);

// One argument as the C runtime's argument parser reads it back: an argument
// with a blank or tab (or an empty one) is enclosed in double quotes; a double
// quote is escaped with a backslash, and backslashes are doubled only where
// they precede a double quote.
std::string quoteArgument(std::string_view arg);

// The program and its arguments as one command line, each quoted as above,
// separated by single blanks.
std::string commandLine(std::string_view program, const std::vector<std::string>& args);

// Arguments of "tasklist" that list the processes of one image name.
std::vector<std::string> tasklistArguments(std::string_view image);

// True when tasklist's output names the image (compared in lower case, anywhere).
bool tasklistShowsImage(std::string_view output, std::string_view image);

// Arguments of "taskkill" that force-end every process of one image name.
std::vector<std::string> taskkillArguments(std::string_view image);

}  // namespace qv::platform::windows
