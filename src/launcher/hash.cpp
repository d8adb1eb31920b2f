/*
 * Computes SHA-256 digests of files in large blocks, turns bytes into hex text and compares such
 * texts. HashFile feeds what it reads into the hasher until a read brings nothing; its short form
 * uses a buffer that lasts for one call, the other reuses the caller's. Errors come back in the
 * Result beside an empty string.
 */
#include "launcher/hash.hpp"

#include <new>

#include "platform/regular_file.hpp"

namespace qv::launcher {
namespace {

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr std::align_val_t PageAlignment{4096};

}  // namespace

std::string digestHex(const unsigned char* digest, std::size_t len) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out(len * 2, '0');
  for (std::size_t i = 0; i < len; ++i) {
    // High half first: 0xAF gives 'a', then 'f'.
    out[2 * i] = kDigits[digest[i] >> 4];
    out[2 * i + 1] = kDigits[digest[i] & 0x0F];
  }
  return out;
}

unsigned char* ReadBuffer::data() {
  if (!bytes_) bytes_.reset(new (PageAlignment) unsigned char[HashReadSize]);
  return bytes_.get();
}

// Memory from an aligned new has to go back through the delete of the same alignment, which the
// default deleter would not call.
void ReadBuffer::Free::operator()(unsigned char* p) const noexcept { ::operator delete[](p, PageAlignment); }

Result<std::string> HashFile(const std::filesystem::path& path) {
  ReadBuffer buf;
  return HashFile(path, buf);
}

Result<std::string> HashFile(const std::filesystem::path& path, ReadBuffer& buf) {
  // Only a regular file is read: a FIFO in a game file's place would wait
  // for a writer for ever.
  platform::RegularFile file = platform::RegularFile::open(path);
  if (!file.isOpen()) return {{}, file.error()};

  unsigned char* const bytes = buf.data();
  Sha256 sha;
  for (;;) {
    const auto n = file.read(bytes, buf.size());
    if (!n.ok()) return {{}, n.err};
    if (n.value == 0) break;
    sha.update(bytes, n.value);
  }
  std::string hex = sha.hexDigest();
  // An empty digest becomes an error, so a successful result holds text that sameDigest can match.
  if (hex.empty()) return {{}, Error("sha256: digest failed")};
  return {std::move(hex), {}};
}

bool sameDigest(std::string_view a, std::string_view b) {
  if (a.empty() || a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

}  // namespace qv::launcher
