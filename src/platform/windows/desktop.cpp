#include "platform/windows/desktop.hpp"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <string_view>
#include <thread>
#include <tuple>

#include "core/path_text.hpp"
#include "core/wide.hpp"
#include "platform/windows/resource_ids.h"
#include "platform/windows_text/command_line.hpp"
#include "platform/windows_text/edge_command.hpp"

namespace qv::platform {
namespace {

// Releases a COM interface at the end of its scope.
template <typename T>
struct ComRef {
  T* p = nullptr;
  ComRef() = default;
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ~ComRef() {
    if (p) p->Release();
  }
  T* operator->() const { return p; }
};

std::string comError(const char* what, HRESULT hr) {
  return std::string(what) + ": " + windows::errorText(static_cast<unsigned long>(hr));
}

// The dialog on this thread; `wrongMode` when COM here is already
// multithreaded, where the dialog must not run.
Result<std::string> pickHere(const std::string& title, HWND owner, bool& wrongMode) {
  const HRESULT init = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  if (init == RPC_E_CHANGED_MODE) {
    wrongMode = true;
    return {{}, Error("COM")};
  }
  if (FAILED(init)) return {{}, Error(comError("COM 초기화 실패", init))};
  struct Uninit {
    ~Uninit() { ::CoUninitialize(); }
  } uninit;

  ComRef<IFileOpenDialog> dialog;
  HRESULT hr = ::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog.p));
  if (FAILED(hr)) return {{}, Error(comError("폴더 선택 창을 만들 수 없습니다", hr))};
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST | FOS_NOCHANGEDIR);
  const std::wstring wideTitle = windows::widen(title);
  dialog->SetTitle(wideTitle.c_str());
  hr = dialog->Show(owner);
  if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return {"", {}};
  if (FAILED(hr)) return {{}, Error(comError("폴더 선택 창 오류", hr))};
  ComRef<IShellItem> item;
  hr = dialog->GetResult(&item.p);
  if (FAILED(hr)) return {{}, Error(comError("폴더 선택 창 오류", hr))};
  PWSTR path = nullptr;
  hr = item->GetDisplayName(SIGDN_FILESYSPATH, &path);
  if (FAILED(hr)) return {{}, Error(comError("선택한 폴더의 경로를 알 수 없습니다", hr))};
  std::string out = windows::narrow(path);
  ::CoTaskMemFree(path);
  return {std::move(out), {}};
}

std::wstring registryText(HKEY root, const std::wstring& subkey) {
  DWORD size = 0;
  if (::RegGetValueW(root, subkey.c_str(), nullptr, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr,
                     nullptr, &size) != ERROR_SUCCESS ||
      size == 0) {
    return {};
  }
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  if (::RegGetValueW(root, subkey.c_str(), nullptr, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr,
                     value.data(), &size) != ERROR_SUCCESS) {
    return {};
  }
  value.resize(wcsnlen(value.c_str(), value.size()));
  return value;
}

std::wstring expandEnvironment(const std::wstring& text) {
  const DWORD n = ::ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
  if (n == 0) return text;
  std::wstring out(n, L'\0');
  const DWORD got = ::ExpandEnvironmentStringsW(text.c_str(), out.data(), n);
  if (got == 0 || got > n) return text;
  out.resize(got - 1);
  return out;
}

// Gives the message box about to show on this thread the program's icon
// (taskbar, Alt+Tab) once the box has set itself up, then unhooks itself. In
// a program without the icon resource the box stays as it is.
thread_local HHOOK tIconHook = nullptr;

LRESULT CALLBACK giveBoxTheIcon(int code, WPARAM wParam, LPARAM lParam) {
  const auto* call = reinterpret_cast<const CWPRETSTRUCT*>(lParam);
  wchar_t cls[16] = {};
  if (code == HC_ACTION && call->message == WM_INITDIALOG && ::GetClassNameW(call->hwnd, cls, 16) &&
      std::wstring_view(cls) == L"#32770") {
    const HINSTANCE self = ::GetModuleHandleW(nullptr);
    for (const auto& [which, cx, cy] : {std::tuple{ICON_BIG, SM_CXICON, SM_CYICON},
                                        std::tuple{ICON_SMALL, SM_CXSMICON, SM_CYSMICON}}) {
      // Shared icons belong to the system: never destroyed here.
      const auto icon = static_cast<HICON>(::LoadImageW(self, MAKEINTRESOURCEW(QUORVANE_ICON_ID), IMAGE_ICON,
                                                        ::GetSystemMetrics(cx), ::GetSystemMetrics(cy), LR_SHARED));
      if (icon) ::SendMessageW(call->hwnd, WM_SETICON, which, reinterpret_cast<LPARAM>(icon));
    }
    ::UnhookWindowsHookEx(tIconHook);
    tIconHook = nullptr;
  }
  return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

}  // namespace

Result<std::string> pickFolder(const std::string& title, WindowHandle owner) {
  bool wrongMode = false;
  auto here = pickHere(title, static_cast<HWND>(owner), wrongMode);
  if (!wrongMode) return here;
  Result<std::string> there;
  std::thread([&] {
    bool again = false;
    there = pickHere(title, static_cast<HWND>(owner), again);
  }).join();
  return there;
}

