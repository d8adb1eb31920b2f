#include "shell/web/request_checks.hpp"

#include <string>

#include "shell/web/bridge_key.hpp"

namespace qv::shell {

bool publicPath(std::string_view path) {
  if (path == "/" || path == kRuntimePath) return true;
  return path.rfind("/assets/", 0) == 0 && path.find("..") == std::string_view::npos;
}

bool hostAllowed(std::string_view host, std::uint16_t port) {
  const std::string p = std::to_string(port);
  return host == "127.0.0.1:" + p || host == "localhost:" + p;
}

bool originAllowed(std::optional<std::string_view> origin, std::uint16_t port) {
  if (!origin) return true;
  const std::string p = std::to_string(port);
  return *origin == "http://127.0.0.1:" + p || *origin == "http://localhost:" + p;
}

bool keyPresented(const RequestFacts& r, std::string_view key) {
  if (r.keyHeader) return keyMatches(*r.keyHeader, key);
  if (r.path == kEventsPath && r.keyParam) return keyMatches(*r.keyParam, key);
  return false;
}

bool requestAllowed(const RequestFacts& r, std::uint16_t port, std::string_view key) {
  if (r.repeatedHostOrOrigin || !hostAllowed(r.host, port)) return false;
  if (publicPath(r.path)) return r.method == "POST" ? originAllowed(r.origin, port) : true;
  return originAllowed(r.origin, port) && keyPresented(r, key);
}

}  // namespace qv::shell
