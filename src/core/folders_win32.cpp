// Folders on Windows carry no mode bits: what matters is that every missing
// folder is made. Each level goes through CreateDirectoryW with the long-path
// form, so folders past 260 characters are made too.
#include "core/folders.hpp"

#include <windows.h>

#include "core/wide.hpp"

namespace qv {

std::error_code makeFolders(const std::filesystem::path& dir, std::filesystem::perms) {
  if (dir.empty()) return std::make_error_code(std::errc::invalid_argument);
  const std::filesystem::path full = std::filesystem::absolute(dir).lexically_normal();
  std::filesystem::path cur;
  for (const auto& part : full) {
    cur /= part;
    if (!cur.has_relative_path()) continue;  // the drive or share itself
    const std::wstring name = platform::windows::longPath(cur);
    if (::CreateDirectoryW(name.c_str(), nullptr)) continue;
    const DWORD code = ::GetLastError();
    const DWORD attrs = ::GetFileAttributesW(name.c_str());
    // There already, or made meanwhile by another thread: only a folder will do.
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) continue;
    if (code == ERROR_ALREADY_EXISTS) return std::make_error_code(std::errc::not_a_directory);
    return std::error_code(static_cast<int>(code), std::system_category());
  }
  return {};
}

}  // namespace qv
