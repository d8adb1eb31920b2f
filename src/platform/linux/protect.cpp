#include "platform/protect.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/own_process.hpp"
#include "platform/random.hpp"
#include "platform/regular_file.hpp"

namespace qv::platform {

namespace {

constexpr std::string_view kPrefix = "qvp1:";
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

using Key = std::array<unsigned char, kKeySize>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// A key file is valid when it holds exactly the key's bytes.
// A FIFO or a device in its place is no key (and is never waited on).
bool readKey(const std::filesystem::path& file, Key& key) {
  auto bytes = readRegularFile(file);
  if (!bytes.ok() || bytes.value.size() != key.size()) return false;
  std::memcpy(key.data(), bytes.value.data(), key.size());
  return true;
}

Result<Key> loadOrCreateKey(const std::filesystem::path& file) {
  Key key{};
  if (readKey(file, key)) return {key, {}};
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (Error e = randomBytes(key.data(), key.size())) return {{}, e};
  // Write the key aside, then link it into place: a concurrent first use
  // either wins the link or reads the complete key of the one that did.
  static std::atomic<unsigned> counter{0};
  std::filesystem::path tmp = file;
  tmp += ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return {{}, Error(tmp.string() + ": " + std::strerror(errno))};
  bool ok = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size());
  ok = (::close(fd) == 0) && ok;
  int linked = ok ? ::link(tmp.c_str(), file.c_str()) : -1;
  int linkErr = errno;
  if (ok && linked != 0 && linkErr == EEXIST && !readKey(file, key)) {
    // What is there is no key (cut short, or foreign): it protects nothing
    // that could be read back, so the new key takes its place.
    linked = ::rename(tmp.c_str(), file.c_str());
    linkErr = errno;
    if (linked == 0 && !readKey(file, key)) return {{}, Error(file.string() + ": 키 파일 쓰기 실패")};
  }
  std::filesystem::remove(tmp, ec);
  if (!ok) return {{}, Error(file.string() + ": 키 파일 쓰기 실패")};
  if (linked != 0) {
    if (linkErr == EEXIST && readKey(file, key)) return {key, {}};
    return {{}, Error(file.string() + ": " + std::strerror(linkErr))};
  }
  return {key, {}};
}

std::string base64Encode(const std::vector<unsigned char>& data) {
  std::string out(4 * ((data.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(), static_cast<int>(data.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

bool base64Decode(std::string_view text, std::vector<unsigned char>& out) {
  if (text.empty() || text.size() % 4 != 0) return false;
  out.assign(3 * text.size() / 4, 0);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return false;
  std::size_t pad = (text.back() == '=') + (text.size() > 1 && text[text.size() - 2] == '=');
  out.resize(static_cast<std::size_t>(n) - pad);
  return true;
}

}  // namespace

// Beside the starter's remembered game folder: $XDG_CONFIG_HOME when set,
// else ~/.config.
std::filesystem::path defaultProtectKeyFile() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && *config) return std::filesystem::path(config) / "quorvane" / "protect.key";
  std::filesystem::path home = homeDir();
  if (home.empty()) home = exeDir();
  return home / ".config" / "quorvane" / "protect.key";
}

Result<std::string> protectData(std::string_view plain, const std::filesystem::path& keyFile) {
  if (plain.empty()) return {"", {}};
  auto key = loadOrCreateKey(keyFile);
  if (!key.ok()) return {"", key.err};

  std::vector<unsigned char> blob(kNonceSize + plain.size() + kTagSize);
  unsigned char* nonce = blob.data();
  unsigned char* cipher = nonce + kNonceSize;
  unsigned char* tag = cipher + plain.size();
  if (Error e = randomBytes(nonce, kNonceSize)) return {"", e};

  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int len = 0;
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.value.data(), nonce) == 1 &&
            EVP_EncryptUpdate(ctx.get(), cipher, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                              static_cast<int>(plain.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx.get(), cipher + len, &len) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag) == 1;
  if (!ok) return {"", Error("토큰 암호화 실패")};
  return {std::string(kPrefix) + base64Encode(blob), {}};
}

std::string unprotectData(std::string_view stored, const std::filesystem::path& keyFile) {
  if (stored.substr(0, kPrefix.size()) != kPrefix) return std::string(stored);
  // Protected by a key that is gone or replaced: no token, rather than the
  // protected text handed on as if it were one.
  const std::string unchanged;
  std::vector<unsigned char> blob;
  if (!base64Decode(stored.substr(kPrefix.size()), blob) || blob.size() < kNonceSize + kTagSize) return unchanged;
  Key key{};
  if (!readKey(keyFile, key)) return unchanged;

  std::size_t cipherLen = blob.size() - kNonceSize - kTagSize;
  unsigned char* nonce = blob.data();
  unsigned char* cipher = nonce + kNonceSize;
  unsigned char* tag = cipher + cipherLen;
  std::string plain(cipherLen, '\0');
  auto* out = reinterpret_cast<unsigned char*>(plain.data());

  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int len = 0;
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) == 1 &&
            EVP_DecryptUpdate(ctx.get(), out, &len, cipher, static_cast<int>(cipherLen)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), out + len, &len) == 1;
  return ok ? plain : unchanged;
}

}  // namespace qv::platform
