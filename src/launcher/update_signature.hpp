// Signed launcher updates: an Ed25519 signature over the whole downloaded
// file, checked against the public key built into the launcher.
//
// The signature file ("<download_url>.sig") holds the 64 signature bytes,
// either raw or as standard base64 text (88 characters; white space around
// it is ignored). The key is the base64 of the 32 raw public key bytes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace qv::launcher {

inline constexpr std::size_t SignatureSize = 64;
inline constexpr std::size_t PublicKeySize = 32;
// A signature file longer than this is not one.
inline constexpr std::size_t MaxSignatureFileSize = 1024;

// The 64 signature bytes from the signature file's body, or an error saying
// why it is none.
Result<std::string> parseSignatureFile(std::string_view body);

// The 32 key bytes from the key's base64 text.
Result<std::string> parsePublicKey(std::string_view text);

// Whether the signature is the key's over the file's whole content.
Error verifyFileSignature(std::string_view publicKey, const std::filesystem::path& file, std::string_view signature);

// The system's Ed25519 check of a 32-byte key's 64-byte signature over the
// message (one file per system).
Error verifyEd25519(std::string_view publicKey, std::string_view message, std::string_view signature);

}  // namespace qv::launcher
