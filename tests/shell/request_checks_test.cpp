// Which requests the browser shell lets through, decided from their head.
#include "shell/web/request_checks.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qv::shell {
namespace {

TEST(RequestChecks, KeyHostAndOrigin) {
  constexpr std::uint16_t kPort = 18380;
  const std::string key = "K0123456789";
  const std::string host = "127.0.0.1:18380";
  const std::string own = "http://127.0.0.1:18380";
  const std::string other = "http://127.0.0.1:8080";  // another service of the same machine
  const struct Case {
    const char* name;
    RequestFacts facts;
    bool allowed;
  } cases[] = {
      {"the page", {"GET", "/", host, std::nullopt, std::nullopt, std::nullopt}, true},
      {"a file of the page", {"GET", "/assets/app.js", host, std::nullopt, std::nullopt, std::nullopt}, true},
      {"the page for another site's name", {"GET", "/", "evil.example:18380", std::nullopt, std::nullopt, std::nullopt}, false},
      {"a call with the key", {"POST", "/bridge/call/GetVersion", host, own, key, std::nullopt}, true},
      {"a call without the key", {"POST", "/bridge/call/GetVersion", host, own, std::nullopt, std::nullopt}, false},
      {"a call with the key from another port's page", {"POST", "/bridge/call/GetVersion", host, other, key, std::nullopt}, false},
      // The key parameter is for the event stream alone.
      {"a call with the key as parameter", {"POST", "/bridge/call/GetVersion", host, std::nullopt, std::nullopt, key}, false},
      {"the stream with the key as parameter", {"GET", "/bridge/events", host, std::nullopt, std::nullopt, key}, true},
      {"the stream with a wrong key parameter", {"GET", "/bridge/events", host, std::nullopt, std::nullopt, "K012345678x"}, false},
      {"the stream with a wrong header and the right parameter",
       {"GET", "/bridge/events", host, std::nullopt, "K012345678x", key}, false},
      {"the stream from another page's origin", {"GET", "/bridge/events", host, other, std::nullopt, key}, false},
      {"the stream from its own page", {"GET", "/bridge/events", host, own, std::nullopt, key}, true},
      {"a repeated Host or Origin", {"POST", "/bridge/call/GetVersion", host, own, key, std::nullopt, true}, false},
      {"a repeated Host on the page", {"GET", "/", host, std::nullopt, std::nullopt, std::nullopt, true}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(requestAllowed(c.facts, kPort, key), c.allowed);
  }
}

}  // namespace
}  // namespace qv::shell
