// SHA-256 of files and byte streams, written as 64 lower-case hex digits.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace qv::launcher {

// How much a file is read at a time to be hashed: large reads keep the
// hashing bound by SHA-256 rather than by system calls.
inline constexpr std::size_t HashReadSize = 1 << 20;

// A buffer of HashReadSize bytes that starts on a page. The system's copy
// into an address off a cache line ran at a quarter of its speed (2.2
// against 8.5 GB/s out of the page cache), and the allocator's first large
// block in a process is such an address: a player's first scan hashed a
// third slower than the next.
class ReadBuffer {
 public:
  // Allocated on first use: a thread that hashes nothing holds nothing.
  unsigned char* data();
  static constexpr std::size_t size() { return HashReadSize; }

 private:
  struct Free {
    void operator()(unsigned char* p) const noexcept;
  };
  std::unique_ptr<unsigned char[], Free> bytes_;
};

// SHA-256 of the file's whole content; the error of opening or reading it.
Result<std::string> HashFile(const std::filesystem::path& path);
// The same, reading through the caller's buffer (one per thread that hashes
// many files).
Result<std::string> HashFile(const std::filesystem::path& path, ReadBuffer& buffer);

// True when two hex digests are equal ignoring letter case. An empty text is
// never equal to anything, so a missing expected hash cannot pass.
bool sameDigest(std::string_view a, std::string_view b);

// Bytes as lower-case hex digits, two a byte.
std::string digestHex(const unsigned char* digest, std::size_t len);

// An incremental SHA-256, for data that is hashed while it streams past
// (OpenSSL; CNG on Windows).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, std::size_t size);
  // The digest of everything fed so far; the hasher is spent afterwards.
  std::string hexDigest();

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

}  // namespace qv::launcher
