// A stand-in program for the process tests. "record <file>" writes its
// working folder and then its arguments, one per line (UTF-8), into <file>,
// by way of a sibling renamed into place so it appears whole; "sleep"
// waits until it is ended; "print <text>" writes the text to standard output.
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

void writeAll(HANDLE h, const std::string& text) {
  DWORD done = 0;
  ::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (!argv || argc < 2) return 2;
  const std::wstring mode = argv[1];
  if (mode == L"sleep") {
    ::Sleep(INFINITE);
    return 0;
  }
  if (mode == L"print" && argc >= 3) {
    writeAll(::GetStdHandle(STD_OUTPUT_HANDLE), utf8(argv[2]));
    return argc >= 4 ? _wtoi(argv[3]) : 0;
  }
  if (mode == L"record" && argc >= 3) {
    wchar_t cwd[32768];
    ::GetCurrentDirectoryW(32768, cwd);
    std::string text = utf8(cwd) + "\n";
    for (int i = 3; i < argc; ++i) text += utf8(argv[i]) + "\n";
    const std::wstring file = argv[2];
    const std::wstring temp = file + L".tmp";
    HANDLE h = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 3;
    writeAll(h, text);
    ::CloseHandle(h);
    ::MoveFileExW(temp.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING);
    return 0;
  }
  return 2;
}
