#include "launcher/containment.hpp"

#include <system_error>

#include "core/control_escape.hpp"

namespace qv::launcher {
namespace fs = std::filesystem;

namespace {

// The path with every symbolic link followed: its nearest part that is there
// (a link counts, whether or not it leads anywhere) is resolved whole, the
// rest is appended as written. Empty when a link cannot be followed
// (dangling, a loop) or the disk cannot be asked.
std::string resolved(const fs::path& p) {
  fs::path head = p;
  fs::path tail;
  for (;;) {
    std::error_code ec;
    (void)fs::symlink_status(head, ec);
    if (!ec) break;
    if (ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) return {};
    const fs::path parent = head.parent_path();
    if (parent.empty() || parent == head) return {};
    tail = head.filename() / tail;
    head = parent;
  }
  std::error_code ec;
  const fs::path real = fs::canonical(head, ec);
  if (ec) return {};
  std::string s = (tail.empty() ? real : real / tail).lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// True when `target` lies strictly below `root`, both resolved.
bool strictlyBelow(std::string root, const std::string& target) {
  if (root.empty() || target.empty()) return false;
  if (root.back() != '/') root.push_back('/');
  return target.size() > root.size() && target.compare(0, root.size(), root) == 0;
}

}  // namespace

Error outsidePath(const std::string& what) { return Error("비정상 경로 감지: " + what); }

Error checkGameDir(const std::string& folder) {
  // A NUL ends the path at the system call, so the folder checked here and
  // the one acted on would differ; other control characters have no place in
  // a game path either.
  if (hasControls(folder)) return outsidePath(escapeControls(folder));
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
  if (checkGameDir(gameDir.string()) || hasControls(path.native())) return false;
  const std::string root = resolved(gameDir);
  // The last element is acted on itself (a link there is moved or replaced,
  // never followed), so only the folders leading to it are resolved.
  const fs::path name = path.filename();
  const bool plainName = !name.empty() && name != "." && name != "..";
  std::string target = resolved(plainName ? path.parent_path() : path);
  if (plainName && !target.empty()) target = (fs::path(target) / name).string();
  return strictlyBelow(root, target);
}

bool leadsInsideGameDir(const fs::path& gameDir, const fs::path& path) {
  if (!isInsideGameDir(gameDir, path)) return false;
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(path, ec))) return true;
  return strictlyBelow(resolved(gameDir), resolved(path));
}

Error notGameFolder(const std::string& folder) { return Error("게임 폴더가 아닙니다: " + folder); }

Error requireGameDir(const std::string& folder) {
  if (Error err = checkGameDir(folder)) return err;
  std::error_code ec;
  switch (fs::status(folder, ec).type()) {
    case fs::file_type::directory: return {};
    case fs::file_type::not_found: return Error("경로가 존재하지 않습니다: " + folder);
    default: return notGameFolder(folder);
  }
}

}  // namespace qv::launcher
