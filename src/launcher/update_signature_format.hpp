// The text of a signed launcher update, shared by the launcher that checks it
// and the publisher's signer (tools/sign) that writes it.
//
// Beside the download "<url>" the server serves "<url>.sig", four lines of
// ASCII, each ending in LF:
//
//   quorvane-update-signature 2
//   version <the update's version, digits and dots>
//   sha256 <the SHA-256 of the whole file, 64 lower-case hex digits>
//   ed25519 <standard base64 of the 64-byte Ed25519 signature>
//
// The signature is the publisher's key's, over the first three lines exactly
// as they stand, each with its LF (the signed text). Ed25519 signs a message
// in one piece, so it signs this short text and the text names the file by
// its digest: the file itself is hashed in pieces.
#pragma once

#include <string>
#include <string_view>

namespace qv::launcher {

inline constexpr std::string_view SignatureFormatLine = "quorvane-update-signature 2";

// The signed text for an update of this version whose file has this digest.
inline std::string signedUpdateText(std::string_view version, std::string_view sha256Hex) {
  std::string text(SignatureFormatLine);
  text += "\nversion ";
  text += version;
  text += "\nsha256 ";
  text += sha256Hex;
  text += '\n';
  return text;
}

// The whole signature file: the signed text and the signature's line.
inline std::string signatureFileText(std::string_view signedText, std::string_view signatureBase64) {
  std::string text(signedText);
  text += "ed25519 ";
  text += signatureBase64;
  text += '\n';
  return text;
}

}  // namespace qv::launcher
