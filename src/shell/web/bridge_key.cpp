#include "shell/web/bridge_key.hpp"

#include <array>

#include "platform/random.hpp"

namespace qv::shell {

Result<std::string> newBridgeKey() {
  std::array<unsigned char, 32> bytes{};
  if (Error e = platform::randomBytes(bytes.data(), bytes.size())) return {"", e};
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (unsigned char b : bytes) {
    bits = (bits << 8) | b;
    count += 8;
    while (count >= 6) {
      count -= 6;
      out.push_back(kAlphabet[(bits >> count) & 0x3F]);
    }
  }
  if (count > 0) out.push_back(kAlphabet[(bits << (6 - count)) & 0x3F]);
  return {out, {}};
}

bool keyMatches(std::string_view offered, std::string_view key) {
  // The key's length is no secret; only its content is compared in constant time.
  if (key.empty() || offered.size() != key.size()) return false;
  // Every byte is looked at, whatever the first difference; volatile keeps
  // the compiler from ending the loop early.
  volatile unsigned char diff = 0;
  for (std::size_t i = 0; i < key.size(); ++i) {
    diff = diff | static_cast<unsigned char>(offered[i] ^ key[i]);
  }
  return diff == 0;
}

void OneTimeTicket::issue(std::string value) {
  std::lock_guard lock(mu_);
  value_ = std::move(value);
}

bool OneTimeTicket::redeem(std::string_view offered) {
  std::lock_guard lock(mu_);
  if (!keyMatches(offered, value_)) return false;
  value_.clear();
  return true;
}

}  // namespace qv::shell
