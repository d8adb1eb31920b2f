// Writing the settings file so a crash never leaves it half written.
#pragma once

#include <filesystem>
#include <string>

#include "core/error.hpp"

namespace qv::config {

// Writes a sibling with a name of its own (".tmp.<pid>.<n>"), flushes it to
// the disk and renames it over the file: a crash leaves either the old file
// or the new one whole. Siblings left by saves of processes that are gone
// are removed.
Error writeReplacing(const std::filesystem::path& file, const std::string& bytes);

}  // namespace qv::config
