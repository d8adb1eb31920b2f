#include "platform/instance_lock.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/windows/winsock.hpp"

namespace qv::platform {

std::unique_ptr<InstanceLock> InstanceLock::acquire(std::uint16_t port) {
  if (!windows::winsockReady()) return nullptr;
  // Not inheritable: the game and the proxy must not keep the lock alive.
  SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return nullptr;
  // Without it another program could bind the same port with SO_REUSEADDR
  // while we hold it; with it a second copy's bind always fails.
  BOOL one = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 1) != 0) {
    ::closesocket(s);
    return nullptr;
  }
  return std::unique_ptr<InstanceLock>(new InstanceLock(static_cast<std::intptr_t>(s)));
}

InstanceLock::~InstanceLock() { ::closesocket(static_cast<SOCKET>(fd_)); }

}  // namespace qv::platform
