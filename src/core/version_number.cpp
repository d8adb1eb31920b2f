#include "core/version_number.hpp"

namespace qv::version {

std::optional<std::vector<unsigned long>> parse(std::string_view text) {
  std::vector<unsigned long> parts;
  std::size_t i = 0;
  for (;;) {
    unsigned long n = 0;
    std::size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      if (++digits > 9) return std::nullopt;
      n = n * 10 + static_cast<unsigned long>(text[i++] - '0');
    }
    if (digits == 0) return std::nullopt;
    parts.push_back(n);
    if (i == text.size()) return parts;
    if (text[i++] != '.') return std::nullopt;
  }
}

int compare(const std::vector<unsigned long>& a, const std::vector<unsigned long>& b) {
  for (std::size_t i = 0; i < a.size() || i < b.size(); ++i) {
    const unsigned long x = i < a.size() ? a[i] : 0;
    const unsigned long y = i < b.size() ? b[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

bool isNewer(std::string_view candidate, std::string_view current) {
  const auto a = parse(candidate);
  const auto b = parse(current);
  return a && b && compare(*a, *b) > 0;
}

}  // namespace qv::version
