// Where Windows puts the per-user copy of a file that an old program (one
// without a manifest, such as the game) wrote into a protected folder like
// Program Files: %LOCALAPPDATA%\VirtualStore and the path without its drive.
// Such a program reads that copy from then on, not the file itself.
#pragma once

#include <string>
#include <string_view>

namespace qv::platform::windows {

// The copy's path for `file` ("C:\Program Files\WoW\WTF\Config.wtf" with
// local app data "C:\Users\kim\AppData\Local" gives
// "C:\Users\kim\AppData\Local\VirtualStore\Program Files\WoW\WTF\Config.wtf");
// "/" read as "\", a "\\?\" prefix dropped. Empty for a path that has no
// drive letter (UNC: network shares are not virtualised) or when local app
// data is unknown.
std::string virtualStorePath(std::string_view localAppData, std::string_view file);

}  // namespace qv::platform::windows
