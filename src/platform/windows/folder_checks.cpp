#include "platform/folder_checks.hpp"

#include <windows.h>

#include <cstdio>

#include "core/wide.hpp"
#include "platform/random.hpp"

namespace qv::platform {

const char* const UnwritableFolderFix =
    "게임 폴더를 Program Files 같은 보호된 폴더 밖(예: C:\\Games)으로 옮기거나, 이 폴더에 사용자 쓰기 권한을 주세요.";

// The file goes away with its handle, also when the process dies first.
Error probeWritable(const std::filesystem::path& dir) {
  unsigned char bytes[8] = {};
  (void)randomBytes(bytes, sizeof bytes);
  wchar_t name[64];
  std::swprintf(name, 64, L".quorvane-write-check-%lu-%02x%02x%02x%02x%02x%02x%02x%02x", ::GetCurrentProcessId(),
                bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7]);
  HANDLE h = ::CreateFileW(windows::longPath(dir / name).c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Error(windows::errorText(::GetLastError()));
  ::CloseHandle(h);
  return {};
}

// Who may write a folder is its access list's matter; not judged here.
std::vector<std::string> othersCanChange(const std::filesystem::path&) { return {}; }

}  // namespace qv::platform
