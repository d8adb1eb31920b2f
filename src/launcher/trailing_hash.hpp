// The SHA-256 of a file that is still being written, read back from disk
// behind the writer (the bytes are still in the page cache), so the digest
// of what is on disk is ready a moment after the last byte is written
// instead of after a second pass over the whole file.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "core/error.hpp"

namespace qv::launcher {

class TrailingHash {
 public:
  // The file must exist; it is opened for reading on the hashing thread.
  explicit TrailingHash(std::filesystem::path path);
  // Stops the reader without waiting for the rest of the file.
  ~TrailingHash();
  TrailingHash(const TrailingHash&) = delete;
  TrailingHash& operator=(const TrailingHash&) = delete;

  // The writer has now written this many bytes in all.
  void advance(std::int64_t written);
  // No more bytes: waits until the reader has read all `advance` announced
  // and returns their digest, or the error of opening or reading the file
  // (also when it holds fewer bytes than were written).
  Result<std::string> finish();

 private:
  void run();

  std::filesystem::path path_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::int64_t written_ = 0;
  bool last_ = false;     // finish() was called: written_ is final
  bool stopped_ = false;  // the destructor runs
  bool done_ = false;
  Result<std::string> result_;
  std::thread reader_;
};

}  // namespace qv::launcher
