#include "launcher/update_signature.hpp"

#include "core/base64.hpp"
#include "core/format.hpp"
#include "core/path_text.hpp"
#include "platform/files.hpp"

namespace qv::launcher {
namespace {

std::string_view trimmed(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

Result<std::string> parseSignatureFile(std::string_view body) {
  if (body.size() > MaxSignatureFileSize) return {{}, Error(qv::format("서명 파일이 너무 큽니다 (%d bytes)", body.size()))};
  // Raw bytes first: 64 of them could also happen to read as text.
  if (body.size() == SignatureSize) return {std::string(body), {}};
  auto decoded = base64::decode(trimmed(body));
  if (!decoded) return {{}, Error(qv::format("서명 파일 형식 오류 (%d bytes)", body.size()))};
  if (decoded->size() != SignatureSize) {
    return {{}, Error(qv::format("서명 길이 오류: %d bytes (64 bytes여야 합니다)", decoded->size()))};
  }
  return {std::move(*decoded), {}};
}

Result<std::string> parsePublicKey(std::string_view text) {
  auto decoded = base64::decode(trimmed(text));
  if (!decoded || decoded->size() != PublicKeySize) return {{}, Error("업데이트 공개 키 형식 오류")};
  return {std::move(*decoded), {}};
}

// The algorithm signs the message as a whole (no streaming), so the file is
// read into memory; a launcher is a few MiB.
Error verifyFileSignature(std::string_view publicKey, const std::filesystem::path& file, std::string_view signature) {
  if (publicKey.size() != PublicKeySize) return Error("업데이트 공개 키 형식 오류");
  if (signature.size() != SignatureSize) return Error("서명 길이 오류");
  auto content = platform::readRegularFile(file);
  if (!content.ok()) return Error("서명 확인용 파일 읽기 실패: " + utf8Of(file));
  return verifyEd25519(publicKey, std::move(content.value), signature);
}

}  // namespace qv::launcher
