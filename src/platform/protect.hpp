// Per-user protection of a secret stored on disk (the remembered session token).
// Linux: AES-256-GCM with a random key kept in the user's config folder (0600),
// written as "qvp1:" + base64(nonce | ciphertext | tag). Windows: the system's
// per-user data protection (CryptProtectData), written as "qvd1:" +
// base64(blob); no key file is used there.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace qv::platform {

// The key file used when none is given: ~/.config/quorvane/protect.key.
std::filesystem::path defaultProtectKeyFile();

// Protects `plain` (the empty text stays empty). Creates the key on first use,
// and anew when the key file does not hold a valid key.
Result<std::string> protectData(std::string_view plain, const std::filesystem::path& keyFile);
inline Result<std::string> protectData(std::string_view plain) {
  return protectData(plain, defaultProtectKeyFile());
}

// Gives back the plain text. A value without the protected form comes back
// unchanged; a protected one that does not unprotect (wrong or lost key,
// damaged text) gives the empty text.
std::string unprotectData(std::string_view stored, const std::filesystem::path& keyFile);
inline std::string unprotectData(std::string_view stored) { return unprotectData(stored, defaultProtectKeyFile()); }

}  // namespace qv::platform
