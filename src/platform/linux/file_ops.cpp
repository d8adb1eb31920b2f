#include "platform/file_ops.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace qv::platform {
namespace fs = std::filesystem;
namespace {

Error sysError(int err) { return Error(std::strerror(err)); }

}  // namespace

PathStatus statusOf(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    return {(errno == ENOENT || errno == ENOTDIR) ? PathStatus::Kind::Missing : PathStatus::Kind::Failed, 0};
  }
  if (S_ISREG(st.st_mode)) return {PathStatus::Kind::Regular, static_cast<std::int64_t>(st.st_size)};
  if (S_ISDIR(st.st_mode)) return {PathStatus::Kind::Folder, 0};
  return {PathStatus::Kind::Other, 0};
}

std::vector<FolderEntry> listFolder(const fs::path& folder) {
  std::vector<FolderEntry> entries;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return entries;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (!e) break;
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool isFolder = false;
    if (e->d_type == DT_DIR) {
      isFolder = true;
    } else if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      if (::lstat((folder / name).c_str(), &st) != 0) continue;  // status unreadable: passed over
      isFolder = S_ISDIR(st.st_mode);
    }
    entries.push_back({std::move(name), isFolder});
  }
  ::closedir(dir);
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return entries;
}

EntryKind entryKind(const fs::path& path) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(path, ec);
  if (ec) {
    return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory ? EntryKind::Missing
                                                                                          : EntryKind::Failed;
  }
  return fs::is_symlink(st) ? EntryKind::Link : EntryKind::Present;
}

Result<fs::path> realPath(const fs::path& path) {
  std::error_code ec;
  fs::path real = fs::canonical(path, ec);
  if (ec) return {{}, Error(ec.message())};
  return {std::move(real), {}};
}

Error removeFile(const fs::path& path, bool* missing) {
  if (missing) *missing = false;
  if (::unlink(path.c_str()) == 0) return {};
  if (errno == ENOENT) {
    if (missing) *missing = true;
    return {};
  }
  return sysError(errno);
}

Error removeTree(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) return Error(ec.message());
  return {};
}

Error replaceFile(const fs::path& from, const fs::path& to, bool* missing) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (missing) *missing = ec == std::errc::no_such_file_or_directory;
  if (ec) return Error(ec.message());
  return {};
}

NewFile::NewFile(NewFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
  if (this != &other) {
    abandon();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

NewFile::~NewFile() { abandon(); }

Error NewFile::create(const fs::path& path, unsigned mode, bool exactMode) {
  abandon();
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, static_cast<mode_t>(mode));
  if (fd < 0) return sysError(errno);
  if (exactMode) ::fchmod(fd, static_cast<mode_t>(mode));
  handle_ = fd;
  return {};
}

Result<std::int64_t> NewFile::reopen(const fs::path& path) {
  abandon();
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return {0, sysError(errno)};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int err = errno;
    ::close(fd);
    return {0, sysError(S_ISREG(st.st_mode) ? err : EINVAL)};
  }
  if (::lseek(fd, 0, SEEK_END) < 0) {
    const int err = errno;
    ::close(fd);
    return {0, sysError(err)};
  }
  handle_ = fd;
  return {static_cast<std::int64_t>(st.st_size), {}};
}

bool NewFile::isOpen() const { return handle_ >= 0; }

Error NewFile::write(std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(static_cast<int>(handle_), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return sysError(errno);
    }
    if (n == 0) return sysError(EIO);
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Error NewFile::sync() {
  if (::fsync(static_cast<int>(handle_)) != 0) return sysError(errno);
  return {};
}

Error NewFile::close() {
  if (handle_ < 0) return {};
  const int rc = ::close(static_cast<int>(std::exchange(handle_, -1)));
  if (rc != 0) return sysError(errno);
  return {};
}

void NewFile::abandon() {
  if (handle_ >= 0) ::close(static_cast<int>(std::exchange(handle_, -1)));
}

void syncFolder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace qv::platform
