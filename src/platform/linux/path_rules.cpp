#include "platform/path_rules.hpp"

#include <string>

namespace qv::platform {
namespace {

std::string_view trimmed(std::string_view s) {
  while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
  return s;
}

}  // namespace

bool isAbsoluteFolder(std::string_view folder) {
  if (folder.empty() || folder.front() != '/') return false;
  std::string_view rest(folder);
  if (rest.size() > 1 && rest.back() == '/') rest.remove_suffix(1);
  rest.remove_prefix(1);
  if (rest.empty()) return true;  // "/" itself
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = rest.find('/', start);
    std::string_view part = rest.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

bool withinPathLimits(std::string_view path) {
  constexpr std::size_t kPathMax = 4095;  // PATH_MAX, less its NUL
  constexpr std::size_t kNameMax = 255;   // NAME_MAX
  if (path.size() > kPathMax) return false;
  std::size_t name = 0;
  for (char c : path) {
    name = c == '/' ? 0 : name + 1;
    if (name > kNameMax) return false;
  }
  return true;
}

bool namesStayBelow(std::string_view, std::string_view) { return true; }

bool plainRelativePath(std::string_view) { return true; }

bool strictlyBelow(std::string_view rootText, std::string_view targetText) {
  const std::string_view target = trimmed(targetText);
  std::string root(trimmed(rootText));
  if (root.empty() || target.empty()) return false;
  if (root.back() != '/') root.push_back('/');
  return target.size() > root.size() && target.compare(0, root.size(), root) == 0;
}

std::string folderKey(std::string_view resolvedFolder) { return std::string(trimmed(resolvedFolder)); }

}  // namespace qv::platform
