// Keeps every write, move and deletion below the game folder. A folder from
// the page counts only when it is absolute and already in normal form: an
// empty or relative one would be taken from the launcher's working folder.
#pragma once

#include <filesystem>
#include <string>

#include "core/error.hpp"

namespace qv::launcher {

// "비정상 경로 감지: <what>", the refusal of every path that leaves the folder.
Error outsidePath(const std::string& what);

// Nothing when `folder` is absolute with no empty, "." or ".." element (one
// trailing "/" is allowed); else the refusal above, naming the folder.
Error checkGameDir(const std::string& folder);

// True when gameDir passes checkGameDir and `path` lies strictly below it once
// the symbolic links of both are resolved, up to `path`'s last element: that
// one is what gets written, moved or deleted, a link there included.
bool isInsideGameDir(const std::filesystem::path& gameDir, const std::filesystem::path& path);

}  // namespace qv::launcher
