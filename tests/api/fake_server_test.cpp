// The fake server's file handler and its connections, seen from a raw socket:
// what a resumed download gets back for each Range and If-Range, and that a
// kept-alive connection is one connection however many requests it carries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "fakes/fake_server.hpp"

#ifdef _WIN32
#include <winsock2.h>

#include "windows/support/loopback.hpp"
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

using qv::fakes::FakeServer;
using qv::fakes::FileOptions;
using qv::fakes::servesFile;

#ifdef _WIN32
using Socket = SOCKET;
// Each platform branch defines Socket, closeSocket and loopback alike, so the code after them
// needs no further platform checks. A Winsock handle is not a file descriptor and has to be closed
// with closesocket.
void closeSocket(Socket s) { ::closesocket(s); }
sockaddr_in loopback(int port) { return qv::testing::loopbackAddress(port); }
#else
using Socket = int;
void closeSocket(Socket s) { ::close(s); }
sockaddr_in loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}
#endif

struct Answer {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  bool closed = false;  // the server closed before the promised length

  // Callers pass the name in lower case, the form get() stores. An absent header is nullopt, which
  // keeps it apart from an empty one.
  std::optional<std::string> header(const std::string& name) const {
    auto it = headers.find(name);
    if (it == headers.end()) return std::nullopt;
    return it->second;
  }
};

