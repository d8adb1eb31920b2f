#include "platform/desktop_open.hpp"

#include <filesystem>

#include "platform/process.hpp"

namespace qv::platform {

Error openWithDesktop(const std::string& target) {
  // A folder is given as an absolute path: xdg-open would read a leading "-"
  // as an option.
  std::error_code ec;
  const bool folder = !target.empty() && target.front() == '/' && std::filesystem::is_directory(target, ec);
  if (!isWebAddress(target) && !folder) return Error("열 수 없는 대상입니다: " + target);
  std::filesystem::path opener = findOnPath("xdg-open");
  if (opener.empty()) return Error("xdg-open을 PATH에서 찾을 수 없습니다");
  return startDetached({opener, {target}, {}, false});
}

}  // namespace qv::platform
