#include "platform/file_ops.hpp"

#include <windows.h>

#include <algorithm>
#include <utility>

#include "platform/windows/wide.hpp"

namespace qv::platform {
namespace fs = std::filesystem;
namespace {

using windows::errorText;
using windows::longPath;

bool missingCode(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME ||
         code == ERROR_BAD_NETPATH || code == ERROR_DIRECTORY;
}

Error lastError() { return Error(errorText(::GetLastError())); }

HANDLE handleOf(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

// Opened by handle, reparse points followed, so the answer is about what a
// link leads to, as stat(2) gives it.
PathStatus statusOf(const fs::path& path) {
  HANDLE h = ::CreateFileW(longPath(path).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return {missingCode(::GetLastError()) ? PathStatus::Kind::Missing : PathStatus::Kind::Failed, 0};
  }
  PathStatus out;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) {
    out.kind = PathStatus::Kind::Failed;
  } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    out.kind = PathStatus::Kind::Folder;
  } else if (::GetFileType(h) != FILE_TYPE_DISK) {
    out.kind = PathStatus::Kind::Other;
  } else {
    out.kind = PathStatus::Kind::Regular;
    out.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  }
  ::CloseHandle(h);
  return out;
}

std::vector<FolderEntry> listFolder(const fs::path& folder) {
  std::vector<FolderEntry> entries;
  std::wstring pattern = longPath(folder);
  if (!pattern.empty() && pattern.back() != L'\\') pattern.push_back(L'\\');
  pattern.push_back(L'*');
  WIN32_FIND_DATAW data{};
  HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) return entries;
  do {
    const std::wstring_view name(data.cFileName);
    if (name == L"." || name == L"..") continue;
    // A junction or a link to a folder is listed as what it is, not walked into.
    const bool isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                          !(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
    entries.push_back({windows::narrow(name), isFolder});
  } while (::FindNextFileW(find, &data));
  ::FindClose(find);
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return entries;
}

EntryKind entryKind(const fs::path& path) {
  const DWORD attrs = ::GetFileAttributesW(longPath(path).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return missingCode(::GetLastError()) ? EntryKind::Missing : EntryKind::Failed;
  return (attrs & FILE_ATTRIBUTE_REPARSE_POINT) ? EntryKind::Link : EntryKind::Present;
}

namespace {

// The name the system gives the open file, every reparse point resolved.
Result<fs::path> finalName(const fs::path& path) {
  HANDLE h = ::CreateFileW(longPath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {{}, lastError()};
  std::wstring buf(32768, L'\0');
  const DWORD n = ::GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED);
  const DWORD code = ::GetLastError();
  ::CloseHandle(h);
  if (n == 0 || n >= buf.size()) return {{}, Error(errorText(code))};
  buf.resize(n);
  // "\\?\C:\x" and "\\?\UNC\server\share\x" in their usual forms.
  if (buf.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    buf = L"\\\\" + buf.substr(8);
  } else if (buf.rfind(L"\\\\?\\", 0) == 0) {
    buf = buf.substr(4);
  }
  return {fs::path(buf), {}};
}

}  // namespace

Result<fs::path> realPath(const fs::path& path) {
  auto whole = finalName(path);
  if (whole.ok()) return whole;
  // Wine answers no final name past MAX_PATH: the nearest folder up that has
  // one, with the names below it, none of which may be a reparse point.
  std::error_code ec;
  fs::path head = fs::absolute(path, ec).lexically_normal();
  if (ec) return whole;
  std::vector<fs::path> below;
  while (head.has_relative_path() && !head.filename().empty()) {
    below.insert(below.begin(), head.filename());
    head = head.parent_path();
    auto base = finalName(head);
    if (!base.ok()) continue;
    fs::path cur = base.value;
    for (const fs::path& name : below) {
      cur /= name;
      const DWORD attrs = ::GetFileAttributesW(longPath(cur).c_str());
      if (attrs == INVALID_FILE_ATTRIBUTES) return {{}, lastError()};
      if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) return whole;
    }
    return {std::move(cur), {}};
  }
  return whole;
}

Error removeFile(const fs::path& path, bool* missing) {
  if (missing) *missing = false;
  const std::wstring name = longPath(path);
  const DWORD attrs = ::GetFileAttributesW(name.c_str());
  // A link to a folder (or a junction) is removed as a folder, the link only.
  const bool folderLink = attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) &&
                          (attrs & FILE_ATTRIBUTE_REPARSE_POINT);
  if (folderLink ? ::RemoveDirectoryW(name.c_str()) : ::DeleteFileW(name.c_str())) return {};
  const DWORD code = ::GetLastError();
  if (code == ERROR_FILE_NOT_FOUND) {
    if (missing) *missing = true;
    return {};
  }
  return Error(errorText(code));
}

// By hand: the C++ library's remove_all here takes a junction for the folder
// it leads to and would empty that.
Error removeTree(const fs::path& path) {
  const std::wstring name = longPath(path);
  const DWORD attrs = ::GetFileAttributesW(name.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = ::GetLastError();
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? Error() : Error(errorText(code));
  }
  if (attrs & FILE_ATTRIBUTE_READONLY) ::SetFileAttributesW(name.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY);
  if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return ::DeleteFileW(name.c_str()) ? Error() : lastError();
  if (!(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
    WIN32_FIND_DATAW data{};
    HANDLE find = ::FindFirstFileExW((name + L"\\*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    if (find != INVALID_HANDLE_VALUE) {
      Error first;
      do {
        const std::wstring_view entry(data.cFileName);
        if (entry == L"." || entry == L"..") continue;
        if (Error e = removeTree(path / std::wstring(entry)); e && !first) first = e;
      } while (::FindNextFileW(find, &data));
      ::FindClose(find);
      if (first) return first;
    }
  }
  // A folder, emptied above, or a link or junction to one: only the link goes.
  return ::RemoveDirectoryW(name.c_str()) ? Error() : lastError();
}

Error replaceFile(const fs::path& from, const fs::path& to, bool* missing) {
  if (missing) *missing = false;
  if (!::MoveFileExW(longPath(from).c_str(), longPath(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD code = ::GetLastError();
    if (missing) *missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
    return Error(errorText(code));
  }
  return {};
}

NewFile::NewFile(NewFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
  if (this != &other) {
    abandon();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

NewFile::~NewFile() { abandon(); }

// CREATE_NEW fails on anything already there, a link included, and the
// reparse flag keeps the open from ever acting on what a link leads to.
Error NewFile::create(const fs::path& path, unsigned, bool) {
  abandon();
  HANDLE h = ::CreateFileW(longPath(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastError();
  handle_ = reinterpret_cast<std::intptr_t>(h);
  return {};
}

bool NewFile::isOpen() const { return handle_ != -1; }

Error NewFile::write(std::string_view data) {
  while (!data.empty()) {
    const DWORD want = data.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(data.size());
    DWORD done = 0;
    if (!::WriteFile(handleOf(handle_), data.data(), want, &done, nullptr)) return lastError();
    if (done == 0) return Error(errorText(ERROR_WRITE_FAULT));
    data.remove_prefix(done);
  }
  return {};
}

Error NewFile::sync() {
  if (!::FlushFileBuffers(handleOf(handle_))) return lastError();
  return {};
}

Error NewFile::close() {
  if (handle_ == -1) return {};
  if (!::CloseHandle(handleOf(std::exchange(handle_, -1)))) return lastError();
  return {};
}

void NewFile::abandon() {
  if (handle_ != -1) ::CloseHandle(handleOf(std::exchange(handle_, -1)));
}

}  // namespace qv::platform
