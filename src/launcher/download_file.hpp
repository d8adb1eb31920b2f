// The file a download is written to before it is checked: created when the
// first bytes arrive, written whole, and deleted on every way out unless it
// was put in place or explicitly kept.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "launcher/trailing_hash.hpp"
#include "platform/file_ops.hpp"

namespace qv::launcher {

class DownloadFile {
 public:
  static constexpr std::size_t WriteSize = 256 * 1024;

  explicit DownloadFile(std::filesystem::path path) : path_(std::move(path)) {}
  ~DownloadFile() { remove(); }
  DownloadFile(const DownloadFile&) = delete;
  DownloadFile& operator=(const DownloadFile&) = delete;

  // Creates the file afresh (whatever was at its path goes first), read-write
  // with mode 0666 (before the umask). With `hashed`, the file is read back
  // behind the writer, through the writer's own open, for its SHA-256 (see
  // digest()).
  Error create(bool hashed = false);
  // Opens the file left at the path by an earlier download to write on at
  // its end; with `hashed`, the digest covers what was there too. Gives the
  // size it had.
  Result<std::int64_t> reopen(bool hashed = false);
  bool isOpen() const { return file_.isOpen(); }
  // Collects the data and writes it in pieces of WriteSize: a download
  // arrives in pieces of 16 KiB, and one write each costs more than the
  // rest of the piece's way.
  Error write(std::string_view data);
  // Writes what is collected, then closes.
  Error close();
  // After close(), for a file created `hashed`: the SHA-256 of what is on
  // disk, ready a moment after the last write.
  Result<std::string> digest();

  // Puts the file in place of target, replacing it; on failure the file stays
  // ours and is deleted with it.
  Error moveTo(const std::filesystem::path& target);
  // Leaves the file on disk when this object goes.
  void keep() { created_ = false; }
  // Closes and deletes the file if this object created it.
  void remove();

  const std::filesystem::path& path() const { return path_; }

 private:
  Error flush();
  void wrote(std::size_t bytes);

  std::filesystem::path path_;
  platform::NewFile file_;
  bool created_ = false;
  std::string pending_;  // collected, not yet written
  std::int64_t written_ = 0;  // handed to the file system: what the hash reader may read
  std::optional<TrailingHash> hash_;
};

}  // namespace qv::launcher
