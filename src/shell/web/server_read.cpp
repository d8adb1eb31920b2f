// Reading a request: its head (with the limits on its size and the methods a
// route may exist for), the request the router sees, its body (whole, or
// chunked up to the limit), and what is left of a body after the answer,
// read away so the connection can carry the next request.
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include <algorithm>
#include <cctype>
#include <exception>

#include "core/control_escape.hpp"
#include "logger/logger.hpp"
#include "shell/web/serve_limits.hpp"
#include "shell/web/server_connection.hpp"

namespace qv::shell {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentDecode(std::string_view s, bool plusIsSpace) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(plusIsSpace && s[i] == '+' ? ' ' : s[i]);
  }
  return out;
}

// Methods a route may exist for: any other is a malformed request.
bool knownMethod(std::string_view m) {
  for (std::string_view k : {"GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS", "PATCH"}) {
    if (m == k) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string_view> HttpRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (equalsIgnoringCase(n, name)) return std::string_view(v);
  }
  return std::nullopt;
}

std::size_t HttpRequest::headerCount(std::string_view name) const {
  std::size_t n = 0;
  for (const auto& [header, value] : headers) n += equalsIgnoringCase(header, name);
  return n;
}

std::optional<std::string> HttpRequest::param(std::string_view name) const {
  std::string_view q = query;
  while (!q.empty()) {
    auto amp = q.find('&');
    std::string_view pair = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    auto eq = pair.find('=');
    if (percentDecode(pair.substr(0, eq), true) != name) continue;
    return eq == std::string_view::npos ? std::string() : percentDecode(pair.substr(eq + 1), true);
  }
  return std::nullopt;
}

void BridgeServer::Core::Connection::readHead() {
  if (core_.stopping_) return close();
  state_ = State::Head;
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(MaxHeadBytes));
  parser_->body_limit(MaxBodyBytes);
  armTimer(HeadTimeout);
  http::async_read_header(sock_, buffer_, *parser_, [self = shared_from_this()](error_code ec, std::size_t) {
    self->onHead(ec);
  });
}

void BridgeServer::Core::Connection::onHead(error_code ec) {
  disarm();
  if (state_ == State::Closed) return;
  if (ec == http::error::header_limit) return answer(jsonError(431, "request head too large"), false);
  // An announced length past the limit is known from the head alone.
  if (ec == http::error::body_limit) return answer(jsonError(413, "request body too large"), false);
  if (ec == http::error::end_of_stream || ec == http::error::partial_message || ec == asio::error::eof ||
      ec == asio::error::operation_aborted ||
      ec == asio::error::connection_reset || ec == asio::error::bad_descriptor) {
    return close();
  }
  if (ec || !knownMethod(parser_->get().method_string())) return answer({400, "", "", {}}, false);

  const auto& head = parser_->get();
  HttpRequest req;
  req.method = std::string(head.method_string());
  std::string_view target = head.target();
  auto q = target.find('?');
  req.path = percentDecode(target.substr(0, q), false);
  if (q != std::string_view::npos) req.query = std::string(target.substr(q + 1));
  for (const auto& field : head) req.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  headOnly_ = head.method() == http::verb::head;
  keepAlive_ = head.keep_alive();
  method_ = req.method;
  path_ = req.path;

  Route route;
  try {
    route = core_.router_(req);
  } catch (const std::exception& e) {
    logger::writeRaw(escapeControls("http: " + method_ + " " + path_ + ": " + e.what()));
    route = Route{};
    route.answer = jsonError(500, "internal error");
  }
  if (route.keyed) {
    trust_ = Trust::Keyed;
  } else if (trust_ == Trust::Unknown) {
    trust_ = Trust::Keyless;
  }
  switch (route.kind) {
    case Route::Kind::Answer: return answer(std::move(route.answer), true);
    case Route::Kind::Call: {
      // A body of unknown length (chunked) may reach the limit.
      const auto length = parser_->content_length();
      if (!reserveBody(length ? static_cast<std::size_t>(*length) : MaxBodyBytes)) {
        return answer(jsonError(503, "busy"), false);
      }
      return readBody(std::move(route.call));
    }
    case Route::Kind::Events: return stream(std::move(route.events), std::move(route.eventHeaders));
  }
}

void BridgeServer::Core::Connection::readBody(Call call) {
  state_ = State::Body;
  // One deadline for the interim answer and the whole body.
  armTimer(BodyTimeout);
  if (parser_->get()[http::field::expect] == "100-continue" && !parser_->is_done()) return sendContinue(std::move(call));
  readBodyRest(std::move(call));
}

void BridgeServer::Core::Connection::readBodyRest(Call call) {
  http::async_read(sock_, buffer_, *parser_,
                   [self = shared_from_this(), call = std::move(call)](error_code ec, std::size_t) mutable {
                     self->disarm();
                     if (self->state_ == State::Closed) return;
                     if (ec == http::error::body_limit) return self->answer(jsonError(413, "request body too large"), false);
                     // A malformed body (a bad chunk) is the client's
                     // error and gets an answer; a connection that ended
                     // or ran out of time gets none.
                     if (ec && ec.category() == http::make_error_code(http::error::bad_chunk).category() &&
                         ec != http::error::end_of_stream && ec != http::error::partial_message) {
                       return self->answer(jsonError(400, "malformed request body"), false);
                     }
                     if (ec) return self->close();
                     self->runCall(std::move(call));
                   });
}

void BridgeServer::Core::Connection::discardBody() {
  state_ = State::Discarding;
  parser_->body_limit(kMaxDiscardBytes);
  armTimer(BodyTimeout);
  http::async_read(sock_, buffer_, *parser_, [self = shared_from_this()](error_code ec, std::size_t) {
    self->disarm();
    if (ec || self->state_ == State::Closed) return self->close();
    self->readHead();
  });
}

}  // namespace qv::shell
