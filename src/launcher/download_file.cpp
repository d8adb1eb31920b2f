/*
 * Gathers incoming data in memory, writes it out in large blocks and tells the hash reader how far
 * it may follow. create() or reopen() comes first, then write() calls, close() and, for a hashed
 * file, digest(). The count of bytes written links the writing and hashing halves and moves on
 * after a successful write. One flag decides whether the destructor deletes the file: opening sets
 * it, moveTo() and keep() clear it.
 */
#include "launcher/download_file.hpp"

#include <system_error>

#include "core/format.hpp"
#include "core/path_text.hpp"

namespace qv::launcher {
namespace fs = std::filesystem;
namespace {

Error stepError(const char* what, const fs::path& path, const Error& cause) {
  return Error(qv::format("%s %s: %s", what, utf8Of(path), cause.message()));
}

}  // namespace

Error DownloadFile::create(bool hashed) {
  hash_.reset();
  pending_.clear();
  pending_.reserve(WriteSize);
  written_ = 0;
  // A leftover is removed and the file made anew, never opened: a FIFO or a
  // device left in its place would block the write or take the bytes.
  if (Error e = platform::removeFile(path_)) return stepError("unlink", path_, e);
  if (Error e = file_.create(path_, 0666)) return stepError("open", path_, e);
  // Set before the reader is opened, so that a failure there still gets the new file deleted by
  // remove().
  created_ = true;
  if (hashed) {
    auto reader = file_.readBack();
    if (!reader.ok()) return stepError("open", path_, reader.err);
    hash_.emplace(std::move(reader.value), utf8Of(path_));
  }
  return {};
}

Result<std::int64_t> DownloadFile::reopen(bool hashed) {
  hash_.reset();
  pending_.clear();
  pending_.reserve(WriteSize);
  written_ = 0;
  auto size = file_.reopen(path_);
  if (!size.ok()) return {0, stepError("open", path_, size.err)};
  created_ = true;
  if (hashed) {
    auto reader = file_.readBack();
    if (!reader.ok()) return {0, stepError("open", path_, reader.err)};
    hash_.emplace(std::move(reader.value), utf8Of(path_));
  }
  // Counts the old bytes as written, so the hash covers them too: 1000 bytes there and 500 more to
  // come make a digest over 1500.
  wrote(static_cast<std::size_t>(size.value));
  return size;
}

Error DownloadFile::write(std::string_view data) {
  // A large piece skips the copy, but not while bytes are pending, or it would overtake them.
  // Smaller pieces add up: sixteen of 16 KiB reach WriteSize and are flushed together.
  if (pending_.empty() && data.size() >= WriteSize) {
    if (Error e = file_.write(data)) return stepError("write", path_, e);
    wrote(data.size());
    return {};
  }
  pending_.append(data);
  if (pending_.size() >= WriteSize) return flush();
  return {};
}

Error DownloadFile::flush() {
  if (pending_.empty()) return {};
  if (Error e = file_.write(pending_)) return stepError("write", path_, e);
  wrote(pending_.size());
  pending_.clear();
  return {};
}

void DownloadFile::wrote(std::size_t bytes) {
  written_ += static_cast<std::int64_t>(bytes);
  if (hash_) hash_->advance(written_);
}

Result<std::string> DownloadFile::digest() {
  if (!hash_) return {{}, Error("digest of a file created without its hash")};
  return hash_->finish();
}

Error DownloadFile::close() {
  if (Error e = flush()) return e;
  if (Error e = file_.close()) return stepError("close", path_, e);
  return {};
}

Error DownloadFile::moveTo(const fs::path& target) {
  (void)platform::removeFile(target);  // the rename below reports what matters
  if (Error e = platform::replaceFile(path_, target)) {
    return Error(qv::format("rename %s: %s", utf8Of(path_), e.message()));
  }
  created_ = false;
  return {};
}

void DownloadFile::remove() {
  hash_.reset();  // the reader lets go of the file before it goes
  pending_.clear();
  file_.abandon();
  if (created_) (void)platform::removeFile(path_);
  created_ = false;
}

}  // namespace qv::launcher
