// The event stream (/bridge/events): its head, then the feed's frames as
// chunks, batched when they come fast, a heartbeat when nothing comes, and
// its end when the feed ends, the client goes or a chunk is not taken in
// time. How much a slow reader may leave unread is the feed's to bound.
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/write.hpp>

#include <cstdio>

#include "shell/web/serve_limits.hpp"
#include "shell/web/server_connection.hpp"

namespace qv::shell {

namespace {

// An open event stream with nothing to say sends a comment this often, so
// that the client and anything between notice a dead connection.
constexpr std::chrono::seconds kHeartbeat{15};
// Frames that follow a chunk closer than this wait for the rest of this
// stretch and go out together: a download's tens of thousands of progress
// events a second would otherwise cost a chunk (and a write) each. A frame
// after a quiet spell goes out at once.
constexpr std::chrono::milliseconds kEventBatch{10};

}  // namespace

void BridgeServer::Core::Connection::stream(std::shared_ptr<EventFeed> feed,
                                            std::vector<std::pair<std::string, std::string>> headers) {
  state_ = State::Streaming;
  feed_ = std::move(feed);
  std::weak_ptr<Connection> weak = weak_from_this();
  asio::io_context& io = core_.io_;
  feed_->setWake([weak, &io] {
    asio::post(io, [weak] {
      if (auto self = weak.lock()) self->pump();
    });
  });
  auto res = std::make_shared<http::response<http::empty_body>>(http::status::ok, 11);
  for (const auto& [name, value] : headers) res->insert(name, value);
  res->set(http::field::content_type, "text/event-stream");
  res->set("Referrer-Policy", "no-referrer");
  res->chunked(true);
  auto sr = std::make_shared<http::serializer<false, http::empty_body>>(*res);
  writing_ = true;
  armTimer(WriteTimeout);
  http::async_write_header(sock_, *sr, [self = shared_from_this(), res, sr](error_code ec, std::size_t) {
    self->disarm();
    self->writing_ = false;
    if (ec || self->state_ == State::Closed) return self->close();
    self->watchClient();
    self->heartbeat_ = std::make_shared<asio::steady_timer>(self->core_.io_);
    self->batch_ = std::make_shared<asio::steady_timer>(self->core_.io_);
    self->heartbeat();
    self->pump();
  });
}

void BridgeServer::Core::Connection::watchClient() {
  sock_.async_read_some(asio::buffer(probe_), [self = shared_from_this()](error_code, std::size_t) {
    if (self->state_ == State::Streaming) self->close();
  });
}

void BridgeServer::Core::Connection::heartbeat() {
  heartbeat_->expires_after(kHeartbeat);
  heartbeat_->async_wait([self = shared_from_this()](error_code ec) {
    if (ec || self->state_ != State::Streaming) return;
    self->pulse_ = true;
    self->pump();
    self->heartbeat();
  });
}

void BridgeServer::Core::Connection::pump() {
  if (state_ != State::Streaming || writing_ || batching_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - lastChunk_ < kEventBatch) {
    batching_ = true;
    batch_->expires_at(lastChunk_ + kEventBatch);
    batch_->async_wait([self = shared_from_this()](error_code ec) {
      self->batching_ = false;
      if (!ec) self->pump();
    });
    return;
  }
  std::string frames;
  if (!feed_->take(frames)) {
    // The last chunk, then the end of the connection.
    state_ = State::Writing;
    auto last = std::make_shared<std::string>("0\r\n\r\n");
    armTimer(WriteTimeout);
    asio::async_write(sock_, asio::buffer(*last), [self = shared_from_this(), last](error_code, std::size_t) {
      self->disarm();
      if (self->state_ != State::Closed) self->closeGracefully();
    });
    return;
  }
  if (frames.empty()) {
    if (!pulse_) return;
    frames = ": keep-alive\n\n";
  }
  pulse_ = false;
  writing_ = true;
  lastChunk_ = now;
  auto chunk = std::make_shared<std::string>();
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", frames.size());
  *chunk = size + frames + "\r\n";
  armTimer(WriteTimeout);
  asio::async_write(sock_, asio::buffer(*chunk), [self = shared_from_this(), chunk](error_code ec, std::size_t) {
    self->disarm();
    self->writing_ = false;
    if (ec || self->state_ == State::Closed) return self->close();
    self->pump();
  });
}

}  // namespace qv::shell
