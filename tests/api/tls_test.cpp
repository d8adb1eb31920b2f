// The API over https: a local TLS server with certificates from a test
// authority made here. Calls go through only with that authority trusted and
// a certificate that is valid now and names the host; every other case is a
// transport failure with the TLS library's reason.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <httplib.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "api/api.hpp"
#include "config/constants.hpp"
#include "support/test_files.hpp"

namespace qv::api {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

// The result is null if generation fails; the fixture checks for that in SetUp before a key is
// used.
Key newKey() { return Key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free); }

// Returns void because ASSERT needs it. A failed ASSERT leaves only this function, so makeCert
// carries on and the test is marked as failed.
void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  ASSERT_NE(ext, nullptr);
  // X509_add_ext stores its own copy, at the end because of -1, so ext still has to be freed here.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for `key`, signed by the issuer (itself when none), valid
// from `fromHours` to `toHours` around now.
Cert makeCert(EVP_PKEY* key, const std::string& commonName, X509* issuer, EVP_PKEY* issuerKey, const char* altNames,
              long fromHours, long toHours, bool authority) {
  Cert cert(X509_new(), X509_free);
  // The field is zero-based: 2 means X.509 version 3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  static long serial = 1;
  // The counter lives across calls, so no two certificates of one run share a serial number; the
  // first gets 2.
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), ++serial);
  // The offset is in seconds from now: -1 hour becomes -3600, so the certificate is already valid
  // when the test connects.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), fromHours * 3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), toHours * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                             -1, 0);
  // Without an issuer the certificate names itself. Its subject must be filled in before this
  // point, because the issuer name is copied from it.
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  // Only an authority may sign other certificates. altNames is read just for server certificates,
  // so authorities can pass null.
  if (authority) {
    addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), signer, NID_subject_alt_name, altNames);
    addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
  }
  // Signing comes last because the signature covers every field and extension set above; a later
  // change would make it invalid.
  X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256());
  return cert;
}

void writePem(const fs::path& path, X509* cert) {
  std::FILE* f = std::fopen(path.string().c_str(), "w");
  ASSERT_NE(f, nullptr);
  PEM_write_X509(f, cert);
  std::fclose(f);
}

// The key is written without a cipher or passphrase, so the server can load it without asking for
// one.
void writePem(const fs::path& path, EVP_PKEY* key) {
  std::FILE* f = std::fopen(path.string().c_str(), "w");
  ASSERT_NE(f, nullptr);
  PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
}

// One TLS server on loopback answering the status call.
class TlsServer {
 public:
  TlsServer(const fs::path& cert, const fs::path& key) : server_(cert.string().c_str(), key.string().c_str()) {
    server_.Get(std::string(config::APIBasePath) + "/launcher_v2.php",
                [](const httplib::Request& req, httplib::Response& res) {
                  // The update reply gives its download as a bare path, which leaves the client to
                  // add scheme and host. Any other action gets the status reply.
                  if (req.get_param_value("action") == "check_quorvane_version") {
                    res.set_content(R"({"success":true,"has_update":true,"download_url":"/files/Quorvane.exe"})",
                                    "application/json");
                    return;
                  }
                  res.set_content(R"({"success":true,"status":"online","online":true,"online_players":7})", "application/json");
                });
    // Binding happens before the thread starts, so port() already has its value when the
    // constructor returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~TlsServer() {
    // listen_after_bind returns only after stop, so joining first would wait for ever. The join is
    // also required, since destroying a joinable thread ends the process.
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  bool valid() const { return server_.is_valid(); }

 private:
  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
};

// Keys are made as members, before SetUp uses them to build two self-signed authorities. Both are
// equally valid, so only the choice of CA file decides which one is trusted. All server
// certificates share one key, and each case swaps just the certificate.
class ApiOverTls : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(authorityKey_ && otherKey_ && serverKey_);
    authority_ = makeCert(authorityKey_.get(), "Quorvane Test Authority", nullptr, nullptr, nullptr, -1, 24, true);
    other_ = makeCert(otherKey_.get(), "Someone Else's Authority", nullptr, nullptr, nullptr, -1, 24, true);
    writePem(dir_.path() / "authority.pem", authority_.get());
    writePem(dir_.path() / "other.pem", other_.get());
    writePem(dir_.path() / "server.key", serverKey_.get());
  }

  // The server's certificate, signed by the test authority unless said.
  fs::path serverCert(const std::string& name, const char* altNames, long fromHours, long toHours,
                      bool byOther = false) {
    // The common name is localhost in every case, so the host check depends on altNames: with
    // DNS:play.example.net the call must fail although the common name matches.
    Cert cert = makeCert(serverKey_.get(), "localhost", byOther ? other_.get() : authority_.get(),
                         byOther ? otherKey_.get() : authorityKey_.get(), altNames, fromHours, toHours, false);
    const fs::path path = dir_.path() / (name + ".pem");
    writePem(path, cert.get());
    return path;
  }

  // Connects by name, because most of the certificates list localhost and not the loopback
  // address.
  Endpoint endpoint(int port, const std::string& caFile) {
    Endpoint e{"localhost:" + std::to_string(port), 3s};
    e.scheme = "https";
    e.caFile = caFile;
    return e;
  }

  qv::testing::TempDir dir_;
  Key authorityKey_ = newKey();
  Key otherKey_ = newKey();
  Key serverKey_ = newKey();
  Cert authority_{nullptr, X509_free};
  Cert other_{nullptr, X509_free};
};

