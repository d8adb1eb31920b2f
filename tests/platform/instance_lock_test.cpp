#include "platform/instance_lock.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

std::uint16_t freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

}  // namespace

TEST(InstanceLock, SecondHolderIsRefusedUntilReleased) {
  std::uint16_t port = freePort();
  auto first = qv::platform::InstanceLock::acquire(port);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(qv::platform::InstanceLock::acquire(port), nullptr);
  first.reset();
  EXPECT_NE(qv::platform::InstanceLock::acquire(port), nullptr);
  EXPECT_EQ(qv::platform::kInstanceLockPort, 19824);
}
