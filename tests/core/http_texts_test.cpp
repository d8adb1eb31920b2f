// Texts both HTTP backends share: the address as it goes out, and how a
// failed certificate check is told.
#include <gtest/gtest.h>

#include "core/http.hpp"

namespace {

namespace cert = qv::http::cert;

TEST(HttpTexts, TheFragmentStaysBehind) {
  const struct {
    const char* url;
    const char* sent;
  } cases[] = {
      {"http://h/p?q=1#frag", "http://h/p?q=1"},
      {"http://h/p#a#b", "http://h/p"},
      {"http://h/#", "http://h/"},
      {"http://h/p?q=%23", "http://h/p?q=%23"},  // an escaped "#" is data
      {"http://h/p", "http://h/p"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(qv::http::withoutFragment(c.url), c.sent) << c.url;
}

TEST(HttpTexts, CertificateFailureNamesEveryFailedCheck) {
  const struct {
    std::uint32_t problems;
    const char* text;
  } cases[] = {
      {cert::OutOfDate, "SSL certificate problem: certificate has expired or is not yet valid"},
      {cert::WrongName, "SSL certificate problem: certificate subject name does not match target host name 'api.example'"},
      {cert::UntrustedAuthority | cert::Revoked,
       "SSL certificate problem: unable to get local issuer certificate (the issuer is not trusted), certificate revoked"},
      {cert::RevocationUnknown, "SSL certificate problem: unable to get certificate revocation status"},
      {cert::Invalid | cert::WrongUsage,
       "SSL certificate problem: certificate is not valid, certificate is not meant for server authentication"},
      {cert::ChannelError, "SSL certificate problem: secure channel error"},
      {0, ""},
      {0x100, ""},  // no check this wrapper knows of
  };
  for (const auto& c : cases) EXPECT_EQ(qv::http::certificateFailureText(c.problems, "api.example"), c.text) << c.problems;
}

}  // namespace
