#include "platform/tcp.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/test_files.hpp"

namespace {

using Listener = qv::testing::LoopbackPort;

TEST(ConnectOnce, SucceedsOnlyWhenSomethingListens) {
  using namespace std::chrono_literals;
  Listener open(true);
  EXPECT_FALSE(qv::platform::connectOnce(open.address(), 500ms));

  Listener closed(false);
  qv::Error refused = qv::platform::connectOnce(closed.address(), 500ms);
  EXPECT_EQ(refused.message(), "dial tcp " + closed.address() + ": Connection refused");

  for (const char* bad : {"", "127.0.0.1", ":1119", "127.0.0.1:", "127.0.0.1:port"}) {
    EXPECT_TRUE(qv::platform::connectOnce(bad, 500ms)) << bad;
  }
}

}  // namespace
