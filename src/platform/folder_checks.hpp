// What the launcher should tell the user at start about its own folder,
// where it keeps its log and settings and from which it starts the game.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace qv::platform {

// Creates and deletes a file of a name of its own in `dir`; the error when
// that cannot be done (the folder cannot be written).
Error probeWritable(const std::filesystem::path& dir);

// Why other users could change `dir` (and so what the launcher runs from
// it): Korean words such as "모든 사용자가 쓸 수 있음", empty when they
// cannot. Linux only: group- or world-writable, or owned by another user
// than this one or root. Windows: always empty (not checked).
std::vector<std::string> othersCanChange(const std::filesystem::path& dir);

// The warnings for `dir`, each a Korean text that says what is wrong, why it
// matters and how to fix it; empty when there is nothing to say.
std::vector<std::string> folderWarnings(const std::filesystem::path& dir);

// How to fix a folder that cannot be written, in this system's terms.
extern const char* const UnwritableFolderFix;

// The texts of folderWarnings, from what the checks found.
std::string unwritableFolderWarning(const std::string& folder, const std::string& reason);
std::string sharedFolderWarning(const std::string& folder, const std::vector<std::string>& reasons);

}  // namespace qv::platform
