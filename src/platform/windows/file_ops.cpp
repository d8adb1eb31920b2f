#include "platform/file_ops.hpp"

#include <windows.h>

#include <algorithm>
#include <utility>

#include "core/wide.hpp"
#include "platform/busy_retry.hpp"
#include "platform/windows_text/file_rules.hpp"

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

// The NT status behind the last failure: access denied is a pending deletion
// only by its status. Looked up once at start, so the lookup itself never
// stands between a failure and its reading.
using LastNtStatusFn = LONG(WINAPI*)();
const LastNtStatusFn lastNtStatus = reinterpret_cast<LastNtStatusFn>(
    reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "RtlGetLastNtStatus")));

struct Failure {
  DWORD code = 0;
  DWORD status = 0;
};

Failure lastFailure() {
  const DWORD code = ::GetLastError();
  return {code, lastNtStatus ? static_cast<DWORD>(lastNtStatus()) : 0};
}

// Renaming over a file that someone holds open is refused as access denied:
// an open for deletion tells such a hold from a refusal by rights.
bool heldByAnother(const std::wstring& name) {
  HANDLE h = ::CreateFileW(name.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    ::CloseHandle(h);
    return false;
  }
  const Failure f = lastFailure();
  return windows::heldForAMoment(f.code, f.status);
}

// One try of a delete, replace or move that failed. `held` names the file
// whose hold may be behind an access denied; empty when there is none.
TryOutcome failedTry(const Failure& f, const std::wstring& held = {}) {
  TryOutcome out{Error(errorText(f.code)), windows::heldForAMoment(f.code, f.status)};
  if (!out.busy && f.code == ERROR_ACCESS_DENIED && !held.empty()) out.busy = heldByAnother(held);
  return out;
}

