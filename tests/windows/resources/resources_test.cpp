// What Quorvane.exe carries for Windows, read back through Windows' own
// calls as Explorer and the loader read it: the icon group and each of its
// images, the version record, and the manifest as an activation context. The
// manifest's code page is checked at work in this program, which carries the
// same manifest.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "config/constants.hpp"
#include "core/path_text.hpp"
#include "platform/own_process.hpp"
#include "platform/windows/resource_ids.h"

namespace {

namespace fs = std::filesystem;

const int kIconSizes[] = {16, 24, 32, 48, 64, 128, 256};

fs::path quorvaneExe() { return qv::platform::exeDir() / L"Quorvane.exe"; }

// An icon group as stored in the file (GRPICONDIR and its entries).
#pragma pack(push, 2)
struct GroupEntry {
  BYTE width;
  BYTE height;
  BYTE colours;
  BYTE reserved;
  WORD planes;
  WORD bitCount;
  DWORD bytes;
  WORD id;
};
struct GroupHeader {
  WORD reserved;
  WORD type;
  WORD count;
};
#pragma pack(pop)

std::string_view resourceBytes(HMODULE module, LPCWSTR name, LPCWSTR type) {
  HRSRC found = ::FindResourceW(module, name, type);
  if (!found) return {};
  HGLOBAL loaded = ::LoadResource(module, found);
  return {static_cast<const char*>(::LockResource(loaded)), ::SizeofResource(module, found)};
}

class QuorvaneExe : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = ::LoadLibraryExW(quorvaneExe().c_str(), nullptr,
                               LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr) << qv::utf8Of(quorvaneExe()) << ": " << ::GetLastError();
  }
  void TearDown() override {
    if (module_) ::FreeLibrary(module_);
  }
  HMODULE module_ = nullptr;
};

// Explorer shows the first icon group; it holds every size once, in 32-bit
// colour, and each image loads as an icon of its size (the 256 px one is a PNG).
TEST_F(QuorvaneExe, IconGroupHoldsEverySizeAndEachImageLoads) {
  std::vector<ULONG_PTR> groups;
  ::EnumResourceNamesW(
      module_, RT_GROUP_ICON,
      [](HMODULE, LPCWSTR, LPWSTR name, LONG_PTR param) -> BOOL {
        reinterpret_cast<std::vector<ULONG_PTR>*>(param)->push_back(reinterpret_cast<ULONG_PTR>(name));
        return TRUE;
      },
      reinterpret_cast<LONG_PTR>(&groups));
  ASSERT_FALSE(groups.empty()) << "no icon group";
  EXPECT_EQ(groups.front(), static_cast<ULONG_PTR>(QUORVANE_ICON_ID));

  const std::string_view group = resourceBytes(module_, MAKEINTRESOURCEW(QUORVANE_ICON_ID), RT_GROUP_ICON);
  ASSERT_GE(group.size(), sizeof(GroupHeader));
  GroupHeader header;
  std::memcpy(&header, group.data(), sizeof header);
  EXPECT_EQ(header.type, 1) << "not an icon group";
  ASSERT_EQ(group.size(), sizeof header + header.count * sizeof(GroupEntry));
  std::multiset<int> sizes;
  for (WORD i = 0; i < header.count; ++i) {
    GroupEntry entry;
    std::memcpy(&entry, group.data() + sizeof header + i * sizeof entry, sizeof entry);
    const int size = entry.width == 0 ? 256 : entry.width;
    EXPECT_EQ(entry.width, entry.height);
    EXPECT_EQ(entry.bitCount, 32) << size << " px";
    sizes.insert(size);
  }
  EXPECT_EQ(sizes, std::multiset<int>(std::begin(kIconSizes), std::end(kIconSizes)));

  for (const int size : kIconSizes) {
    SCOPED_TRACE(std::to_string(size) + " px");
    // The image Windows picks for this size is the one made for it.
    const int id = ::LookupIconIdFromDirectoryEx(reinterpret_cast<BYTE*>(const_cast<char*>(group.data())), TRUE,
                                                 size, size, LR_DEFAULTCOLOR);
    ASSERT_NE(id, 0);
    std::string_view image = resourceBytes(module_, MAKEINTRESOURCEW(id), RT_ICON);
    ASSERT_FALSE(image.empty());
    HICON icon = ::CreateIconFromResourceEx(reinterpret_cast<BYTE*>(const_cast<char*>(image.data())),
                                            static_cast<DWORD>(image.size()), TRUE, 0x00030000, size, size,
                                            LR_DEFAULTCOLOR);
    ASSERT_NE(icon, nullptr) << "the image does not load";
    ICONINFO info{};
    ASSERT_TRUE(::GetIconInfo(icon, &info));
    BITMAP bitmap{};
    ::GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
    EXPECT_EQ(bitmap.bmWidth, size);
    EXPECT_EQ(bitmap.bmHeight, size);
    ::DeleteObject(info.hbmColor);
    ::DeleteObject(info.hbmMask);
    ::DestroyIcon(icon);
  }
}

std::wstring versionString(const std::vector<BYTE>& record, const std::wstring& name) {
  wchar_t* value = nullptr;
  UINT length = 0;
  if (!::VerQueryValueW(record.data(), (L"\\StringFileInfo\\041204B0\\" + name).c_str(),
                        reinterpret_cast<void**>(&value), &length) ||
      !value) {
    return L"<missing>";
  }
  return std::wstring(value, wcsnlen(value, length));
}

