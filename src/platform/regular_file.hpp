// Reading files the launcher does not own (the game's files, the settings,
// the key file): a FIFO, socket or device in a file's place must never hang
// a call, so a file is opened without blocking and used only when it is a
// regular file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/error.hpp"

namespace qv::platform {

// A read-only handle on a regular file; links are followed.
class RegularFile {
 public:
  enum class Status { Opened, Missing, NotRegular, Failed };

  // Missing: nothing at the path. NotRegular: a folder, FIFO, socket or
  // device (never opened in a way that waits). Failed: any other error.
  static RegularFile open(const std::filesystem::path& path);

  RegularFile() = default;
  RegularFile(RegularFile&& other) noexcept;
  RegularFile& operator=(RegularFile&& other) noexcept;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  ~RegularFile();

  Status status() const { return status_; }
  bool isOpen() const { return status_ == Status::Opened; }
  // Why it is not open ("open <path>: ..."); empty when it is.
  const Error& error() const { return err_; }
  // Up to `size` bytes; 0 at the end of the file.
  Result<std::size_t> read(void* buf, std::size_t size);

 private:
  int fd_ = -1;
  Status status_ = Status::Failed;
  Error err_;
  std::filesystem::path path_;
};

// The whole content of a regular file; `status` (when given) tells Missing
// and NotRegular apart from other failures.
Result<std::string> readRegularFile(const std::filesystem::path& path, RegularFile::Status* status = nullptr);

}  // namespace qv::platform
