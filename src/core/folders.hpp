// Creating folders with a mode that holds whatever the process umask is:
// mkdir's mode is masked by the umask, so a user with umask 077 would get
// folders other accounts (the game, a second user) cannot read.
#pragma once

#include <filesystem>
#include <system_error>

#include "core/error.hpp"

namespace qv {

// Creates `dir` and every missing parent. Each folder created here gets
// exactly `mode`; folders that already existed are left as they are.
std::error_code makeFolders(const std::filesystem::path& dir,
                            std::filesystem::perms mode = static_cast<std::filesystem::perms>(0755));

// The folders leading to `file`, made as makeFolders does; a failure reads
// "mkdir <folder>: <the system's text>".
Error makeFoldersFor(const std::filesystem::path& file);

}  // namespace qv
