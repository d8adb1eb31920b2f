// A stand-in program for the process tests. "record <file>" writes its
// working folder and then its arguments, one per line (UTF-8), into <file>,
// by way of a sibling renamed into place so it appears whole; "sleep"
// waits until it is ended; "print <text>" writes the text to standard output.
// Started without arguments (as the launcher starts a game), it records the
// same way into the file named in standin-record.txt beside it, if any.
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

namespace {

std::string utf8(const wchar_t* w) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
  if (n > 1) ::WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
  return out;
}

void writeAll(HANDLE h, const std::string& text) {
  DWORD done = 0;
  ::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
}

// Writes the working folder and `args`, one per line, into `file`, whole.
int record(const std::wstring& file, const std::vector<std::wstring>& args) {
  wchar_t cwd[32768];
  ::GetCurrentDirectoryW(32768, cwd);
  std::string text = utf8(cwd) + "\n";
  for (const auto& a : args) text += utf8(a.c_str()) + "\n";
  const std::wstring temp = file + L".tmp";
  HANDLE h = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 3;
  writeAll(h, text);
  ::CloseHandle(h);
  ::MoveFileExW(temp.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING);
  return 0;
}

// The file named (UTF-8) in standin-record.txt beside the program.
int recordAsTold() {
  wchar_t self[32768];
  const DWORD n = ::GetModuleFileNameW(nullptr, self, 32768);
  std::wstring told(self, n);
  told = told.substr(0, told.find_last_of(L'\\') + 1) + L"standin-record.txt";
  HANDLE h = ::CreateFileW(told.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 2;
  char buf[4096];
  DWORD got = 0;
  ::ReadFile(h, buf, sizeof buf, &got, nullptr);
  ::CloseHandle(h);
  const int wn = ::MultiByteToWideChar(CP_UTF8, 0, buf, static_cast<int>(got), nullptr, 0);
  std::wstring file(static_cast<std::size_t>(wn), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, buf, static_cast<int>(got), file.data(), wn);
  return record(file, {});
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (argv && argc < 2) return recordAsTold();
  if (!argv) return 2;
  const std::wstring mode = argv[1];
  if (mode == L"sleep") {
    ::Sleep(INFINITE);
    return 0;
  }
  // Windows' "timeout /t N /nobreak", which Wine lacks: the update script's
  // pauses last as long as on Windows.
  if (mode == L"/t" && argc >= 3) {
    ::Sleep(static_cast<DWORD>(_wtoi(argv[2])) * 1000);
    return 0;
  }
  // Windows' "tasklist /fi "PID eq N"", which prints nothing under Wine: a
  // line naming the process while it runs, none after.
  if (mode == L"/fi" && argc >= 3) {
    const std::wstring filter = argv[2];
    const auto blank = filter.rfind(L' ');
    const DWORD pid = static_cast<DWORD>(_wtoi(filter.c_str() + (blank == std::wstring::npos ? 0 : blank + 1)));
    HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    DWORD code = 0;
    const bool alive = h && ::GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
    if (h) ::CloseHandle(h);
    writeAll(::GetStdHandle(STD_OUTPUT_HANDLE),
             alive ? "standin.exe " + std::to_string(pid) + " Console 1 1,024 K\r\n"
                   : std::string("INFO: No tasks are running which match the specified criteria.\r\n"));
    return 0;
  }
  if (mode == L"print" && argc >= 3) {
    writeAll(::GetStdHandle(STD_OUTPUT_HANDLE), utf8(argv[2]));
    return argc >= 4 ? _wtoi(argv[3]) : 0;
  }
  if (mode == L"record" && argc >= 3) {
    std::vector<std::wstring> args(argv + 3, argv + argc);
    return record(argv[2], args);
  }
  return 2;
}
