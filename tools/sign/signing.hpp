// Ed25519 keys and signatures for launcher updates, on the publisher's side.
// The private key is kept as PKCS#8 PEM (what `openssl genpkey -algorithm
// ed25519` writes); the public key is given to the launcher's build as the
// base64 of its 32 raw bytes.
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

}  // namespace qv::signing
