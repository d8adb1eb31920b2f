// Keeps every write, move and deletion below the game folder. A folder from
// the page counts only when it is absolute and already in normal form: an
// empty or relative one would be taken from the launcher's working folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "api/records.hpp"
#include "core/error.hpp"

namespace qv::launcher {

// "비정상 경로 감지: <what>", the refusal of every path that leaves the folder.
Error outsidePath(const std::string& what);

// Nothing when `folder` is absolute with no empty, "." or ".." element (one
// trailing "/" is allowed) and no control character; else the refusal above,
// naming the folder (its control characters written out visibly). Every
// operation that takes a folder from the page runs this before it touches
// the file system.
Error checkGameDir(const std::filesystem::path& folder);

// True when gameDir passes checkGameDir, `path` holds no control character
// and lies strictly below gameDir once the symbolic links of both are
// resolved, up to `path`'s last element: that one is what gets written, moved
// or deleted, a link there included.
// Links are resolved from the nearest element that is there; a link that
// leads nowhere (or in a loop) on the way counts as outside. Checked before
// the act, not with it: a link swapped in between is not seen.
bool isInsideGameDir(const std::filesystem::path& gameDir, const std::filesystem::path& path);

// As isInsideGameDir, and when `path` is itself a link, what it leads to lies
// strictly below too (one that leads nowhere does not): for what is written
// through, or emptied.
bool leadsInsideGameDir(const std::filesystem::path& gameDir, const std::filesystem::path& path);

// The file on disk for a manifest path (localPathFor), refused with
// outsidePath(manifestPath) unless it stays inside gameDir: nothing of the
// server's is written or judged elsewhere.
Result<std::filesystem::path> containedPathFor(const std::filesystem::path& gameDir, std::string_view manifestPath);

// True when at least one file the manifest lists is there as a file, looked
// up only where it stays inside gameDir (links included).
bool holdsListedFile(const std::filesystem::path& gameDir, const std::vector<api::FileEntry>& manifest);

// "게임 폴더가 아닙니다: <folder>".
Error notGameFolder(const std::filesystem::path& folder);

// checkGameDir, and the folder is there as a folder (a link to one counts):
// what writes into a game folder never creates the folder itself. Else
// "경로가 존재하지 않습니다: <folder>", or notGameFolder for what is no folder.
Error requireGameDir(const std::filesystem::path& folder);

}  // namespace qv::launcher
