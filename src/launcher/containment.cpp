#include "launcher/containment.hpp"

#include <system_error>

namespace qv::launcher {
namespace fs = std::filesystem;

namespace {

// The path with every symbolic link of its existing part followed; empty on
// any failure to look.
std::string resolved(const fs::path& p) {
  std::error_code ec;
  fs::path real = fs::weakly_canonical(p, ec);
  if (ec) return {};
  std::string s = real.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

Error outsidePath(const std::string& what) { return Error("비정상 경로 감지: " + what); }

Error checkGameDir(const std::string& folder) {
  if (folder.empty() || folder.front() != '/') return outsidePath(folder);
  std::string_view rest(folder);
  if (rest.size() > 1 && rest.back() == '/') rest.remove_suffix(1);
  rest.remove_prefix(1);
  if (rest.empty()) return {};  // "/" itself
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = rest.find('/', start);
    std::string_view part = rest.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (part.empty() || part == "." || part == "..") return outsidePath(folder);
    if (slash == std::string_view::npos) return {};
    start = slash + 1;
  }
}

bool isInsideGameDir(const fs::path& gameDir, const fs::path& path) {
  if (checkGameDir(gameDir.string())) return false;
  std::string root = resolved(gameDir);
  // The last element is acted on itself (a link there is moved or replaced,
  // never followed), so only the folders leading to it are resolved.
  const fs::path name = path.filename();
  const bool plainName = !name.empty() && name != "." && name != "..";
  std::string target = resolved(plainName ? path.parent_path() : path);
  if (plainName && !target.empty()) target = (fs::path(target) / name).string();
  if (root.empty() || target.empty()) return false;
  if (root.back() != '/') root.push_back('/');
  return target.size() > root.size() && target.compare(0, root.size(), root) == 0;
}

}  // namespace qv::launcher
