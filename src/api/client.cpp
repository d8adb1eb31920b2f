#include "api/client.hpp"

#include "config/constants.hpp"

namespace qv::api {

namespace {

http::Request makeRequest(const Endpoint& endpoint, const std::string& pathAndQuery,
                          std::vector<http::Header> headers, std::optional<std::string> body) {
  http::Request req;
  req.method = body ? "POST" : "GET";
  req.url = baseURL(endpoint) + pathAndQuery;
  req.headers = std::move(headers);
  req.body = std::move(body);
  req.timeout = endpoint.timeout;
  req.maxRedirects = MaxRedirects;
  req.caFile = endpoint.caFile;
  return req;
}

}  // namespace

Endpoint defaultEndpoint() { return Endpoint{config::ServerDomain, CallTimeout, {}, config::ServerScheme}; }

std::string baseURL(const Endpoint& endpoint) {
  return endpoint.scheme + "://" + endpoint.domain + config::APIBasePath;
}

// Header names in canonical capitalisation: that is how they go on the wire.
// The key and the token are marked as credentials so no redirect carries them
// to another server.
std::vector<http::Header> keyHeaders() { return {{"X-Api-Key", config::APIKey, true}}; }

std::vector<http::Header> loginHeaders() {
  return {{"Content-Type", "application/json"}, {"X-Api-Key", config::APIKey, true}};
}

std::vector<http::Header> sessionHeaders(const std::string& token) {
  return {{"Content-Type", "application/json"}, {"X-Api-Key", config::APIKey, true}, {"X-Session-Token", token, true}};
}

std::string jsonBody(const nlohmann::json& object) {
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<std::string> exchange(const Endpoint& endpoint, const std::string& pathAndQuery,
                             std::vector<http::Header> headers, std::optional<std::string> body) {
  auto r = http::fetchText(makeRequest(endpoint, pathAndQuery, std::move(headers), std::move(body)),
                           http::cancelWhen(endpoint.stop));
  return {std::move(r.value.body), r.err};
}

Error exchangeStreamed(const Endpoint& endpoint, const std::string& pathAndQuery, std::vector<http::Header> headers,
                       const http::BodySink& sink) {
  return http::perform(makeRequest(endpoint, pathAndQuery, std::move(headers), std::nullopt), sink,
                       http::cancelWhen(endpoint.stop))
      .err;
}

Error exchangeUnread(const Endpoint& endpoint, const std::string& pathAndQuery, std::vector<http::Header> headers,
                     std::string body) {
  auto req = makeRequest(endpoint, pathAndQuery, std::move(headers), std::move(body));
  req.headersOnly = true;
  return http::perform(req, {}, http::cancelWhen(endpoint.stop)).err;
}

}  // namespace qv::api
