// The text of the Windows update script: wait while the launcher's process
// lives, move the new executable over the old one, start it, delete itself.
#pragma once

#include <string>

namespace qv::platform {

// Fourteen lines, each ending in a single LF. A "%" in a path is doubled so
// the batch interpreter reads it back as written.
std::string updateBatchScript(long pid, const std::string& stagedExe, const std::string& exe,
                              const std::string& exeDir);

}  // namespace qv::platform