// Each failing row differs from the trusted one in a single point that matters: the signer, the
// trusted file, the host name or the dates. The expected reason text shows that the call failed
// for that point and not for some other cause.
TEST_F(ApiOverTls, OnlyATrustedValidCertificateForTheHostGoesThrough) {
  const std::string trusted = (dir_.path() / "authority.pem").string();
  const std::string foreign = (dir_.path() / "other.pem").string();
  struct Case {
    const char* name;
    const char* altNames;
    // Hours relative to now. -48 to -24 ended a day ago and 24 to 48 starts tomorrow, while the
    // authority is valid throughout, so the date error belongs to the server's certificate.
    long fromHours, toHours;
    bool byOther;
    std::string caFile;  // "" = the system's store, which knows no test authority
    const char* reason;  // in the failure's text; nullptr: the call succeeds
  };
  const Case cases[] = {
      {"trusted", "DNS:localhost,IP:127.0.0.1", -1, 24, false, trusted, nullptr},
      {"authority unknown to the system", "DNS:localhost", -1, 24, false, "", "unable to get local issuer certificate"},
      {"signed by an authority not trusted", "DNS:localhost", -1, 24, true, trusted, "unable to get local issuer certificate"},
      {"another host name", "DNS:play.example.net", -1, 24, false, trusted, "no alternative certificate subject name matches"},
      {"expired", "DNS:localhost", -48, -24, false, trusted, "certificate has expired"},
      {"not yet valid", "DNS:localhost", 24, 48, false, trusted, "certificate is not yet valid"},
      {"trusting only another authority", "DNS:localhost", -1, 24, false, foreign, "unable to get local issuer certificate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TlsServer server(serverCert(c.name, c.altNames, c.fromHours, c.toHours, c.byOther), dir_.path() / "server.key");
    // Makes sure the certificate and key were loaded, so that a failed call below is the client's
    // decision.
    ASSERT_TRUE(server.valid());
    auto status = GetServerStatus(endpoint(server.port(), c.caFile));
    if (!c.reason) {
      ASSERT_FALSE(status.err) << status.err.message();
      EXPECT_TRUE(status.value.Online);
      EXPECT_EQ(status.value.OnlinePlayers, 7);
      continue;
    }
    ASSERT_TRUE(status.err);
    // The server would have answered online, so false shows that no reply was taken from it.
    EXPECT_FALSE(status.value.Online);
    // A transport failure: the reason is the TLS library's, nothing was decoded.
    EXPECT_NE(status.err.message().find(c.reason), std::string::npos) << status.err.message();
  }
}

// The scheme reaches the update's bare download path, and plain http to a
// TLS port is no answer.
TEST_F(ApiOverTls, SchemeReachesBarePathsAndPlainHttpGetsNoAnswer) {
  TlsServer server(serverCert("good", "DNS:localhost", -1, 24), dir_.path() / "server.key");
  const Endpoint e = endpoint(server.port(), (dir_.path() / "authority.pem").string());
  const std::string host = "https://localhost:" + std::to_string(server.port());
  EXPECT_EQ(baseURL(e), host + config::APIBasePath);
  auto update = CheckLauncherUpdate(e, "1.0.0");
  ASSERT_FALSE(update.err) << update.err.message();
  // The bare path is joined to scheme, host and port only, without the API base path.
  EXPECT_EQ(update.value.DownloadURL, host + "/files/Quorvane.exe");
  Endpoint plain = e;
  // Only the scheme changes, so the same port is reached without TLS. The https call afterwards
  // shows that the server still answers.
  plain.scheme = "http";
  EXPECT_TRUE(GetServerStatus(plain).err);
  EXPECT_FALSE(GetServerStatus(e).err);
}

}  // namespace
}  // namespace qv::api
