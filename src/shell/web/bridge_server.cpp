#include "shell/web/bridge_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "shell/web/serve_limits.hpp"

namespace qv::shell {

namespace {

using Clock = std::chrono::steady_clock;

// A body left unread (a refused call) is read away up to this size so the
// connection can carry the next request; a longer one closes it.
constexpr std::size_t kMaxDiscardBytes = 64 * 1024;

// A connection whose request head has fully arrived.
struct Ready {
  int fd = -1;
  std::size_t headLen = 0;
  std::size_t served = 0;  // requests answered on it before this one
};

// Waits until `fd` is ready for `events` or `deadline` passes.
bool waitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left < 0) return false;
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, static_cast<int>(left) + 1);
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
}

// Reads away what has already arrived, so that closing sends an orderly FIN
// rather than a reset that could destroy the answer on its way to the peer.
void closeConnection(int fd) {
  ::shutdown(fd, SHUT_WR);
  char buf[16 * 1024];
  for (std::size_t total = 0; total < kMaxDiscardBytes;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) break;
    total += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

// An answer written without the HTTP library, for connections never handed
// to it. Best effort: the socket is new, so its send buffer is empty.
void answerAndClose(int fd, const char* statusLine, const char* error) {
  std::string body = std::string("{\"error\":\"") + error + "\"}";
  std::string msg = std::string("HTTP/1.1 ") + statusLine +
                    "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\nConnection: close\r\nReferrer-Policy: no-referrer\r\n\r\n" + body;
  (void)::send(fd, msg.data(), msg.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  closeConnection(fd);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// One request on a connection, for the HTTP library: the head as the gate
// measured it, then the body straight from the socket, never more than asked
// for, so whatever follows (a pipelined request) stays in the socket.
class ConnectionStream : public httplib::Stream {
 public:
  explicit ConnectionStream(int fd) : fd_(fd), deadline_(Clock::now() + BodyTimeout) {}

  // Takes the head off the socket (it is there: the gate has seen it).
  bool takeHead(std::size_t len) {
    head_.resize(len);
    std::size_t got = 0;
    while (got < len) {
      ssize_t n = ::recv(fd_, head_.data() + got, len - got, MSG_DONTWAIT);
      if (n > 0) {
        got += static_cast<std::size_t>(n);
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        if (!waitFor(fd_, POLLIN, deadline_)) return false;
      } else {
        return false;
      }
    }
    measureBody();
    return true;
  }

  // After the answer: reads away what is left of the body; true when the
  // next bytes on the connection start the next request.
  bool finishBody() {
    if (failed_ || !bodyKnown_ || pos_ < head_.size() || bodyRead_ > contentLength_) return false;
    std::size_t rest = contentLength_ - bodyRead_;
    if (rest > kMaxDiscardBytes) return false;
    char buf[4096];
    while (rest > 0) {
      ssize_t n = read(buf, std::min(rest, sizeof buf));
      if (n <= 0) return false;
      rest -= static_cast<std::size_t>(n);
    }
    return true;
  }

  bool is_readable() const override { return pos_ < head_.size() || waitFor(fd_, POLLIN, deadline_); }
  bool is_writable() const override { return waitFor(fd_, POLLOUT, Clock::now() + WriteTimeout); }

  ssize_t read(char* ptr, size_t size) override {
    if (pos_ < head_.size()) {
      std::size_t n = std::min(size, head_.size() - pos_);
      std::copy_n(head_.data() + pos_, n, ptr);
      pos_ += n;
      return static_cast<ssize_t>(n);
    }
    for (;;) {
      ssize_t n = ::recv(fd_, ptr, size, MSG_DONTWAIT);
      if (n > 0) {
        bodyRead_ += static_cast<std::size_t>(n);
        return n;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        if (waitFor(fd_, POLLIN, deadline_)) continue;
      }
      failed_ = true;  // end of stream, an error or the body's time is up
      return n < 0 ? -1 : 0;
    }
  }

  ssize_t write(const char* ptr, size_t size) override {
    for (;;) {
      ssize_t n = ::send(fd_, ptr, size, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n >= 0) return n;
      if ((errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) &&
          waitFor(fd_, POLLOUT, Clock::now() + WriteTimeout))
        continue;
      failed_ = true;
      return -1;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { address(true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address(false, ip, port); }
  socket_t socket() const override { return fd_; }

 private:
  void address(bool remote, std::string& ip, int& port) const {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    auto* sa = reinterpret_cast<sockaddr*>(&addr);
    if ((remote ? ::getpeername(fd_, sa, &len) : ::getsockname(fd_, sa, &len)) != 0) return;
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
      auto* in = reinterpret_cast<sockaddr_in*>(&addr);
      ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
      port = ntohs(in->sin_port);
    } else if (addr.ss_family == AF_INET6) {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&addr);
      ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
      port = ntohs(in6->sin6_port);
    }
    ip = text;
  }

  // The body's length from the head; a chunked or doubly announced body
  // cannot be followed, so its connection is not reused.
  void measureBody() {
    std::size_t lengths = 0;
    std::size_t pos = head_.find("\r\n");
    while (pos != std::string::npos && pos + 2 < head_.size()) {
      pos += 2;
      std::size_t end = head_.find("\r\n", pos);
      if (end == std::string::npos || end == pos) break;
      std::string_view line(head_.data() + pos, end - pos);
      std::size_t colon = line.find(':');
      if (colon != std::string_view::npos) {
        std::string_view name = line.substr(0, colon);
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        if (equalsIgnoringCase(name, "transfer-encoding")) bodyKnown_ = false;
        if (equalsIgnoringCase(name, "content-length")) {
          ++lengths;
          std::size_t v = 0;
          bool digits = !value.empty() && value.size() <= 18;
          for (char c : value) {
            if (c < '0' || c > '9') digits = false;
            else v = v * 10 + static_cast<std::size_t>(c - '0');
          }
          if (!digits) bodyKnown_ = false;
          contentLength_ = v;
        }
      }
      pos = end;
    }
    if (lengths > 1) bodyKnown_ = false;
  }

  int fd_;
  Clock::time_point deadline_;
  std::string head_;
  std::size_t pos_ = 0;
  std::size_t contentLength_ = 0;
  std::size_t bodyRead_ = 0;
  bool bodyKnown_ = true;
  bool failed_ = false;
};

// Connections waiting for their next request head, watched by one thread.
// A connection leaves when its whole head has arrived (handed on), or is
// closed when it ends, when its time is up, or when it is the oldest and
// room is needed.
class HeadGate {
 public:
  using Deliver = std::function<void(const Ready&)>;

  explicit HeadGate(Deliver deliver) : deliver_(std::move(deliver)) {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = wake_;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev);
    thread_ = std::thread([this] { loop(); });
  }
  ~HeadGate() {
    stop();
    ::close(epoll_);
    ::close(wake_);
  }

  void add(int fd, std::size_t served) {
    std::lock_guard lock(mu_);
    if (stopped_) return closeConnection(fd);
    if (waiting_.size() >= MaxWaitingConnections) dropLocked(byDeadline_.begin()->second);
    const bool wasEmpty = waiting_.empty();
    auto deadline = Clock::now() + HeadTimeout;
    // Edge-triggered: the gate only peeks, so the data stays readable; each
    // new arrival is still reported. A head that is already there is too.
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    ev.data.fd = fd;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) return closeConnection(fd);
    waiting_[fd] = {deadline, served};
    byDeadline_.emplace(deadline, fd);
    // Deadlines only grow, so the loop needs waking only when it had none.
    if (wasEmpty) wake();
  }

  // Closes every waiting connection; later ones are closed as they come.
  void stop() {
    {
      std::lock_guard lock(mu_);
      if (stopped_) return;
      stopped_ = true;
      wake();
    }
    thread_.join();
    std::lock_guard lock(mu_);
    while (!waiting_.empty()) dropLocked(waiting_.begin()->first);
  }

 private:
  struct Waiting {
    Clock::time_point deadline;
    std::size_t served;
  };

  void wake() {
    std::uint64_t one = 1;
    (void)::write(wake_, &one, sizeof one);
  }

  void loop() {
    std::array<epoll_event, 64> events;
    for (;;) {
      int timeoutMs = -1;
      {
        std::lock_guard lock(mu_);
        if (stopped_) return;
        auto now = Clock::now();
        while (!byDeadline_.empty() && byDeadline_.begin()->first <= now) dropLocked(byDeadline_.begin()->second);
        if (!byDeadline_.empty()) {
          auto left = std::chrono::ceil<std::chrono::milliseconds>(byDeadline_.begin()->first - now);
          timeoutMs = static_cast<int>(left.count());
        }
      }
      int n = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), timeoutMs);
      for (int i = 0; i < n; ++i) {
        if (events[i].data.fd == wake_) {
          std::uint64_t count;
          (void)::read(wake_, &count, sizeof count);
          continue;
        }
        examine(events[i].data.fd, events[i].events);
      }
    }
  }

  void examine(int fd, std::uint32_t events) {
    std::unique_lock lock(mu_);
    auto it = waiting_.find(fd);
    if (it == waiting_.end()) return;
    ssize_t n = ::recv(fd, peek_.data(), peek_.size(), MSG_PEEK | MSG_DONTWAIT);
    const bool peerDone = events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      if (peerDone) dropLocked(fd);
      return;
    }
    if (n <= 0) return dropLocked(fd);
    std::string_view seen(peek_.data(), static_cast<std::size_t>(n));
    auto end = seen.find("\r\n\r\n");
    if (end == std::string_view::npos) {
      if (static_cast<std::size_t>(n) == peek_.size()) {
        forgetLocked(fd);
        lock.unlock();
        return answerAndClose(fd, "431 Request Header Fields Too Large", "request head too large");
      }
      // The head is incomplete; a peer that has stopped sending will not complete it.
      if (peerDone) dropLocked(fd);
      return;
    }
    Ready ready{fd, end + 4, it->second.served};
    forgetLocked(fd);
    lock.unlock();
    deliver_(ready);
  }

  // Stops watching `fd`; the caller now owns it.
  void forgetLocked(int fd) {
    auto it = waiting_.find(fd);
    if (it == waiting_.end()) return;
    byDeadline_.erase({it->second.deadline, fd});
    waiting_.erase(it);
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
  }
  void dropLocked(int fd) {
    forgetLocked(fd);
    closeConnection(fd);
  }

  Deliver deliver_;
  int epoll_ = -1;
  int wake_ = -1;
  std::mutex mu_;
  bool stopped_ = false;
  std::map<int, Waiting> waiting_;
  std::set<std::pair<Clock::time_point, int>> byDeadline_;
  std::array<char, MaxHeadBytes> peek_{};
  std::thread thread_;
};

