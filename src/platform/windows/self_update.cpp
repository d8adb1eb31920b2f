#include "platform/self_update.hpp"

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "core/path_text.hpp"
#include "core/wide.hpp"
#include "platform/file_ops.hpp"
#include "platform/windows/link_check.hpp"
#include "platform/windows_text/update_batch.hpp"

namespace qv::platform {

const char* const UpdateScriptName = "_update.bat";

namespace {

Error sysError(const std::string& what, const std::filesystem::path& p, DWORD code) {
  return Error(what + " " + utf8Of(p) + ": " + windows::errorText(code));
}

std::wstring systemFolder() {
  wchar_t buf[MAX_PATH];
  const UINT n = ::GetSystemDirectoryW(buf, MAX_PATH);
  return n > 0 && n < MAX_PATH ? std::wstring(buf, n) : std::wstring(L"C:\\Windows\\System32");
}

// Sets variables for the processes this one starts and puts the old values
// back when it goes.
class ScopedEnvironment {
 public:
  ~ScopedEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      ::SetEnvironmentVariableW(it->first.c_str(), it->second ? it->second->c_str() : nullptr);
    }
  }
  bool set(const std::wstring& name, const std::wstring& value) {
    std::optional<std::wstring> old;
    const DWORD n = ::GetEnvironmentVariableW(name.c_str(), nullptr, 0);
    if (n > 0) {
      std::wstring buf(n, L'\0');
      const DWORD got = ::GetEnvironmentVariableW(name.c_str(), buf.data(), n);
      buf.resize(got < n ? got : 0);
      old = std::move(buf);
    }
    saved_.emplace_back(name, std::move(old));
    return ::SetEnvironmentVariableW(name.c_str(), value.c_str()) != 0;
  }

 private:
  std::vector<std::pair<std::wstring, std::optional<std::wstring>>> saved_;
};

}  // namespace

// The script runs code, so it is never written through a link someone left at
// its name: a leftover goes first (a link itself, not what it leads to), and
// CREATE_NEW with the reparse flag then fails on anything put back meanwhile.
Error WriteUpdateScript(const UpdateScript& u) {
  const std::string text = updateBatchScript(u.pid);
  if (Error e = removeFile(u.script)) return Error::wrap("remove " + utf8Of(u.script), e);
  HANDLE h = ::CreateFileW(windows::longPath(u.script).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return sysError("open", u.script, ::GetLastError());
  if (::GetFileType(h) != FILE_TYPE_DISK || windows::handleIsLink(h)) {
    ::CloseHandle(h);
    return Error("open " + utf8Of(u.script) + ": not a new regular file");
  }
  DWORD done = 0;
  const BOOL ok = ::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
  if (!ok || done != text.size()) {
    const DWORD code = ok ? ERROR_WRITE_FAULT : ::GetLastError();
    ::CloseHandle(h);
    return sysError("write", u.script, code);
  }
  if (!::CloseHandle(h)) return sysError("close", u.script, ::GetLastError());
  return {};
}

// The paths reach the script as arguments by way of variables that cmd's own
// line names (see updateBatchStart): cmd sets them in UTF-16 whatever the
// console's code page, and expands them once, between quotes.
Error StartUpdateScript(const UpdateScript& u) {
  const std::wstring cmd = systemFolder() + L"\\cmd.exe";
  auto start = updateBatchStart(windows::narrow(cmd), utf8Of(u.script), utf8Of(u.staged), utf8Of(u.exe),
                                utf8Of(u.exeDir));
  if (!start.ok()) return start.err;
  std::wstring line = windows::widen(start.value.commandLine);
  ScopedEnvironment env;
  for (const auto& [name, value] : start.value.environment) {
    if (!env.set(windows::widen(name), windows::widen(value))) {
      return Error("set " + name + ": " + windows::errorText(::GetLastError()));
    }
  }
  const std::wstring workDir = u.exeDir.native();
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(cmd.c_str(), line.data(), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP, nullptr,
                        workDir.empty() ? nullptr : workDir.c_str(), &si, &pi)) {
    return sysError("exec", cmd, ::GetLastError());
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
