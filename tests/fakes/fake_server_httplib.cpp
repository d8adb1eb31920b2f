// The fake server's transport on Linux: a recording relay in front of a
// cpp-httplib server. Each client connection has one server connection
// behind it for as long as both stay open.
#include "fakes/fake_server.hpp"
#include "fakes/request_head.hpp"

#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <limits>
#include <list>
#include <stdexcept>

namespace qv::fakes {

namespace {

const char* const kRelayHeader = "X-Fake-Relay-Index";

void noDelay(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

bool sendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The head as the server gets it: without the headers of ranges, which the
// library would act on by itself (If-Range unheeded); replies to ranges are
// the handlers' to make.
std::string withoutRangeHeaders(const std::string& head) {
  std::string out;
  std::size_t pos = 0;
  while (pos < head.size()) {
    std::size_t end = head.find("\r\n", pos);
    end = end == std::string::npos ? head.size() : end + 2;
    const std::string line = head.substr(pos, end - pos);
    pos = end;
    const std::size_t colon = line.find(':');
    std::string name = colon == std::string::npos ? "" : line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (name == "range" || name == "if-range") continue;
    out += line;
  }
  return out;
}

}  // namespace

// Accepts the clients' connections, records each request head and body as
// it passes, tags it with its record index and hands it to the server.
class FakeServer::Relay {
 public:
  Relay(FakeServer& owner, int port, int backendPort) : owner_(owner), backendPort_(backendPort) {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_, 128) != 0) {
      ::close(listen_);
      throw std::runtime_error("fake server: cannot bind 127.0.0.1:" + std::to_string(port));
    }
    socklen_t len = sizeof addr;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }

  ~Relay() {
    stopping_ = true;
    ::shutdown(listen_, SHUT_RDWR);  // wakes the acceptor's poll
    acceptor_.join();
    ::close(listen_);
    {
      std::lock_guard lock(mutex_);
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : threads_) t.join();
  }

  int port() const { return port_; }
  std::size_t accepted() const { return accepted_; }

 private:
  void acceptLoop() {
    while (!stopping_) {
      pollfd p{listen_, POLLIN, 0};
      if (::poll(&p, 1, -1) <= 0 || stopping_) continue;
      const int client = ::accept(listen_, nullptr, nullptr);
      if (client < 0) continue;
      ++accepted_;
      noDelay(client);
      std::lock_guard lock(mutex_);
      open_.push_back(client);
      threads_.emplace_back([this, client] { serve(client); });
    }
  }

  int connectBackend() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(backendPort_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      return -1;
    }
    noDelay(fd);
    return fd;
  }

  void forget(int fd) {
    std::lock_guard lock(mutex_);
    open_.remove(fd);
  }

  void serve(int client) {
    const int backend = connectBackend();
    if (backend < 0) {
      forget(client);
      ::close(client);
      return;
    }
    {
      std::lock_guard lock(mutex_);
      open_.push_back(backend);
    }
    // Replies flow back untouched; when the server closes, so does the client.
    std::thread back([client, backend] {
      char buf[65536];
      for (;;) {
        const ssize_t n = ::recv(backend, buf, sizeof buf, 0);
        if (n <= 0 || !sendAll(client, buf, static_cast<std::size_t>(n))) break;
      }
      ::shutdown(client, SHUT_RDWR);
    });

    std::string pending;
    char buf[65536];
    bool open = true;
    while (open) {
      const ssize_t n = ::recv(client, buf, sizeof buf, 0);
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
        if (pending.size() < head.size() + bodyLength) break;
        req.body = pending.substr(head.size(), bodyLength);
        pending.erase(0, head.size() + bodyLength);

        std::size_t index;
        {
          std::lock_guard lock(owner_.mutex_);
          index = owner_.raw_.size();
          owner_.raw_.push_back(req);
        }
        const std::string forwarded = withoutRangeHeaders(head);
        const std::string tagged = forwarded.substr(0, forwarded.size() - 2) + kRelayHeader + ": " +
                                   std::to_string(index) + "\r\n\r\n" + req.body;
        if (!sendAll(backend, tagged.data(), tagged.size())) {
          open = false;
          break;
        }
      }
    }
    ::shutdown(backend, SHUT_WR);
    back.join();
    forget(client);
    forget(backend);
    ::close(client);
    ::close(backend);
  }

  FakeServer& owner_;
  int backendPort_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> accepted_{0};
  std::thread acceptor_;
  std::mutex mutex_;
  std::list<int> open_;
  std::vector<std::thread> threads_;
};