// A fixed set of threads taking requests from a bounded queue.
class WorkerPool {
 public:
  using Work = std::function<void(const Ready&)>;

  WorkerPool(std::size_t threads, std::size_t maxQueued, Work work) : maxQueued_(maxQueued), work_(std::move(work)) {
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
  }
  ~WorkerPool() { stop(); }

  // False when the queue is full (or the pool stopped); the caller keeps `r`.
  bool submit(const Ready& r) {
    {
      std::lock_guard lock(mu_);
      if (stopped_ || queue_.size() >= maxQueued_) return false;
      queue_.push_back(r);
    }
    cv_.notify_one();
    return true;
  }

  // Lets running work finish, closes what still waits, joins the threads.
  void stop() {
    {
      std::lock_guard lock(mu_);
      if (stopped_) return;
      stopped_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
    for (const auto& r : queue_) closeConnection(r.fd);
    queue_.clear();
  }

 private:
  void run() {
    for (;;) {
      Ready r;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return stopped_ || !queue_.empty(); });
        if (stopped_) return;
        r = queue_.front();
        queue_.pop_front();
      }
      work_(r);
    }
  }

  const std::size_t maxQueued_;
  Work work_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;
  std::deque<Ready> queue_;
  std::vector<std::thread> threads_;
};

// The library's accept loop hands each connection to a task queue; here the
// task only passes it to the gate, so it runs at once on the accept thread.
class AdmitQueue : public httplib::TaskQueue {
 public:
  explicit AdmitQueue(std::function<void()> onShutdown) : onShutdown_(std::move(onShutdown)) {}
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override { onShutdown_(); }

