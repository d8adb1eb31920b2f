// The browser shell against clients that hold its connections: idle ones,
// slow request heads, many event streams, pipelined requests, and a stop
// while a call never returns. Driven through the real binary over raw sockets.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/launcher_process.hpp"
#include "fakes/fake_server.hpp"
#include "shell/exit_deadline.hpp"
#include "shell/web/serve_limits.hpp"
#include "support/test_files.hpp"

using nlohmann::json;
using qv::test::LauncherProcess;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// A plain TCP connection to quorvane-web, for what an HTTP client does not do.
class RawConnection {
 public:
  // `receiveBuffer`: the socket's receive buffer, set before the connect
  // (0: the system's); a small one makes a client that reads slowly.
  explicit RawConnection(int port, int receiveBuffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return fd_ >= 0; }
  bool send(const std::string& bytes) {
    return fd_ >= 0 && ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // Reads what arrives until `done` holds for it, the peer closes, or the
  // time runs out; true when `done` held.
  bool readUntil(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    while (!done(received_) && !closed_) {
      // Looks at least once, so a zero limit still notices a close that came.
      auto left = std::max<long long>(
          0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) {
        if (left == 0) break;
        continue;
      }
      char buf[16384];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        closed_ = true;  // end of stream or reset
      } else {
        received_.append(buf, static_cast<std::size_t>(n));
      }
    }
    return done(received_);
  }
  bool readUntil(const std::string& needle, std::chrono::milliseconds limit) {
    return readUntil([&](const std::string& got) { return got.find(needle) != std::string::npos; }, limit);
  }
  // True when the peer closed the connection within `limit`.
  bool closesWithin(std::chrono::milliseconds limit) {
    readUntil([](const std::string&) { return false; }, limit);
    return closed_;
  }
  bool closed() const { return closed_; }
  const std::string& received() const { return received_; }

 private:
  int fd_ = -1;
  std::string received_;
  bool closed_ = false;
};

struct Answer {
  int status = 0;
  std::string body;
};

// The complete answers at the start of `data` (each with a Content-Length).
std::vector<Answer> parseAnswers(const std::string& data) {
  std::vector<Answer> out;
  std::size_t pos = 0;
  for (;;) {
    auto headEnd = data.find("\r\n\r\n", pos);
    if (headEnd == std::string::npos || data.compare(pos, 9, "HTTP/1.1 ") != 0) break;
    std::string head = data.substr(pos, headEnd - pos);
    auto cl = head.find("Content-Length: ");
    if (cl == std::string::npos) break;
    std::size_t length = std::stoul(head.substr(cl + 16));
    if (data.size() < headEnd + 4 + length) break;
    out.push_back({std::stoi(head.substr(9, 3)), data.substr(headEnd + 4, length)});
    pos = headEnd + 4 + length;
  }
  return out;
}

std::string callRequest(int port, const std::string& op, const std::string& key, const std::string& extraHeaders = "") {
  std::string body = "[]";
  return "POST /bridge/call/" + op + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
         (key.empty() ? "" : "X-Quorvane-Key: " + key + "\r\n") + extraHeaders +
         "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string eventsRequest(int port, const std::string& key) {
  return "GET /bridge/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nX-Quorvane-Key: " + key +
         "\r\n\r\n";
}

// A tbc game folder in the launcher's folder whose manifest lists the client
// (a folder holding none of the listed files is no game folder) and one more
// file, `listed`, missing and served by `fake` through `reply`. Gives the folder.
std::filesystem::path oneFileToRepair(qv::fakes::FakeServer& fake, LauncherProcess& web, const std::string& listed,
                                      const std::string& bytes, qv::fakes::Reply reply) {
  fake.on("/files/one", std::move(reply));
  const auto game = web.dir() / "game";
  qv::testing::writeFile(game / "WoW.exe", "MZ");
  qv::testing::writeFile(game / "Data" / "common.MPQ", "common");
  qv::testing::writeFile(game / "Data" / "koKR" / "expansion-locale-koKR.MPQ", "locale");
  const json manifest = {{"success", true},
                         {"files",
                          {{{"file_path", "WoW.exe"}, {"file_hash", ""}, {"file_size", 0}},
                           {{"file_path", listed},
                            {"file_hash", qv::testing::sha256Hex(bytes)},
                            {"file_size", bytes.size()},
                            {"download_url", fake.url("/files/one")}}}}};
  fake.on("/ashveil/api/file_integrity.php?action=get_file_list&client_type=tbc", qv::fakes::Reply::json(manifest.dump()));
  fake.on("/ashveil/api/file_integrity.php?action=get_exclude_patterns&client_type=tbc",
          qv::fakes::Reply::json(R"({"success":true,"patterns":[]})"));
  return game;
}

