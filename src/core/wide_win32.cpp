#include "core/wide.hpp"

#include <windows.h>
#include <winhttp.h>

#include <cstdio>

namespace qv::platform::windows {

std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0,
                                      nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring longPath(const std::filesystem::path& path) {
  std::wstring text = path.native();
  if (text.rfind(L"\\\\?\\", 0) == 0) return text;
  std::error_code ec;
  std::filesystem::path absolute = path.is_absolute() ? path : std::filesystem::absolute(path, ec);
  if (ec) absolute = path;
  text = absolute.lexically_normal().make_preferred().native();
  // MAX_PATH counts the terminating NUL; folders stop 12 short of it.
  if (text.size() < MAX_PATH - 12) return text;
  if (text.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + text.substr(2);
  return L"\\\\?\\" + text;
}

std::string errorText(unsigned long code) {
  // The system's own words in the user's language, as UTF-16 and then UTF-8
  // (the narrow texts would come in the ANSI code page). WinHTTP keeps the
  // texts of its codes in its own module.
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  HMODULE from = nullptr;
  if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_BASE + 999) from = ::GetModuleHandleW(L"winhttp.dll");
  if (from) flags |= FORMAT_MESSAGE_FROM_HMODULE;
  wchar_t* buf = nullptr;
  const DWORD n = ::FormatMessageW(flags, from, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text = n ? narrow(std::wstring_view(buf, n)) : std::string();
  if (buf) ::LocalFree(buf);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  if (text.empty()) text = "Windows error";
  // An HRESULT reads as its hexadecimal form.
  char number[16];
  std::snprintf(number, sizeof number, code > 0xFFFFFFF ? "0x%08lX" : "%lu", code);
  return text + " (" + number + ")";
}

}  // namespace qv::platform::windows
