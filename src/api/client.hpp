// What every server API call shares: where requests go, the header sets, how
// bodies are written and how one exchange is run. The calls keep no state:
// each builds its own request and runs it on a fresh connection handle.
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "core/http.hpp"

namespace qv::api {

inline constexpr std::chrono::seconds CallTimeout{15};
inline constexpr long MaxRedirects = 10;

// Where the calls go and how long one exchange may take. The public calls use
// defaultEndpoint(); tests aim the overloads taking an Endpoint elsewhere.
struct Endpoint {
  std::string domain;  // host, optionally with ":port"
  std::chrono::milliseconds timeout{CallTimeout};
  // A stop request ends the exchange early (the launcher is closing).
  std::stop_token stop{};
  std::string scheme = "http";  // or "https"
  // Certificate authorities to trust instead of the system's (PEM file);
  // empty: the system's trust store.
  std::string caFile{};
};

// The build-time server scheme and domain and the 15-second limit.
Endpoint defaultEndpoint();

// scheme + "://" + domain + the API base path.
std::string baseURL(const Endpoint& endpoint);

std::vector<http::Header> keyHeaders();
std::vector<http::Header> loginHeaders();
// Always all three headers, the token header even when the token is empty.
std::vector<http::Header> sessionHeaders(const std::string& token);

// Compact JSON with keys in ascending byte order; invalid UTF-8 becomes U+FFFD.
std::string jsonBody(const nlohmann::json& object);

// One exchange: GET (no body) or POST (with body) to baseURL + pathAndQuery.
// The error is the transport failure; the status code is not looked at.
Result<std::string> exchange(const Endpoint& endpoint, const std::string& pathAndQuery,
                             std::vector<http::Header> headers, std::optional<std::string> body);
// As exchange for a GET, handing the body to `sink` piece by piece instead of
// collecting it.
Error exchangeStreamed(const Endpoint& endpoint, const std::string& pathAndQuery, std::vector<http::Header> headers,
                       const http::BodySink& sink);
// A POST whose reply is only awaited, never read.
Error exchangeUnread(const Endpoint& endpoint, const std::string& pathAndQuery, std::vector<http::Header> headers,
                     std::string body);

}  // namespace qv::api
