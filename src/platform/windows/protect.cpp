#include "platform/protect.hpp"

#include <windows.h>
#include <dpapi.h>
#include <wincrypt.h>

#include <memory>
#include <vector>

namespace qv::platform {
namespace {

constexpr std::string_view kPrefix = "qvd1:";
// The Linux form: protected by a key file that is not on this system.
constexpr std::string_view kLinuxPrefix = "qvp1:";

struct LocalDeleter {
  void operator()(void* p) const { ::LocalFree(p); }
};

std::string base64Encode(const BYTE* data, DWORD size) {
  const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  DWORD n = 0;
  if (!::CryptBinaryToStringA(data, size, flags, nullptr, &n)) return {};
  std::string out(n, '\0');
  if (!::CryptBinaryToStringA(data, size, flags, out.data(), &n)) return {};
  out.resize(n);
  return out;
}

bool base64Decode(std::string_view text, std::vector<BYTE>& out) {
  if (text.empty()) return false;
  DWORD n = 0;
  const DWORD len = static_cast<DWORD>(text.size());
  if (!::CryptStringToBinaryA(text.data(), len, CRYPT_STRING_BASE64, nullptr, &n, nullptr, nullptr)) return false;
  out.resize(n);
  return ::CryptStringToBinaryA(text.data(), len, CRYPT_STRING_BASE64, out.data(), &n, nullptr, nullptr) && n > 0;
}

}  // namespace

// The data protection of Windows keeps its keys per user; no file of ours.
std::filesystem::path defaultProtectKeyFile() { return {}; }

Result<std::string> protectData(std::string_view plain, const std::filesystem::path&) {
  if (plain.empty()) return {"", {}};
  DATA_BLOB in{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
  DATA_BLOB out{};
  if (!::CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    return {"", Error("토큰 암호화 실패")};
  }
  std::unique_ptr<void, LocalDeleter> owned(out.pbData);
  std::string text = base64Encode(out.pbData, out.cbData);
  if (text.empty()) return {"", Error("토큰 암호화 실패")};
  return {std::string(kPrefix) + text, {}};
}

std::string unprotectData(std::string_view stored, const std::filesystem::path&) {
  if (stored.substr(0, kLinuxPrefix.size()) == kLinuxPrefix) return {};
  if (stored.substr(0, kPrefix.size()) != kPrefix) return std::string(stored);
  // Protected by another user, on another machine, or damaged: no token,
  // rather than the protected text handed on as if it were one.
  std::vector<BYTE> blob;
  if (!base64Decode(stored.substr(kPrefix.size()), blob)) return {};
  DATA_BLOB in{static_cast<DWORD>(blob.size()), blob.data()};
  DATA_BLOB out{};
  if (!::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) return {};
  std::unique_ptr<void, LocalDeleter> owned(out.pbData);
  return std::string(reinterpret_cast<const char*>(out.pbData), out.cbData);
}

}  // namespace qv::platform
