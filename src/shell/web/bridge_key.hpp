// The per-run secret that only the launcher's own page holds. The browser
// shell prints it once in its ready line; a browser trades it for a cookie,
// other clients send it in a header. Anything under /bridge/ without it is
// refused, so other programs and users of the machine cannot call operations.
#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace qv::shell {

inline constexpr std::string_view kKeyCookie = "quorvane_key";
inline constexpr std::string_view kKeyHeader = "X-Quorvane-Key";

// 256 random bits, base64url without padding (43 characters).
Result<std::string> newBridgeKey();

// The value of cookie `name` in a Cookie header ("" when absent).
std::string cookieValue(std::string_view cookieHeader, std::string_view name);

// Constant-time comparison: the time taken does not depend on where the
// texts differ. An empty `offered` never matches.
bool keyMatches(std::string_view offered, std::string_view key);

// The Set-Cookie value that hands the key to the page.
std::string keyCookie(std::string_view key);

}  // namespace qv::shell