// One client connection, spoken to by hand: nothing between the test and
// the bytes, and nothing that opens connections of its own.
class RawConnection {
 public:
  explicit RawConnection(int port) {
    sockaddr_in addr = loopback(port);
    s_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (::connect(s_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      // A destructor does not run for an object whose constructor throws, so the socket is closed
      // here.
      closeSocket(s_);
      throw std::runtime_error("cannot connect to the fake server");
    }
  }
  ~RawConnection() { closeSocket(s_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // GET `path` with extra header lines ("Name: value\r\n" each); reads one
  // reply, its body by Content-Length, up to `bodyBytes` of it when given.
  Answer get(const std::string& path, const std::string& headers = "",
             std::optional<std::size_t> bodyBytes = std::nullopt) {
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
    if (::send(s_, request.data(), static_cast<int>(request.size()), 0) != static_cast<int>(request.size())) {
      throw std::runtime_error("cannot send");
    }
    Answer a;
    std::size_t headEnd;
    // A head can arrive in several pieces, or already be in pending_ behind the previous reply, so
    // the buffer is searched before anything is received.
    while ((headEnd = pending_.find("\r\n\r\n")) == std::string::npos) {
      if (!receive()) throw std::runtime_error("closed before a reply head: " + pending_);
    }
    // Keeps the line break of the last header, so that every line in the loop below ends in one;
    // the erase then drops the whole four-byte separator from the buffer.
    const std::string head = pending_.substr(0, headEnd + 2);
    pending_.erase(0, headEnd + 4);
    a.status = std::stoi(head.substr(head.find(' ') + 1, 3));
    for (std::size_t pos = head.find("\r\n") + 2; pos < head.size();) {
      const std::size_t end = head.find("\r\n", pos);
      const std::string line = head.substr(pos, end - pos);
      pos = end + 2;
      const std::size_t colon = line.find(':');
      std::string name = line.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      a.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    }
    const std::size_t length = std::stoull(a.header("content-length").value_or("0"));
    // A reply without Content-Length is taken to have no body. With bodyBytes given, get() returns
    // once that many bytes are in, without waiting for the rest the server promised.
    const std::size_t want = std::min(length, bodyBytes.value_or(length));
    while (pending_.size() < want) {
      if (!receive()) {
        a.closed = true;
        break;
      }
    }
    // substr gives what there is when the server closed early, and erasing by the real body size
    // leaves any further bytes for the next call.
    a.body = pending_.substr(0, want);
    pending_.erase(0, a.body.size());
    return a;
  }

  // Reads until the server closes; what arrived meanwhile.
  std::string rest() {
    // Blocks until the server closes or the connection fails, so call it only when the server is
    // about to end the connection.
    while (receive()) {
    }
    return std::exchange(pending_, {});
  }

 private:
  bool receive() {
    char buf[65536];
    const int n = static_cast<int>(::recv(s_, buf, sizeof buf, 0));
    if (n <= 0) return false;
    pending_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  Socket s_;
  // Bytes received but not handed out yet. One recv can bring more than the current step needs, so
  // they stay here across calls.
  std::string pending_;
};

// 100 bytes, every one different from its neighbours, NUL included.
std::string fileData() {
  std::string data;
  // Steps of 7 modulo 256 give 100 different values, 0, 7, 14 and on to 252, then 3, so a body
  // that starts at the wrong offset cannot match.
  for (int i = 0; i < 100; ++i) data.push_back(static_cast<char>(i * 7));
  return data;
}

TEST(FakeServerFiles, AnswersRangesAsAStaticFileServer) {
  const std::string data = fileData();
  const std::string date = "Wed, 21 Oct 2015 07:28:00 GMT";
  // An If-Range that matches lets the range through; otherwise the whole file comes with 200. It
  // is weighed before the range's bounds: bytes=250- gives 416 with the current ETag but 200 with
  // another. cutAfter counts from the first byte sent, so with bytes=40- and a cut at 5 the body
  // is bytes 40 to 44, while the headers still describe all 60.
  const struct {
    const char* name;
    FileOptions options;
    std::string request;  // header lines
    int status;
    std::string body;
    std::optional<std::string> contentRange;
    bool closed = false;  // the body ends before its Content-Length
  } cases[] = {
      {"no range", {}, "", 200, data, std::nullopt},
      {"open range", {}, "Range: bytes=40-\r\n", 206, data.substr(40), "bytes 40-99/100"},
      {"last byte", {}, "Range: bytes=99-\r\n", 206, data.substr(99), "bytes 99-99/100"},
      {"If-Range the ETag", {}, "Range: bytes=40-\r\nIf-Range: \"qv-1\"\r\n", 206, data.substr(40),
       "bytes 40-99/100"},
      {"If-Range another ETag", {}, "Range: bytes=40-\r\nIf-Range: \"qv-2\"\r\n", 200, data, std::nullopt},
      {"weak ETag never matches", {.etag = "W/\"qv-1\""}, "Range: bytes=40-\r\nIf-Range: W/\"qv-1\"\r\n", 200, data,
       std::nullopt},
      {"If-Range the date", {.lastModified = date}, "Range: bytes=40-\r\nIf-Range: " + date + "\r\n", 206,
       data.substr(40), "bytes 40-99/100"},
      {"If-Range another date", {.lastModified = date},
       "Range: bytes=40-\r\nIf-Range: Thu, 22 Oct 2015 07:28:00 GMT\r\n", 200, data, std::nullopt},
      {"If-Range without validators", {.etag = ""}, "Range: bytes=40-\r\nIf-Range: \"qv-1\"\r\n", 200, data,
       std::nullopt},
      {"range at the end", {}, "Range: bytes=100-\r\n", 416, "", "bytes */100"},
      {"range past the end", {}, "Range: bytes=250-\r\nIf-Range: \"qv-1\"\r\n", 416, "", "bytes */100"},
      {"range past the end of another copy", {}, "Range: bytes=250-\r\nIf-Range: \"qv-0\"\r\n", 200, data,
       std::nullopt},
      {"closed range ignored", {}, "Range: bytes=40-59\r\n", 200, data, std::nullopt},
      {"server without ranges", {.ranges = false}, "Range: bytes=40-\r\n", 200, data, std::nullopt},
      {"206 cut", {.cutAfter = 5}, "Range: bytes=40-\r\n", 206, data.substr(40, 5), "bytes 40-99/100", true},
      {"200 cut in pieces", {.cutAfter = 20, .piece = 7}, "", 200, data.substr(0, 20), std::nullopt, true},
      {"206 in pieces", {.piece = 3}, "Range: bytes=90-\r\n", 206, data.substr(90), "bytes 90-99/100"},
      {"cut past the end", {.cutAfter = 500}, "Range: bytes=90-\r\n", 206, data.substr(90), "bytes 90-99/100"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server;
    server.on("/f", servesFile(data, c.options));
    RawConnection conn(server.port());
    const Answer a = conn.get("/f", c.request);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.closed, c.closed);
    EXPECT_EQ(a.header("content-range"), c.contentRange);
    if (c.status == 416) continue;
    EXPECT_EQ(a.body, c.body);
    // For "bytes 40-99/100" substr(6) leaves "40-99/100", stoul stops at the dash with 40, and 100
    // - 40 gives 60. This is the promised length, so it holds for cut replies too.
    const std::size_t sent = c.status == 206 ? data.size() - std::stoul(c.contentRange->substr(6)) : data.size();
    EXPECT_EQ(a.header("content-length"), std::to_string(sent));
    // An empty etag option means no header at all; the same goes for lastModified.
    EXPECT_EQ(a.header("etag"), c.options.etag.empty() ? std::nullopt : std::optional(c.options.etag));
    EXPECT_EQ(a.header("last-modified"),
              c.options.lastModified.empty() ? std::nullopt : std::optional(c.options.lastModified));
    EXPECT_EQ(a.header("accept-ranges"), c.options.ranges ? std::optional<std::string>("bytes") : std::nullopt);
    // The handler answers alone: the request arrives as sent.
    EXPECT_EQ(server.lastRequest().header("Range").has_value(), c.request.find("Range:") != std::string::npos);
  }
}

TEST(FakeServerFiles, AStalledReplyEndsWhereItStalledOnceReleased) {
  const std::string data = fileData();
  FakeServer server;
  server.on("/f", servesFile(data, {.stallAfter = 4, .piece = 3}));
  RawConnection conn(server.port());
  // Asks for just the 4 bytes sent before the stall. Without that limit get() would go on waiting
  // for the 90 promised bytes.
  const Answer a = conn.get("/f", "Range: bytes=10-\r\n", 4);
  EXPECT_EQ(a.status, 206);
  EXPECT_EQ(a.body, data.substr(10, 4));
  // Has to come before rest(), which returns only once the connection ends. The empty result shows
  // that the remaining 86 bytes are not sent after the release.
  server.releaseStalls();
  EXPECT_EQ(conn.rest(), "");
}

TEST(FakeServerConnections, AKeptAliveConnectionCountsOnce) {
  const std::string data = fileData();
  FakeServer server;
  server.on("/f", servesFile(data));
  server.on("/cut", servesFile(data, {.cutAfter = 10}));
  {
    RawConnection conn(server.port());
    // More requests than the server library keeps a connection for by itself,
    // and every kind of answer on the way.
    for (int i = 0; i < 8; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(conn.get("/f").body, data);
      EXPECT_EQ(conn.get("/f", "Range: bytes=30-\r\n").status, 206);
      EXPECT_EQ(conn.get("/f", "Range: bytes=300-\r\n").status, 416);
      EXPECT_EQ(conn.get("/missing").status, 404);
    }
    // Four requests in each of 8 rounds make the 32, all on one connection; the counts are read
    // before /cut adds another request.
    EXPECT_EQ(server.connectionsAccepted(), 1u);
    EXPECT_EQ(server.requestCount(), 32u);

    // A cut reply ends its connection; the client needs a new one.
    const Answer cut = conn.get("/cut");
    EXPECT_TRUE(cut.closed);
  }
  RawConnection again(server.port());
  EXPECT_EQ(again.get("/f").body, data);
  EXPECT_EQ(server.connectionsAccepted(), 2u);
}

}  // namespace
