#include "launcher/containment.hpp"

#include "core/control_escape.hpp"
#include "core/path_text.hpp"
#include "launcher/local_path.hpp"
#include "platform/file_ops.hpp"
#include "platform/path_rules.hpp"

namespace qv::launcher {
namespace fs = std::filesystem;

namespace {

// The path with every symbolic link followed: its nearest part that is there
// (a link counts, whether or not it leads anywhere) is resolved whole, the
// rest is appended as written. Empty when a link cannot be followed
// (dangling, a loop) or the disk cannot be asked.
fs::path resolved(const fs::path& p) {
  fs::path head = p;
  fs::path tail;
  for (;;) {
    const platform::EntryKind kind = platform::entryKind(head);
    if (kind == platform::EntryKind::Link || kind == platform::EntryKind::Present) break;
    if (kind == platform::EntryKind::Failed) return {};
    const fs::path parent = head.parent_path();
    if (parent.empty() || parent == head) return {};
    tail = head.filename() / tail;
    head = parent;
  }
  const auto real = platform::realPath(head);
  if (!real.ok()) return {};
  return (tail.empty() ? real.value : real.value / tail).lexically_normal();
}

// checkGameDir's rules, which are rules on the folder's text.
Error checkFolderText(const std::string& folder) {
  // A NUL ends the path at the system call, so the folder checked here and
  // the one acted on would differ; other control characters have no place in
  // a game path either.
  if (hasControls(folder)) return outsidePath(escapeControls(folder));
  // Longer than the system takes: refused before the disk is asked (the
  // text is cut, the refusal would otherwise carry all of it).
  if (!platform::withinPathLimits(folder)) return Error("경로가 너무 깁니다: " + cutAfter(folder, 256));
  if (!platform::isAbsoluteFolder(folder)) return outsidePath(folder);
  return {};
}

}  // namespace

Error outsidePath(const std::string& what) { return Error("비정상 경로 감지: " + what); }

Error checkGameDir(const fs::path& folder) { return checkFolderText(utf8Of(folder)); }

bool isInsideGameDir(const fs::path& gameDir, const fs::path& path) {
  const std::string folder = utf8Of(gameDir);
  const std::string text = utf8Of(path);
  if (checkFolderText(folder) || hasControls(text) || !platform::namesStayBelow(folder, text)) return false;
  const fs::path root = resolved(gameDir);
  // The last element is acted on itself (a link there is moved or replaced,
  // never followed), so only the folders leading to it are resolved.
  const fs::path name = path.filename();
  const bool plainName = !name.empty() && name != "." && name != "..";
  fs::path target = resolved(plainName ? path.parent_path() : path);
  if (plainName && !target.empty()) target /= name;
  return platform::strictlyBelow(utf8Of(root), utf8Of(target));
}

bool leadsInsideGameDir(const fs::path& gameDir, const fs::path& path) {
  if (!isInsideGameDir(gameDir, path)) return false;
  if (platform::entryKind(path) != platform::EntryKind::Link) return true;
  return platform::strictlyBelow(utf8Of(resolved(gameDir)), utf8Of(resolved(path)));
}

Result<fs::path> containedPathFor(const fs::path& gameDir, std::string_view manifestPath) {
  fs::path local = localPathFor(gameDir, manifestPath);
  if (!isInsideGameDir(gameDir, local)) return {{}, outsidePath(std::string(manifestPath))};
  return {std::move(local), {}};
}

bool holdsListedFile(const fs::path& gameDir, const std::vector<api::FileEntry>& manifest) {
  for (const api::FileEntry& e : manifest) {
    const fs::path local = localPathFor(gameDir, e.FilePath);
    if (local.empty() || platform::statusOf(local).kind != platform::PathStatus::Kind::Regular) continue;
    if (leadsInsideGameDir(gameDir, local)) return true;
  }
  return false;
}

Error notGameFolder(const fs::path& folder) { return Error("게임 폴더가 아닙니다: " + utf8Of(folder)); }

Error requireGameDir(const fs::path& folder) {
  const std::string text = utf8Of(folder);
  if (Error err = checkFolderText(text)) return err;
  switch (platform::statusOf(folder).kind) {
    case platform::PathStatus::Kind::Folder: return {};
    case platform::PathStatus::Kind::Missing: return Error("경로가 존재하지 않습니다: " + text);
    default: return notGameFolder(folder);
  }
}

}  // namespace qv::launcher