// Calls GetVersion on a new connection and checks that it is answered, and
// answered within a second.
void expectPromptGetVersion(LauncherProcess& web, const char* when) {
  SCOPED_TRACE(when);
  httplib::Client c("127.0.0.1", web.port());
  c.set_connection_timeout(10, 0);
  c.set_read_timeout(10, 0);
  auto started = Clock::now();
  auto res = c.Post("/bridge/call/GetVersion", {{"X-Quorvane-Key", web.key()}}, "[]", "application/json");
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  ASSERT_TRUE(res) << httplib::to_string(res.error()) << " after " << took.count() << " ms";
  EXPECT_EQ(json::parse(res->body, nullptr, false), json({{"result", "3.5.10"}}));
  EXPECT_LT(took, 1000ms) << "GetVersion waited behind the held connections";
}

// Sends each connection the next byte of a request head every two seconds.
class Dripper {
 public:
  Dripper(std::vector<std::unique_ptr<RawConnection>>& conns, std::string head)
      : thread_([this, &conns, head] {
          for (std::size_t i = 0; i < head.size() && !stop_; ++i) {
            for (auto& c : conns) c->send(head.substr(i, 1));
            for (int t = 0; t < 20 && !stop_; ++t) std::this_thread::sleep_for(100ms);
          }
        }) {}
  ~Dripper() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The page's calls are answered promptly whatever other clients hold open.
TEST(WebShellLoad, CallsAnswerWhileConnectionsAreHeld) {
  struct Case {
    const char* name;
    int connections;
    // What each held connection sends at once; "" for nothing.
    std::function<std::string(int port, const std::string& key)> opening;
    bool drip;  // then one more byte of a head every 2 s
  };
  const Case cases[] = {
      {"idle connections", 500, [](int, const std::string&) { return std::string(); }, false},
      {"request heads sent one byte every 2 s", 100, [](int, const std::string&) { return std::string("G"); }, true},
      {"open event streams", 200, [](int port, const std::string& key) { return eventsRequest(port, key); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LauncherProcess web("quorvane-web", "load");
    ASSERT_GT(web.startWeb(), 0) << web.output();
    // Calls wait for startup to finish; that wait is not what is measured.
    ASSERT_EQ(web.call("GetVersion").first, 200);
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < c.connections; ++i) {
      held.push_back(std::make_unique<RawConnection>(web.port()));
      ASSERT_TRUE(held.back()->connected()) << "connection " << i;
      std::string opening = c.opening(web.port(), web.key());
      if (!opening.empty()) {
        ASSERT_TRUE(held.back()->send(opening));
      }
    }
    std::unique_ptr<Dripper> drip;
    if (c.drip) drip = std::make_unique<Dripper>(held, "ET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");

    expectPromptGetVersion(web, "as soon as they are held");
    // Still within the time the shell gives a request head: the slow and
    // idle connections are all still open on its side.
    std::this_thread::sleep_for(qv::shell::HeadTimeout - 1s);
    expectPromptGetVersion(web, "while they are still held");
    drip.reset();
    held.clear();
    EXPECT_EQ(web.stop(), 0);
  }
}

// The whole request head must arrive within the head time-out; a connection
// that does not send it in time is closed without an answer, however it
// trickles in. One that sends it in pieces but in time is answered.
TEST(WebShellLoad, HeadTimeOutClosesSlowConnections) {
  LauncherProcess web("quorvane-web", "head");
  int port = web.startWeb();
  ASSERT_GT(port, 0) << web.output();
  const std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  struct Piece {
    std::chrono::milliseconds at;  // after the connect
    std::string bytes;
  };
  struct Case {
    const char* name;
    std::vector<Piece> pieces;
    bool answered;
  };
  std::vector<Piece> drip;
  for (std::size_t i = 0; i < head.size(); ++i) drip.push_back({std::chrono::milliseconds(2000 * i), head.substr(i, 1)});
  const Case cases[] = {
      {"nothing sent", {}, false},
      {"one byte every 2 s", drip, false},
      {"a head cut short", {{0ms, head.substr(0, head.size() - 2)}}, false},
      {"a head in three pieces, in time", {{0ms, head.substr(0, 8)}, {800ms, head.substr(8, 12)}, {1600ms, head.substr(20)}}, true},
  };
  const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(qv::shell::HeadTimeout + 2s);
  // All at once: the cases wait for the same clock.
  std::vector<std::future<std::pair<bool, std::string>>> outcomes;
  for (const auto& c : cases) {
    outcomes.push_back(std::async(std::launch::async, [&c, port, limit] {
      RawConnection conn(port);
      auto started = Clock::now();
      for (const auto& piece : c.pieces) {
        // Watch for the close while waiting to send the next piece.
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(started + piece.at - Clock::now());
        if (wait > 0ms && conn.closesWithin(wait)) break;
        if (Clock::now() - started > limit || !conn.send(piece.bytes)) break;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(started + limit - Clock::now());
      bool closed = conn.closed() || conn.closesWithin(std::max(left, 0ms));
      return std::make_pair(closed, conn.received());
    }));
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    auto [closed, received] = outcomes[i].get();
    if (cases[i].answered) {
      EXPECT_EQ(received.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << received.substr(0, 200);
    } else {
      EXPECT_TRUE(closed) << "still open after the head time-out";
      EXPECT_EQ(received, "") << "a connection without a whole head got an answer";
    }
  }
  expectPromptGetVersion(web, "after the slow connections");
  EXPECT_EQ(web.stop(), 0);
}

// Requests sent back to back on one connection, without waiting for the
// answers, are answered one after the other in the order they came; nothing
// of one request is taken for the next.
TEST(WebShellLoad, PipelinedRequestsAreAnsweredInOrder) {
  LauncherProcess web("quorvane-web", "pipeline");
  int port = web.startWeb();
  ASSERT_GT(port, 0) << web.output();
  const std::string key = web.key();
  const std::string missing = "GET /assets/missing.js HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  struct Case {
    const char* name;
    std::string requests;  // sent in one write
    std::vector<Answer> want;
    bool closedAfter;  // the shell closes the connection after these answers
  };
  const Case cases[] = {
      {"three requests",
       callRequest(port, "GetVersion", key) + callRequest(port, "GetServerName", key) + missing,
       {{200, R"({"result":"3.5.10"})"}, {200, R"({"result":"Ashveil"})"}, {404, "not found"}},
       false},
      {"a refused call's body is not read as the next request",
       callRequest(port, "GetVersion", "") + callRequest(port, "GetVersion", key),
       {{403, R"({"error":"forbidden"})"}, {200, R"({"result":"3.5.10"})"}},
       false},
      {"the first asks to close: the rest is not answered",
       callRequest(port, "GetVersion", key, "Connection: close\r\n") + callRequest(port, "GetServerName", key),
       {{200, R"({"result":"3.5.10"})"}},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection conn(port);
    ASSERT_TRUE(conn.send(c.requests));
    auto answers = [&](std::size_t n) {
      return [n](const std::string& got) { return parseAnswers(got).size() >= n; };
    };
    conn.readUntil(answers(c.want.size()), 5s);
    auto got = parseAnswers(conn.received());
    ASSERT_EQ(got.size(), c.want.size()) << conn.received();
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].status, c.want[i].status) << "answer " << i;
      EXPECT_EQ(got[i].body, c.want[i].body) << "answer " << i;
    }
    if (c.closedAfter) {
      EXPECT_TRUE(conn.closesWithin(2s));
      EXPECT_EQ(parseAnswers(conn.received()).size(), c.want.size()) << conn.received();
    } else {
      // The connection stays open and serves the next request.
      ASSERT_FALSE(conn.closed());
      ASSERT_TRUE(conn.send(callRequest(port, "GetVersion", key)));
      conn.readUntil(answers(c.want.size() + 1), 5s);
      EXPECT_EQ(parseAnswers(conn.received()).size(), c.want.size() + 1) << conn.received();
    }
  }
  EXPECT_EQ(web.stop(), 0);
}

// Open event streams are capped: the one that would pass the cap ends the
// oldest, and only that one.
TEST(WebShellLoad, NewEventStreamEndsTheOldest) {
  LauncherProcess web("quorvane-web", "streams");
  int port = web.startWeb();
  ASSERT_GT(port, 0) << web.output();
  std::vector<std::unique_ptr<RawConnection>> streams;
  // Opened one by one, so their age is their order.
  for (std::size_t i = 0; i <= qv::shell::MaxEventStreams; ++i) {
    SCOPED_TRACE("stream " + std::to_string(i));
    streams.push_back(std::make_unique<RawConnection>(port));
    ASSERT_TRUE(streams.back()->send(eventsRequest(port, web.key())));
    ASSERT_TRUE(streams.back()->readUntil(": connected\n\n", 5s)) << streams.back()->received();
    EXPECT_EQ(streams.back()->received().rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  }
  auto& oldest = *streams.front();
  EXPECT_TRUE(oldest.closesWithin(5s)) << "the oldest stream is still open";
  EXPECT_NE(oldest.received().find("\r\n0\r\n\r\n"), std::string::npos) << "the stream did not end cleanly";
  for (std::size_t i = 1; i < streams.size(); ++i) {
    EXPECT_FALSE(streams[i]->closesWithin(i == 1 ? 300ms : 0ms)) << "stream " << i << " ended too";
  }
  expectPromptGetVersion(web, "with the streams open");
  EXPECT_EQ(web.stop(), 0);
}

// A stream whose client stops reading while events flow is ended once what
// waits for it passes its bound, well before the write time-out would end
// it: the process does not keep the events for it. When the client reads
// again it gets what was sent before the bound, then the stream's end. A
// stream that reads gets every event of the same run.
TEST(WebShellLoad, StreamThatDoesNotReadIsEndedNotBuffered) {
  const int apiPort = qv::test::buildPort();
  if (apiPort == 0) GTEST_SKIP() << "the build's server address is not on loopback";
  // A long file name makes each progress event about 4 KB; the file comes a
  // byte at a time, an event each, 12 MB of events in all.
  std::string listed = "Data";
  for (int i = 0; i < 15; ++i) listed += "/" + std::string(240, static_cast<char>('a' + i));
  const std::string bytes(3000, 'x');
  qv::fakes::FakeServer fake(apiPort);
  LauncherProcess web("quorvane-web", "unread-stream");
  const auto game = oneFileToRepair(fake, web, listed, bytes, qv::fakes::Reply::slow(bytes, 1, 1ms));
  const int port = web.startWeb();
  ASSERT_GT(port, 0) << web.output();

  RawConnection unread(port, 1);
  ASSERT_TRUE(unread.send(eventsRequest(port, web.key())));
  ASSERT_TRUE(unread.readUntil(": connected\n\n", 5s)) << unread.received();
  RawConnection reading(port);
  ASSERT_TRUE(reading.send(eventsRequest(port, web.key())));
  ASSERT_TRUE(reading.readUntil(": connected\n\n", 5s)) << reading.received();
  const std::string last = "\"downloaded\":" + std::to_string(bytes.size()) + ",";
  auto repair = std::async(std::launch::async,
                           [&] { return web.call("RepairFiles", json::array({game.string(), "tbc"}).dump()); });

  // Once the events have passed the bound and what the system's send buffer
  // may take before the stream's writes stall (the reading stream shows how
  // far they are), read the other stream: what the sockets held and what was
  // sent before the bound, then the stream's clean end. Soon, since a write
  // time-out would cut it off instead.
  std::size_t sendBuffer = 4 * 1024 * 1024;
  {
    std::ifstream wmem("/proc/sys/net/ipv4/tcp_wmem");
    std::size_t least = 0, usual = 0;
    wmem >> least >> usual >> sendBuffer;
  }
  const std::size_t past = qv::shell::MaxPendingEventBytes + sendBuffer + 1024 * 1024;
  ASSERT_TRUE(reading.readUntil([&](const std::string& got) { return got.size() > past; }, 60s));
  EXPECT_TRUE(unread.closesWithin(20s)) << "the stream that did not read is still open";
  EXPECT_TRUE(reading.readUntil(last, 60s)) << "the reading stream missed the last event";
  EXPECT_EQ(repair.get(), std::make_pair(200, json({{"result", nullptr}})));
  EXPECT_TRUE(qv::testing::readFile(game / listed) == bytes) << "the file was not repaired";
  const auto sent = reading.received().size();
  ASSERT_GT(sent, past) << "too few events to pass the bound";
  EXPECT_LT(unread.received().size(), sent / 2);
  EXPECT_NE(unread.received().find("\r\n0\r\n\r\n"), std::string::npos) << "the stream did not end cleanly";
  EXPECT_FALSE(reading.closesWithin(0ms)) << "the stream that read was ended too";
  EXPECT_EQ(web.stop(), 0);
}

// A stop ends the process, with exit code 0, soon, whatever a call is doing:
// the process does not wait for calls that do not end.
TEST(WebShellLoad, SigtermEndsTheProcessWhileACallIsStuck) {
  if (qv::test::buildPort() == 0) GTEST_SKIP() << "the build's server address is not on loopback";
  enum class Stuck { SilentServer, UnfinishedArguments };
  const std::pair<const char*, Stuck> cases[] = {
      {"a call waiting on a server that never answers", Stuck::SilentServer},
      {"a call whose arguments never finish arriving", Stuck::UnfinishedArguments},
  };
  // Below the time either call takes to give up on its own.
  const auto limit = std::chrono::ceil<std::chrono::seconds>(qv::shell::ExitBudget + 1500ms);
  for (const auto& [name, stuck] : cases) {
    SCOPED_TRACE(name);
    qv::fakes::FakeServer server(qv::test::buildPort());
    server.on("/ashveil/api/launcher_v2.php?action=server_status", qv::fakes::Reply::neverAnswer());
    LauncherProcess web("quorvane-web", "sigterm");
    ASSERT_GT(web.startWeb(), 0) << web.output();
    std::future<void> call;
    std::unique_ptr<RawConnection> conn;
    if (stuck == Stuck::SilentServer) {
      call = std::async(std::launch::async, [port = web.port(), key = web.key()] {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(20, 0);  // ends with the process, or fails the test later
        c.Post("/bridge/call/GetServerStatus", {{"X-Quorvane-Key", key}}, "[]", "application/json");
      });
      auto sent = [&] {
        for (const auto& r : server.requests()) {
          if (r.query == "action=server_status") return true;
        }
        return false;
      };
      for (int i = 0; i < 200 && !sent(); ++i) std::this_thread::sleep_for(25ms);
      ASSERT_TRUE(sent()) << "the call did not reach the server";
    } else {
      conn = std::make_unique<RawConnection>(web.port());
      ASSERT_TRUE(conn->send("POST /bridge/call/SaveSettings HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(web.port()) +
                             "\r\nX-Quorvane-Key: " + web.key() +
                             "\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n[{"));
      std::this_thread::sleep_for(200ms);  // a worker is reading the rest by now
    }
    EXPECT_EQ(web.stop(SIGTERM, limit), 0) << web.output();
    EXPECT_NE(web.log().find("[INFO]  === Quorvane 종료 ===\n"), std::string::npos) << web.log();
  }
}

// The descriptors process `pid` holds.
std::size_t openDescriptors(pid_t pid) {
  std::size_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++n;
  }
  return n;
}

// The soft limit on descriptors of process `pid` (0 when unknown).
unsigned long softDescriptorLimit(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Max open files", 0) == 0) return std::stoul(line.substr(26));
  }
  return 0;
}

