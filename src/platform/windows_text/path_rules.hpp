// How Windows writes paths, as text, for keeping the launcher's writes inside
// the game folder. Free of Windows calls so they are built and tested
// everywhere; the Windows platform layer uses them.
#pragma once

#include <string>
#include <string_view>

namespace qv::platform::windows {

// True for an absolute folder in Windows form: a drive letter, ":" and a
// separator ("C:\", "d:/Games\WoW"), or UNC ("\\server\share\..."), with no
// empty, "." or ".." element (one trailing separator is allowed) and no name
// Windows would change or take for something else: ":" (alternate data
// streams), wildcards and other characters names cannot hold, a trailing dot
// or blank (dropped by Windows, so ".. " is ".."), device names ("CON",
// "nul.txt"). The "\\?\" and "\\.\" prefixes, which skip Windows' own
// checks or name devices, are refused.
bool isAbsoluteFolder(std::string_view folder);

// True when the UTF-8 path, as UTF-16, fits what the W calls take with long
// paths on: at most 32 000 units in all (room left for the "\\?\" form the
// calls add) and 255 per name ("\" or "/" between names).
bool withinPathLimits(std::string_view path);

// True when `path` begins with `folder` (ignoring letter case, "/" and "\"
// alike) and what follows is one or more names that stay where they are
// written: no "..", no ":", nothing isAbsoluteFolder refuses in a name.
bool namesStayBelow(std::string_view folder, std::string_view path);

// True for a path the server may send for a file below the game folder:
// relative, "/" or "\" between names, "." and doubled separators harmless,
// and no name that would take it elsewhere: no drive ("C:x"), no leading
// separator (rooted, UNC, "\\?\", "\\.\"), no ":" (alternate data streams),
// no "..", nothing else isAbsoluteFolder refuses in a name.
bool plainRelativePath(std::string_view path);

// True when `target` lies strictly below `root`, both absolute and resolved:
// letter case ignored, "/" and "\" alike.
bool strictlyBelow(std::string_view root, std::string_view target);

// The folder in the form strictlyBelow compares (upper case by code point,
// "\" for "/", no trailing separator unless it ends a drive's root), as
// UTF-8: equal for two spellings of one folder.
std::string folderKey(std::string_view folder);

}  // namespace qv::platform::windows
