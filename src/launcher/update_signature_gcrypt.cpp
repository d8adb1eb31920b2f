// Ed25519 through libgcrypt, linked statically (Windows has no Ed25519 in
// CNG).
#include <gcrypt.h>

#include <memory>
#include <mutex>

#include "launcher/update_signature.hpp"

namespace qv::launcher {
namespace {

struct SexpFree {
  void operator()(gcry_sexp_t s) const { gcry_sexp_release(s); }
};
using Sexp = std::unique_ptr<std::remove_pointer_t<gcry_sexp_t>, SexpFree>;

// The library wants its version check before any other call; public-key
// checks need no secure memory.
bool ready() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    if (!gcry_check_version(GCRYPT_VERSION)) return;
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    ok = true;
  });
  return ok;
}

}  // namespace

Error verifyEd25519(std::string_view publicKey, std::string_view message, std::string_view signature) {
  if (!ready()) return Error("서명 확인을 시작할 수 없습니다");
  gcry_sexp_t raw = nullptr;
  if (gcry_sexp_build(&raw, nullptr, "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                      static_cast<int>(publicKey.size()), publicKey.data()) != 0) {
    return Error("업데이트 공개 키 형식 오류");
  }
  const Sexp key(raw);
  raw = nullptr;
  if (gcry_sexp_build(&raw, nullptr, "(sig-val (eddsa (r %b) (s %b)))", 32, signature.data(), 32,
                      signature.data() + 32) != 0) {
    return Error("서명 확인을 시작할 수 없습니다");
  }
  const Sexp sig(raw);
  raw = nullptr;
  if (gcry_sexp_build(&raw, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                      static_cast<int>(message.size()), message.data()) != 0) {
    return Error("서명 확인을 시작할 수 없습니다");
  }
  const Sexp data(raw);
  if (gcry_pk_verify(sig.get(), data.get(), key.get()) != 0) return Error("서명 불일치");
  return {};
}

}  // namespace qv::launcher
