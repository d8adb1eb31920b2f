// The single-instance lock and the connection probe, over Winsock.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/instance_lock.hpp"
#include "platform/tcp.hpp"
#include "support/test_files.hpp"

namespace {

using namespace std::chrono_literals;

TEST(WindowsInstanceLock, HeldOnceAtATime) {
  const std::uint16_t port = qv::testing::freePort();
  auto first = qv::platform::InstanceLock::acquire(port);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(qv::platform::InstanceLock::acquire(port), nullptr);
  // The listener is on loopback and reachable there.
  EXPECT_FALSE(qv::platform::connectOnce("127.0.0.1:" + std::to_string(port), 2s));
  first.reset();
  EXPECT_NE(qv::platform::InstanceLock::acquire(port), nullptr);
}

TEST(WindowsTcp, ConnectOnce) {
  qv::testing::LoopbackPort listening(true);
  EXPECT_FALSE(qv::platform::connectOnce(listening.address(), 2s));

  qv::testing::LoopbackPort closed(false);  // bound, not listening: refused
  qv::Error refused = qv::platform::connectOnce(closed.address(), 5s);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused.message().rfind("dial tcp " + closed.address() + ": ", 0), 0u) << refused.message();
  // Told apart from a server that does not answer.
  EXPECT_EQ(refused.message().find("i/o timeout"), std::string::npos) << refused.message();

  for (const char* bad : {"127.0.0.1", ":80", "127.0.0.1:"}) {
    SCOPED_TRACE(bad);
    qv::Error e = qv::platform::connectOnce(bad, 1s);
    ASSERT_TRUE(e);
    EXPECT_NE(e.message().find("주소 형식이 잘못되었습니다"), std::string::npos) << e.message();
  }
}

}  // namespace
