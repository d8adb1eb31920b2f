// Ed25519 through OpenSSL. The algorithm signs the message as a whole (no
// streaming), so the file is read into memory; a launcher is a few MiB.
#include <fstream>
#include <memory>
#include <sstream>

#include <openssl/evp.h>

#include "launcher/update_signature.hpp"

namespace qv::launcher {

Error verifyFileSignature(std::string_view publicKey, const std::filesystem::path& file, std::string_view signature) {
  if (publicKey.size() != PublicKeySize) return Error("업데이트 공개 키 형식 오류");
  if (signature.size() != SignatureSize) return Error("서명 길이 오류");
  std::ifstream in(file, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  if (!in) return Error("서명 확인용 파일 읽기 실패: " + file.string());
  const std::string message = std::move(content).str();

  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(publicKey.data()),
                                  publicKey.size()),
      EVP_PKEY_free);
  if (!key) return Error("업데이트 공개 키 형식 오류");
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    return Error("서명 확인을 시작할 수 없습니다");
  }
  const int ok = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                                  reinterpret_cast<const unsigned char*>(message.data()), message.size());
  if (ok != 1) return Error("서명 불일치");
  return {};
}

}  // namespace qv::launcher
