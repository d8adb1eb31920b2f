#include "launcher/local_path.hpp"

#include <string>
#include <vector>

#include "core/path_text.hpp"
#include "platform/game_path.hpp"
#include "platform/path_rules.hpp"

namespace qv::launcher {
namespace fs = std::filesystem;
namespace {

// The non-empty names of a manifest path; "/" and "\\" both separate.
std::vector<std::string_view> splitNames(std::string_view path) {
  std::vector<std::string_view> names;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/' && path[i] != '\\') continue;
    if (i > start) names.push_back(path.substr(start, i - start));
    start = i + 1;
  }
  return names;
}

}  // namespace

// "." and ".." are applied here because resolveGamePath looks every name up
// as written.
fs::path localPathFor(const fs::path& gameDir, std::string_view manifestPath) {
  if (!platform::plainRelativePath(manifestPath)) return {};
  const std::vector<std::string_view> names = splitNames(manifestPath);
  std::vector<std::string_view> kept;
  for (std::string_view name : names) {
    if (name == ".") continue;
    if (name != "..") {
      kept.push_back(name);
    } else if (!kept.empty()) {
      kept.pop_back();
    } else {
      // Climbs out: joined as written so the containment checks see it for what it is.
      fs::path p = gameDir;
      for (std::string_view n : names) p /= pathFromUtf8(n);
      return p;
    }
  }
  std::string rel;
  for (std::string_view name : kept) {
    if (!rel.empty()) rel.push_back('/');
    rel.append(name);
  }
  return platform::resolveGamePath(gameDir, rel);
}

}  // namespace qv::launcher
