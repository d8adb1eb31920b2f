// Files made through the W functions in the Windows tests, so a name on disk
// is exactly the UTF-16 of the UTF-8 given (and long paths work).
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>

#include "core/path_text.hpp"
#include "core/wide.hpp"

namespace qv::testing {

// True under Wine, where what a test needs of the system (a drive Q: of the
// test run, folder links, Z: for the host's root) is set up and must be
// there; a real Windows may lack it.
inline bool underWine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

inline void makeFoldersWide(const std::filesystem::path& dir) {
  std::filesystem::path cur;
  for (const auto& part : dir) {
    cur /= part;
    ::CreateDirectoryW(platform::windows::longPath(cur).c_str(), nullptr);
  }
}

// Makes the missing folders, then the file with this content.
inline void writeWide(const std::filesystem::path& file, const std::string& content) {
  makeFoldersWide(file.parent_path());
  HANDLE h = ::CreateFileW(platform::windows::longPath(file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << utf8Of(file);
  DWORD done = 0;
  ::WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &done, nullptr);
  ::CloseHandle(h);
}

// The file's bytes, or "<none>" when it cannot be opened; others may hold
// it open for writing meanwhile.
inline std::string readWide(const std::filesystem::path& file) {
  HANDLE h = ::CreateFileW(platform::windows::longPath(file).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "<none>";
  std::string out;
  char buf[4096];
  DWORD got = 0;
  while (::ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
  ::CloseHandle(h);
  return out;
}

}  // namespace qv::testing
