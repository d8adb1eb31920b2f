#include "logger/log_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qv::logger::sys {

int standardError() { return STDERR_FILENO; }

int openLog(const std::filesystem::path& file) {
  // Never through a link: the day's file is ours to append to, not a path
  // for someone else's file.
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0644);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

void writeAll(int fd, std::string_view text) {
  // A short write is retried for the remainder only.
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void closeLog(int fd) { ::close(fd); }

long readSome(int fd, char* buf, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buf, size);
    if (n < 0 && errno == EINTR) continue;
    return static_cast<long>(n);
  }
}

int redirectStandardError() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  // dup2 leaves the new descriptor inheritable: child processes write here too.
  if (::dup2(fds[1], STDERR_FILENO) < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return -1;
  }
  ::close(fds[1]);
  return fds[0];
}

}  // namespace qv::logger::sys
