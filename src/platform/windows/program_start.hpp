// How startDetached starts a program on Windows, in two ways that it picks
// between: CreateProcessW, and the shell's start for a program marked to run
// as administrator (CreateProcessW cannot raise the rights; the shell asks
// the user). Kept apart so the choice is tested with either way replaced.
#pragma once

#include <functional>

#include "core/error.hpp"
#include "platform/process.hpp"

namespace qv::platform::windows {

// CreateProcessW's answer for a program that asks for administrator rights
// (ERROR_ELEVATION_REQUIRED, which the cross compiler's headers lack).
inline constexpr unsigned long ElevationRequired = 740;

// Each answers 0 when the program started, else the system's error code.
// The request's program is absolute.
struct ProgramStarters {
  std::function<unsigned long(const StartRequest&)> create;        // CreateProcessW
  std::function<unsigned long(const StartRequest&)> shellExecute;  // ShellExecuteExW, default verb
};

ProgramStarters systemStarters();

// Starts with `create`; a program that needs elevation (740) goes through
// `shellExecute` instead, with the same arguments and working folder.
Error startDetached(const StartRequest& request, const ProgramStarters& starters);

}  // namespace qv::platform::windows
