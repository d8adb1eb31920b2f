// The per-user copy Windows keeps of a file in a protected folder that an
// old program (the game) wrote there (see windows_text/virtual_store.hpp).
#pragma once

#include <filesystem>

namespace qv::platform {

// The copy of `file` that would hide it from the game, when one exists;
// empty otherwise, and always on Linux.
std::filesystem::path virtualStoreCopy(const std::filesystem::path& file);

}  // namespace qv::platform
