#include "platform/own_process.hpp"

#include <windows.h>
#include <shlobj.h>

#include <vector>

#include "core/wide.hpp"

namespace qv::platform {

Result<std::filesystem::path> exePath() {
  // The buffer grows until the whole path fits (long paths exceed MAX_PATH).
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {{}, Error(windows::errorText(::GetLastError()))};
    if (n < buf.size()) return {std::filesystem::path(std::wstring(buf.data(), n)), {}};
    if (buf.size() >= 32768) return {{}, Error("executable path too long")};
    buf.resize(buf.size() * 2);
  }
}

std::filesystem::path exeDir() {
  auto exe = exePath();
  if (!exe.ok() || !exe.value.has_parent_path()) return ".";
  return exe.value.parent_path();
}

long ownProcessId() { return static_cast<long>(::GetCurrentProcessId()); }

std::filesystem::path homeDir() {
  wchar_t* dir = nullptr;
  std::filesystem::path out;
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_Profile, KF_FLAG_DEFAULT, nullptr, &dir)) && dir) out = dir;
  ::CoTaskMemFree(dir);
  return out;
}

}  // namespace qv::platform
