// The address the game client connects to, written into its own
// configuration file (lines of SET key "value").
#pragma once

#include <filesystem>
#include <string>

#include "core/error.hpp"

namespace qv::launcher {

// Sets `realmlist` in <game>/WTF/Config.wtf (the 2.4.3 client).
Error SetRealmlist(const std::filesystem::path& gamePath, const std::string& host);

// Sets `portal` in <game>/_classic_/WTF/Config.wtf (the Classic client).
Error SetPortal(const std::filesystem::path& gamePath, const std::string& address);

// Replaces every line that starts (ignoring case and surrounding blanks) with
// "set <key>" by SET <key> "<value>", or appends that line when none does.
// Other lines are kept byte for byte; lines are joined with CR LF and the
// file gets no final line ending. Missing folders are created. A file that
// exists but cannot be read fails with the read error and is left as it is;
// the new content replaces the file whole (written beside it, then renamed).
Error patchWtfSetting(const std::filesystem::path& file, const std::string& key, const std::string& value);

}  // namespace qv::launcher
