/*
 * Grants one turn per folder by keeping the keys in use in a set under a mutex. wait and tryTake
 * insert a key and return a Turn; destroying or overwriting that Turn erases the key and wakes the
 * waiters. Turns point back to their FolderTurns, which must outlive them.
 */
#include "app/folder_turns.hpp"

#include <utility>

#include "core/path_text.hpp"
#include "launcher/progress.hpp"
#include "platform/file_ops.hpp"
#include "platform/path_rules.hpp"

namespace qv::app {

FolderTurns::Turn::Turn(Turn&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), key_(std::move(other.key_)) {}

FolderTurns::Turn& FolderTurns::Turn::operator=(Turn&& other) noexcept {
  if (this != &other) {
    // Without this the old key would stay in held_ and block its folder for good.
    release();
    owner_ = std::exchange(other.owner_, nullptr);
    key_ = std::move(other.key_);
  }
  return *this;
}

FolderTurns::Turn::~Turn() { release(); }

void FolderTurns::Turn::release() {
  if (FolderTurns* owner = std::exchange(owner_, nullptr)) owner->release(key_);
}

std::string folderTurnKey(const std::filesystem::path& folder) {
  auto real = platform::realPath(folder);
  // An unresolvable path falls back to its text: "game/./data" becomes "game/data".
  return platform::folderKey(utf8Of(real.ok() ? real.value : folder.lexically_normal()));
}

Error folderBusy(const std::filesystem::path& folder) {
  return Error("게임 폴더에서 다른 작업이 진행 중입니다. 잠시 후 다시 시도하세요: " + utf8Of(folder));
}

Result<FolderTurns::Turn> FolderTurns::wait(const std::filesystem::path& folder, std::stop_token stop) {
  std::string key = folderTurnKey(folder);
  std::unique_lock lock(mu_);
  // A free folder is granted even if stop was already requested.
  if (!freed_.wait(lock, stop, [&] { return !held_.count(key); })) return {{}, launcher::contextCanceled()};
  held_.insert(key);
  return {Turn(this, std::move(key)), {}};
}

Result<FolderTurns::Turn> FolderTurns::tryTake(const std::filesystem::path& folder) {
  std::string key = folderTurnKey(folder);
  std::lock_guard lock(mu_);
  if (!held_.insert(key).second) return {{}, folderBusy(folder)};
  return {Turn(this, std::move(key)), {}};
}

void FolderTurns::release(const std::string& key) {
  {
    std::lock_guard lock(mu_);
    held_.erase(key);
  }
  // Waiters may want different folders, so waking just one could miss the right one.
  freed_.notify_all();
}

}  // namespace qv::app
