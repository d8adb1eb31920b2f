// Known answers for the Ed25519 check of launcher updates, the same on every
// system whichever library does the arithmetic: the vectors of RFC 8032
// (section 7.1), and the ways a signature or its file can be wrong.
#include "launcher/update_signature.hpp"

#include <gtest/gtest.h>

#include "core/path_text.hpp"
#include "support/test_files.hpp"

namespace qv::launcher {
namespace {

using qv::testing::TempDir;
using qv::testing::writeFile;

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
  TempDir dir;
  // A Korean file name: the file is read by its UTF-8 path on every system.
  const auto file = dir.path() / pathFromUtf8("업데이트.exe");
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.name);
    writeFile(file, v.message);
    const Error good = verifyFileSignature(v.publicKey, file, v.signature);
    EXPECT_FALSE(good) << good.message();

    std::string flipped = v.signature;
    flipped[5] = static_cast<char>(flipped[5] ^ 0x10);
    EXPECT_EQ(verifyFileSignature(v.publicKey, file, flipped).message(), "서명 불일치");
    // The s half out of range (above the group order) is no signature either.
    std::string bigS = v.signature;
    bigS[63] = static_cast<char>(0xff);
    EXPECT_EQ(verifyFileSignature(v.publicKey, file, bigS).message(), "서명 불일치");

    writeFile(file, v.message + "x");
    EXPECT_EQ(verifyFileSignature(v.publicKey, file, v.signature).message(), "서명 불일치");
  }
  // Another vector's key over this vector's message and signature.
  writeFile(file, kVectors[1].message);
  EXPECT_EQ(verifyFileSignature(kVectors[0].publicKey, file, kVectors[1].signature).message(), "서명 불일치");
}

TEST(UpdateSignature, MalformedInputsAreRefusedBeforeAnyArithmetic) {
  TempDir dir;
  const auto file = dir / "update.exe";
  const Vector& v = kVectors[1];
  writeFile(file, v.message);
  EXPECT_EQ(verifyFileSignature(v.publicKey.substr(0, 31), file, v.signature).message(), "업데이트 공개 키 형식 오류");
  EXPECT_EQ(verifyFileSignature(v.publicKey, file, v.signature.substr(0, 63)).message(), "서명 길이 오류");
  const Error missing = verifyFileSignature(v.publicKey, dir / "absent.exe", v.signature);
  EXPECT_EQ(missing.message(), "서명 확인용 파일 읽기 실패: " + utf8Of(dir / "absent.exe"));
}

}  // namespace
}  // namespace qv::launcher
