// What the browser shell decides before a request runs: only its own address
// in Host (a page of another site cannot reach it through a name that
// resolves to loopback), requests that can do something only from its own
// page's origin, and the run's key on everything but the page and its files.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qv::shell {

// The public runtime script the page loads.
inline constexpr std::string_view kRuntimePath = "/quorvane-runtime.js";
// The event stream: the one request that may carry the key in its address
// (the browser's EventSource sends no headers of the page's choosing).
inline constexpr std::string_view kEventsPath = "/bridge/events";

struct RequestFacts {
  std::string_view method;
  std::string_view path;
  std::string_view host;                      // "" when not sent
  std::optional<std::string_view> origin;     // absent when not sent
  std::optional<std::string_view> keyHeader;  // X-Quorvane-Key, when sent
  std::optional<std::string_view> keyParam;   // the "key" query parameter, when sent
  // Host or Origin came more than once: which one counts would be a guess.
  bool repeatedHostOrOrigin = false;
};

// The page, its files and the runtime: open without the key.
bool publicPath(std::string_view path);

bool hostAllowed(std::string_view host, std::uint16_t port);
// An absent Origin passes (same-origin GETs and other clients send none).
bool originAllowed(std::optional<std::string_view> origin, std::uint16_t port);
// The key header when sent; else, on the event stream only, the key
// parameter. Cookies never count: any page of 127.0.0.1, whatever its port,
// could set one and would receive it.
bool keyPresented(const RequestFacts& r, std::string_view key);

// All of the above: false means 403 and nothing runs.
bool requestAllowed(const RequestFacts& r, std::uint16_t port, std::string_view key);

}  // namespace qv::shell
