#include "platform/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace qv::platform {
namespace {

Error openError(const std::filesystem::path& path, const char* why) {
  return Error("open " + path.string() + ": " + why);
}

}  // namespace

RegularFile RegularFile::open(const std::filesystem::path& path) {
  RegularFile f;
  f.path_ = path;
  // A look first: a device is not even opened (opening some has effects).
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    const int err = errno;
    f.status_ = (err == ENOENT || err == ENOTDIR) ? Status::Missing : Status::Failed;
    f.err_ = openError(path, std::strerror(err));
    return f;
  }
  if (!S_ISREG(st.st_mode)) {
    f.status_ = Status::NotRegular;
    f.err_ = openError(path, "not a regular file");
    return f;
  }
  // O_NONBLOCK: what was a file at the look may be a FIFO by the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    const int err = errno;
    f.status_ = (err == ENOENT || err == ENOTDIR) ? Status::Missing : Status::Failed;
    f.err_ = openError(path, std::strerror(err));
    return f;
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    f.status_ = Status::NotRegular;
    f.err_ = openError(path, "not a regular file");
    return f;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  f.fd_ = fd;
  f.status_ = Status::Opened;
  return f;
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::size_t> RegularFile::read(void* buf, std::size_t size) {
  if (fd_ < 0) return {0, err_ ? err_ : Error("read " + path_.string() + ": not open")};
  for (;;) {
    const ssize_t n = ::read(fd_, buf, size);
    if (n >= 0) return {static_cast<std::size_t>(n), {}};
    if (errno == EINTR) continue;
    return {0, Error("read " + path_.string() + ": " + std::strerror(errno))};
  }
}

}  // namespace qv::platform
