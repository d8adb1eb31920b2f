#include "platform/windows_text/virtual_store.hpp"

namespace qv::platform::windows {

std::string virtualStorePath(std::string_view localAppData, std::string_view file) {
  std::string path(file);
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  if (path.rfind("\\\\?\\", 0) == 0 && path.rfind("\\\\?\\UNC\\", 0) != 0) path.erase(0, 4);
  const bool drive = path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
                     path[1] == ':' && path[2] == '\\';
  if (!drive || localAppData.empty()) return {};
  std::string base(localAppData);
  for (char& c : base) {
    if (c == '/') c = '\\';
  }
  while (!base.empty() && base.back() == '\\') base.pop_back();
  return base + "\\VirtualStore" + path.substr(2);
}

}  // namespace qv::platform::windows
