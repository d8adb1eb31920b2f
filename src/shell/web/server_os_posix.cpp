#include "shell/web/server_os.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <thread>
#include <utility>

namespace qv::shell {

void prepareListener(std::uintptr_t socket) {
  const int fd = static_cast<int>(socket);
  int one = 1;
  // Without it a restart fails while old connections sit in TIME_WAIT.
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
}

void prepareConnection(std::uintptr_t socket, bool listening) {
  const int fd = static_cast<int>(socket);
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  if (listening) return;
  int one = 1;
  // Headers and body may go out in separate writes; without this a reused
  // connection waits for the peer's delayed ACK on every small answer.
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void raiseDescriptorLimit() {
  // Programs the launcher starts inherit it; some still walk every possible
  // descriptor, so a very high hard limit is not taken whole.
  constexpr rlim_t kEnough = 65536;
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return;
  const rlim_t want = lim.rlim_max == RLIM_INFINITY ? kEnough : std::min(lim.rlim_max, kEnough);
  if (lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < want) {
    lim.rlim_cur = want;
    ::setrlimit(RLIMIT_NOFILE, &lim);
  }
}

void onStopRequest(std::function<void()> stop) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // Blocked in every thread started after this one, so only sigwait sees them.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set, stop = std::move(stop)] {
    int sig = 0;
    sigwait(&set, &sig);
    stop();
  }).detach();
}

}  // namespace qv::shell
