// The browser shell's HTTP server: loopback only, its own handling of
// connections so that clients that hold them open (idle, sending their
// request head slowly, reading event streams) cannot starve the page's calls.
//
// One thread runs every connection without blocking: a connection waits for
// its request head holding no thread (at most HeadTimeout), then its body
// (BodyTimeout), and each answer must be written in time (WriteTimeout). The
// open connections, in every state, are capped (MaxConnections). Only a
// call's operation runs on a worker thread of its own. Requests on one
// connection are answered one after the other, in order, so pipelined
// requests work. What to answer is decided outside, by a router; only the
// server's own files (server_connection.hpp names them) know the HTTP library.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace qv::shell {

struct HttpRequest {
  std::string method;
  std::string path;   // percent-decoded, without the query
  std::string query;  // after '?', as sent; "" when none
  std::vector<std::pair<std::string, std::string>> headers;

  // The first header of that name (names ignore case).
  std::optional<std::string_view> header(std::string_view name) const;
  // How many headers of that name were sent.
  std::size_t headerCount(std::string_view name) const;
  // The first query parameter of that name, percent-decoded.
  std::optional<std::string> param(std::string_view name) const;
};

struct HttpAnswer {
  int status = 200;
  std::string contentType;  // "" sends none
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// The events of one open event stream.
class EventFeed {
 public:
  virtual ~EventFeed() = default;
  // `wake` is called, from any thread, whenever frames are waiting or the
  // feed has ended.
  virtual void setWake(std::function<void()> wake) = 0;
  // Takes the frames waiting ("" when none); false once the feed has ended.
  virtual bool take(std::string& frames) = 0;
  // The client has gone.
  virtual void leave() = 0;
};

// What a request gets, decided from its head.
struct Route {
  enum class Kind { Answer, Call, Events };
  Kind kind = Kind::Answer;
  HttpAnswer answer;                                // Answer
  std::function<HttpAnswer(std::string body)> call;  // Call: run on a worker with the whole body
  std::shared_ptr<EventFeed> events;                // Events: already subscribed
  std::vector<std::pair<std::string, std::string>> eventHeaders;  // Events: sent with the stream's head
  // The request carried the run's key: its connection is never the one
  // closed to make room for another.
  bool keyed = false;
};

class BridgeServer {
 public:
  // Runs on the server's thread; must be quick (it never waits).
  using Router = std::function<Route(const HttpRequest&)>;

  explicit BridgeServer(Router router);
  ~BridgeServer();
  BridgeServer(const BridgeServer&) = delete;
  BridgeServer& operator=(const BridgeServer&) = delete;

  // Listens on 127.0.0.1:port (0 picks a free port); the port it got.
  Result<std::uint16_t> bind(std::uint16_t port);
  // Serves until stop(): then waiting connections are closed, calls that
  // are running are finished and answered, and run() returns.
  void run();
  // From any thread, before or during run().
  void stop();

 private:
  class Core;
  std::unique_ptr<Core> core_;
};

}  // namespace qv::shell
