#include "platform/storage.hpp"

#include <windows.h>
#include <winioctl.h>

#include <string>

#include "core/wide.hpp"

namespace qv::platform {

// Asks the volume's device whether it incurs a seek penalty; drives that do
// not answer (network shares, some virtual disks) count as not rotational.
bool onRotationalDisk(const std::filesystem::path& path) {
  wchar_t volume[MAX_PATH + 1] = {};
  if (!::GetVolumePathNameW(windows::longPath(path).c_str(), volume, MAX_PATH)) return false;
  std::wstring device(volume);
  // A long path in gives the volume in the same form: "\\?\C:\".
  if (device.rfind(L"\\\\?\\", 0) == 0 && device.rfind(L"\\\\?\\UNC\\", 0) != 0) device.erase(0, 4);
  if (device.size() < 2 || device[1] != L':') return false;  // mounted folders and shares: unknown
  device = L"\\\\.\\" + device.substr(0, 2);
  HANDLE h = ::CreateFileW(device.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  STORAGE_PROPERTY_QUERY query{};
  query.PropertyId = StorageDeviceSeekPenaltyProperty;
  query.QueryType = PropertyStandardQuery;
  DEVICE_SEEK_PENALTY_DESCRIPTOR answer{};
  DWORD got = 0;
  const BOOL ok = ::DeviceIoControl(h, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof(query), &answer, sizeof(answer),
                                    &got, nullptr);
  ::CloseHandle(h);
  return ok && got >= sizeof(answer) && answer.IncursSeekPenalty;
}

}  // namespace qv::platform
