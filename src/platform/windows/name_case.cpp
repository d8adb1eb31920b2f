#include "platform/game_path.hpp"

namespace qv::platform {

// NTFS and FAT ignore letter case: the game's names open as written.
bool fileSystemIgnoresCase() { return true; }

}  // namespace qv::platform
