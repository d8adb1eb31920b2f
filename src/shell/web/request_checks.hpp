// What the browser shell decides before a request runs: only its own address
// in Host (a page of another site cannot reach it through a name that
// resolves to loopback), calls only from its own page's origin, and the
// run's key on everything but the page and its files.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qv::shell {

// The public runtime script the page loads.
inline constexpr std::string_view kRuntimePath = "/quorvane-runtime.js";

struct RequestFacts {
  std::string_view method;
  std::string_view path;
  std::string_view host;                      // "" when not sent
  std::optional<std::string_view> origin;     // absent when not sent
  std::optional<std::string_view> keyHeader;  // X-Quorvane-Key, when sent
  std::string_view cookies;                   // the Cookie header, "" when not sent
};

// The page, its files and the runtime: open without the key.
bool publicPath(std::string_view path);

bool hostAllowed(std::string_view host, std::uint16_t port);
// An absent Origin passes (same-origin GETs and other clients send none).
bool originAllowed(std::optional<std::string_view> origin, std::uint16_t port);
// The key header when sent (then the cookie does not count), else the cookie.
bool keyPresented(std::optional<std::string_view> keyHeader, std::string_view cookies, std::string_view key);

// All of the above: false means 403 and nothing runs.
bool requestAllowed(const RequestFacts& r, std::uint16_t port, std::string_view key);

}  // namespace qv::shell