// The version record is the launcher's own version (the one it reports to
// the page and compares with the server's), in numbers and in text.
TEST(QuorvaneVersion, RecordIsTheLaunchersVersion) {
  const std::wstring path = quorvaneExe().wstring();
  const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), nullptr);
  ASSERT_GT(size, 0u) << "no version record";
  std::vector<BYTE> record(size);
  ASSERT_TRUE(::GetFileVersionInfoW(path.c_str(), 0, size, record.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(::VerQueryValueW(record.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
  const std::string numbers = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                              std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                              std::to_string(HIWORD(fixed->dwFileVersionLS));
  EXPECT_EQ(numbers, qv::config::LauncherVersion);
  EXPECT_EQ(LOWORD(fixed->dwFileVersionLS), 0);
  EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
  EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

  const std::wstring version = qv::pathFromUtf8(qv::config::LauncherVersion).wstring();
  EXPECT_EQ(versionString(record, L"FileVersion"), version);
  EXPECT_EQ(versionString(record, L"ProductVersion"), version);
  EXPECT_EQ(versionString(record, L"ProductName"), L"Quorvane");
  EXPECT_EQ(versionString(record, L"FileDescription"), L"Quorvane");
  EXPECT_EQ(versionString(record, L"OriginalFilename"), L"Quorvane.exe");
}

// The manifest as the loader reads it: it must parse as an activation
// context, and each setting must be found in the namespace Windows looks in.
class QuorvaneManifest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::wstring path = quorvaneExe().wstring();
    ACTCTXW request{};
    request.cbSize = sizeof request;
    request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    request.lpSource = path.c_str();
    request.lpResourceName = MAKEINTRESOURCEW(1);
    context_ = ::CreateActCtxW(&request);
    ASSERT_NE(context_, INVALID_HANDLE_VALUE) << "the manifest does not load: " << ::GetLastError();
  }
  void TearDown() override {
    if (context_ != INVALID_HANDLE_VALUE) ::ReleaseActCtx(context_);
  }
  std::wstring setting(const wchar_t* ns, const wchar_t* name) const {
    wchar_t value[128] = {};
    SIZE_T written = 0;
    if (!::QueryActCtxSettingsW(0, context_, ns, name, value, std::size(value), &written)) return L"<missing>";
    return value;
  }
  HANDLE context_ = INVALID_HANDLE_VALUE;
};

TEST_F(QuorvaneManifest, WindowsSettings) {
  struct Case {
    const wchar_t* ns;
    const wchar_t* name;
    const wchar_t* value;
  };
  const Case cases[] = {
      {L"http://schemas.microsoft.com/SMI/2005/WindowsSettings", L"dpiAware", L"true"},
      {L"http://schemas.microsoft.com/SMI/2016/WindowsSettings", L"dpiAwareness", L"PerMonitorV2, system"},
      {L"http://schemas.microsoft.com/SMI/2016/WindowsSettings", L"longPathAware", L"true"},
      {L"http://schemas.microsoft.com/SMI/2019/WindowsSettings", L"activeCodePage", L"UTF-8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(setting(c.ns, c.name), c.value) << qv::utf8Of(fs::path(c.name));
  }
}

TEST_F(QuorvaneManifest, RunsAsInvokerOnWindows10) {
  ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION level{};
  ASSERT_TRUE(::QueryActCtxW(0, context_, nullptr, RunlevelInformationInActivationContext, &level, sizeof level,
                             nullptr));
  EXPECT_EQ(level.RunLevel, ACTCTX_RUN_LEVEL_AS_INVOKER);
  EXPECT_FALSE(level.UiAccess);

  // The compatibility section: exactly Windows 10 (which Windows 11 also
  // reads). Its elements as Windows 10 1903 and later lay them out.
  struct Element {
    GUID id;
    ACTCTX_COMPATIBILITY_ELEMENT_TYPE type;
    ULONGLONG maxVersionTested;
  };
  struct Compatibility {
    DWORD count;
    Element elements[4];
  } compatibility{};
  SIZE_T needed = 0;
  ASSERT_TRUE(::QueryActCtxW(0, context_, nullptr, CompatibilityInformationInActivationContext, &compatibility,
                             sizeof compatibility, &needed));
  ASSERT_EQ(needed, offsetof(Compatibility, elements) + compatibility.count * sizeof(Element));
  std::vector<std::wstring> os;
  for (DWORD i = 0; i < compatibility.count; ++i) {
    if (compatibility.elements[i].type != ACTCTX_COMPATIBILITY_ELEMENT_TYPE_OS) continue;
    wchar_t text[64] = {};
    ::StringFromGUID2(compatibility.elements[i].id, text, 64);
    os.push_back(text);
  }
  EXPECT_EQ(os, std::vector<std::wstring>{L"{8E0F7A12-BFB3-4FE8-B9A5-48FD50A15A9A}"});
}

// This program carries the same manifest: its ANSI code page is UTF-8.
TEST(ManifestAtWork, AnsiCodePageIsUtf8) { EXPECT_EQ(::GetACP(), 65001u); }

}  // namespace
