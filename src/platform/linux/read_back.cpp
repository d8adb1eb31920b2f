// Reading back a file while it is written: a duplicate of the writer's
// descriptor, read with pread so the writer's offset never moves.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/file_ops.hpp"

namespace qv::platform {

ReadBack::ReadBack(ReadBack&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

ReadBack& ReadBack::operator=(ReadBack&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

ReadBack::~ReadBack() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

Result<std::size_t> ReadBack::readAt(std::int64_t offset, void* buf, std::size_t size) {
  if (handle_ < 0) return {0, Error(std::strerror(EBADF))};
  for (;;) {
    const ssize_t n = ::pread(static_cast<int>(handle_), buf, size, static_cast<off_t>(offset));
    if (n >= 0) return {static_cast<std::size_t>(n), {}};
    if (errno != EINTR) return {0, Error(std::strerror(errno))};
  }
}

Result<ReadBack> NewFile::readBack() const {
  if (handle_ < 0) return {{}, Error(std::strerror(EBADF))};
  const int fd = ::fcntl(static_cast<int>(handle_), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return {{}, Error(std::strerror(errno))};
  ReadBack r;
  r.handle_ = fd;
  return {std::move(r), {}};
}

}  // namespace qv::platform
