#include "platform/desktop_open.hpp"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <filesystem>

#include "core/control_escape.hpp"
#include "core/path_text.hpp"
#include "core/wide.hpp"

namespace qv::platform {

Error openWithDesktop(const std::string& target) {
  // A folder only as an absolute path that stands for a folder now: "open"
  // on anything else would start its handler (or the program itself).
  bool folder = false;
  if (!isWebAddress(target) && !hasControls(target)) {
    const std::filesystem::path path = pathFromUtf8(target);
    if (path.is_absolute()) {
      const DWORD attrs = ::GetFileAttributesW(windows::longPath(path).c_str());
      folder = attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
    }
  }
  if (!isWebAddress(target) && !folder) return Error("열 수 없는 대상입니다: " + target);
  const std::wstring wide = folder ? pathFromUtf8(target).make_preferred().native() : windows::widen(target);
  // The shell may hand the work to COM objects, which want an apartment on
  // this thread (a call's thread has none of its own yet).
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  // Above 32 means it started; below is an error code.
  const auto rc = reinterpret_cast<INT_PTR>(::ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (SUCCEEDED(com)) ::CoUninitialize();
  if (rc <= 32) return Error("열 수 없는 대상입니다: " + target);
  return {};
}

}  // namespace qv::platform