 private:
  std::function<void()> onShutdown_;
};

}  // namespace

class BridgeServer::Core {
 public:
  explicit Core(BridgeServer& server)
      : server_(server),
        pool_(WorkerThreads, MaxQueuedRequests, [this](const Ready& r) { serve(r); }),
        gate_([this](const Ready& r) {
          if (!pool_.submit(r)) answerAndClose(r.fd, "503 Service Unavailable", "busy");
        }) {}
  ~Core() { stop(); }

  void admit(int fd) { gate_.add(fd, 0); }

  // Waiting connections are closed; requests being answered are finished
  // first (the caller bounds how long that may take).
  void stop() {
    stopping_ = true;
    gate_.stop();
    pool_.stop();
  }

 private:
  void serve(const Ready& r) {
    ConnectionStream strm(r.fd);
    if (!strm.takeHead(r.headLen)) return closeConnection(r.fd);
    const bool last = stopping_ || r.served + 1 >= MaxRequestsPerConnection;
    bool clientClosed = false;
    bool ok = server_.answerOne(strm, last, clientClosed);
    if (ok && !last && !clientClosed && !stopping_ && strm.finishBody()) return gate_.add(r.fd, r.served + 1);
    closeConnection(r.fd);
  }

  BridgeServer& server_;
  std::atomic<bool> stopping_{false};
  WorkerPool pool_;
  HeadGate gate_;
};

BridgeServer::BridgeServer() {
  // Only what the answers advertise; the gate enforces both.
  set_keep_alive_timeout(HeadTimeout.count());
  set_keep_alive_max_count(MaxRequestsPerConnection);
  new_task_queue = [this] {
    core_ = std::make_shared<Core>(*this);
    return new AdmitQueue([core = core_] { core->stop(); });
  };
}

BridgeServer::~BridgeServer() {
  if (core_) core_->stop();
}

bool BridgeServer::process_and_close_socket(socket_t sock) {
  int one = 1;
  // Headers and body go out in separate writes; without this a reused
  // connection waits for the peer's delayed ACK on every small answer.
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Programs the launcher starts must not inherit the page's connections.
  ::fcntl(sock, F_SETFD, FD_CLOEXEC);
  if (!core_) {
    closeConnection(sock);
    return false;
  }
  core_->admit(sock);
  return true;
}

bool BridgeServer::answerOne(httplib::Stream& strm, bool last, bool& clientClosed) {
  try {
    return process_request(strm, last, clientClosed, nullptr);
  } catch (...) {
    return false;  // an exception outside the handlers (say, out of memory) ends this connection only
  }
}

}  // namespace qv::shell
