// Telling a link from a file on an open handle. Only name surrogates
// (symbolic links, junctions) lead elsewhere; other reparse points, such as
// the placeholders of a cloud-synced folder, are the file itself.
#pragma once

#include <windows.h>

namespace qv::platform::windows {

// True when the handle, opened with FILE_FLAG_OPEN_REPARSE_POINT, is a link
// (or its kind cannot be read).
inline bool handleIsLink(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info)) return true;
  return (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(info.ReparseTag);
}

// True when both handles are open on the same file.
inline bool sameFile(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION x{}, y{};
  return ::GetFileInformationByHandle(a, &x) && ::GetFileInformationByHandle(b, &y) &&
         x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
         x.nFileIndexLow == y.nFileIndexLow;
}

}  // namespace qv::platform::windows
