// Known answers for the Ed25519 check of launcher updates, the same on every
// system whichever library does the arithmetic: the vectors of RFC 8032
// (section 7.1), a signature file made with the first vector's key, and the
// ways a signature file, the file it names or its version can be wrong.
#include "launcher/update_signature.hpp"

#include <gtest/gtest.h>

#include "core/base64.hpp"
#include "launcher/update_signature_format.hpp"

namespace qv::launcher {
namespace {

std::string upperHex(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string fromHex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

struct Vector {
  const char* name;
  std::string publicKey;
  std::string message;
  std::string signature;
};

const Vector kVectors[] = {
    {"empty message", fromHex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"), "",
     fromHex("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0"
             "595bbe24655141438e7a100b")},
    {"one byte", fromHex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c"), fromHex("72"),
     fromHex("92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2ea"
             "eb4302aeeb00d291612bb0c00")},
    {"two bytes", fromHex("fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025"), fromHex("af82"),
     fromHex("6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9"
             "716ed28dc027beceea1ec40a")},
};

TEST(UpdateSignature, KnownAnswers) {
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.name);
    const Error good = verifyEd25519(v.publicKey, v.message, v.signature);
    EXPECT_FALSE(good) << good.message();

    std::string flipped = v.signature;
    flipped[5] = static_cast<char>(flipped[5] ^ 0x10);
    EXPECT_EQ(verifyEd25519(v.publicKey, v.message, flipped).message(), "서명 불일치");
    // The s half out of range (above the group order) is no signature either.
    std::string bigS = v.signature;
    bigS[63] = static_cast<char>(0xff);
    EXPECT_EQ(verifyEd25519(v.publicKey, v.message, bigS).message(), "서명 불일치");
    EXPECT_EQ(verifyEd25519(v.publicKey, v.message + "x", v.signature).message(), "서명 불일치");
  }
  // Another vector's key over this vector's message and signature.
  EXPECT_EQ(verifyEd25519(kVectors[0].publicKey, kVectors[1].message, kVectors[1].signature).message(), "서명 불일치");
}

// A signature file made with the secret key of RFC 8032's first vector (the
// public key of kVectors[0]) for version 3.5.11 of a file holding "new
// launcher".
const std::string kFileSha256 = "afca1de8ef05397fdd0d385da221351d271715c4e697aca4d699dab23e81377f";
const std::string kSignatureBase64 =
    "2ETGrTy16GJ6SIQmwGYPfIoFJgp8lECpFcgiqEhotibjjGgxvb2XQS46L0JuimKpfEr8LZaa0/GAJewQDEG3BQ==";
const std::string kSignedText = "quorvane-update-signature 2\nversion 3.5.11\nsha256 " + kFileSha256 + "\n";
const std::string kSignatureFile = kSignedText + "ed25519 " + kSignatureBase64 + "\n";

TEST(UpdateSignature, FileFormatIsTheSharedOne) {
  EXPECT_EQ(signatureFileText(signedUpdateText("3.5.11", kFileSha256), kSignatureBase64), kSignatureFile);
  const auto parsed = parseSignatureFile(kSignatureFile);
  ASSERT_TRUE(parsed.ok()) << parsed.err.message();
  EXPECT_EQ(parsed.value.signedText, kSignedText);
  EXPECT_EQ(parsed.value.version, "3.5.11");
  EXPECT_EQ(parsed.value.sha256, kFileSha256);
  EXPECT_EQ(parsed.value.signature.size(), SignatureSize);
}

TEST(UpdateSignature, SignatureFilesThatAreNone) {
  const std::string oldForm = "이전 형식의 서명 파일입니다: 버전이 적힌 서명만 받습니다 (quorvane-sign으로 다시 서명하세요)";
  const auto malformed = [](const std::string& body) { return "서명 파일 형식 오류 (" + std::to_string(body.size()) + " bytes)"; };
  const std::string head = "quorvane-update-signature 2\n";
  const std::string sha = "sha256 " + kFileSha256 + "\n";
  const std::string sig = "ed25519 " + kSignatureBase64 + "\n";
  const std::string rawSignature = kVectors[0].signature;
  const std::string accepted = "(accepted)";
  struct Case {
    const char* name;
    std::string body;
    std::string message;  // empty: the format error
  };
  const Case cases[] = {
      {"without the last LF", kSignatureFile.substr(0, kSignatureFile.size() - 1), accepted},
      {"with CR LF after the signature", kSignedText + "ed25519 " + kSignatureBase64 + "\r\n", accepted},
      // The earlier form: a bare signature, raw or in base64.
      {"old form, base64", base64::encode(rawSignature) + "\n", oldForm},
      {"old form, raw", rawSignature, oldForm},
      {"empty", "", ""},
      {"another format line", "quorvane-update-signature 3\nversion 3.5.11\n" + sha + sig, ""},
      {"no version", head + sha + sig, ""},
      {"a version with a letter", head + "version 3.5.11b\n" + sha + sig, ""},
      {"upper-case digest", head + "version 3.5.11\nsha256 " + upperHex(kFileSha256) + "\n" + sig, ""},
      {"short digest", head + "version 3.5.11\nsha256 " + kFileSha256.substr(1) + "\n" + sig, ""},
      {"CR LF in the signed lines", "quorvane-update-signature 2\r\nversion 3.5.11\r\n" + sha + sig, ""},
      {"lines swapped", head + sha + "version 3.5.11\n" + sig, ""},
      {"something after the signature", kSignatureFile + "extra\n", ""},
      {"signature cut short", kSignedText + "ed25519 " + base64::encode(rawSignature.substr(0, 63)) + "\n",
       "서명 길이 오류: 63 bytes (64 bytes여야 합니다)"},
      {"too long", kSignatureFile + std::string(1024, ' '), "서명 파일이 너무 큽니다 (" +
                                                              std::to_string(kSignatureFile.size() + 1024) + " bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = parseSignatureFile(c.body);
    if (c.message == accepted) {
      ASSERT_TRUE(parsed.ok()) << parsed.err.message();
      EXPECT_EQ(parsed.value.signedText, kSignedText);
      EXPECT_FALSE(verifySignedUpdate(kVectors[0].publicKey, parsed.value, kFileSha256, "3.5.11", "3.5.10"));
      continue;
    }
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.err.message(), c.message.empty() ? malformed(c.body) : c.message);
  }
}

// The signature, the file it names and the version it names are all checked:
// no file other than the signed one, no version other than the offered one,
// none that is not newer than the running launcher (no way back to an older
// signed build).
TEST(UpdateSignature, SignedUpdateMustMatchFileOfferAndBeNewer) {
  const auto parsed = parseSignatureFile(kSignatureFile);
  ASSERT_TRUE(parsed.ok());
  std::string flipped = parsed.value.signature;
  flipped[0] = static_cast<char>(flipped[0] ^ 1);
  SignedUpdate forged = parsed.value;
  forged.signature = flipped;
  SignedUpdate otherVersion = parsed.value;  // the signed text is what counts
  otherVersion.version = "3.6.0";
  struct Case {
    const char* name;
    const SignedUpdate& update;
    std::string key;
    std::string fileSha256;
    std::string offered;
    std::string running;
    std::string message;
  };
  const std::string& key = kVectors[0].publicKey;
  const Case cases[] = {
      {"good", parsed.value, key, kFileSha256, "3.5.11", "3.5.10", ""},
      {"digest in upper case", parsed.value, key, upperHex(kFileSha256), "3.5.11", "3.5.9", ""},
      {"offered as 3.5.11.0", parsed.value, key, kFileSha256, "3.5.11.0", "3.5.10", ""},
      {"another key", parsed.value, kVectors[1].publicKey, kFileSha256, "3.5.11", "3.5.10", "서명 불일치"},
      {"one bit changed", forged, key, kFileSha256, "3.5.11", "3.5.10", "서명 불일치"},
      {"another file", parsed.value, key, std::string(64, '0'), "3.5.11", "3.5.10",
       "서명된 SHA-256이 받은 파일과 다릅니다: 서명=" + kFileSha256 + ", 파일=" + std::string(64, '0')},
      {"another version offered", parsed.value, key, kFileSha256, "3.6.0", "3.5.10",
       "서명된 버전(3.5.11)이 제공된 버전(3.6.0)과 다릅니다"},
      {"no version offered", parsed.value, key, kFileSha256, "", "3.5.10",
       "서명된 버전(3.5.11)이 제공된 버전()과 다릅니다"},
      {"the running version", parsed.value, key, kFileSha256, "3.5.11", "3.5.11",
       "서명된 버전(3.5.11)이 현재 버전(3.5.11)보다 새롭지 않습니다"},
      {"older than the running one", parsed.value, key, kFileSha256, "3.5.11", "3.5.100",
       "서명된 버전(3.5.11)이 현재 버전(3.5.100)보다 새롭지 않습니다"},
      {"malformed key", parsed.value, key.substr(0, 31), kFileSha256, "3.5.11", "3.5.10", "업데이트 공개 키 형식 오류"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(verifySignedUpdate(c.key, c.update, c.fileSha256, c.offered, c.running).message(), c.message);
  }
  // A version that is not the signed text's is not believed.
  EXPECT_EQ(verifySignedUpdate(key, otherVersion, kFileSha256, "3.6.0", "3.5.10").message(), "서명 불일치");
}

}  // namespace
}  // namespace qv::launcher
