// The exclusion patterns against a path. Input: the path on the first line,
// one pattern per further line. Patterns of literals, "?" and "*" are checked
// against a plain reference matcher; every pattern must answer quickly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/utf8.hpp"
#include "launcher/verify.hpp"

namespace {

// Whole-text glob match by dynamic programming: "*" any run, "?" any one.
bool reference(const std::u32string& p, const std::u32string& s) {
  std::vector<char> row(s.size() + 1, 0), next(s.size() + 1, 0);
  row[0] = 1;
  for (std::size_t j = 1; j <= s.size(); ++j) row[j] = 0;
  for (char32_t c : p) {
    std::fill(next.begin(), next.end(), 0);
    if (c == U'*') {
      char reach = 0;
      for (std::size_t j = 0; j <= s.size(); ++j) next[j] = reach = reach || row[j];
    } else {
      for (std::size_t j = 1; j <= s.size(); ++j) next[j] = row[j - 1] && (c == U'?' || c == s[j - 1]);
    }
    row.swap(next);
  }
  return row[s.size()];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::size_t nl = in.find('\n');
  const std::string key = qv::launcher::keyForm(in.substr(0, nl));
  std::vector<std::string> patterns;
  if (nl != std::string_view::npos) {
    std::string_view rest = in.substr(nl + 1);
    while (true) {
      const std::size_t end = rest.find('\n');
      patterns.emplace_back(rest.substr(0, end));
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  const bool any = qv::launcher::isExcluded(key, patterns);

  bool want = false;
  for (const std::string& raw : patterns) {
    const std::string p = qv::launcher::keyForm(raw);
    const bool one = qv::launcher::isExcluded(key, {raw});
    want = want || one;
    if (p.find('[') != std::string::npos) continue;  // classes: only that it ends
    const bool expected = p.find('*') == std::string::npos
                              ? key.compare(0, p.size(), p) == 0
                              : reference(qv::utf8::codePoints(p), qv::utf8::codePoints(key));
    if (one != expected) std::abort();
  }
  if (any != want) std::abort();  // a list matches when one of its patterns does
  return 0;
}
