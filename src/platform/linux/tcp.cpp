#include "platform/tcp.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

namespace qv::platform {
namespace {

// One socket, closed on every way out.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

Error dialError(const std::string& address, const std::string& why) {
  return Error("dial tcp " + address + ": " + why);
}

}  // namespace

Error connectOnce(const std::string& address, std::chrono::milliseconds timeout) {
  const size_t colon = address.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == address.size()) {
    return dialError(address, "주소 형식이 잘못되었습니다");
  }
  const std::string host = address.substr(0, colon);
  const std::string port = address.substr(colon + 1);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    return dialError(address, ::gai_strerror(rc));
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string lastError = "연결 실패";
  for (addrinfo* ai = found; ai; ai = ai->ai_next) {
    Fd s{::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol)};
    if (s.fd < 0) {
      lastError = std::system_category().message(errno);
      continue;
    }
    if (::connect(s.fd, ai->ai_addr, ai->ai_addrlen) == 0) return {};
    if (errno != EINPROGRESS) {
      lastError = std::system_category().message(errno);
      continue;
    }
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return dialError(address, "i/o timeout");
      pollfd p{s.fd, POLLOUT, 0};
      int rc = ::poll(&p, 1, static_cast<int>(left.count()));
      if (rc < 0 && errno == EINTR) continue;
      if (rc == 0) return dialError(address, "i/o timeout");
      break;
    }
    int soErr = 0;
    socklen_t len = sizeof soErr;
    if (::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &soErr, &len) == 0 && soErr == 0) return {};
    lastError = std::system_category().message(soErr ? soErr : errno);
  }
  return dialError(address, lastError);
}

}  // namespace qv::platform
