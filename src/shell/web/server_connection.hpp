// The inside of the browser shell's server, shared by the files that each do
// one of its jobs: bridge_server.cpp (listening, accepting, stopping),
// server_read.cpp (reading requests), server_write.cpp (writing answers),
// server_events.cpp (event streams) and serve_limits.cpp (the cap on
// connections, the bodies in flight, the deadlines). Only these files include
// the HTTP library (Boost.Beast over Asio): it is heavy to compile, so
// everything else talks to it through bridge_server.hpp.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/web/bridge_server.hpp"
#include "shell/web/worker_pool.hpp"

namespace qv::shell {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

// A body left unread (a refused request) is read away up to this size so the
// connection can carry the next request; a longer one closes it.
inline constexpr std::size_t kMaxDiscardBytes = 64 * 1024;

inline HttpAnswer jsonError(int status, std::string_view text) {
  return {status, "application/json", "{\"error\":\"" + std::string(text) + "\"}", {}};
}

class BridgeServer::Core {
 public:
  explicit Core(Router router);

  Result<std::uint16_t> bind(std::uint16_t port);
  void run();
  void stop();

 private:
  class Connection;
  friend class Connection;

  void accept();
  void take(tcp::socket sock);
  // Keeps the open connections under the cap: when it is reached, closes
  // the oldest connection that made a request without the key, else the
  // oldest that has not finished its first request. False when every open
  // connection has shown the key: then the new one is not taken.
  bool makeRoom();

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

// One client connection; every member is used on the server's thread only.
class BridgeServer::Core::Connection : public std::enable_shared_from_this<Connection> {
 public:
  // What its requests have shown so far.
  enum class Trust { Unknown, Keyless, Keyed };

  Connection(Core& core, tcp::socket sock);
  ~Connection();

  Trust trust() const { return trust_; }
  // Closed to make room for another connection.
  void evict() { close(); }

  void start() { readHead(); }

  // The server stops: what only waits is closed; a call being answered
  // finishes, and the connection closes after its answer.
  void onStop();

 private:
  enum class State { Head, Body, Calling, Writing, Discarding, Streaming, Closed };
  using Call = std::function<HttpAnswer(std::string body)>;
  using Answer = http::response<http::string_body>;
  using AnswerWriter = http::serializer<false, http::string_body>;

  // Closes the socket at once; pending operations end with an error.
  void close();

  // serve_limits.cpp
  // Bounds the next operation: when the time is up the socket is closed,
  // and the operation ends with an error. A wait that was disarmed or
  // re-armed in the meantime does nothing, even if it had already fired.
  void armTimer(std::chrono::steady_clock::duration d);
  void disarm();
  // Leaves the open connections: its descriptor is closed or about to be.
  void leaveOpen();
  // A call's body counts toward the bodies in flight from its head until
  // its answer; false when there is no room for it.
  bool reserveBody(std::size_t bytes);
  void releaseBody();

  // server_read.cpp
  void readHead();
  void onHead(error_code ec);
  void readBody(Call call);
  void readBodyRest(Call call);
  // After an answer on keep-alive: the rest of the request's body, then the
  // next request.
  void discardBody();

  // server_write.cpp
  void sendContinue(Call call);
  void runCall(Call call);
  // Writes the answer; then, on keep-alive, reads away what is left of
  // the request's body and waits for the next request.
  void answer(HttpAnswer a, bool mayKeep);
  void writeSome(std::shared_ptr<Answer> res, std::shared_ptr<AnswerWriter> sr);
  void afterAnswer();
  // Sends an orderly end rather than a reset that could destroy the last
  // answer on its way: what has already arrived is read away first.
  void closeGracefully();

  // server_events.cpp
  // An event stream: the head, then each batch of frames as one chunk,
  // until the feed ends, the client goes or the server stops.
  void stream(std::shared_ptr<EventFeed> feed, std::vector<std::pair<std::string, std::string>> headers);
  // A client of an event stream sends nothing more; anything that arrives,
  // or its end, ends the stream.
  void watchClient();
  void heartbeat();
  void pump();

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

}  // namespace qv::shell
