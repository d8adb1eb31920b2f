// The OpenSSL backend of the incremental SHA-256.
#include "launcher/hash.hpp"

#include <openssl/evp.h>

namespace qv::launcher {

struct Sha256::Ctx {
  EVP_MD_CTX* md = nullptr;
};

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) {
  ctx_->md = EVP_MD_CTX_new();
  if (ctx_->md) EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr);
}

Sha256::~Sha256() { EVP_MD_CTX_free(ctx_->md); }

void Sha256::update(const void* data, std::size_t size) {
  if (ctx_->md && size > 0) EVP_DigestUpdate(ctx_->md, data, size);
}

std::string Sha256::hexDigest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!ctx_->md || EVP_DigestFinal_ex(ctx_->md, digest, &len) != 1) return {};
  return digestHex(digest, len);
}

}  // namespace qv::launcher
