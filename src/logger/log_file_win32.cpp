// The log's system calls on Windows, through the C runtime's descriptors
// opened from wide paths.
#include "logger/log_file.hpp"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include "core/wide.hpp"
#include "platform/windows/link_check.hpp"

namespace qv::logger::sys {

int standardError() { return 2; }

int openLog(const std::filesystem::path& file) {
  // Shared for reading and writing: a second copy of the launcher, or a
  // player's editor, may hold the day's file open too. The reparse flag opens
  // a link at the path as itself, so a link is refused before anything is
  // written through it.
  constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE h = ::CreateFileW(platform::windows::longPath(file).c_str(), FILE_APPEND_DATA, kShare, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return -1;
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(h) != FILE_TYPE_DISK || platform::windows::handleIsLink(h) ||
      !::GetFileInformationByHandle(h, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    ::CloseHandle(h);
    return -1;
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    // Another kind of reparse point (a synced folder's file): opened again
    // through its filter, and kept only if it is still the same file.
    HANDLE plain = ::CreateFileW(platform::windows::longPath(file).c_str(), FILE_APPEND_DATA, kShare, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                 nullptr);
    const bool same = plain != INVALID_HANDLE_VALUE && platform::windows::sameFile(h, plain);
    ::CloseHandle(h);
    if (!same) {
      if (plain != INVALID_HANDLE_VALUE) ::CloseHandle(plain);
      return -1;
    }
    h = plain;
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_APPEND | _O_BINARY);
  if (fd < 0) ::CloseHandle(h);
  return fd;
}

void writeAll(int fd, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const int n = ::_write(fd, text.data() + done, static_cast<unsigned>(text.size() - done));
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void closeLog(int fd) { ::_close(fd); }

long readSome(int fd, char* buf, std::size_t size) {
  return ::_read(fd, buf, static_cast<unsigned>(size > 0x10000000 ? 0x10000000 : size));
}

int redirectStandardError() {
  int fds[2];
  if (::_pipe(fds, 4096, _O_BINARY | _O_NOINHERIT) != 0) return -1;
  if (::_dup2(fds[1], 2) != 0) {
    ::_close(fds[0]);
    ::_close(fds[1]);
    return -1;
  }
  ::_close(fds[1]);
  // The standard handle too, for code that writes to it directly.
  ::SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(::_get_osfhandle(2)));
  return fds[0];
}

}  // namespace qv::logger::sys