// The reparse tag of one entry, read from its folder's listing without
// opening it (a cloud placeholder is never fetched for this).
DWORD reparseTag(std::wstring name) {
  while (name.size() > 3 && name.back() == L'\\') name.pop_back();  // a folder named with its separator
  WIN32_FIND_DATAW data{};
  HANDLE find = ::FindFirstFileExW(name.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return 0;  // not told: a link, the safer guess
  ::FindClose(find);
  return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? data.dwReserved0 : 0;
}

// Whether an entry with these attributes is a link: a symbolic link or a
// junction, not another kind of reparse point.
bool isLink(const std::wstring& name, DWORD attrs) {
  return (attrs & FILE_ATTRIBUTE_REPARSE_POINT) && windows::linkReparseTag(reparseTag(name));
}

// Windows refuses to delete or replace a read-only file (players mark their
// configuration so; files copied from discs are). The mark is taken off for
// the change and put back when the change failed. Set on the entry itself,
// a link's target never touched.
class ReadOnlyLifted {
 public:
  explicit ReadOnlyLifted(std::wstring name) : name_(std::move(name)) {
    const DWORD attrs = ::GetFileAttributesW(name_.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_READONLY)) return;
    if (setAttributes(attrs & ~FILE_ATTRIBUTE_READONLY)) before_ = attrs;
  }
  ReadOnlyLifted(const ReadOnlyLifted&) = delete;
  ReadOnlyLifted& operator=(const ReadOnlyLifted&) = delete;

  // The change failed: the entry, if still there, is read-only again.
  void restore() {
    if (before_ != 0) (void)setAttributes(before_);
    before_ = 0;
  }

 private:
  bool setAttributes(DWORD attrs) const {
    HANDLE h = ::CreateFileW(name_.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    FILE_BASIC_INFO info{};  // times left 0: unchanged
    // What the entry is cannot be set, only how it is marked.
    info.FileAttributes = attrs & ~(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
    if (info.FileAttributes == 0) info.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    const bool ok = ::SetFileInformationByHandle(h, FileBasicInfo, &info, sizeof info);
    ::CloseHandle(h);
    return ok;
  }

  std::wstring name_;
  DWORD before_ = 0;
};

// Deletes one file, or one link or junction to a folder (the link only),
// read-only or not, trying again while another program holds it. `code`
// gets the last try's error code.
Error deleteEntry(const std::wstring& name, bool folderLink, DWORD* code = nullptr) {
  ReadOnlyLifted writable(name);
  Failure last;
  const TryOutcome out = retryWhileBusy([&]() -> TryOutcome {
    if (folderLink ? ::RemoveDirectoryW(name.c_str()) : ::DeleteFileW(name.c_str())) return {};
    last = lastFailure();
    return failedTry(last, name);
  });
  if (out.err) writable.restore();
  if (code) *code = out.err ? last.code : 0;
  return out.err;
}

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
    // Another kind of reparse point (a cloud placeholder) is an ordinary folder.
    const bool isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                          !((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
                            windows::linkReparseTag(data.dwReserved0));
    entries.push_back({windows::narrow(name), isFolder});
  } while (::FindNextFileW(find, &data));
  ::FindClose(find);
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return entries;
}

EntryKind entryKind(const fs::path& path) {
  const std::wstring name = longPath(path);
  const DWORD attrs = ::GetFileAttributesW(name.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return missingCode(::GetLastError()) ? EntryKind::Missing : EntryKind::Failed;
  return isLink(name, attrs) ? EntryKind::Link : EntryKind::Present;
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
      const std::wstring wide = longPath(cur);
      const DWORD attrs = ::GetFileAttributesW(wide.c_str());
      if (attrs == INVALID_FILE_ATTRIBUTES) return {{}, lastError()};
      if (isLink(wide, attrs)) return whole;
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
  const bool folderLink = attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) && isLink(name, attrs);
  DWORD code = 0;
  Error err = deleteEntry(name, folderLink, &code);
  if (err && code == ERROR_FILE_NOT_FOUND) {
    if (missing) *missing = true;
    return {};
  }
  return err;
}

namespace {

// removeTree's work on one entry; `attrs` are the entry's own.
Error removeEntryTree(const fs::path& path, const std::wstring& name, DWORD attrs) {
  const bool folder = attrs & FILE_ATTRIBUTE_DIRECTORY;
  const bool link = isLink(name, attrs);
  if (!folder) return deleteEntry(name, false);
  if (link) return deleteEntry(name, true);  // only the link goes, never what it leads to
  ReadOnlyLifted writable(name);
  WIN32_FIND_DATAW data{};
  HANDLE find = ::FindFirstFileExW((name + L"\\*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  const bool listed = find != INVALID_HANDLE_VALUE;
  if (listed) {
    Error first;
    do {
      const std::wstring_view entry(data.cFileName);
      if (entry == L"." || entry == L"..") continue;
      if (Error e = removeTree(path / std::wstring(entry)); e && !first) first = e;
    } while (::FindNextFileW(find, &data));
    ::FindClose(find);
    if (first) {
      writable.restore();
      return first;
    }
  }
  // Emptied above; a name deleted while a scanner still held it may stay
  // listed until the scanner lets go, so "not empty" is waited out too.
  const TryOutcome out = retryWhileBusy([&]() -> TryOutcome {
    if (::RemoveDirectoryW(name.c_str())) return {};
    const Failure f = lastFailure();
    TryOutcome t = failedTry(f, name);
    t.busy = t.busy || (listed && f.code == ERROR_DIR_NOT_EMPTY);
    return t;
  });
  if (out.err) writable.restore();
  return out.err;
}

}  // namespace

// By hand: the C++ library's remove_all here takes a junction for the folder
// it leads to and would empty that.
Error removeTree(const fs::path& path) {
  const std::wstring name = longPath(path);
  const DWORD attrs = ::GetFileAttributesW(name.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = ::GetLastError();
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? Error() : Error(errorText(code));
  }
  return removeEntryTree(path, name, attrs);
}

// A read-only file in `to`'s place is replaced too (its mark lifted first,
// put back if the move fails); a file another program holds for a moment
// is waited for.
Error replaceFile(const fs::path& from, const fs::path& to, bool* missing) {
  if (missing) *missing = false;
  const std::wstring source = longPath(from);
  const std::wstring target = longPath(to);
  ReadOnlyLifted writable(target);
  Failure last;
  const TryOutcome out = retryWhileBusy([&]() -> TryOutcome {
    if (::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
    last = lastFailure();
    // Held may be either: the file moved, or the one it replaces.
    TryOutcome t = failedTry(last, target);
    if (!t.busy && last.code == ERROR_ACCESS_DENIED) t.busy = heldByAnother(source);
    return t;
  });
  if (!out.err) return {};
  writable.restore();
  if (missing) *missing = last.code == ERROR_FILE_NOT_FOUND || last.code == ERROR_PATH_NOT_FOUND;
  return out.err;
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

Result<std::int64_t> NewFile::reopen(const fs::path& path) {
  abandon();
  HANDLE h = ::CreateFileW(longPath(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {0, lastError()};
  BY_HANDLE_FILE_INFORMATION info{};
  LARGE_INTEGER end{};
  if (!::GetFileInformationByHandle(h, &info) || ::GetFileType(h) != FILE_TYPE_DISK ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
      !::SetFilePointerEx(h, LARGE_INTEGER{}, &end, FILE_END)) {
    ::CloseHandle(h);
    return {0, Error(errorText(ERROR_INVALID_FUNCTION))};
  }
  handle_ = reinterpret_cast<std::intptr_t>(h);
  return {static_cast<std::int64_t>(end.QuadPart), {}};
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

// NTFS journals its folders: a rename lasts without a flush of our own.
void syncFolder(const fs::path&) {}

}  // namespace qv::platform
