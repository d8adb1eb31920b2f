// The file a download is written to before it is checked: created when the
// first bytes arrive, written whole, and deleted on every way out unless it
// was put in place or explicitly kept.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"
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
  // with mode 0666 (before the umask).
  Error create();
  bool isOpen() const { return file_.isOpen(); }
  // Collects the data and writes it in pieces of WriteSize: a download
  // arrives in pieces of 16 KiB, and one write each costs more than the
  // rest of the piece's way.
  Error write(std::string_view data);
  // The bytes handed to the file system so far (what a reader of the file
  // can see).
  std::int64_t written() const { return written_; }
  // Writes what is collected, then closes.
  Error close();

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

  std::filesystem::path path_;
  platform::NewFile file_;
  bool created_ = false;
  std::string pending_;  // collected, not yet written
  std::int64_t written_ = 0;
};

}  // namespace qv::launcher
