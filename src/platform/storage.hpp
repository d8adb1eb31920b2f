// What kind of storage holds a path, for choosing how hard to read it.
#pragma once

#include <filesystem>

namespace qv::platform {

// True when the path lies on a disk that reports seeking as costly (a
// spinning disk), where parallel reads of several files only add seeks.
// False when unknown.
bool onRotationalDisk(const std::filesystem::path& path);

}  // namespace qv::platform
