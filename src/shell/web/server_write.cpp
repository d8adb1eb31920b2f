// Writing answers: a call's answer once its worker is done, each answer
// whole within its deadline (only the head for HEAD), whether the connection
// is kept for the next request (pipelined ones included, up to a bound), the
// interim 100 Continue, and the orderly close after the last answer.
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <exception>

#include "core/control_escape.hpp"
#include "logger/logger.hpp"
#include "shell/web/serve_limits.hpp"
#include "shell/web/server_connection.hpp"

namespace qv::shell {

namespace {

constexpr std::string_view kKeepAlive = "timeout=3, max=100";
static_assert(HeadTimeout == std::chrono::seconds(3) && MaxRequestsPerConnection == 100,
              "kKeepAlive advertises the head time-out and the request count");

}  // namespace

void BridgeServer::Core::Connection::sendContinue(Call call) {
  static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
  asio::async_write(sock_, asio::buffer(kContinue),
                    [self = shared_from_this(), call = std::move(call)](error_code ec, std::size_t) mutable {
                      if (ec || self->state_ == State::Closed) {
                        self->disarm();
                        return self->close();
                      }
                      self->readBodyRest(std::move(call));
                    });
}

void BridgeServer::Core::Connection::runCall(Call call) {
  state_ = State::Calling;
  std::string body = parser_->release().body();
  auto self = shared_from_this();
  // The connection is let go on the server's thread only: the posted
  // handler takes the work's reference with it.
  auto work = [self, call = std::move(call), body = std::move(body)](bool cancelled) mutable {
    if (cancelled) {
      asio::io_context& io = self->core_.io_;
      asio::post(io, [self = std::move(self)] { self->close(); });
      return;
    }
    HttpAnswer out;
    try {
      out = call(std::move(body));
    } catch (const std::exception& e) {
      logger::writeRaw(escapeControls("http: " + self->method_ + " " + self->path_ + ": " + e.what()));
      out = jsonError(500, "internal error");
    } catch (...) {
      logger::writeRaw(escapeControls("http: " + self->method_ + " " + self->path_ + ": unknown exception"));
      out = jsonError(500, "internal error");
    }
    asio::io_context& io = self->core_.io_;
    asio::post(io, [self = std::move(self), out = std::move(out)]() mutable {
      if (self->state_ != State::Closed) self->answer(std::move(out), true);
    });
  };
  if (!core_.pool_.submit(std::move(work))) answer(jsonError(503, "busy"), false);
}

void BridgeServer::Core::Connection::answer(HttpAnswer a, bool mayKeep) {
  state_ = State::Writing;
  releaseBody();
  // The client sent the next request before reading this answer.
  if (buffer_.size() > 0) ++pipelined_;
  if (a.status >= 500) {
    logger::writeRaw(escapeControls("http: " + method_ + " " + path_ + " -> " + std::to_string(a.status)));
  }
  const bool bodyLeft = parser_ && parser_->is_header_done() && !parser_->is_done();
  const bool canDiscard = !bodyLeft || (!parser_->chunked() && parser_->content_length() &&
                                        *parser_->content_length() <= kMaxDiscardBytes);
  keep_ = mayKeep && keepAlive_ && canDiscard && !core_.stopping_ && served_ + 1 < MaxRequestsPerConnection &&
          pipelined_ < MaxPipelinedRequests;

  auto res = std::make_shared<Answer>(static_cast<http::status>(a.status), 11);
  for (const auto& [name, value] : a.headers) res->insert(name, value);
  if (!a.contentType.empty()) res->set(http::field::content_type, a.contentType);
  res->set("Referrer-Policy", "no-referrer");
  if (keep_) {
    res->set(http::field::keep_alive, kKeepAlive);
  } else {
    res->set(http::field::connection, "close");
  }
  res->body() = std::move(a.body);
  res->prepare_payload();
  auto sr = std::make_shared<AnswerWriter>(*res);
  armTimer(WriteTimeout);  // for the whole answer, however slowly it is read
  writeSome(res, sr);
}

void BridgeServer::Core::Connection::writeSome(std::shared_ptr<Answer> res, std::shared_ptr<AnswerWriter> sr) {
  const bool done = headOnly_ ? sr->is_header_done() : sr->is_done();
  if (done) {
    disarm();
    return afterAnswer();
  }
  auto onWritten = [self = shared_from_this(), res, sr](error_code ec, std::size_t) {
    if (ec || self->state_ == State::Closed) {
      self->disarm();
      return self->close();
    }
    self->writeSome(res, sr);
  };
  if (headOnly_) {
    sr->split(true);
    http::async_write_header(sock_, *sr, std::move(onWritten));
  } else {
    http::async_write_some(sock_, *sr, std::move(onWritten));
  }
}

void BridgeServer::Core::Connection::afterAnswer() {
  ++served_;
  if (!keep_ || core_.stopping_) return closeGracefully();
  if (parser_->is_done()) return readHead();
  discardBody();
}

void BridgeServer::Core::Connection::closeGracefully() {
  error_code ec;
  sock_.shutdown(tcp::socket::shutdown_send, ec);
  char buf[16 * 1024];
  for (std::size_t total = 0; total < kMaxDiscardBytes && !ec;) {
    std::size_t ready = sock_.available(ec);
    if (ec || ready == 0) break;
    total += sock_.read_some(asio::buffer(buf, std::min(ready, sizeof buf)), ec);
  }
  close();
}

}  // namespace qv::shell