// Keyless clients hold every kind of connection at once: bodies trickled in
// after a refused head, and answers never read. Every connection counts
// toward one cap, the keyless ones make room for new ones, and the process
// keeps descriptors for its own work: calls with the key are answered and a
// repair (downloads, log writes) completes. The launcher starts with the
// 1 024 descriptors desktops often give a program.
TEST(WebShellLoad, KeylessConnectionsOfEveryKindCannotCrowdOutTheKey) {
  const int apiPort = qv::test::buildPort();
  if (apiPort == 0) GTEST_SKIP() << "the build's server address is not on loopback";
  constexpr int kEach = 2000;
  rlimit mine{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &mine), 0);
  if (mine.rlim_max != RLIM_INFINITY && mine.rlim_max < 2 * kEach + 500) {
    GTEST_SKIP() << "the hard limit on descriptors is " << mine.rlim_max;
  }
  const std::string fresh = "fresh bytes";
  qv::fakes::FakeServer fake(apiPort);
  LauncherProcess web("quorvane-web", "crowd");
  const auto game = oneFileToRepair(fake, web, "Data/new.MPQ", fresh, qv::fakes::Reply::bytes(fresh));

  rlimit desktop = mine;
  desktop.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &desktop), 0);
  const int port = web.startWeb();
  rlimit wide = mine;
  wide.rlim_cur = mine.rlim_max == RLIM_INFINITY ? 8192 : std::min<rlim_t>(mine.rlim_max, 8192);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &wide), 0);
  ASSERT_GT(port, 0) << web.output();
  EXPECT_GT(softDescriptorLimit(web.pid()), 1024u) << "the soft limit was not raised";
  ASSERT_EQ(web.call("GetVersion").first, 200);

  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  std::vector<std::unique_ptr<RawConnection>> trickling, unread;
  for (int i = 0; i < kEach; ++i) {
    trickling.push_back(std::make_unique<RawConnection>(port));
    ASSERT_TRUE(trickling.back()->send("POST /bridge/call/GetVersion HTTP/1.1\r\n" + host +
                                       "Content-Type: application/json\r\nContent-Length: 60000\r\n\r\n["))
        << "connection " << i;
  }
  std::string pipelined;
  for (int i = 0; i < 100; ++i) pipelined += "GET /assets/app.js HTTP/1.1\r\n" + host + "\r\n";
  for (int i = 0; i < kEach; ++i) {
    unread.push_back(std::make_unique<RawConnection>(port, 1));
    ASSERT_TRUE(unread.back()->send(pipelined)) << "connection " << i;
  }
  // A byte of each body every half second, until the end of the test.
  struct Trickle {
    std::atomic<bool> stop{false};
    std::thread thread;
    void end() {
      stop = true;
      if (thread.joinable()) thread.join();
    }
    ~Trickle() { end(); }
  } trickle;
  trickle.thread = std::thread([&] {
    while (!trickle.stop) {
      for (auto& c : trickling) c->send("0");  // a closed one just fails
      for (int t = 0; t < 5 && !trickle.stop; ++t) std::this_thread::sleep_for(100ms);
    }
  });

  EXPECT_LE(openDescriptors(web.pid()), qv::shell::MaxConnections + 64);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE("keyed call " + std::to_string(i));
    httplib::Client c("127.0.0.1", port);
    // Well above the second they should take, below the time the held
    // connections would take to run out on their own.
    c.set_connection_timeout(4, 0);
    c.set_read_timeout(4, 0);
    auto res = c.Post("/bridge/call/GetVersion", {{"X-Quorvane-Key", web.key()}}, "[]", "application/json");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(json::parse(res->body, nullptr, false), json({{"result", "3.5.10"}}));
  }
  EXPECT_EQ(web.call("RepairFiles", json::array({game.string(), "tbc"}).dump()), std::make_pair(200, json({{"result", nullptr}})));
  EXPECT_EQ(qv::testing::readFile(game / "Data" / "new.MPQ"), fresh);
  EXPECT_LE(openDescriptors(web.pid()), qv::shell::MaxConnections + 64);

  trickle.end();
  trickling.clear();
  unread.clear();
  EXPECT_EQ(web.stop(), 0);
  EXPECT_EQ(web.log().find("[ERROR]"), std::string::npos) << web.log();
}

