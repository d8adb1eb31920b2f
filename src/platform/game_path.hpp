// Game-folder paths as the game sees them. The game's own file system ignores
// letter case, so a relative path like "Data\\COMMON.mpq" must find
// "Data/common.MPQ" on a case-sensitive disk too.
#pragma once

#include <filesystem>
#include <string_view>

namespace qv::platform {

// Resolves `relative` under `root` the way the game's file system would.
//
// `relative` may use "\" or "/" as separators; empty and "." components are
// skipped. Each component is looked up in the folder reached so far: an exact
// match wins, else the entry whose name is equal ignoring letter case (Unicode
// simple case mapping; the first in name order if several match). From the
// first component that has no match on, the rest is appended as given, so a
// file that does not exist yet resolves under the existing folders' spelling.
// `root` itself is used unchanged.
//
// Where the file system itself ignores letter case (Windows) the names are
// joined as given, without any lookup: the system finds the file.
//
// Never fails: unreadable folders count as "no match". ".." is not special
// (it is looked up like any name), so callers that take paths from outside
// must reject it before calling.
std::filesystem::path resolveGamePath(const std::filesystem::path& root, std::string_view relative);

// The folder that the Windows drive `letter` ("C".."Z") stands for. Linux: the
// default Wine prefix's drive link, <home>/.wine/dosdevices/<letter>: (home
// from the password database); empty when the home folder is unknown.
std::filesystem::path driveRoot(char letter);

// True where the file system ignores letter case itself (Windows).
bool fileSystemIgnoresCase();

// Letter-case-insensitive equality of two names, as used by resolveGamePath.
bool namesEqualIgnoringCase(std::string_view a, std::string_view b);

}  // namespace qv::platform
