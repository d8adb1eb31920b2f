// The per-run secret that only the launcher's own page holds. The browser
// shell prints it once in its ready line; the page gets it with the page
// itself and sends it in a header, as other clients do. Anything under
// /bridge/ without it is refused, so other programs and users of the machine
// cannot call operations.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace qv::shell {

inline constexpr std::string_view kKeyHeader = "X-Quorvane-Key";

// 256 random bits, base64url without padding (43 characters).
Result<std::string> newBridgeKey();

// Constant-time comparison: the time taken does not depend on where the
// texts differ. An empty `offered` never matches.
bool keyMatches(std::string_view offered, std::string_view key);

// A start address that works once: a window shell's browser gets it on its
// command line (and keeps it in its history), so it must be worth nothing
// once the page has loaded. Safe to use from any thread.
class OneTimeTicket {
 public:
  // The value that will work, once (before any redeem).
  void issue(std::string value);
  // True for the issued value the first time only; nothing else ever.
  bool redeem(std::string_view offered);

 private:
  std::mutex mu_;
  std::string value_;  // "" once used
};

}  // namespace qv::shell
