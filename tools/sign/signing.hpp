// Ed25519 keys and signatures for launcher updates, on the publisher's side.
// The private key is kept as PKCS#8 PEM (what `openssl genpkey -algorithm
// ed25519` writes); the public key is given to the launcher's build as the
// base64 of its 32 raw bytes. An update is signed as a short text naming
// its version and its file's SHA-256.
#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace qv::signing {

struct KeyPair {
  std::string privatePem;
  std::string publicKeyBase64;
};

Result<KeyPair> generateKeyPair();
Result<std::string> publicKeyOf(std::string_view privatePem);
// The 64 raw signature bytes over the whole message.
Result<std::string> sign(std::string_view privatePem, std::string_view message);
// The signature file of an update (launcher/update_signature_format.hpp):
// the version and the file's SHA-256 (lower-case hex), signed.
Result<std::string> signUpdate(std::string_view privatePem, std::string_view version, std::string_view sha256Hex);
// The SHA-256 of a file, read in pieces, as lower-case hex.
Result<std::string> fileSha256(const std::string& path);

}  // namespace qv::signing
