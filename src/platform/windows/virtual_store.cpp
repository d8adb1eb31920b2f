#include "platform/virtual_store.hpp"

#include <windows.h>

#include "core/path_text.hpp"
#include "core/wide.hpp"
#include "platform/windows/desktop.hpp"
#include "platform/windows_text/virtual_store.hpp"

namespace qv::platform {

std::filesystem::path virtualStoreCopy(const std::filesystem::path& file) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(file, ec);
  const std::string copy =
      windows::virtualStorePath(utf8Of(localAppDataDir()), utf8Of(ec ? file : absolute));
  if (copy.empty()) return {};
  const std::filesystem::path path = pathFromUtf8(copy);
  const DWORD attrs = ::GetFileAttributesW(windows::longPath(path).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_DIRECTORY)) return {};
  return path;
}

}  // namespace qv::platform
