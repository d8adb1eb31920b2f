// Starting, listing and ending other programs.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace qv::platform {

struct StartRequest {
  std::filesystem::path program;
  std::vector<std::string> args;      // without the program itself
  std::filesystem::path workDir;      // empty: the current folder
  bool noWindow = false;              // Windows: CREATE_NO_WINDOW; no effect on Linux
};

// Starts a program and does not wait for it. No shell is involved. The
// started process is not our child (nothing to reap, no zombie remains).
// Linux: a Windows program (a file that begins with "MZ") is run through
// `wine` from PATH; anything else is exec'd directly. Its standard streams
// are /dev/null and it inherits no other open file.
// Errors: the system's start error ("exec <path>: <reason>"), or a clear
// text when `wine` is needed but not on PATH.
Error startDetached(const StartRequest& request);

// Runs a program (a bare name is looked up on PATH), waits for it and gives
// its standard output. Fails when it cannot run or ends with a non-zero
// status.
Result<std::string> runCapture(const std::string& program, const std::vector<std::string>& args);

// The file `name` would run as from PATH; empty when not found.
std::filesystem::path findOnPath(std::string_view name);

// True when `program` is a Windows executable (begins with "MZ").
bool isWindowsProgram(const std::filesystem::path& program);

// How a path is written as an argument for `program`: under wine a Windows
// program gets a Windows path (e.g. "Z:\games\wow"), anything else the
// path unchanged.
std::string pathArgumentFor(const std::filesystem::path& program, const std::filesystem::path& path);

// True when no process with that id runs any more.
bool hasEnded(long pid);

// One live process and the names it may be known by.
struct ProcessImage {
  long pid = 0;
  std::string comm;   // kernel's short name (at most 15 bytes)
  std::string argv0;  // base name of argv[0], "/" or "\" separated
};

// Live processes (zombies left out), read from /proc.
std::vector<ProcessImage> listProcesses();

// True when `image` equals, ignoring letter case, the short name or the
// argv[0] base name. A short name cut at 15 bytes matches a longer image
// name that it is the start of.
bool imageMatches(const ProcessImage& process, std::string_view image);

// True when a live process other than this one has that image name.
bool isImageRunning(std::string_view image);

// Sends SIGKILL to every live process (other than this one) with that image
// name; gives how many were signalled.
int killAllByImage(std::string_view image);

}  // namespace qv::platform
