#include "platform/tcp.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// A loopback listener on a free port; `listening` false leaves it bound but
// not listening, which refuses connections.
struct Listener {
  int fd = -1;
  int port = 0;
  explicit Listener(bool listening) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    if (listening) ::listen(fd, 4);
  }
  ~Listener() { ::close(fd); }
  std::string address() const { return "127.0.0.1:" + std::to_string(port); }
};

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
