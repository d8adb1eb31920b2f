// The SHA-256 of a file that is still being written, read back from disk
// behind the writer (the bytes are still in the page cache), so the digest
// of what is on disk is ready a moment after the last byte is written
// instead of after a second pass over the whole file. It reads through a
// handle from the writer's own open, never the path: the digest is of the
// very file that is then renamed into place.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "core/error.hpp"
#include "platform/file_ops.hpp"

namespace qv::launcher {

class TrailingHash {
 public:
  // `file` reads the file being written (NewFile::readBack); `name` is for
  // messages. A file that is not open makes finish() fail.
  TrailingHash(platform::ReadBack file, std::string name);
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

  platform::ReadBack file_;  // used by the reading thread only
  std::string name_;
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
