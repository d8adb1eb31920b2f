// Signed launcher updates: the signature file's form is in
// update_signature_format.hpp. The launcher takes an update only when the
// signature is its built-in key's, the signed digest is the downloaded
// file's, and the signed version is the one offered and newer than its own
// (so an older signed build cannot be offered as an update).
#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace qv::launcher {

inline constexpr std::size_t SignatureSize = 64;
inline constexpr std::size_t PublicKeySize = 32;
// A signature file longer than this is not one.
inline constexpr std::size_t MaxSignatureFileSize = 1024;

// What a signature file holds.
struct SignedUpdate {
  std::string signedText;  // the first three lines, byte for byte
  std::string version;
  std::string sha256;      // lower-case hex
  std::string signature;   // the 64 raw bytes
};

// The parts of the signature file's body, or an error saying why it is none
// (the earlier form, a bare signature without a version, included).
Result<SignedUpdate> parseSignatureFile(std::string_view body);

// The 32 key bytes from the key's base64 text.
Result<std::string> parsePublicKey(std::string_view text);

// The whole check of a downloaded update: the signature is the key's over
// the signed text, the signed digest is the file's (fileSha256, computed by
// the caller from the file on disk), and the signed version is offeredVersion
// (compared as numbers) and newer than runningVersion.
Error verifySignedUpdate(std::string_view publicKey, const SignedUpdate& update, std::string_view fileSha256,
                         std::string_view offeredVersion, std::string_view runningVersion);

// The system's Ed25519 check of a 32-byte key's 64-byte signature over the
// message (one file per system).
Error verifyEd25519(std::string_view publicKey, std::string_view message, std::string_view signature);

}  // namespace qv::launcher
