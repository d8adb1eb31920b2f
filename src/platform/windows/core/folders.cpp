// Folders on Windows carry no mode bits: what matters is that every missing
// folder is made.
#include "core/folders.hpp"

namespace qv {

std::error_code makeFolders(const std::filesystem::path& dir, std::filesystem::perms) {
  if (dir.empty()) return std::make_error_code(std::errc::invalid_argument);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec && std::filesystem::is_directory(dir)) ec.clear();  // made meanwhile by another thread
  return ec;
}

}  // namespace qv
