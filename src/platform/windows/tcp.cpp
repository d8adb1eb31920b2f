#include "platform/tcp.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <memory>

#include "core/wide.hpp"
#include "platform/windows/winsock.hpp"

namespace qv::platform {
namespace {

// One socket, closed on every way out.
struct Socket {
  SOCKET s = INVALID_SOCKET;
  ~Socket() {
    if (s != INVALID_SOCKET) ::closesocket(s);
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
  if (!windows::winsockReady()) return dialError(address, "Winsock을 시작할 수 없습니다");
  const std::string host = address.substr(0, colon);
  const std::string port = address.substr(colon + 1);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    return dialError(address, windows::errorText(static_cast<unsigned long>(rc)));
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string lastError = "연결 실패";
  for (addrinfo* ai = found; ai; ai = ai->ai_next) {
    Socket s{::WSASocketW(ai->ai_family, ai->ai_socktype, ai->ai_protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT)};
    if (s.s == INVALID_SOCKET) {
      lastError = windows::errorText(static_cast<unsigned long>(::WSAGetLastError()));
      continue;
    }
    u_long nonBlocking = 1;
    ::ioctlsocket(s.s, FIONBIO, &nonBlocking);
    if (::connect(s.s, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) == 0) return {};
    if (::WSAGetLastError() != WSAEWOULDBLOCK) {
      lastError = windows::errorText(static_cast<unsigned long>(::WSAGetLastError()));
      continue;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return dialError(address, "i/o timeout");
    // select, not WSAPoll: older Windows 10 never reports a refused
    // non-blocking connect through WSAPoll; select puts it in the except set.
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s.s, &writable);
    FD_SET(s.s, &failed);
    timeval tv{static_cast<long>(left.count() / 1000), static_cast<long>((left.count() % 1000) * 1000)};
    const int rc = ::select(0, nullptr, &writable, &failed, &tv);
    if (rc == 0) return dialError(address, "i/o timeout");
    int soErr = 0;
    int len = sizeof soErr;
    ::getsockopt(s.s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soErr), &len);
    if (rc > 0 && FD_ISSET(s.s, &writable) && soErr == 0) return {};
    lastError = windows::errorText(static_cast<unsigned long>(soErr ? soErr : ::WSAGetLastError()));
  }
  return dialError(address, lastError);
}

}  // namespace qv::platform
