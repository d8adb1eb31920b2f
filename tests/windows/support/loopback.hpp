// Loopback addresses for the Windows tests' own sockets.
#pragma once

#include <winsock2.h>

namespace qv::testing {

// 127.0.0.1:port, with Winsock started for the process first.
inline sockaddr_in loopbackAddress(int port) {
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

}  // namespace qv::testing
