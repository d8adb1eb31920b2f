#include "platform/game_path.hpp"

#include <string>

namespace qv::platform {

std::filesystem::path driveRoot(char letter) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  if (letter < 'A' || letter > 'Z') return {};
  return std::filesystem::path(std::wstring{static_cast<wchar_t>(letter), L':', L'\\'});
}

}  // namespace qv::platform
