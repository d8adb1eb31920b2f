// quorvane-sign: the publisher's side of signed launcher updates.
//   quorvane-sign keygen KEY.pem        new private key (mode 0600); prints the public key
//   quorvane-sign public KEY.pem        prints the public key for -DQUORVANE_UPDATE_PUBLIC_KEY=
//   quorvane-sign sign KEY.pem FILE VERSION
//                                       writes FILE.sig: the version and the file's SHA-256,
//                                       signed (launcher/update_signature_format.hpp)
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "sign/signing.hpp"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: quorvane-sign keygen KEY.pem\n"
               "       quorvane-sign public KEY.pem\n"
               "       quorvane-sign sign KEY.pem FILE VERSION\n");
  return 2;
}

bool readAll(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = std::move(s).str();
  return true;
}

int fail(const std::string& what) {
  std::fprintf(stderr, "quorvane-sign: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string command = argv[1];
  const std::string keyPath = argv[2];
  if (command == "keygen" && argc == 3) {
    auto pair = qv::signing::generateKeyPair();
    if (!pair.ok()) return fail(pair.err.message());
    // Never over an existing key: a lost private key cannot sign again.
    std::FILE* f = std::fopen(keyPath.c_str(), "wx");
    if (!f) return fail("cannot create " + keyPath + " (it may exist already)");
    ::chmod(keyPath.c_str(), 0600);
    const bool written = std::fwrite(pair.value.privatePem.data(), 1, pair.value.privatePem.size(), f) ==
                         pair.value.privatePem.size();
    if (std::fclose(f) != 0 || !written) return fail("cannot write " + keyPath);
    std::printf("%s\n", pair.value.publicKeyBase64.c_str());
    return 0;
  }
  std::string pem;
  if ((command == "public" && argc == 3) || (command == "sign" && argc == 5)) {
    if (!readAll(keyPath, pem)) return fail("cannot read " + keyPath);
  } else {
    return usage();
  }
  if (command == "public") {
    auto pub = qv::signing::publicKeyOf(pem);
    if (!pub.ok()) return fail(pub.err.message());
    std::printf("%s\n", pub.value.c_str());
    return 0;
  }
  const std::string file = argv[3];
  auto digest = qv::signing::fileSha256(file);
  if (!digest.ok()) return fail(digest.err.message());
  auto signatureFile = qv::signing::signUpdate(pem, argv[4], digest.value);
  if (!signatureFile.ok()) return fail(signatureFile.err.message());
  const std::string sigPath = file + ".sig";
  std::ofstream out(sigPath, std::ios::binary | std::ios::trunc);
  out << signatureFile.value;
  if (!out.flush()) return fail("cannot write " + sigPath);
  std::printf("%s\n", sigPath.c_str());
  return 0;
}
