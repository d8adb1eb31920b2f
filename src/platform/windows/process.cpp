#include "platform/process.hpp"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "core/control_escape.hpp"
#include "core/path_text.hpp"
#include "core/wide.hpp"
#include "platform/game_path.hpp"
#include "platform/windows/program_start.hpp"
#include "platform/windows_text/command_line.hpp"

namespace qv::platform {
namespace {

struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

Error execError(const std::filesystem::path& program, DWORD code) {
  return Error("exec " + utf8Of(program) + ": " + windows::errorText(code));
}

std::wstring environmentText(const wchar_t* name) {
  const DWORD n = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  std::wstring out(n, L'\0');
  const DWORD got = ::GetEnvironmentVariableW(name, out.data(), n);
  out.resize(got < n ? got : 0);
  return out;
}

bool isFile(const std::filesystem::path& p) {
  const DWORD attrs = ::GetFileAttributesW(windows::longPath(p).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

// Calls `visit` with every live process but this one; stops when it returns false.
template <typename Visit>
void eachProcess(Visit visit) {
  Handle snap(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (snap.get() == INVALID_HANDLE_VALUE) return;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  const DWORD self = ::GetCurrentProcessId();
  for (BOOL more = ::Process32FirstW(snap.get(), &entry); more; more = ::Process32NextW(snap.get(), &entry)) {
    if (entry.th32ProcessID == self || entry.th32ProcessID == 0) continue;
    ProcessImage p;
    p.pid = static_cast<long>(entry.th32ProcessID);
    p.comm = windows::narrow(entry.szExeFile);
    p.argv0 = p.comm;
    if (!visit(p)) return;
  }
}

}  // namespace

// The folders of PATH, each tried with the name as given and, when it has
// no extension, with each extension of PATHEXT, as the command interpreter does.
std::filesystem::path findOnPath(std::string_view name) {
  if (name.empty()) return {};
  const std::filesystem::path given = pathFromUtf8(name);
  if (name.find_first_of("/\\:") != std::string_view::npos) return given;
  std::vector<std::wstring> extensions{L""};
  if (!given.has_extension()) {
    std::wstring pathext = environmentText(L"PATHEXT");
    if (pathext.empty()) pathext = L".COM;.EXE;.BAT;.CMD";
    for (size_t start = 0; start <= pathext.size();) {
      size_t end = pathext.find(L';', start);
      if (end == std::wstring::npos) end = pathext.size();
      if (end > start) extensions.push_back(pathext.substr(start, end - start));
      start = end + 1;
    }
  }
  const std::wstring path = environmentText(L"PATH");
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find(L';', start);
    if (end == std::wstring::npos) end = path.size();
    const std::wstring dir = path.substr(start, end - start);
    start = end + 1;
    if (dir.empty()) continue;
    for (const auto& ext : extensions) {
      std::filesystem::path candidate = std::filesystem::path(dir) / (given.native() + ext);
      if (isFile(candidate)) return candidate;
    }
  }
  return {};
}

namespace windows {
namespace {

unsigned long createDetached(const StartRequest& request) {
  // The program's own name is quoted like any argument; CreateProcessW
  // takes the application itself from the first parameter.
  std::wstring commandLine = widen(windows::commandLine(utf8Of(request.program), request.args));
  const std::wstring application = longPath(request.program);
  const std::wstring workDir = request.workDir.empty() ? std::wstring() : longPath(request.workDir);
  // Its standard streams are NUL and it inherits nothing else: the handle
  // list names the only handles it gets.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  Handle nul(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                           OPEN_EXISTING, 0, nullptr));
  if (nul.get() == INVALID_HANDLE_VALUE) return ::GetLastError();
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> attributes(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
  HANDLE inherited[1] = {nul.get()};
  if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) return ::GetLastError();
  ::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr,
                              nullptr);
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = si.StartupInfo.hStdOutput = si.StartupInfo.hStdError = nul.get();
  si.lpAttributeList = list;
  PROCESS_INFORMATION pi{};
  // Its own process group: a console Ctrl+C of ours is not the game's.
  const DWORD flags = creationFlags(request.noWindow) | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT |
                      EXTENDED_STARTUPINFO_PRESENT;
  const BOOL started = ::CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags, nullptr,
                                        workDir.empty() ? nullptr : workDir.c_str(), &si.StartupInfo, &pi);
  const DWORD code = ::GetLastError();
  ::DeleteProcThreadAttributeList(list);
  if (!started) return code ? code : ERROR_GEN_FAILURE;
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return 0;
}

// The shell's start with the default verb: for a program whose manifest or
// compatibility setting asks for administrator rights it shows the system's
// consent prompt. It gets no handles of ours at all.
unsigned long shellStart(const StartRequest& request) {
  std::string parameters;
  for (const auto& arg : request.args) {
    if (!parameters.empty()) parameters += ' ';
    parameters += quoteArgument(arg);
  }
  const std::wstring file = std::filesystem::path(request.program).make_preferred().native();
  const std::wstring params = widen(parameters);
  const std::wstring dir = std::filesystem::path(request.workDir).make_preferred().native();
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // Done before the call returns (the calling thread may end soon after); no
  // message box of the shell's own on a failure, which comes back as a value.
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = nullptr;
  info.lpFile = file.c_str();
  info.lpParameters = params.empty() ? nullptr : params.c_str();
  info.lpDirectory = dir.empty() ? nullptr : dir.c_str();
  info.nShow = request.noWindow ? SW_HIDE : SW_SHOWNORMAL;
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const BOOL started = ::ShellExecuteExW(&info);
  const DWORD code = started ? 0 : ::GetLastError();
  if (SUCCEEDED(com)) ::CoUninitialize();
  if (!started) return code ? code : ERROR_GEN_FAILURE;
  return 0;
}

}  // namespace

ProgramStarters systemStarters() { return {createDetached, shellStart}; }

Error startDetached(const StartRequest& original, const ProgramStarters& starters) {
  StartRequest request = original;
  if (request.program.is_relative()) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(request.program, ec);
    if (!ec) request.program = absolute;
  }
  unsigned long code = starters.create(request);
  // Marked "run as administrator": only the shell may start it.
  if (code == ElevationRequired) code = starters.shellExecute(request);
  if (code == 0) return {};
  if (code == ERROR_DIRECTORY) return Error("chdir " + utf8Of(request.workDir) + ": " + errorText(code));
  return execError(request.program, code);
}

}  // namespace windows

