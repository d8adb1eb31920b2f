// The Windows update script and the command that starts it: wait while the
// launcher's process lives, move the new executable over the old one, start
// it, delete itself.
//
// cmd reads a batch file in the console's code page, so the script holds only
// ASCII and takes its paths as arguments, which cmd keeps as UTF-16: %1 the
// new executable, %2 the executable it replaces, %3 that executable's folder.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace qv::platform {

// The script's text: ASCII, one command a line, each ending in a single LF.
// It waits at most 60 checks a second apart for the process `pid` to go, tries
// the move a few times (a scanner may hold the old file a moment), logs
// "move failed" when it never succeeds, then starts whichever executable is
// there and deletes itself.
std::string updateBatchScript(long pid);

// How to start the script. The paths never appear on cmd's command line,
// where "%" and "!" would be expanded and "^" eaten: they travel as
// environment variables that the line names, which cmd expands once, inside
// double quotes, before it splits the line into the script's arguments.
struct UpdateBatchStart {
  std::string commandLine;                                      // UTF-8, for CreateProcessW
  std::vector<std::pair<std::string, std::string>> environment;  // to set in the child's environment
};

// cmd's longest command line after expansion, in UTF-16 units.
inline constexpr std::size_t CmdLineLimit = 8191;

// Refuses a path that is empty, holds a double quote or a control character
// (none can stand in a quoted argument), and paths too long for cmd's line.
Result<UpdateBatchStart> updateBatchStart(const std::string& cmdExe, const std::string& script,
                                          const std::string& stagedExe, const std::string& exe,
                                          const std::string& exeDir);

}  // namespace qv::platform
