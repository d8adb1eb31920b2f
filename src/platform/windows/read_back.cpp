// Reading back a file while it is written: ReOpenFile makes a second handle
// on the writer's own file (no path is looked up), with a file position of
// its own; reads give their offset anyway.
#include <windows.h>

#include <utility>

#include "core/wide.hpp"
#include "platform/file_ops.hpp"

namespace qv::platform {
namespace {

HANDLE handleOf(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

ReadBack::ReadBack(ReadBack&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

ReadBack& ReadBack::operator=(ReadBack&& other) noexcept {
  if (this != &other) {
    if (handle_ != -1) ::CloseHandle(handleOf(handle_));
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

ReadBack::~ReadBack() {
  if (handle_ != -1) ::CloseHandle(handleOf(handle_));
}

Result<std::size_t> ReadBack::readAt(std::int64_t offset, void* buf, std::size_t size) {
  if (handle_ == -1) return {0, Error(windows::errorText(ERROR_INVALID_HANDLE))};
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  const DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
  DWORD got = 0;
  if (!::ReadFile(handleOf(handle_), buf, want, &got, &at)) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_HANDLE_EOF) return {0, {}};
    return {0, Error(windows::errorText(code))};
  }
  return {static_cast<std::size_t>(got), {}};
}

// The writer shares reading only; the second handle must let the writer
// keep writing, and the file be renamed once both are closed.
Result<ReadBack> NewFile::readBack() const {
  if (handle_ == -1) return {{}, Error(windows::errorText(ERROR_INVALID_HANDLE))};
  HANDLE h = ::ReOpenFile(handleOf(handle_), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          FILE_FLAG_SEQUENTIAL_SCAN);
  if (h == INVALID_HANDLE_VALUE) return {{}, Error(windows::errorText(::GetLastError()))};
  ReadBack r;
  r.handle_ = reinterpret_cast<std::intptr_t>(h);
  return {std::move(r), {}};
}

}  // namespace qv::platform
