// The only file that includes the HTTP library (Boost.Beast over Asio): it
// is heavy to compile, so everything else talks to it through
// bridge_server.hpp.
#define BOOST_BEAST_USE_STD_STRING_VIEW 1

#include "shell/web/bridge_server.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <list>
#include <mutex>
#include <set>
#include <thread>

#include "core/control_escape.hpp"
#include "logger/logger.hpp"
#include "shell/web/serve_limits.hpp"
#include "shell/web/server_os.hpp"

namespace qv::shell {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

namespace {

// A body left unread (a refused request) is read away up to this size so the
// connection can carry the next request; a longer one closes it.
constexpr std::size_t kMaxDiscardBytes = 64 * 1024;
// An open event stream with nothing to say sends a comment this often, so
// that the client and anything between notice a dead connection.
constexpr std::chrono::seconds kHeartbeat{15};
// Frames that follow a chunk closer than this wait for the rest of this
// stretch and go out together: a download's tens of thousands of progress
// events a second would otherwise cost a chunk (and a write) each. A frame
// after a quiet spell goes out at once.
constexpr std::chrono::milliseconds kEventBatch{10};
// Connections taken at once when several are waiting to be accepted.
constexpr std::size_t kAcceptBatch = 64;
constexpr std::string_view kKeepAlive = "timeout=3, max=100";
static_assert(HeadTimeout == std::chrono::seconds(3) && MaxRequestsPerConnection == 100,
              "kKeepAlive advertises the head time-out and the request count");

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

HttpAnswer jsonError(int status, std::string_view text) {
  return {status, "application/json", "{\"error\":\"" + std::string(text) + "\"}", {}};
}

// Methods a route may exist for: any other is a malformed request.
bool knownMethod(std::string_view m) {
  for (std::string_view k : {"GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS", "PATCH"}) {
    if (m == k) return true;
  }
  return false;
}

// A fixed set of threads taking calls from a bounded queue.
class WorkerPool {
 public:
  // Runs the call, or (cancelled) only lets it go: the pool has stopped.
  using Work = std::function<void(bool cancelled)>;

  WorkerPool(std::size_t threads, std::size_t maxQueued) : threadCount_(threads), maxQueued_(maxQueued) {}
  ~WorkerPool() { stop(); }

  // Not in the constructor: threads started before the program has set up
  // its signals would take them (see onStopRequest).
  void start() {
    std::lock_guard lock(mu_);
    if (stopped_ || !threads_.empty()) return;
    for (std::size_t i = 0; i < threadCount_; ++i) threads_.emplace_back([this] { run(); });
  }

  // False when the queue is full or the pool has stopped; `w` is not kept.
  bool submit(Work w) {
    {
      std::lock_guard lock(mu_);
      if (stopped_ || queue_.size() >= maxQueued_) return false;
      queue_.push_back(std::move(w));
    }
    cv_.notify_one();
    return true;
  }

  // Lets running calls finish, cancels the waiting ones, joins the threads.
  void stop() {
    {
      std::lock_guard lock(mu_);
      if (stopped_) return;
      stopped_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
    for (auto& w : queue_) w(true);
    queue_.clear();
  }

 private:
  void run() {
    for (;;) {
      Work w;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return stopped_ || !queue_.empty(); });
        if (stopped_) return;
        w = std::move(queue_.front());
        queue_.pop_front();
      }
      w(false);
    }
  }

  const std::size_t threadCount_;
  const std::size_t maxQueued_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;
  std::deque<Work> queue_;
  std::vector<std::thread> threads_;
};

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

class BridgeServer::Core {
 public:
  explicit Core(Router router)
      : router_(std::move(router)), acceptor_(io_), pool_(WorkerThreads, MaxQueuedRequests) {}

