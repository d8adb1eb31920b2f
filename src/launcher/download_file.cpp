#include "launcher/download_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/format.hpp"

namespace qv::launcher {
namespace fs = std::filesystem;
namespace {

Error sysError(const char* what, const fs::path& path, int err) {
  return Error(qv::format("%s %s: %s", what, path.string(), std::strerror(err)));
}

}  // namespace

Error DownloadFile::create() {
  // A leftover is removed and the file made anew, never opened: a FIFO or a
  // device left in its place would block the write or take the bytes.
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT) return sysError("unlink", path_, errno);
  fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd_ < 0) return sysError("open", path_, errno);
  created_ = true;
  return {};
}

Error DownloadFile::write(std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return sysError("write", path_, errno);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Error DownloadFile::close() {
  if (fd_ < 0) return {};
  const int rc = ::close(fd_);
  fd_ = -1;
  if (rc != 0) return sysError("close", path_, errno);
  return {};
}

Error DownloadFile::moveTo(const fs::path& target) {
  std::error_code ec;
  fs::remove(target, ec);  // the rename below reports what matters
  fs::rename(path_, target, ec);
  if (ec) return Error(qv::format("rename %s: %s", path_.string(), ec.message()));
  created_ = false;
  return {};
}

void DownloadFile::remove() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (created_) ::unlink(path_.c_str());
  created_ = false;
}

}  // namespace qv::launcher
