#include "config/settings_file.hpp"

#include <windows.h>

#include <atomic>
#include <cstdlib>

#include "core/path_text.hpp"
#include "platform/windows/wide.hpp"

namespace qv::config {
namespace {

using platform::windows::errorText;

bool processGone(DWORD pid) {
  HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (!h) return ::GetLastError() == ERROR_INVALID_PARAMETER;  // no such process
  const bool ended = ::WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
  ::CloseHandle(h);
  return ended;
}

// Temporary files of saves that were killed before their rename: those of
// processes that no longer run.
void removeOrphans(const std::filesystem::path& file) {
  const std::string prefix = utf8Of(file.filename()) + ".tmp.";
  std::error_code ec;
  for (std::filesystem::directory_iterator it(file.parent_path().empty() ? "." : file.parent_path(), ec), end;
       !ec && it != end; it.increment(ec)) {
    const std::string name = utf8Of(it->path().filename());
    if (name.rfind(prefix, 0) != 0) continue;
    const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
    if (pid > 0 && static_cast<DWORD>(pid) != ::GetCurrentProcessId() && processGone(static_cast<DWORD>(pid))) {
      std::error_code ignored;
      std::filesystem::remove(it->path(), ignored);
    }
  }
}

}  // namespace

Error writeReplacing(const std::filesystem::path& file, const std::string& bytes) {
  static std::atomic<unsigned> serial{0};
  std::filesystem::path temp = file;
  temp += ".tmp." + std::to_string(::GetCurrentProcessId()) + "." + std::to_string(serial++);
  HANDLE h = ::CreateFileW(platform::windows::longPath(temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Error("open " + utf8Of(temp) + ": " + errorText(::GetLastError()));
  DWORD done = 0;
  const bool written = ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) &&
                       done == bytes.size() && ::FlushFileBuffers(h);
  const DWORD writeError = ::GetLastError();
  ::CloseHandle(h);
  if (!written) {
    ::DeleteFileW(platform::windows::longPath(temp).c_str());
    return Error("write " + utf8Of(file) + ": " + errorText(writeError));
  }
  if (!::MoveFileExW(platform::windows::longPath(temp).c_str(), platform::windows::longPath(file).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD code = ::GetLastError();
    ::DeleteFileW(platform::windows::longPath(temp).c_str());
    return Error("rename " + utf8Of(file) + ": " + errorText(code));
  }
  removeOrphans(file);
  return {};
}

}  // namespace qv::config
