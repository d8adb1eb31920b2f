// The fake server's transport on Windows: Debian's cpp-httplib is a Linux
// library, so a small Winsock server reads each request as it arrives
// (recorded byte for byte) and writes the scripted reply itself.
#include "fakes/fake_server.hpp"
#include "fakes/request_head.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <list>
#include <stdexcept>

#include "windows/support/loopback.hpp"

namespace httplib {
// Unused here; the header's member needs a complete type.
class Server {};
}  // namespace httplib

namespace qv::fakes {
namespace {

// Waits up to 50 ms for `s` to be readable: blocked calls are not woken by
// closing their socket everywhere, so the loops look at their stop flag.
bool readable(SOCKET s) {
  fd_set set;
  FD_ZERO(&set);
  // A failed select returns a negative value and a timeout returns 0, so both count as not
  // readable and the caller loops again. Winsock ignores the first argument, hence the 0.
  FD_SET(s, &set);
  timeval tv{0, 50000};
  return ::select(0, &set, nullptr, nullptr, &tv) > 0;
}

// Loops because send may take only part of the data. Each call is capped at 1 MiB, which keeps the
// length within int. False means the connection can no longer be written to; empty data succeeds
// without a call.
bool sendAll(SOCKET s, const std::string& data) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    const int n = ::send(s, p, static_cast<int>(std::min<std::size_t>(left, 1 << 20)), 0);
    if (n <= 0) return false;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// `lengthLine` must bring its own CRLF; the last one added here is the empty line that ends the
// head.
std::string headOf(const Reply& reply, const std::string& lengthLine) {
  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
  for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
  if (!reply.contentType.empty()) head += "Content-Type: " + reply.contentType + "\r\n";
  return head + lengthLine + "\r\n";
}

}  // namespace

// One thread accepts connections and each connection gets its own thread running serve(), so a
// stalled reply holds up only its own client.
class FakeServer::Relay {
 public:
  Relay(FakeServer& owner, int port) : owner_(owner) {
    sockaddr_in addr = testing::loopbackAddress(port);
    listen_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_, 128) != 0) {
      ::closesocket(listen_);
      // The destructor does not run when the constructor throws, so the socket is closed before
      // this.
      throw std::runtime_error("fake server: cannot bind 127.0.0.1:" + std::to_string(port));
    }
    int len = sizeof addr;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
    // With port 0 Windows picks a free port, so the real number is read back from the bound
    // socket.
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }

  ~Relay() {
    // The acceptor is joined first, so no thread or socket is added after this point and
    // `threads_` can be walked without the lock.
    stopping_ = true;
    acceptor_.join();
    ::closesocket(listen_);
    {
      std::lock_guard lock(mutex_);
      // Shutting down ends a send or recv in progress. The lock must be released before the joins,
      // because each serve() takes it to remove its socket.
      for (SOCKET s : open_) ::shutdown(s, SD_BOTH);
    }
    for (auto& t : threads_) t.join();
  }

  int port() const { return port_; }
  std::size_t accepted() const { return accepted_; }

 private:
  void acceptLoop() {
    while (!stopping_) {
      if (!readable(listen_)) continue;
      const SOCKET client = ::accept(listen_, nullptr, nullptr);
      if (client == INVALID_SOCKET) continue;
      ++accepted_;
      // Without Nagle's delay, small pieces go out as they are written, which keeps the pauses of
      // a slow reply visible to the client.
      BOOL one = TRUE;
      ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
      std::lock_guard lock(mutex_);
      open_.push_back(client);
      threads_.emplace_back([this, client] { serve(client); });
    }
  }

  // Answers one request; false when the connection is to be closed.
  bool answer(SOCKET client, const RecordedRequest& req) {
    Reply reply = owner_.dispatch(req);
    const std::string& body = reply.body;
    const bool head = req.method == "HEAD";
    switch (reply.kind) {
      case Reply::Kind::Whole: {
        // A HEAD request gets the length of the body but not the body.
        const std::string out =
            headOf(reply, "Content-Length: " + std::to_string(body.size()) + "\r\n") + (head ? "" : body);
        return sendAll(client, out);
      }
      case Reply::Kind::Chunked: {
        if (!sendAll(client, headOf(reply, "Transfer-Encoding: chunked\r\n"))) return false;
        // Several pieces so a reader sees more than one chunk.
        const std::size_t piece = std::max<std::size_t>(1, body.size() / 4 + 1);
        for (std::size_t at = 0; at < body.size(); at += piece) {
          const std::string part = body.substr(at, piece);
          char size[32];
          std::snprintf(size, sizeof size, "%zx\r\n", part.size());
          if (!sendAll(client, size + part + "\r\n")) return false;
        }
        return sendAll(client, "0\r\n\r\n");
      }
      case Reply::Kind::CutOff:
      case Reply::Kind::StallBody:
      case Reply::Kind::Slow: {
        // The whole length is promised; the body may end (or hang) before it.
        const bool slow = reply.kind == Reply::Kind::Slow;
        const std::size_t end = slow ? body.size() : std::min(reply.keepBytes, body.size());
        // For Slow, `keepBytes` is the size of each piece and the whole body is sent; for the
        // other two it is where the body stops.
        const std::size_t piece = slow ? reply.keepBytes : reply.piece;
        if (!sendAll(client, headOf(reply, "Content-Length: " + std::to_string(body.size()) + "\r\n"))) return false;
        if (head) return true;
        for (std::size_t at = 0; at < end;) {
          // A piece size of 0 sends all that remains at once, which also keeps the loop from
          // standing still.
          const std::size_t n = piece > 0 ? std::min(piece, end - at) : end - at;
          if (!sendAll(client, body.substr(at, n))) return false;
          at += n;
          if (reply.pause.count() > 0) std::this_thread::sleep_for(reply.pause);
        }
        // With a body of 1000 and `keepBytes` 300, 300 bytes go out and the connection closes, for
        // StallBody only after the release. With `keepBytes` of 1000 or more the reply is complete
        // and the connection stays open.
        if (end == body.size()) return true;
        if (reply.kind == Reply::Kind::StallBody) owner_.waitForRelease();
        return false;
      }
      case Reply::Kind::NeverAnswer:
        owner_.waitForRelease();
        return false;
    }
    return false;
  }

  void serve(SOCKET client) {
    // Holds bytes not yet used up: a request may arrive over several reads, and one read may bring
    // several requests.
    std::string pending;
    char buf[65536];
    bool open = true;
    while (open && !stopping_) {
      if (!readable(client)) continue;
      const int n = ::recv(client, buf, sizeof buf, 0);
      if (n <= 0) break;
      pending.append(buf, static_cast<std::size_t>(n));
      for (;;) {
        const std::size_t headEnd = pending.find("\r\n\r\n");
        if (headEnd == std::string::npos) break;
        RecordedRequest req;
        const std::string head = pending.substr(0, headEnd + 4);
        parseRequestHead(head, req);
        std::size_t bodyLength = 0;
        if (auto cl = req.header("Content-Length")) bodyLength = std::strtoull(cl->c_str(), nullptr, 10);
        // The body is still incomplete: nothing is erased, so the head is parsed again after the
        // next read.
        if (pending.size() < head.size() + bodyLength) break;
        req.body = pending.substr(head.size(), bodyLength);
        pending.erase(0, head.size() + bodyLength);
        {
          // Recorded before the answer, so a test that has its reply also finds the request.
          std::lock_guard lock(owner_.mutex_);
          owner_.raw_.push_back(req);
          owner_.requests_.push_back(req);
        }
        if (!answer(client, req)) {
          open = false;
          break;
        }
      }
    }
    ::shutdown(client, SD_BOTH);
    {
      std::lock_guard lock(mutex_);
      // Removed before the close, so the destructor never shuts down a handle Windows has already
      // given to another socket.
      open_.remove(client);
    }
    ::closesocket(client);
  }

  FakeServer& owner_;
  SOCKET listen_ = INVALID_SOCKET;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> accepted_{0};
  std::thread acceptor_;
  std::mutex mutex_;
  std::list<SOCKET> open_;
  std::vector<std::thread> threads_;
};

FakeServer::FakeServer(int port) {
  relay_ = std::make_unique<Relay>(*this, port);
  port_ = relay_->port();
}

std::size_t FakeServer::connectionsAccepted() const { return relay_->accepted(); }

FakeServer::~FakeServer() {
  // Threads waiting in waitForRelease() are not woken by a socket shutdown, so they are released
  // before the relay joins them. The relay goes while the members its threads use through `owner_`
  // still exist.
  releaseStalls();
  relay_.reset();
}

}  // namespace qv::fakes
