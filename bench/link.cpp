// A simulated line in front of a loopback server: a TCP proxy that holds
// every piece of data D ms in each direction and paces each direction to
// R Mbit/s, shared by all the connections through it, as one player's line.
//
//   bench_link --listen PORT --to HOST:PORT --delay-ms D --rate-mbit R
//              [--ready-file F] [--stats-file F]
//
// PORT 0 takes a free port; the ready line ("link on 127.0.0.1:PORT ...")
// goes to standard output and, when asked, to the ready file. The stats file
// (connections, bytes delivered up and down) is rewritten every 50 ms and at
// the end; SIGTERM or SIGINT prints them and ends the program.
//
// Each direction is one line clock (a token bucket that holds one piece): a
// piece read at t leaves the line once the pieces booked before it have
// left, at the rate, then arrives D ms later; order is kept. A connection is
// taken on loopback at once, so its first data also wait out the round trip
// a real connect would have spent on its handshake. Not reproduced: TCP's
// slow start and losses on a long line; the legs to the client and to the
// server are loopback.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Nanos = std::chrono::nanoseconds;

struct Options {
  int listenPort = -1;
  std::string toHost;
  std::string toPort;
  double delayMs = -1;
  double rateMbit = 0;
  std::string readyFile;
  std::string statsFile;
};

std::atomic<long long> connections{0};
std::atomic<long long> bytesUp{0};    // delivered to the server
std::atomic<long long> bytesDown{0};  // delivered to the client

// One direction's bandwidth, booked by every connection in turn.
class Line {
 public:
  explicit Line(double bytesPerSecond) : nanosPerByte_(1e9 / bytesPerSecond) {}

  // When n bytes, offered now but not before `earliest`, have left the line.
  Clock::time_point book(std::size_t n, Clock::time_point earliest) {
    const std::lock_guard lock(m_);
    const Clock::time_point start = std::max({Clock::now(), free_, earliest});
    free_ = start + Nanos(static_cast<long long>(static_cast<double>(n) * nanosPerByte_));
    return free_;
  }

  // When no more than `ahead` of the line is booked; readers wait for it,
  // so the pieces of several connections interleave instead of queueing.
  Clock::time_point roomAt(Nanos ahead) {
    const std::lock_guard lock(m_);
    return free_ - ahead;
  }

 private:
  std::mutex m_;
  Clock::time_point free_{};
  double nanosPerByte_;
};

struct Piece {
  std::vector<char> bytes;  // empty: the source closed
  Clock::time_point due;
};

struct Connection;

// One direction of one connection: a reader books and queues, a writer
// delivers each piece when it is due.
struct Pipe {
  int from = -1;
  int to = -1;
  Line* line = nullptr;
  std::atomic<long long>* delivered = nullptr;
  std::mutex m;
  std::condition_variable changed;
  std::deque<Piece> queue;
  std::size_t queued = 0;
};

struct Settings {
  Nanos delay;
  std::size_t piece;   // read size: about a millisecond of the line
  Nanos ahead;         // how far the line may be booked before reading more
  std::size_t window;  // a connection's bytes on their way, per direction
};

struct Connection {
  int client = -1;
  int server = -1;
  Clock::time_point open;  // the handshake's round trip after the accept
  std::atomic<bool> closed{false};
  Pipe up;
  Pipe down;

  void close() {
    if (closed.exchange(true)) return;
    ::shutdown(client, SHUT_RDWR);
    if (server >= 0) ::shutdown(server, SHUT_RDWR);
    for (Pipe* p : {&up, &down}) {
      const std::lock_guard lock(p->m);
      p->changed.notify_all();
    }
  }
  ~Connection() {
    ::close(client);
    if (server >= 0) ::close(server);
  }
};

