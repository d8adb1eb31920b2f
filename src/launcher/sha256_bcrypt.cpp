// The CNG (BCrypt) backend of the incremental SHA-256.
#include "launcher/hash.hpp"

#include <windows.h>
#include <bcrypt.h>

namespace qv::launcher {
namespace {

// One algorithm provider for the process: opening it is the slow part.
BCRYPT_ALG_HANDLE sha256Provider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) h = nullptr;
    return h;
  }();
  return provider;
}

}  // namespace

struct Sha256::Ctx {
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool failed = false;
};

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) {
  BCRYPT_ALG_HANDLE alg = sha256Provider();
  // Object memory owned by CNG (Windows 7 and later).
  if (!alg || !BCRYPT_SUCCESS(::BCryptCreateHash(alg, &ctx_->hash, nullptr, 0, nullptr, 0, 0))) ctx_->hash = nullptr;
}

Sha256::~Sha256() {
  if (ctx_->hash) ::BCryptDestroyHash(ctx_->hash);
}

void Sha256::update(const void* data, std::size_t size) {
  auto* p = static_cast<unsigned char*>(const_cast<void*>(data));
  while (ctx_->hash && !ctx_->failed && size > 0) {
    const ULONG n = size > 0x40000000 ? 0x40000000 : static_cast<ULONG>(size);
    if (!BCRYPT_SUCCESS(::BCryptHashData(ctx_->hash, p, n, 0))) ctx_->failed = true;
    p += n;
    size -= n;
  }
}

std::string Sha256::hexDigest() {
  unsigned char digest[32];
  if (!ctx_->hash || ctx_->failed || !BCRYPT_SUCCESS(::BCryptFinishHash(ctx_->hash, digest, sizeof digest, 0))) {
    return {};
  }
  ::BCryptDestroyHash(ctx_->hash);
  ctx_->hash = nullptr;
  return digestHex(digest, sizeof digest);
}

}  // namespace qv::launcher
