#include "platform/game_path.hpp"

namespace qv::platform {

// Linux file systems keep letter case: the game's names are looked up.
bool fileSystemIgnoresCase() { return false; }

}  // namespace qv::platform
