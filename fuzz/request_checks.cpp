// The browser shell's key checks on any Cookie header and any offered key.
// (Its Host and Origin checks sit inside the server and take the HTTP
// library's request; they are covered by the shell's end-to-end tests.)
// Input: the run's key on the first line, the Cookie header after it.
// Checked: a key matches exactly when it is the same non-empty text; the
// cookie's value never reaches past its own pair; a header that starts with
// the key cookie gives that key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "shell/web/bridge_key.hpp"

using namespace qv::shell;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::size_t nl = in.find('\n');
  const std::string_view key = in.substr(0, nl);
  const std::string_view header = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);

  const std::string value = cookieValue(header, kKeyCookie);
  if (keyMatches(value, key) != (!key.empty() && value == key)) std::abort();
  if (keyMatches(header, key) != (!key.empty() && header == key)) std::abort();
  if (value.find(';') != std::string::npos) std::abort();
  if (!value.empty() && header.find(std::string(kKeyCookie) + "=" + value) == std::string_view::npos) std::abort();

  // The cookie as the shell hands it out, read back from a browser's header.
  if (key.find_first_of("; \t") == std::string_view::npos) {
    const std::string sent = keyCookie(key);
    const std::string pair = sent.substr(0, sent.find(';'));
    if (cookieValue(pair + "; " + std::string(header), kKeyCookie) != key) std::abort();
    if (cookieValue("a=b;" + pair, kKeyCookie) != key) std::abort();
  }
  return 0;
}
