// The file operations of the game-folder work (scan, repair, configuration
// writes) that differ between systems: status reads that tell "not there"
// from other failures, folder listings that never follow links, exclusive
// creation, durable writes and atomic replacement, and link resolution.
// Failures carry the system's own text only; callers name the step and path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace qv::platform {

// What a status read with links followed found.
struct PathStatus {
  enum class Kind { Regular, Folder, Other, Missing, Failed };
  Kind kind = Kind::Failed;
  std::int64_t size = 0;  // of a regular file
};
// Missing: nothing there, or something that is no folder on the way.
PathStatus statusOf(const std::filesystem::path& path);

struct FolderEntry {
  std::string name;  // UTF-8
  bool isFolder = false;
};
// The entries of `folder` in byte order of their UTF-8 names, without "."
// and "..". Links (and on Windows junctions) are entries, never folders: a
// walk does not leave through them. Other reparse points of Windows (cloud
// placeholders, deduplicated files) are ordinary entries. An entry whose
// kind cannot be read is passed over; an unreadable folder gives none.
std::vector<FolderEntry> listFolder(const std::filesystem::path& folder);

// What is at the path itself, a link there not followed.
enum class EntryKind { Missing, Link, Present, Failed };
EntryKind entryKind(const std::filesystem::path& path);

// The absolute path with every link (and junction) resolved; fails when one
// leads nowhere or in a loop, or when the path is not there.
Result<std::filesystem::path> realPath(const std::filesystem::path& path);

// Deletes, replaces and moves below take a read-only file (Windows) as any
// other, putting its mark back when they fail, and wait out a passing hold
// by another program (busy_retry.hpp) before they fail.

// Deletes a file or a link (not a folder). `missing` tells that nothing was there.
Error removeFile(const std::filesystem::path& path, bool* missing = nullptr);

// Deletes a folder with everything in it, or a file. Links (and junctions)
// below it are removed themselves, never followed: what they lead to stays.
Error removeTree(const std::filesystem::path& path);

// Puts `from` in the place of `to` in one step, replacing a file there.
// `missing` tells that the failure was "not there" (`from`, or `to`'s folder).
Error replaceFile(const std::filesystem::path& from, const std::filesystem::path& to, bool* missing = nullptr);

// Makes the entries of a folder (a file renamed into it) last on the disk:
// POSIX flushes the folder; on Windows the file system's journal does.
void syncFolder(const std::filesystem::path& folder);

// A read-only handle on a file this process writes through NewFile, taken
// from the writer's own open, never by path: it reads the bytes of that very
// file whatever is renamed to or from its path meanwhile. Reads are at an
// offset, so they never move the writer's position.
class ReadBack {
 public:
  ReadBack() = default;
  ReadBack(ReadBack&& other) noexcept;
  ReadBack& operator=(ReadBack&& other) noexcept;
  ReadBack(const ReadBack&) = delete;
  ReadBack& operator=(const ReadBack&) = delete;
  ~ReadBack();

  bool isOpen() const { return handle_ != -1; }
  // Up to `size` bytes from `offset`; 0 at the end of the file.
  Result<std::size_t> readAt(std::int64_t offset, void* buf, std::size_t size);

 private:
  friend class NewFile;
  std::intptr_t handle_ = -1;  // a descriptor on POSIX, a HANDLE on Windows
};

// A file made anew for writing. Creation is exclusive and never goes
// through a link: anything already at the path makes it fail.
class NewFile {
 public:
  NewFile() = default;
  NewFile(NewFile&& other) noexcept;
  NewFile& operator=(NewFile&& other) noexcept;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile();

  // `mode` is the POSIX mode before the umask; `exactMode` sets it whatever
  // the umask. Windows has no modes.
  Error create(const std::filesystem::path& path, unsigned mode, bool exactMode = false);
  // Opens a file this process (or an earlier run) made, to write on at its
  // end; never through a link, and only a regular file. Gives its size.
  Result<std::int64_t> reopen(const std::filesystem::path& path);
  bool isOpen() const;
  Error write(std::string_view data);
  // The bytes on the disk before the file is renamed into place.
  Error sync();
  Error close();
  // Closes without looking at the result.
  void abandon();
  // A second handle on this open file, for reading it while it is written
  // (ReadBack above); it stays usable after this one is closed.
  Result<ReadBack> readBack() const;

 private:
  std::intptr_t handle_ = -1;  // a descriptor on POSIX, a HANDLE on Windows
};

}  // namespace qv::platform
