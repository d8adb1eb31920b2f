#include "platform/windows/winsock.hpp"

#include <winsock2.h>

namespace qv::platform::windows {

bool winsockReady() {
  // Never cleaned up: sockets may live until the process ends.
  static const bool ready = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

}  // namespace qv::platform::windows
