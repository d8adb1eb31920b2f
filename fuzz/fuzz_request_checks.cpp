// The browser shell's request checks: the key, the one-time ticket, Host,
// Origin and the public paths, on any texts.
// Input, one field a line: the run's key, then the "key" parameter (the
// seeds of the key checks stop here), the method, the path, Host, Origin,
// the key header, and "2" when Host or Origin came twice; a missing or "-"
// parameter, Origin or key header was not sent.
// Checked: a key matches exactly when it is the same non-empty text; a
// ticket works once, for its own value only; a request that passes came to
// this shell's own address once, from its own page when it can do
// something, and carries the key unless it asks for the page or its files,
// in the parameter only for the event stream.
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

void checkKey(std::string_view key, std::string_view offered) {
  const bool same = !key.empty() && offered == key;
  if (keyMatches(offered, key) != same) std::abort();
  OneTimeTicket ticket;
  ticket.issue(std::string(key));
  if (ticket.redeem(offered) != same) std::abort();
  if (same && ticket.redeem(offered)) std::abort();  // a second use
  if (!same && !key.empty() && !ticket.redeem(key)) std::abort();  // a failed try spends nothing
}

void checkRequest(std::string_view key, const RequestFacts& r) {
  const std::string p = std::to_string(kPort);
  if (publicPath(r.path) && r.path != "/" && r.path != kRuntimePath &&
      (r.path.rfind("/assets/", 0) != 0 || r.path.find("..") != std::string_view::npos)) {
    std::abort();
  }
  if (!requestAllowed(r, kPort, key)) return;
  if (r.repeatedHostOrOrigin) std::abort();
  if (r.host != "127.0.0.1:" + p && r.host != "localhost:" + p) std::abort();
  const bool mayAct = r.method == "POST" || !publicPath(r.path);
  if (mayAct && r.origin && *r.origin != "http://127.0.0.1:" + p && *r.origin != "http://localhost:" + p) {
    std::abort();
  }
  if (publicPath(r.path)) return;
  if (key.empty()) std::abort();
  if (r.keyHeader) {
    if (*r.keyHeader != key) std::abort();
  } else if (r.path != kEventsPath || !r.keyParam || *r.keyParam != key) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto f = fields(std::string_view(reinterpret_cast<const char*>(data), size), 8);
  checkKey(f[0], f[1]);
  RequestFacts r;
  r.keyParam = sent(f[1]);
  r.method = f[2];
  r.path = f[3];
  r.host = f[4];
  r.origin = sent(f[5]);
  r.keyHeader = sent(f[6]);
  r.repeatedHostOrOrigin = f[7] == "2";
  checkRequest(f[0], r);
  // The same request with the host and origin the page really sends.
  const std::string host = "127.0.0.1:" + std::to_string(kPort);
  const std::string origin = "http://" + host;
  r.host = host;
  r.origin = origin;
  r.repeatedHostOrOrigin = false;
  checkRequest(f[0], r);
  if (!requestAllowed(r, kPort, f[0]) && publicPath(r.path)) std::abort();
  return 0;
}
