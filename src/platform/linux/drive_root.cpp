#include "platform/game_path.hpp"
#include "platform/own_process.hpp"

#include <string>

namespace qv::platform {

std::filesystem::path driveRoot(char letter) {
  std::filesystem::path home = homeDir();
  if (home.empty()) return {};
  const char lower = static_cast<char>(letter >= 'A' && letter <= 'Z' ? letter - 'A' + 'a' : letter);
  return home / ".wine" / "dosdevices" / (std::string(1, lower) + ":");
}

}  // namespace qv::platform
