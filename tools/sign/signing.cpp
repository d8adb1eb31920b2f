#include "sign/signing.hpp"

#include <cstdio>
#include <memory>
#include <vector>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "core/base64.hpp"
#include "core/version_number.hpp"
#include "launcher/update_signature_format.hpp"

namespace qv::signing {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

Key readPrivate(std::string_view pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  Key key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr, EVP_PKEY_free);
  if (key && EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) key.reset();
  return key;
}

Result<std::string> publicOf(EVP_PKEY* key) {
  unsigned char raw[32];
  std::size_t size = sizeof raw;
  if (EVP_PKEY_get_raw_public_key(key, raw, &size) != 1 || size != sizeof raw) {
    return {{}, Error("cannot read the public key")};
  }
  return {base64::encode(std::string_view(reinterpret_cast<const char*>(raw), size)), {}};
}

}  // namespace

Result<KeyPair> generateKeyPair() {
  Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free);
  if (!key) return {{}, Error("cannot make an Ed25519 key")};
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return {{}, Error("cannot write the private key")};
  }
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  auto pub = publicOf(key.get());
  if (!pub.ok()) return {{}, pub.err};
  return {{std::string(data, static_cast<std::size_t>(size)), pub.value}, {}};
}

Result<std::string> publicKeyOf(std::string_view privatePem) {
  Key key = readPrivate(privatePem);
  if (!key) return {{}, Error("not an Ed25519 private key in PEM form")};
  return publicOf(key.get());
}

Result<std::string> sign(std::string_view privatePem, std::string_view message) {
  Key key = readPrivate(privatePem);
  if (!key) return {{}, Error("not an Ed25519 private key in PEM form")};
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::string signature(64, '\0');
  std::size_t size = signature.size();
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
      size != 64) {
    return {{}, Error("signing failed")};
  }
  return {signature, {}};
}

Result<std::string> signUpdate(std::string_view privatePem, std::string_view version, std::string_view sha256Hex) {
  if (!version::parse(version)) return {{}, Error("not a version (digits and dots, such as 3.5.11): " + std::string(version))};
  if (sha256Hex.size() != 64 || sha256Hex.find_first_not_of("0123456789abcdef") != std::string_view::npos) {
    return {{}, Error("not a lower-case hex SHA-256")};
  }
  const std::string text = launcher::signedUpdateText(version, sha256Hex);
  auto signature = sign(privatePem, text);
  if (!signature.ok()) return {{}, signature.err};
  return {launcher::signatureFileText(text, base64::encode(signature.value)), {}};
}

Result<std::string> fileSha256(const std::string& path) {
  std::unique_ptr<std::FILE, decltype(&std::fclose)> f(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!f) return {{}, Error("cannot read " + path)};
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return {{}, Error("SHA-256 unavailable")};
  std::vector<unsigned char> buffer(1 << 16);
  std::size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), f.get())) > 0) EVP_DigestUpdate(ctx.get(), buffer.data(), n);
  if (std::ferror(f.get())) return {{}, Error("cannot read " + path)};
  unsigned char digest[32];
  unsigned int size = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &size);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return {out, {}};
}

}  // namespace qv::signing
