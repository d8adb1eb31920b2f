#include "core/folders.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

namespace qv {

namespace fs = std::filesystem;

std::error_code makeFolders(const fs::path& dir, fs::perms mode) {
  std::error_code ec;
  if (dir.empty()) return std::make_error_code(std::errc::invalid_argument);
  // The missing tail of the path, outermost first.
  std::vector<fs::path> missing;
  for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
    if (fs::is_directory(p, ec)) break;
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  auto bits = static_cast<mode_t>(mode);
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), bits) != 0) {
      if (errno == EEXIST && fs::is_directory(*it, ec)) continue;  // made meanwhile by another thread
      return {errno, std::generic_category()};
    }
    // The umask took bits away; put them back on what we made.
    if (::chmod(it->c_str(), bits) != 0) return {errno, std::generic_category()};
  }
  return {};
}

}  // namespace qv
