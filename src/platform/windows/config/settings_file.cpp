#include "config/settings_file.hpp"

#include <windows.h>

#include <atomic>
#include <cstdlib>

#include "core/path_text.hpp"
#include "platform/file_ops.hpp"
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
  const std::filesystem::path folder = file.parent_path().empty() ? "." : file.parent_path();
  for (const platform::FolderEntry& entry : platform::listFolder(folder)) {
    if (entry.isFolder || entry.name.rfind(prefix, 0) != 0) continue;
    const long pid = std::strtol(entry.name.c_str() + prefix.size(), nullptr, 10);
    if (pid > 0 && static_cast<DWORD>(pid) != ::GetCurrentProcessId() && processGone(static_cast<DWORD>(pid))) {
      (void)platform::removeFile(folder / pathFromUtf8(entry.name));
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
    (void)platform::removeFile(temp);
    return Error("write " + utf8Of(file) + ": " + errorText(writeError));
  }
  // A scanner reading the new file, or the old one, holds it for a moment:
  // the replacement waits that out; a read-only file is replaced too.
  if (Error e = platform::replaceFile(temp, file)) {
    (void)platform::removeFile(temp);
    return Error("rename " + utf8Of(file) + ": " + e.message());
  }
  removeOrphans(file);
  return {};
}

}  // namespace qv::config
