// One writer per game folder inside the process: the operations that write
// into a folder take its turn first, so two of them never share a download's
// files or act on what the other is halfway through. A folder counts as one
// under every spelling (links resolved; on Windows letter case ignored).
#pragma once

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>

#include "core/error.hpp"

namespace qv::app {

class FolderTurns {
 public:
  // Held until it goes; an empty one holds nothing.
  class Turn {
   public:
    Turn() = default;
    Turn(Turn&& other) noexcept;
    Turn& operator=(Turn&& other) noexcept;
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn();
    bool held() const { return owner_ != nullptr; }

   private:
    friend class FolderTurns;
    Turn(FolderTurns* owner, std::string key) : owner_(owner), key_(std::move(key)) {}
    void release();
    FolderTurns* owner_ = nullptr;
    std::string key_;
  };

  // Waits until no one else holds the folder; "context canceled" once `stop`
  // is requested first.
  Result<Turn> wait(const std::filesystem::path& folder, std::stop_token stop);
  // The folder's turn when it is free; else "게임 폴더에서 다른 작업이 진행
  // 중입니다. 잠시 후 다시 시도하세요: <folder>".
  Result<Turn> tryTake(const std::filesystem::path& folder);

 private:
  void release(const std::string& key);

  std::mutex mu_;
  std::condition_variable_any freed_;
  std::set<std::string> held_;
};

// The text two spellings of one folder share.
std::string folderTurnKey(const std::filesystem::path& folder);

// The answer of an operation that does not wait for the folder.
Error folderBusy(const std::filesystem::path& folder);

}  // namespace qv::app