FakeServer::FakeServer(int port) : server_(std::make_unique<httplib::Server>()) {
  // Generous pool: stalled replies hold their worker until released.
  server_->new_task_queue = [] { return new httplib::ThreadPool(64); };
  // Connections stay open as a web server's do, however many requests they
  // carry: tests count them. The relay ends them all when the server goes.
  server_->set_keep_alive_max_count(std::numeric_limits<std::size_t>::max());
  server_->set_keep_alive_timeout(60);
  // Small replies written in pieces must not wait for delayed acknowledgements.
  server_->set_tcp_nodelay(true);

  auto handle = [this](const httplib::Request& in, httplib::Response& out) {
    RecordedRequest req;
    {
      std::lock_guard lock(mutex_);
      const std::size_t index = std::strtoull(in.get_header_value(kRelayHeader).c_str(), nullptr, 10);
      if (index < raw_.size()) req = raw_[index];
    }
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(req);
    }

    Reply reply = dispatch(req);
    out.status = reply.status;
    for (const auto& [name, value] : reply.headers) out.set_header(name, value);

    auto body = std::make_shared<std::string>(std::move(reply.body));
    const std::size_t keep = reply.keepBytes;
    switch (reply.kind) {
      case Reply::Kind::Whole:
        if (!body->empty() || !reply.contentType.empty()) out.set_content(*body, reply.contentType.c_str());
        break;
      case Reply::Kind::Chunked:
        out.set_chunked_content_provider(reply.contentType.c_str(), [body](std::size_t offset, httplib::DataSink& sink) {
          // Several pieces so a reader sees more than one chunk.
          const std::size_t piece = std::max<std::size_t>(1, body->size() / 4 + 1);
          if (offset < body->size()) {
            sink.write(body->data() + offset, std::min(piece, body->size() - offset));
          } else {
            sink.done();
          }
          return true;
        });
        break;
      case Reply::Kind::CutOff:
      case Reply::Kind::StallBody:
      case Reply::Kind::Slow: {
        const bool slow = reply.kind == Reply::Kind::Slow;
        const bool stall = reply.kind == Reply::Kind::StallBody;
        const std::size_t end = slow ? body->size() : keep;
        const std::size_t piece = slow ? keep : reply.piece;
        const auto pause = reply.pause;
        out.set_content_provider(
            body->size(), reply.contentType.c_str(),
            [this, body, end, piece, pause, stall](std::size_t offset, std::size_t, httplib::DataSink& sink) {
              if (offset >= end) {
                if (stall) waitForRelease();
                return false;  // closes the connection early
              }
              const std::size_t n = piece > 0 ? std::min(piece, end - offset) : end - offset;
              if (!sink.write(body->data() + offset, n)) return false;
              if (pause.count() > 0) std::this_thread::sleep_for(pause);
              return true;
            });
        break;
      }
      case Reply::Kind::NeverAnswer:
        waitForRelease();
        out.status = 503;
        break;
    }
  };
  server_->Get(".*", handle);
  server_->Post(".*", handle);
  server_->Put(".*", handle);
  server_->Delete(".*", handle);
  server_->Patch(".*", handle);
  server_->Options(".*", handle);

  auto backendSocket = std::make_shared<int>(-1);
  server_->set_socket_options([backendSocket](int fd) {
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    *backendSocket = fd;
  });
  const int backendPort = server_->bind_to_any_port("127.0.0.1");
  if (backendPort <= 0) throw std::runtime_error("fake server: cannot bind 127.0.0.1");
  // The library listens with a backlog of 5; bursts of concurrent clients
  // would overflow it and wait a second for a SYN retry.
  if (*backendSocket >= 0) ::listen(*backendSocket, 128);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() is a no-op until the server runs, so wait for it.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  relay_ = std::make_unique<Relay>(*this, port, backendPort);
  port_ = relay_->port();
}

std::size_t FakeServer::connectionsAccepted() const { return relay_->accepted(); }

FakeServer::~FakeServer() {
  releaseStalls();
  relay_.reset();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace qv::fakes