void readLoop(const std::shared_ptr<Connection>& c, Pipe& p, const Settings& s) {
  std::vector<char> buf(s.piece);
  for (;;) {
    std::this_thread::sleep_until(p.line->roomAt(s.ahead));
    {
      std::unique_lock lock(p.m);
      p.changed.wait(lock, [&] { return c->closed || p.queued + s.piece <= s.window; });
      if (c->closed) return;
    }
    const ssize_t n = ::recv(p.from, buf.data(), buf.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    Piece piece;
    if (n > 0) {
      piece.bytes.assign(buf.begin(), buf.begin() + n);
      piece.due = p.line->book(static_cast<std::size_t>(n), c->open) + s.delay;
    } else {
      piece.due = Clock::now() + s.delay;  // the close travels the line too
    }
    const std::lock_guard lock(p.m);
    p.queued += piece.bytes.size();
    p.queue.push_back(std::move(piece));
    p.changed.notify_all();
    if (n <= 0) return;
  }
}

void writeLoop(const std::shared_ptr<Connection>& c, Pipe& p) {
  for (;;) {
    Piece* piece = nullptr;
    {
      std::unique_lock lock(p.m);
      p.changed.wait(lock, [&] { return c->closed || !p.queue.empty(); });
      if (c->closed) return;
      piece = &p.queue.front();  // only this thread pops, so it stays valid
    }
    std::this_thread::sleep_until(piece->due);
    if (piece->bytes.empty()) return c->close();
    for (std::size_t at = 0; at < piece->bytes.size();) {
      const ssize_t n = ::send(p.to, piece->bytes.data() + at, piece->bytes.size() - at, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return c->close();
      at += static_cast<std::size_t>(n);
      *p.delivered += n;
    }
    const std::lock_guard lock(p.m);
    p.queued -= piece->bytes.size();
    p.queue.pop_front();
    p.changed.notify_all();
  }
}

int connectTo(const Options& o) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(o.toHost.c_str(), o.toPort.c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  return fd;
}

void noDelay(int fd) {
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void serve(int client, const Options& o, const Settings& s, Line& upLine, Line& downLine) {
  auto c = std::make_shared<Connection>();
  c->client = client;
  c->open = Clock::now() + 2 * s.delay;
  c->server = connectTo(o);
  if (c->server < 0) return;  // the client sees the close
  ++connections;
  noDelay(client);
  noDelay(c->server);
  c->up.from = client;
  c->up.to = c->server;
  c->up.line = &upLine;
  c->up.delivered = &bytesUp;
  c->down.from = c->server;
  c->down.to = client;
  c->down.line = &downLine;
  c->down.delivered = &bytesDown;
  // Each thread holds the connection; the last one to end closes its sockets.
  try {
    std::thread([c] { writeLoop(c, c->up); }).detach();
    std::thread([c] { writeLoop(c, c->down); }).detach();
    std::thread([c, &s] { readLoop(c, c->down, s); }).detach();
  } catch (const std::system_error&) {
    return c->close();
  }
  readLoop(c, c->up, s);
}

std::string stats() {
  return "connections " + std::to_string(connections.load()) + "\nup " + std::to_string(bytesUp.load()) + "\ndown " +
         std::to_string(bytesDown.load()) + "\n";
}

void writeAtomically(const std::string& path, const std::string& text) {
  const std::string temp = path + ".tmp";
  {
    std::ofstream out(temp, std::ios::trunc);
    out << text;
  }
  std::rename(temp.c_str(), path.c_str());
}

// Rewrites the stats file now and then; ends the program on SIGTERM/SIGINT.
void watchSignals(const Options& o, sigset_t signals) {
  const timespec period{0, 50'000'000};
  for (;;) {
    const int sig = ::sigtimedwait(&signals, nullptr, &period);
    if (!o.statsFile.empty()) writeAtomically(o.statsFile, stats());
    if (sig == SIGTERM || sig == SIGINT) {
      std::printf("link stats: %lld connections, %lld bytes up, %lld bytes down\n", connections.load(),
                  bytesUp.load(), bytesDown.load());
      std::fflush(stdout);
      std::_Exit(0);
    }
  }
}

void usage() {
  std::fprintf(stderr,
               "usage: bench_link --listen PORT --to HOST:PORT --delay-ms D --rate-mbit R [--ready-file F] "
               "[--stats-file F]\n");
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) usage();
    const std::string v = argv[++i];
    if (a == "--listen") {
      o.listenPort = std::atoi(v.c_str());
    } else if (a == "--to") {
      const auto colon = v.rfind(':');
      if (colon == std::string::npos) usage();
      o.toHost = v.substr(0, colon);
      o.toPort = v.substr(colon + 1);
    } else if (a == "--delay-ms") {
      o.delayMs = std::atof(v.c_str());
    } else if (a == "--rate-mbit") {
      o.rateMbit = std::atof(v.c_str());
    } else if (a == "--ready-file") {
      o.readyFile = v;
    } else if (a == "--stats-file") {
      o.statsFile = v;
    } else {
      usage();
    }
  }
  if (o.listenPort < 0 || o.listenPort > 65535 || o.toHost.empty() || o.delayMs < 0 || o.rateMbit <= 0) usage();
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  const double bytesPerSecond = o.rateMbit * 1e6 / 8;
  Settings s;
  s.delay = Nanos(static_cast<long long>(o.delayMs * 1e6));
  s.piece = std::clamp<std::size_t>(static_cast<std::size_t>(bytesPerSecond / 1000), 16 << 10, 256 << 10);
  s.ahead = std::max(Nanos(2'000'000), Nanos(static_cast<long long>(2e9 * static_cast<double>(s.piece) / bytesPerSecond)));
  // Twice what the line holds in flight, so one connection can fill it.
  s.window = std::max<std::size_t>(1 << 20, static_cast<std::size_t>(2 * bytesPerSecond * (o.delayMs / 1000)) + 4 * s.piece);

  // Every thread inherits the blocked signals; one thread takes them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(o.listenPort));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 512) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::fprintf(stderr, "bench_link: cannot listen on 127.0.0.1:%d: %s\n", o.listenPort, std::strerror(errno));
    return 1;
  }

  static Line upLine(bytesPerSecond);
  static Line downLine(bytesPerSecond);
  std::thread(watchSignals, o, signals).detach();

  char ready[256];
  std::snprintf(ready, sizeof ready, "link on 127.0.0.1:%u to %s:%s, %g ms each way, %g Mbit/s\n",
                static_cast<unsigned>(ntohs(addr.sin_port)), o.toHost.c_str(), o.toPort.c_str(), o.delayMs,
                o.rateMbit);
  if (!o.readyFile.empty()) writeAtomically(o.readyFile, ready);
  std::fputs(ready, stdout);
  std::fflush(stdout);

  for (;;) {
    const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      std::perror("bench_link: accept");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));  // out of descriptors: let some close
      continue;
    }
    try {
      std::thread([client, &o, &s] { serve(client, o, s, upLine, downLine); }).detach();
    } catch (const std::system_error&) {
      ::close(client);
    }
  }
}
