#include "launcher/update_signature.hpp"

#include <optional>

#include "core/base64.hpp"
#include "core/format.hpp"
#include "core/version_number.hpp"
#include "launcher/hash.hpp"
#include "launcher/update_signature_format.hpp"

namespace qv::launcher {
namespace {

std::string_view trimmed(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// The line at `at` up to its LF, which must be there; moves `at` past it.
std::optional<std::string_view> takeLine(std::string_view body, std::size_t& at) {
  const std::size_t lf = body.find('\n', at);
  if (lf == std::string_view::npos) return std::nullopt;
  const std::string_view line = body.substr(at, lf - at);
  at = lf + 1;
  return line;
}

// The value after "<name> " on a line, or nothing.
std::optional<std::string_view> field(std::optional<std::string_view> line, std::string_view name) {
  if (!line || line->size() <= name.size() || line->substr(0, name.size()) != name || (*line)[name.size()] != ' ') {
    return std::nullopt;
  }
  return line->substr(name.size() + 1);
}

bool lowerHex(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

Result<SignedUpdate> parseSignatureFile(std::string_view body) {
  if (body.size() > MaxSignatureFileSize) return {{}, Error(qv::format("서명 파일이 너무 큽니다 (%d bytes)", body.size()))};
  const auto malformed = [&] { return Result<SignedUpdate>{{}, Error(qv::format("서명 파일 형식 오류 (%d bytes)", body.size()))}; };
  std::size_t at = 0;
  const auto format = takeLine(body, at);
  if (!format || *format != SignatureFormatLine) {
    // The earlier form: the bare signature, raw or in base64, naming no version.
    const auto old = body.size() == SignatureSize ? std::optional<std::string>(std::string(body))
                                                  : base64::decode(trimmed(body));
    if (old && old->size() == SignatureSize) {
      return {{}, Error("이전 형식의 서명 파일입니다: 버전이 적힌 서명만 받습니다 (quorvane-sign으로 다시 서명하세요)")};
    }
    return malformed();
  }
  const auto version = field(takeLine(body, at), "version");
  const auto sha256 = field(takeLine(body, at), "sha256");
  if (!version || !version::parse(*version) || !sha256 || !lowerHex(*sha256)) return malformed();
  SignedUpdate out;
  out.signedText = std::string(body.substr(0, at));
  out.version = std::string(*version);
  out.sha256 = std::string(*sha256);
  // The last line: its LF (or CR LF) may be missing; nothing may follow.
  std::string_view last = body.substr(at);
  if (last.ends_with('\n')) last.remove_suffix(1);
  if (last.ends_with('\r')) last.remove_suffix(1);
  const auto signature = field(last, "ed25519");
  const auto decoded = signature ? base64::decode(*signature) : std::nullopt;
  if (!decoded) return malformed();
  if (decoded->size() != SignatureSize) {
    return {{}, Error(qv::format("서명 길이 오류: %d bytes (64 bytes여야 합니다)", decoded->size()))};
  }
  out.signature = *decoded;
  return {std::move(out), {}};
}

Result<std::string> parsePublicKey(std::string_view text) {
  auto decoded = base64::decode(trimmed(text));
  if (!decoded || decoded->size() != PublicKeySize) return {{}, Error("업데이트 공개 키 형식 오류")};
  return {std::move(*decoded), {}};
}

Error verifySignedUpdate(std::string_view publicKey, const SignedUpdate& update, std::string_view fileSha256,
                         std::string_view offeredVersion, std::string_view runningVersion) {
  if (publicKey.size() != PublicKeySize) return Error("업데이트 공개 키 형식 오류");
  if (update.signature.size() != SignatureSize) return Error("서명 길이 오류");
  // The version and digest believed are the ones in the signed text.
  if (update.signedText != signedUpdateText(update.version, update.sha256)) return Error("서명 불일치");
  if (Error e = verifyEd25519(publicKey, update.signedText, update.signature)) return e;
  if (!sameDigest(update.sha256, fileSha256)) {
    return Error(qv::format("서명된 SHA-256이 받은 파일과 다릅니다: 서명=%s, 파일=%s", update.sha256, fileSha256));
  }
  const auto signedVersion = version::parse(update.version);
  const auto offered = version::parse(offeredVersion);
  if (!signedVersion || !offered || version::compare(*signedVersion, *offered) != 0) {
    return Error(qv::format("서명된 버전(%s)이 제공된 버전(%s)과 다릅니다", update.version, offeredVersion));
  }
  if (!version::isNewer(update.version, runningVersion)) {
    return Error(qv::format("서명된 버전(%s)이 현재 버전(%s)보다 새롭지 않습니다", update.version, runningVersion));
  }
  return {};
}

}  // namespace qv::launcher
