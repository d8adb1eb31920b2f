// The browser shell's request checks: the key, the cookie, Host, Origin and
// the public paths, on any texts.
// Input, one field a line: the run's key, then the Cookie header (the seeds
// of the key checks stop here), the method, the path, Host, Origin and the
// key header; a missing or "-" Origin or key header was not sent.
// Checked: a key matches exactly when it is the same non-empty text; the
// cookie's value never reaches past its own pair; a request that passes came
// to this shell's own address, from its own page when it is a POST, and
// carries the key unless it asks for the page or its files.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/web/bridge_key.hpp"
#include "shell/web/request_checks.hpp"

using namespace qv::shell;

namespace {

constexpr std::uint16_t kPort = 18380;

std::vector<std::string_view> fields(std::string_view in, std::size_t count) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < count) {
    const std::size_t nl = in.find('\n');
    if (nl == std::string_view::npos) break;
    out.push_back(in.substr(0, nl));
    in.remove_prefix(nl + 1);
  }
  out.push_back(in);
  out.resize(count);
  return out;
}

std::optional<std::string_view> sent(std::string_view field) {
  if (field.empty() || field == "-") return std::nullopt;
  return field;
}

void checkKey(std::string_view key, std::string_view header) {
  const std::string value = cookieValue(header, kKeyCookie);
  if (keyMatches(value, key) != (!key.empty() && value == key)) std::abort();
  if (keyMatches(header, key) != (!key.empty() && header == key)) std::abort();
  if (value.find(';') != std::string::npos) std::abort();
  if (!value.empty() && header.find(std::string(kKeyCookie) + "=" + value) == std::string_view::npos) std::abort();

  // The cookie as the shell hands it out, read back from a browser's header.
  if (key.find_first_of("; \t") == std::string_view::npos) {
    const std::string given = keyCookie(key);
    const std::string pair = given.substr(0, given.find(';'));
    if (cookieValue(pair + "; " + std::string(header), kKeyCookie) != key) std::abort();
    if (cookieValue("a=b;" + pair, kKeyCookie) != key) std::abort();
  }
}

void checkRequest(std::string_view key, const RequestFacts& r) {
  const std::string p = std::to_string(kPort);
  if (publicPath(r.path) && r.path != "/" && r.path != kRuntimePath &&
      (r.path.rfind("/assets/", 0) != 0 || r.path.find("..") != std::string_view::npos)) {
    std::abort();
  }
  if (!requestAllowed(r, kPort, key)) return;
  if (r.host != "127.0.0.1:" + p && r.host != "localhost:" + p) std::abort();
  if (r.method == "POST" && r.origin && *r.origin != "http://127.0.0.1:" + p && *r.origin != "http://localhost:" + p) {
    std::abort();
  }
  if (publicPath(r.path)) return;
  const std::string offered = r.keyHeader ? std::string(*r.keyHeader) : cookieValue(r.cookies, kKeyCookie);
  if (key.empty() || offered != key) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto f = fields(std::string_view(reinterpret_cast<const char*>(data), size), 7);
  checkKey(f[0], f[1]);
  RequestFacts r;
  r.cookies = f[1];
  r.method = f[2];
  r.path = f[3];
  r.host = f[4];
  r.origin = sent(f[5]);
  r.keyHeader = sent(f[6]);
  checkRequest(f[0], r);
  // The same request with the host and origin the page really sends.
  const std::string host = "127.0.0.1:" + std::to_string(kPort);
  const std::string origin = "http://" + host;
  r.host = host;
  r.origin = origin;
  checkRequest(f[0], r);
  if (!requestAllowed(r, kPort, f[0]) && publicPath(r.path)) std::abort();
  return 0;
}
