// The program's own executable and process.
#pragma once

#include <filesystem>

#include "core/error.hpp"

namespace qv::platform {

// Full path of the running executable.
Result<std::filesystem::path> exePath();
// Folder of the running executable; "." when its path cannot be determined.
std::filesystem::path exeDir();
// The own process id.
long ownProcessId();
// The user's home folder (from the password database), empty when unknown.
std::filesystem::path homeDir();

}  // namespace qv::platform
