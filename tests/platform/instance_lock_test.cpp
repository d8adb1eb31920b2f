#include "platform/instance_lock.hpp"

#include <gtest/gtest.h>

#include "support/test_files.hpp"

TEST(InstanceLock, SecondHolderIsRefusedUntilReleased) {
  std::uint16_t port = qv::testing::freePort();
  auto first = qv::platform::InstanceLock::acquire(port);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(qv::platform::InstanceLock::acquire(port), nullptr);
  first.reset();
  EXPECT_NE(qv::platform::InstanceLock::acquire(port), nullptr);
  EXPECT_EQ(qv::platform::kInstanceLockPort, 19824);
}
