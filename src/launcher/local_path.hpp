// Where a path of the server's manifest lives on disk below a game folder.
// The scan, repair, addon sync and containment all map through here.
#pragma once

#include <filesystem>
#include <string_view>

namespace qv::launcher {

// The file on disk for a manifest path below gameDir. Separators may be "/"
// or "\"; names are matched ignoring case. A path whose ".." elements climb
// out of gameDir is joined as written, without case matching. Empty when the
// system refuses the path's form (Windows: drive, rooted, UNC or device
// forms, ":" or ".." in a name); the containment checks refuse it then.
std::filesystem::path localPathFor(const std::filesystem::path& gameDir, std::string_view manifestPath);

}  // namespace qv::launcher
