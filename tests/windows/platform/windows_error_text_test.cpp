// Error codes as text: Windows' own UTF-16 messages turned into UTF-8, in
// the user's language (the narrow texts of the C++ library come in the ANSI
// code page and read as broken characters on a Korean Windows).
#include <gtest/gtest.h>

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "core/os_error.hpp"
#include "core/utf8.hpp"
#include "core/wide.hpp"

namespace {

using qv::platform::windows::errorText;
using qv::platform::windows::narrow;

bool wellFormed(const std::string& text) { return qv::utf8::replaceInvalid(text) == text; }

// The system's message for `code` in `language`, trimmed; "" when it has none.
std::string systemMessage(DWORD code, LANGID language, HMODULE from = nullptr) {
  wchar_t* buf = nullptr;
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                      (from ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM);
  const DWORD n = ::FormatMessageW(flags, from, code, language, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text = n ? narrow(std::wstring_view(buf, n)) : "";
  if (buf) ::LocalFree(buf);
  while (!text.empty() && std::string("\r\n .").find(text.back()) != std::string::npos) text.pop_back();
  return text;
}

bool hasHangul(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0xEA && u <= 0xED;  // lead bytes of U+AC00..U+D7A3
  });
}

// Run once as it comes and once with a Korean user (see CMakeLists.txt).
TEST(WindowsErrorText, SystemCodesReadInTheUsersLanguage) {
  const LANGID language = ::GetUserDefaultUILanguage();
  if (std::getenv("QV_EXPECT_KOREAN")) {
    ASSERT_EQ(PRIMARYLANGID(language), LANG_KOREAN);
  }
  const DWORD codes[] = {ERROR_ACCESS_DENIED, ERROR_FILE_NOT_FOUND, ERROR_SHARING_VIOLATION, ERROR_CANCELLED,
                         WSAECONNREFUSED};
  for (DWORD code : codes) {
    const std::string text = errorText(code);
    EXPECT_TRUE(wellFormed(text)) << code;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    const std::string own = systemMessage(code, language);
    if (own.empty()) continue;  // no text in that language here
    EXPECT_EQ(text, own + " (" + std::to_string(code) + ")") << code;
    if (PRIMARYLANGID(language) == LANG_KOREAN) {
      EXPECT_TRUE(hasHangul(text)) << text;
    }
    // The standard library's system codes read the same way.
    EXPECT_EQ(qv::osErrorText(std::error_code(static_cast<int>(code), std::system_category())), text);
  }
  // An HRESULT shows in hexadecimal.
  const std::string hresult = errorText(0x80070005);
  EXPECT_EQ(hresult.substr(hresult.rfind(" (")), " (0x80070005)");
  EXPECT_EQ(errorText(0x7FFFFFF0).rfind("Windows error (", 0), 0u) << errorText(0x7FFFFFF0);
}

TEST(WindowsErrorText, WinHttpCodesReadFromWinHttp) {
  HMODULE winhttp = ::LoadLibraryW(L"winhttp.dll");
  ASSERT_TRUE(winhttp);
  for (DWORD code : {static_cast<DWORD>(ERROR_WINHTTP_CANNOT_CONNECT), static_cast<DWORD>(ERROR_WINHTTP_SECURE_FAILURE),
                     static_cast<DWORD>(ERROR_WINHTTP_NAME_NOT_RESOLVED)}) {
    const std::string own = systemMessage(code, 0, winhttp);
    const std::string text = errorText(code);
    EXPECT_TRUE(wellFormed(text));
    if (!own.empty()) {
      EXPECT_EQ(text, own + " (" + std::to_string(code) + ")");
    }
  }
  ::FreeLibrary(winhttp);
}

TEST(WindowsErrorText, GenericCodesStayTheRuntimesText) {
  EXPECT_EQ(qv::osErrorText(std::make_error_code(std::errc::not_a_directory)),
            std::make_error_code(std::errc::not_a_directory).message());
}

}  // namespace