// A client that sends request after request without reading the answers
// gets a bounded number of them, then the connection ends.
TEST(WebShellLoad, PipelinedRequestsAreBounded) {
  LauncherProcess web("quorvane-web", "pipelined");
  const int port = web.startWeb();
  ASSERT_GT(port, 0) << web.output();
  std::string requests;
  for (std::size_t i = 0; i < 3 * qv::shell::MaxPipelinedRequests; ++i) {
    requests += "GET /assets/app.js HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  }
  RawConnection conn(port);
  ASSERT_TRUE(conn.send(requests));
  EXPECT_TRUE(conn.closesWithin(10s));
  const auto answers = parseAnswers(conn.received());
  EXPECT_EQ(answers.size(), qv::shell::MaxPipelinedRequests);
  for (const auto& a : answers) EXPECT_EQ(a.status, 200);
  EXPECT_EQ(web.stop(), 0);
}

// Requests the server cannot take are answered, with the status that says
// why, rather than cut off.
TEST(WebShellLoad, MalformedRequestsAreAnswered) {
  LauncherProcess web("quorvane-web", "malformed");
  const int port = web.startWeb();
  ASSERT_GT(port, 0) << web.output();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  const std::string key = "X-Quorvane-Key: " + web.key() + "\r\n";
  const std::string call = "POST /bridge/call/GetVersion HTTP/1.1\r\n";
  const std::string chunked = call + host + key + "Transfer-Encoding: chunked\r\n\r\n";
  const struct {
    const char* name;
    std::string request;
    int status;
    std::string body;
  } cases[] = {
      {"a body announced past 32 MiB", call + host + key + "Content-Length: 33554433\r\n\r\n[", 413,
       R"({"error":"request body too large"})"},
      {"a body announced past the limit", call + host + key + "Content-Length: " + std::to_string(qv::shell::MaxBodyBytes + 1) + "\r\n\r\n[",
       413, R"({"error":"request body too large"})"},
      {"two Host headers", call + host + "Host: evil.example\r\n" + key + "Content-Length: 2\r\n\r\n[]", 403,
       R"({"error":"forbidden"})"},
      {"two Origin headers", call + host + "Origin: http://127.0.0.1:" + std::to_string(port) +
                                 "\r\nOrigin: http://evil.example\r\n" + key + "Content-Length: 2\r\n\r\n[]",
       403, R"({"error":"forbidden"})"},
      {"a chunk size that overflows", chunked + "fffffffffffffffffffff\r\n[]\r\n0\r\n\r\n", 400,
       R"({"error":"malformed request body"})"},
      {"a chunk without its line end", chunked + "2\r\n[]XX0\r\n\r\n", 400, R"({"error":"malformed request body"})"},
      {"a well-formed chunked body", chunked + "1\r\n[\r\n1\r\n]\r\n0\r\n\r\n", 200, R"({"result":"3.5.10"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection conn(port);
    ASSERT_TRUE(conn.send(c.request));
    conn.readUntil([](const std::string& got) { return !parseAnswers(got).empty(); }, 10s);
    const auto answers = parseAnswers(conn.received());
    ASSERT_EQ(answers.size(), 1u) << conn.received();
    EXPECT_EQ(answers[0].status, c.status);
    EXPECT_EQ(answers[0].body, c.body);
  }

  // A client that waits for "100 Continue" before its body gets it, then its answer.
  RawConnection conn(port);
  ASSERT_TRUE(conn.send(call + host + key + "Expect: 100-continue\r\nContent-Length: 2\r\n\r\n"));
  ASSERT_TRUE(conn.readUntil("HTTP/1.1 100 Continue\r\n\r\n", 10s)) << conn.received();
  ASSERT_TRUE(conn.send("[]"));
  ASSERT_TRUE(conn.readUntil(R"({"result":"3.5.10"})", 10s)) << conn.received();
  EXPECT_EQ(web.stop(), 0);
}

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// The most a process has held in memory so far, in KiB (0 when unknown).
unsigned long peakMemoryKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoul(line.substr(6));
  }
  return 0;
}

