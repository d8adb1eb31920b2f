// Replacing the own executable: a small script, run after the launcher has
// ended, that waits for the launcher's process to go, moves the verified new
// executable over the old one, starts it and deletes itself.
#pragma once

#include <filesystem>

#include "core/error.hpp"

namespace qv::platform {

// File name of the update script, in the executable's folder.
extern const char* const UpdateScriptName;

struct UpdateScript {
  std::filesystem::path script;  // where the script is written
  long pid = 0;                  // the process to wait for
  std::filesystem::path staged;  // the new executable
  std::filesystem::path exe;     // the executable it replaces
  std::filesystem::path exeDir;  // its folder (the script's error log lives below it)
};

// Writes the script (mode 0644) as a new file: an older one, or a link left
// at its name, is removed first, and the file is never opened through a link.
Error WriteUpdateScript(const UpdateScript& u);

// Starts the written script with the executable's folder as working folder,
// without waiting for it.
Error StartUpdateScript(const UpdateScript& u);

// Ends the own process at once with the exit code; nothing else runs.
[[noreturn]] void endProcess(int code);

}  // namespace qv::platform