  Result<std::uint16_t> bind(std::uint16_t port) {
    const tcp::endpoint at(asio::ip::address_v4::loopback(), port);
    error_code ec;
    acceptor_.open(at.protocol(), ec);
    if (!ec) {
      prepareListener(static_cast<std::uintptr_t>(acceptor_.native_handle()));
      prepareConnection(static_cast<std::uintptr_t>(acceptor_.native_handle()), true);
      acceptor_.bind(at, ec);
    }
    // A page fires many calls at once: the longest queue the system allows.
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) acceptor_.non_blocking(true, ec);
    if (ec) {
      acceptor_.close(ec);
      return {0, Error("127.0.0.1:" + std::to_string(port) + " 포트를 열 수 없습니다")};
    }
    return {acceptor_.local_endpoint(ec).port(), {}};
  }

  void run() {
    pool_.start();
    accept();
    // Nothing throws out of the handlers; this is for what nobody foresaw.
    for (;;) {
      try {
        io_.run();
        break;
      } catch (const std::exception& e) {
        logger::writeRaw(escapeControls(std::string("http: ") + e.what()));
      }
    }
    // Calls still running are answered once they end.
    pool_.stop();
    io_.restart();
    io_.run();
  }

  void stop() {
    if (stopping_.exchange(true)) return;
    asio::post(io_, [this] {
      error_code ec;
      acceptor_.close(ec);
      // Copied: closing may end a connection, which leaves the set.
      std::vector<Connection*> all(connections_.begin(), connections_.end());
      for (Connection* c : all) c->onStop();
    });
  }

 private:
  class Connection;
  friend class Connection;

  void accept() {
    acceptor_.async_accept([this](error_code ec, tcp::socket sock) {
      if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
      if (ec) {
        // Out of descriptors, most likely: try again in a moment rather than spin.
        auto timer = std::make_shared<asio::steady_timer>(io_, std::chrono::milliseconds(100));
        timer->async_wait([this, timer](error_code) {
          if (acceptor_.is_open()) accept();
        });
        return;
      }
      take(std::move(sock));
      // What else is waiting is taken now, not one per turn of the loop: a
      // flood of connections would otherwise fill the system's queue, and
      // the page's next connection would wait there for the system to
      // retry it.
      for (std::size_t i = 0; i < kAcceptBatch; ++i) {
        tcp::socket next(io_);
        error_code more;
        acceptor_.accept(next, more);  // the acceptor does not block: "would block" when none
        if (more) break;
        take(std::move(next));
      }
      accept();
    });
  }

  void take(tcp::socket sock) {
    prepareConnection(static_cast<std::uintptr_t>(sock.native_handle()), false);
    if (makeRoom()) {
      std::make_shared<Connection>(*this, std::move(sock))->start();
    } else {
      error_code ignored;
      sock.close(ignored);
    }
  }

  // Keeps the open connections under the cap: when it is reached, closes
  // the oldest connection that made a request without the key, else the
  // oldest that has not finished its first request. False when every open
  // connection has shown the key: then the new one is not taken.
  bool makeRoom();

  // One client connection; every member is used on the server's thread only.
  class Connection : public std::enable_shared_from_this<Connection> {
   public:
    // What its requests have shown so far.
    enum class Trust { Unknown, Keyless, Keyed };

    Connection(Core& core, tcp::socket sock) : core_(core), sock_(std::move(sock)), timer_(core.io_) {
      core_.connections_.insert(this);
      openAt_ = core_.open_.insert(core_.open_.end(), this);
      inOpen_ = true;
    }
    ~Connection() {
      leaveOpen();
      releaseBody();
      core_.connections_.erase(this);
      if (feed_) feed_->leave();
    }

    Trust trust() const { return trust_; }
    // Closed to make room for another connection.
    void evict() { close(); }

    void start() { readHead(); }

    // The server stops: what only waits is closed; a call being answered
    // finishes, and the connection closes after its answer.
    void onStop() {
      if (state_ == State::Calling || state_ == State::Writing) return;
      close();
    }

   private:
    enum class State { Head, Body, Calling, Writing, Discarding, Streaming, Closed };

    // Closes the socket at once; pending operations end with an error.
    void close() {
      state_ = State::Closed;
      leaveOpen();
      disarm();
      if (heartbeat_) heartbeat_->cancel();
      if (batch_) batch_->cancel();
      error_code ec;
      sock_.close(ec);
    }

    // Sends an orderly end rather than a reset that could destroy the last
    // answer on its way: what has already arrived is read away first.
    void closeGracefully() {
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

    // Bounds the next operation: when the time is up the socket is closed,
    // and the operation ends with an error. A wait that was disarmed or
    // re-armed in the meantime does nothing, even if it had already fired.
    void armTimer(std::chrono::steady_clock::duration d) {
      const std::uint64_t armed = ++timerGeneration_;
      timer_.expires_after(d);
      timer_.async_wait([self = shared_from_this(), armed](error_code ec) {
        if (ec || armed != self->timerGeneration_) return;
        error_code ignored;
        self->sock_.close(ignored);
      });
    }
    void disarm() {
      ++timerGeneration_;
      timer_.cancel();
    }

    // Leaves the open connections: its descriptor is closed or about to be.
    void leaveOpen() {
      if (!inOpen_) return;
      core_.open_.erase(openAt_);
      inOpen_ = false;
    }

    // A call's body counts toward the bodies in flight from its head until
    // its answer; false when there is no room for it.
    bool reserveBody(std::size_t bytes) {
      if (core_.bodyBytesInFlight_ + bytes > MaxBodyBytesInFlight) return false;
      core_.bodyBytesInFlight_ += bytes;
      reserved_ = bytes;
      return true;
    }
    void releaseBody() {
      core_.bodyBytesInFlight_ -= reserved_;
      reserved_ = 0;
    }

    void readHead() {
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

    void onHead(error_code ec) {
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

    void readBody(std::function<HttpAnswer(std::string)> call) {
      state_ = State::Body;
      // One deadline for the interim answer and the whole body.
      armTimer(BodyTimeout);
      if (parser_->get()[http::field::expect] == "100-continue" && !parser_->is_done()) {
        static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        asio::async_write(sock_, asio::buffer(kContinue),
                          [self = shared_from_this(), call = std::move(call)](error_code ec, std::size_t) mutable {
                            if (ec || self->state_ == State::Closed) {
                              self->disarm();
                              return self->close();
                            }
                            self->readBodyRest(std::move(call));
                          });
        return;
      }
      readBodyRest(std::move(call));
    }

    void readBodyRest(std::function<HttpAnswer(std::string)> call) {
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

    void runCall(std::function<HttpAnswer(std::string)> call) {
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

    // Writes the answer; then, on keep-alive, reads away what is left of
    // the request's body and waits for the next request.
    void answer(HttpAnswer a, bool mayKeep) {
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

      auto res = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(a.status), 11);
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
      auto sr = std::make_shared<http::serializer<false, http::string_body>>(*res);
      armTimer(WriteTimeout);  // for the whole answer, however slowly it is read
      writeSome(res, sr);
    }

    void writeSome(std::shared_ptr<http::response<http::string_body>> res,
                   std::shared_ptr<http::serializer<false, http::string_body>> sr) {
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

    void afterAnswer() {
      ++served_;
      if (!keep_ || core_.stopping_) return closeGracefully();
      if (parser_->is_done()) return readHead();
      state_ = State::Discarding;
      parser_->body_limit(kMaxDiscardBytes);
      armTimer(BodyTimeout);
      http::async_read(sock_, buffer_, *parser_, [self = shared_from_this()](error_code ec, std::size_t) {
        self->disarm();
        if (ec || self->state_ == State::Closed) return self->close();
        self->readHead();
      });
    }

    // An event stream: the head, then each batch of frames as one chunk,
    // until the feed ends, the client goes or the server stops.
    void stream(std::shared_ptr<EventFeed> feed, std::vector<std::pair<std::string, std::string>> headers) {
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

    // A client of an event stream sends nothing more; anything that arrives,
    // or its end, ends the stream.
    void watchClient() {
      sock_.async_read_some(asio::buffer(probe_), [self = shared_from_this()](error_code, std::size_t) {
        if (self->state_ == State::Streaming) self->close();
      });
    }

    void heartbeat() {
      heartbeat_->expires_after(kHeartbeat);
      heartbeat_->async_wait([self = shared_from_this()](error_code ec) {
        if (ec || self->state_ != State::Streaming) return;
        self->pulse_ = true;
        self->pump();
        self->heartbeat();
      });
    }

    void pump() {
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

    Core& core_;
    tcp::socket sock_;
    asio::steady_timer timer_;
    std::uint64_t timerGeneration_ = 0;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    State state_ = State::Head;
    std::size_t served_ = 0;
    bool keepAlive_ = true;
    bool keep_ = false;
    bool headOnly_ = false;
    std::string method_, path_;  // of the request being answered, for the log
    Trust trust_ = Trust::Unknown;
    std::size_t pipelined_ = 0;  // answers to requests sent before the previous answer was read
    std::size_t reserved_ = 0;   // of the bodies in flight
    std::list<Connection*>::iterator openAt_;
    bool inOpen_ = false;
    // Event streams.
    std::shared_ptr<EventFeed> feed_;
    std::shared_ptr<asio::steady_timer> heartbeat_;
    std::shared_ptr<asio::steady_timer> batch_;
    std::chrono::steady_clock::time_point lastChunk_{};
    bool batching_ = false;  // batch_ is armed to pump
    bool writing_ = false;
    bool pulse_ = false;
    char probe_[256];
  };

  Router router_;
  std::atomic<bool> stopping_{false};
  // Destroyed after the io_context, whose handlers hold connections.
  std::set<Connection*> connections_;
  std::list<Connection*> open_;  // every connection not yet closed, oldest first
  std::size_t bodyBytesInFlight_ = 0;
  asio::io_context io_{1};
  tcp::acceptor acceptor_;
  WorkerPool pool_;
};

bool BridgeServer::Core::makeRoom() {
  if (open_.size() < MaxConnections) return true;
  Connection* victim = nullptr;
  for (Connection::Trust wanted : {Connection::Trust::Keyless, Connection::Trust::Unknown}) {
    for (Connection* c : open_) {
      if (c->trust() == wanted) {
        victim = c;
        break;
      }
    }
    if (victim) break;
  }
  if (!victim) return false;
  victim->evict();
  return true;
}

BridgeServer::BridgeServer(Router router) : core_(std::make_unique<Core>(std::move(router))) {}
BridgeServer::~BridgeServer() = default;

Result<std::uint16_t> BridgeServer::bind(std::uint16_t port) { return core_->bind(port); }
void BridgeServer::run() { core_->run(); }
void BridgeServer::stop() { core_->stop(); }

}  // namespace qv::shell