// Calls whose bodies are mostly structure, or huge texts, many at once: each
// is refused before it is decoded, and the process's memory stays bounded.
TEST(WebShellLoad, ManyLargeCallsAtOnceKeepMemoryBounded) {
  LauncherProcess web("quorvane-web", "memory");
  const int port = web.startWeb();
  ASSERT_GT(port, 0) << web.output();
  ASSERT_EQ(web.call("GetVersion").first, 200);
  const unsigned long before = peakMemoryKiB(web.pid());
  // A million zeros, or a text of 1.5 MiB: sixteen of them fit the bodies
  // allowed in flight together, so each is decoded (or refused) for itself.
  const std::size_t each = qv::shell::MaxBodyBytesInFlight / 16;
  std::string zeros = "[0";
  while (zeros.size() + 3 < each) zeros += ",0";
  zeros += "]";
  const std::string text = "[\"/" + std::string(each * 3 / 4, 'a') + "\"]";
  std::vector<std::future<std::pair<int, json>>> calls;
  for (int i = 0; i < 16; ++i) {
    calls.push_back(std::async(std::launch::async, [&web, &zeros, &text, i] {
      return i % 2 ? web.call("ValidateGamePath", zeros) : web.call("ValidateGamePath", text);
    }));
  }
  for (int i = 0; i < 16; ++i) {
    SCOPED_TRACE(i);
    auto [status, body] = calls[i].get();
    EXPECT_EQ(status, 400) << body.dump();
    EXPECT_EQ(body, json({{"error", i % 2 ? "too many arguments" : "argument text too long"}}));
  }
  EXPECT_EQ(web.call("GetVersion").second, json({{"result", "3.5.10"}}));
  if (!kSanitized) {
    EXPECT_LT(peakMemoryKiB(web.pid()) - before, 256u * 1024) << "peak before: " << before << " KiB";
  }
  EXPECT_EQ(web.stop(), 0);
}

}  // namespace
