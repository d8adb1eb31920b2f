// The single-instance lock: a loopback TCP listener that never accepts.
#pragma once

#include <cstdint>
#include <memory>

namespace qv::platform {

inline constexpr std::uint16_t kInstanceLockPort = 19824;

class InstanceLock {
 public:
  // Binds 127.0.0.1:port; nullptr when the port is taken (another copy runs)
  // or the socket cannot be made.
  static std::unique_ptr<InstanceLock> acquire(std::uint16_t port = kInstanceLockPort);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

 private:
  // The listening socket (a descriptor; a SOCKET on Windows).
  explicit InstanceLock(std::intptr_t fd) : fd_(fd) {}
  std::intptr_t fd_;
};

}  // namespace qv::platform