Error startDetached(const StartRequest& request) {
  return windows::startDetached(request, windows::systemStarters());
}

Result<std::string> runCapture(const std::string& program, const std::vector<std::string>& args) {
  std::filesystem::path exe = findOnPath(program);
  if (exe.empty()) return {{}, Error("exec: \"" + program + "\": PATH에서 찾을 수 없습니다")};
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!::CreatePipe(&readEnd, &writeEnd, &sa, 0)) {
    return {{}, Error("pipe 실패: " + windows::errorText(::GetLastError()))};
  }
  Handle reader(readEnd), writer(writeEnd);
  // Only the write end goes to the child.
  ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  Handle nul(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                           OPEN_EXISTING, 0, nullptr));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nul.get();
  si.hStdOutput = writeEnd;
  si.hStdError = nul.get();
  PROCESS_INFORMATION pi{};
  std::wstring commandLine = windows::widen(windows::commandLine(utf8Of(exe), args));
  if (!::CreateProcessW(windows::longPath(exe).c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &si, &pi)) {
    return {{}, execError(exe, ::GetLastError())};
  }
  Handle process(pi.hProcess);
  ::CloseHandle(pi.hThread);
  writer.reset();  // the pipe ends when the child's copy closes
  std::string output;
  char buf[8192];
  DWORD got = 0;
  while (::ReadFile(readEnd, buf, sizeof buf, &got, nullptr) && got > 0) output.append(buf, got);
  ::WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 1;
  ::GetExitCodeProcess(process.get(), &code);
  if (code == 0) return {std::move(output), {}};
  return {std::move(output), Error("exit status " + std::to_string(code))};
}

// Windows programs run as they are; a path is written the system's way.
std::string pathArgumentFor(const std::filesystem::path&, const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path absolute = path.is_absolute() ? path : std::filesystem::absolute(path, ec);
  if (ec) absolute = path;
  return utf8Of(absolute.make_preferred());
}

std::vector<ProcessImage> listProcesses() {
  std::vector<ProcessImage> out;
  eachProcess([&](const ProcessImage& p) {
    out.push_back(p);
    return true;
  });
  return out;
}

// As tasklist's IMAGENAME filter: the whole image name, ignoring case.
bool imageMatches(const ProcessImage& process, std::string_view image) {
  if (image.empty()) return false;
  return namesEqualIgnoringCase(process.comm, image) || namesEqualIgnoringCase(process.argv0, image);
}

bool isImageRunning(std::string_view image) {
  bool found = false;
  eachProcess([&](const ProcessImage& p) {
    found = imageMatches(p, image);
    return !found;
  });
  return found;
}

// As "taskkill /F /IM": every match is ended at once, without asking.
int killAllByImage(std::string_view image) {
  int count = 0;
  eachProcess([&](const ProcessImage& p) {
    if (!imageMatches(p, image)) return true;
    Handle h(::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(p.pid)));
    if (h && ::TerminateProcess(h.get(), 1)) ++count;
    return true;
  });
  return count;
}

bool hasEnded(long pid) {
  HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (!h) return ::GetLastError() == ERROR_INVALID_PARAMETER;  // no such process
  const bool ended = ::WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
  ::CloseHandle(h);
  return ended;
}

}  // namespace qv::platform
