#include "platform/regular_file.hpp"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <climits>
#include <utility>

#include "core/path_text.hpp"
#include "core/wide.hpp"

namespace qv::platform {
namespace {

Error openError(const std::filesystem::path& path, const std::string& why) {
  return Error("open " + utf8Of(path) + ": " + why);
}

bool missingCode(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME ||
         code == ERROR_BAD_NETPATH;
}

}  // namespace

// The file is opened by handle so a device or pipe is told apart by its type
// (only disk files count), then handed to the C runtime as a descriptor.
RegularFile RegularFile::open(const std::filesystem::path& path) {
  RegularFile f;
  f.path_ = path;
  const std::wstring name = windows::longPath(path);
  WIN32_FILE_ATTRIBUTE_DATA info{};
  if (!::GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &info)) {
    const DWORD code = ::GetLastError();
    f.status_ = missingCode(code) ? Status::Missing : Status::Failed;
    f.err_ = openError(path, windows::errorText(code));
    return f;
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    f.status_ = Status::NotRegular;
    f.err_ = openError(path, "not a regular file");
    return f;
  }
  HANDLE h = ::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    f.status_ = missingCode(code) ? Status::Missing : Status::Failed;
    f.err_ = openError(path, windows::errorText(code));
    return f;
  }
  if (::GetFileType(h) != FILE_TYPE_DISK) {
    ::CloseHandle(h);
    f.status_ = Status::NotRegular;
    f.err_ = openError(path, "not a regular file");
    return f;
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(h);
    f.status_ = Status::Failed;
    f.err_ = openError(path, "no descriptor");
    return f;
  }
  f.fd_ = fd;
  f.status_ = Status::Opened;
  return f;
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::_close(fd_);
}

Result<std::size_t> RegularFile::read(void* buf, std::size_t size) {
  if (fd_ < 0) return {0, err_ ? err_ : Error("read " + utf8Of(path_) + ": not open")};
  // ReadFile on the handle: the C runtime's _read would translate nothing
  // here but is capped at INT_MAX.
  HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd_));
  DWORD got = 0;
  const DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
  if (!::ReadFile(h, buf, want, &got, nullptr)) {
    return {0, Error("read " + utf8Of(path_) + ": " + windows::errorText(::GetLastError()))};
  }
  return {static_cast<std::size_t>(got), {}};
}

}  // namespace qv::platform
