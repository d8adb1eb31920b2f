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

std::string cookieValue(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    auto semi = header.find(';');
    std::string_view pair = header.substr(0, semi);
    header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
    while (!pair.empty() && (pair.front() == ' ' || pair.front() == '\t')) pair.remove_prefix(1);
    while (!pair.empty() && (pair.back() == ' ' || pair.back() == '\t')) pair.remove_suffix(1);
    auto eq = pair.find('=');
    if (eq == std::string_view::npos || pair.substr(0, eq) != name) continue;
    return std::string(pair.substr(eq + 1));
  }
  return "";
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

std::string keyCookie(std::string_view key) {
  return std::string(kKeyCookie) + "=" + std::string(key) + "; HttpOnly; SameSite=Strict; Path=/";
}

}  // namespace qv::shell
