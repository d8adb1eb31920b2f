// What an absolute folder looks like on this system and what "below a
// folder" means, as text. Links are resolved by the caller (file_ops.hpp).
#pragma once

#include <string>
#include <string_view>

namespace qv::platform {

// True for an absolute folder in this system's form with no empty, "." or
// ".." element (one trailing separator allowed). Linux: begins with "/".
// Windows: a drive ("C:\") or UNC root, names Windows keeps as written
// (platform/windows_text/path_rules.hpp).
bool isAbsoluteFolder(std::string_view folder);

// True when the system's file calls can take `path` at all: its whole
// length and the length of each name in it within the system's limits
// (Linux: 4 095 bytes, names of 255; Windows, long paths on: 32 000 UTF-16
// units, names of 255). A longer path is refused before any of it is
// looked up: the system would only fail on it, slowly for a huge one.
bool withinPathLimits(std::string_view path);

// True when `path`, built below `folder` from names the launcher was sent,
// holds only names that stay where they are written. Linux: always (links
// and ".." are judged after resolution); Windows: no drive, root or UNC
// form, no "..", ":" or other name Windows would change after `folder`.
bool namesStayBelow(std::string_view folder, std::string_view path);

// True when a relative path the server sent may be looked up below the game
// folder at all. Linux: always (".." and links are judged after joining);
// Windows: only plain names (windows_text/path_rules.hpp).
bool plainRelativePath(std::string_view path);

// True when `target` lies strictly below `root`, both resolved. Linux:
// exact bytes; Windows: letter case ignored, "/" and "\" alike.
bool strictlyBelow(std::string_view root, std::string_view target);

// One text for every spelling of a resolved folder, to tell whether two name
// the same folder. Linux: the bytes without a trailing "/"; Windows: letter
// case ignored, "/" and "\" alike, no trailing separator.
std::string folderKey(std::string_view resolvedFolder);

}  // namespace qv::platform