void showMessage(const std::string& title, const std::string& text) {
  tIconHook = ::SetWindowsHookExW(WH_CALLWNDPROCRET, giveBoxTheIcon, nullptr, ::GetCurrentThreadId());
  // No owner in this program, so it is brought to the front by itself.
  ::MessageBoxW(nullptr, windows::widen(text).c_str(), windows::widen(title).c_str(),
                MB_OK | MB_ICONWARNING | MB_SETFOREGROUND | MB_TOPMOST);
  if (tIconHook) ::UnhookWindowsHookEx(tIconHook);
  tIconHook = nullptr;
}

std::filesystem::path localAppDataDir() {
  PWSTR path = nullptr;
  std::filesystem::path out;
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &path))) out = path;
  ::CoTaskMemFree(path);
  return out;
}

std::filesystem::path registeredAppPath(std::string_view exeName, bool machine) {
  const std::wstring key = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + windows::widen(exeName);
  const std::wstring value = registryText(machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, key);
  if (value.empty()) return {};
  return pathFromUtf8(windows::appPathValue(windows::narrow(expandEnvironment(value))));
}

std::filesystem::path environmentPath(std::string_view name) {
  const std::wstring wideName = windows::widen(name);
  const DWORD n = ::GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
  if (n == 0) return {};
  std::wstring out(n, L'\0');
  const DWORD got = ::GetEnvironmentVariableW(wideName.c_str(), out.data(), n);
  if (got == 0 || got >= n) return {};
  out.resize(got);
  return out;
}

bool isFileAt(const std::filesystem::path& path) {
  if (path.empty()) return false;
  const DWORD attrs = ::GetFileAttributesW(windows::longPath(path).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

namespace {

// A job that ends its processes when its last handle closes; null with the
// reason when it cannot be made.
HANDLE killingJob(Error& why) {
  HANDLE job = ::CreateJobObjectW(nullptr, nullptr);  // not inheritable
  if (!job) {
    why = Error("job: " + windows::errorText(::GetLastError()));
    return nullptr;
  }
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    why = Error("job: " + windows::errorText(::GetLastError()));
    ::CloseHandle(job);
    return nullptr;
  }
  return job;
}

}  // namespace

Result<std::unique_ptr<WatchedProcess>> WatchedProcess::start(const std::filesystem::path& program,
                                                              const std::vector<std::string>& args,
                                                              const WatchOptions& options) {
  std::wstring commandLine = windows::widen(windows::commandLine(utf8Of(program), args));
  Error unbound;
  HANDLE job = options.endWithUs ? killingJob(unbound) : nullptr;
  // Suspended until it is in the job: a program that ran first could start
  // others outside it.
  const DWORD flags = CREATE_UNICODE_ENVIRONMENT | (job ? CREATE_SUSPENDED : 0);
  // Not the long form: a working folder is not taken with the \\?\ prefix.
  const std::wstring cwd = options.workingDir.wstring();
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(windows::longPath(program).c_str(), commandLine.data(), nullptr, nullptr, FALSE, flags, nullptr,
                        cwd.empty() ? nullptr : cwd.c_str(), &si, &pi)) {
    const DWORD code = ::GetLastError();
    if (job) ::CloseHandle(job);
    return {nullptr, Error("exec " + utf8Of(program) + ": " + windows::errorText(code))};
  }
  if (job && !::AssignProcessToJobObject(job, pi.hProcess)) {
    unbound = Error("job: " + windows::errorText(::GetLastError()));
    ::CloseHandle(job);
    job = nullptr;
  }
  if (flags & CREATE_SUSPENDED) ::ResumeThread(pi.hThread);
  ::CloseHandle(pi.hThread);
  return {std::unique_ptr<WatchedProcess>(new WatchedProcess(pi.hProcess, pi.dwProcessId, job, std::move(unbound))),
          {}};
}

WatchedProcess::~WatchedProcess() {
  ::CloseHandle(static_cast<HANDLE>(handle_));
  // The last handle to the job: what is still in it ends.
  if (job_) ::CloseHandle(static_cast<HANDLE>(job_));
}

void WatchedProcess::end() {
  if (job_) {
    ::TerminateJobObject(static_cast<HANDLE>(job_), 1);
  } else {
    ::TerminateProcess(static_cast<HANDLE>(handle_), 1);
  }
}

bool WatchedProcess::waitForExit(std::chrono::milliseconds timeout) {
  const auto ms = timeout.count() < 0 ? 0 : timeout.count() >= INFINITE ? INFINITE - 1 : timeout.count();
  return ::WaitForSingleObject(static_cast<HANDLE>(handle_), static_cast<DWORD>(ms)) == WAIT_OBJECT_0;
}

unsigned long WatchedProcess::exitCode() const {
  DWORD code = 0;
  ::GetExitCodeProcess(static_cast<HANDLE>(handle_), &code);
  return code;
}

WindowHandle WatchedProcess::visibleWindow() const {
  struct Search {
    DWORD pid;
    HWND found = nullptr;
  } search{static_cast<DWORD>(id_)};
  ::EnumWindows(
      [](HWND hwnd, LPARAM param) -> BOOL {
        auto* s = reinterpret_cast<Search*>(param);
        DWORD pid = 0;
        ::GetWindowThreadProcessId(hwnd, &pid);
        if (pid != s->pid || !::IsWindowVisible(hwnd) || ::GetWindow(hwnd, GW_OWNER)) return TRUE;
        s->found = hwnd;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

}  // namespace qv::platform
