#include "sign/signing.hpp"

#include <memory>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "core/base64.hpp"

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

}  // namespace qv::signing
