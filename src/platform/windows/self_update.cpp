#include "platform/self_update.hpp"

#include <windows.h>

#include <string>

#include "core/path_text.hpp"
#include "platform/windows/wide.hpp"
#include "platform/windows_text/update_batch.hpp"

namespace qv::platform {

const char* const UpdateScriptName = "_update.bat";

namespace {

Error sysError(const std::string& what, const std::filesystem::path& p) {
  return Error(what + " " + utf8Of(p) + ": " + windows::errorText(::GetLastError()));
}

std::wstring systemFolder() {
  wchar_t buf[MAX_PATH];
  const UINT n = ::GetSystemDirectoryW(buf, MAX_PATH);
  return n > 0 && n < MAX_PATH ? std::wstring(buf, n) : std::wstring(L"C:\\Windows\\System32");
}

}  // namespace

Error WriteUpdateScript(const UpdateScript& u) {
  const std::string text = updateBatchScript(u.pid, utf8Of(u.staged), utf8Of(u.exe), utf8Of(u.exeDir));
  HANDLE h = ::CreateFileW(windows::longPath(u.script).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return sysError("open", u.script);
  DWORD done = 0;
  const BOOL ok = ::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
  if (!ok || done != text.size()) {
    Error e = sysError("write", u.script);
    ::CloseHandle(h);
    return e;
  }
  if (!::CloseHandle(h)) return sysError("close", u.script);
  return {};
}

// cmd reads the text after /c itself: the outer pair of quotes is taken off
// and the rest, the quoted script path, runs as written. The script's paths
// are UTF-8; code page 65001 makes cmd read them so.
Error StartUpdateScript(const UpdateScript& u) {
  const std::wstring cmd = systemFolder() + L"\\cmd.exe";
  std::wstring line = L"\"" + cmd + L"\" /d /c \"chcp 65001 >nul & \"" + u.script.native() + L"\"\"";
  const std::wstring workDir = u.exeDir.native();
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(cmd.c_str(), line.data(), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP, nullptr,
                        workDir.empty() ? nullptr : workDir.c_str(), &si, &pi)) {
    return sysError("exec", cmd);
  }
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return {};
}

void endProcess(int code) {
  // At once: no static destructors, no other thread gets to run on.
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(code));
  ::ExitProcess(static_cast<UINT>(code));
}

}  // namespace qv::platform
