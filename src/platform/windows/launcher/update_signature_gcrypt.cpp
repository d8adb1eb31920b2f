// Ed25519 through libgcrypt, linked statically (Windows has no Ed25519 in
// CNG). The algorithm signs the message as a whole, so the file is read into
// memory; a launcher is a few MiB.
#include <gcrypt.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "core/path_text.hpp"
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

Error verifyFileSignature(std::string_view publicKey, const std::filesystem::path& file, std::string_view signature) {
  if (publicKey.size() != PublicKeySize) return Error("업데이트 공개 키 형식 오류");
  if (signature.size() != SignatureSize) return Error("서명 길이 오류");
  std::ifstream in(file, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  if (!in) return Error("서명 확인용 파일 읽기 실패: " + utf8Of(file));
  const std::string message = std::move(content).str();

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
