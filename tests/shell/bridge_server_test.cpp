// The browser shell's HTTP server on its own, with a router of the test's:
// what reaches the router, and what the server answers by itself.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "shell/web/bridge_server.hpp"
#include "shell/web/serve_limits.hpp"

using qv::shell::BridgeServer;
using qv::shell::HttpAnswer;
using qv::shell::HttpRequest;
using qv::shell::Route;

namespace {

// A server on a free port, run on a thread of its own.
class Running {
 public:
  explicit Running(BridgeServer::Router router) : server_(std::move(router)) {
    auto bound = server_.bind(0);
    EXPECT_TRUE(bound.ok()) << bound.err.message();
    port_ = bound.value;
    thread_ = std::thread([this] { server_.run(); });
  }
  ~Running() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(5, 0);
    return c;
  }

 private:
  BridgeServer server_;
  int port_ = 0;
  std::thread thread_;
};

Route answer(int status, std::string body) {
  Route r;
  r.answer = {status, "text/plain", std::move(body), {}};
  return r;
}

TEST(BridgeServer, TheRouterSeesTheRequestDecoded) {
  std::mutex mu;
  HttpRequest seen;
  Running s([&](const HttpRequest& req) {
    std::lock_guard lock(mu);
    seen = req;
    return answer(200, "ok");
  });
  auto c = s.client();
  auto res = c.Get("/assets/%E2%9C%93%20x.js?key=a%2Bb%20c&key=second&flag", {{"X-Mixed-Case", "v"}});
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Referrer-Policy"), "no-referrer");
  std::lock_guard lock(mu);
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.path, "/assets/\u2713 x.js");
  EXPECT_EQ(seen.param("key"), "a+b c");  // the first of two
  EXPECT_EQ(seen.param("flag"), "");
  EXPECT_EQ(seen.param("none"), std::nullopt);
  EXPECT_EQ(seen.header("x-mixed-case"), "v");
  EXPECT_EQ(seen.header("Host"), "127.0.0.1:" + std::to_string(s.port()));
}

// What the server answers without asking the router's operations.
TEST(BridgeServer, AnswersOfItsOwn) {
  Running s([](const HttpRequest& req) {
    if (req.path == "/throws") throw std::runtime_error("router fault");
    Route r;
    r.kind = Route::Kind::Call;
    r.call = [](std::string body) -> HttpAnswer {
      if (body == "fail") throw std::runtime_error("call fault");
      return {200, "application/json", "{\"got\":" + std::to_string(body.size()) + "}", {}};
    };
    return r;
  });
  struct Case {
    const char* name;
    std::string method, path, body;
    httplib::Headers headers;
    int status;
    std::string want;
  };
  const Case cases[] = {
      {"a call gets its whole body", "POST", "/call", std::string(100000, 'x'), {}, 200, R"({"got":100000})"},
      {"a call that throws", "POST", "/call", "fail", {}, 500, R"({"error":"internal error"})"},
      {"a router that throws", "GET", "/throws", "", {}, 500, R"({"error":"internal error"})"},
      {"a head past the limit", "GET", "/call", "", {{"X-Big", std::string(qv::shell::MaxHeadBytes, 'h')}}, 431,
       R"({"error":"request head too large"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = s.client();
    auto res = c.method == "POST" ? client.Post(c.path.c_str(), c.headers, c.body, "application/octet-stream")
                                  : client.Get(c.path.c_str(), c.headers);
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->body, c.want);
  }
}

// A stop ends run() even with a connection idle and one whose body never
// finishes arriving.
TEST(BridgeServer, StopEndsRunWithConnectionsOpen) {
  auto server = std::make_unique<BridgeServer>([](const HttpRequest& req) {
    if (req.method == "GET") return answer(200, "ok");
    Route r;
    r.kind = Route::Kind::Call;
    r.call = [](std::string) { return HttpAnswer{200, "text/plain", "called", {}}; };
    return r;
  });
  auto bound = server->bind(0);
  ASSERT_TRUE(bound.ok());
  std::thread running([&] { server->run(); });
  httplib::Client idle("127.0.0.1", bound.value);
  ASSERT_TRUE(idle.Get("/"));  // stays open (keep-alive)
  // Announces more body than it sends: the server waits for the rest.
  const int slow = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(bound.value);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(slow, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string head = "POST /call HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n[";
  ASSERT_EQ(::send(slow, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto started = std::chrono::steady_clock::now();
  server->stop();
  running.join();
  // It did not wait for the body's time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, qv::shell::BodyTimeout);
  char byte;
  EXPECT_EQ(::recv(slow, &byte, 1, 0), 0) << "the unfinished request was answered or left open";
  ::close(slow);
}

}  // namespace
