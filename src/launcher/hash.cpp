#include "launcher/hash.hpp"

#include <vector>

#include "platform/regular_file.hpp"

namespace qv::launcher {
namespace {

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string digestHex(const unsigned char* digest, std::size_t len) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out(len * 2, '0');
  for (std::size_t i = 0; i < len; ++i) {
    out[2 * i] = kDigits[digest[i] >> 4];
    out[2 * i + 1] = kDigits[digest[i] & 0x0F];
  }
  return out;
}

Result<std::string> HashFile(const std::filesystem::path& path) {
  std::vector<unsigned char> buf;
  return HashFile(path, buf);
}

Result<std::string> HashFile(const std::filesystem::path& path, std::vector<unsigned char>& buf) {
  // Only a regular file is read: a FIFO in a game file's place would wait
  // for a writer for ever.
  platform::RegularFile file = platform::RegularFile::open(path);
  if (!file.isOpen()) return {{}, file.error()};

  if (buf.size() != HashReadSize) buf.resize(HashReadSize);
  Sha256 sha;
  for (;;) {
    const auto n = file.read(buf.data(), buf.size());
    if (!n.ok()) return {{}, n.err};
    if (n.value == 0) break;
    sha.update(buf.data(), n.value);
  }
  std::string hex = sha.hexDigest();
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
