// Stands in for msedge.exe in the window's tests: writes its working folder
// and its arguments, one per line (UTF-8), into the file QV_EDGE_RECORD names
// (whole, by a rename), then runs until a file of that name with ".done"
// added appears, as a browser does. Gives up after five minutes. With
// QV_EDGE_MODE=exit it ends at once instead, as Edge does when it hands its
// window to an Edge already running with the same profile.
#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {

std::string utf8(const wchar_t* w) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
  if (n > 1) ::WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  wchar_t file[32768];
  const DWORD n = ::GetEnvironmentVariableW(L"QV_EDGE_RECORD", file, 32768);
  if (!argv || n == 0 || n >= 32768) return 2;
  wchar_t cwd[32768];
  ::GetCurrentDirectoryW(32768, cwd);
  std::string text = utf8(cwd) + "\n";
  for (int i = 1; i < argc; ++i) text += utf8(argv[i]) + "\n";
  const std::wstring record = file;
  const std::wstring temp = record + L".tmp";
  HANDLE h = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 3;
  DWORD written = 0;
  ::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  ::CloseHandle(h);
  if (!::MoveFileExW(temp.c_str(), record.c_str(), MOVEFILE_REPLACE_EXISTING)) return 3;
  wchar_t mode[16] = {};
  if (::GetEnvironmentVariableW(L"QV_EDGE_MODE", mode, 16) > 0 && std::wstring(mode) == L"exit") return 0;
  const std::wstring done = record + L".done";
  for (int i = 0; i < 6000 && ::GetFileAttributesW(done.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) ::Sleep(50);
  return 0;
}
