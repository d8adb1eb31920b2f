#include "app/log_replay.hpp"

#include <array>

namespace qv::app {

namespace {

constexpr std::array<std::string_view, 6> kExcluded = {"종료", "실행 경로:", "서버:", "[WARN]", "[ERROR]", "[DEBUG]"};

// White space as the page's own trim() sees it: ASCII, and the Unicode
// spaces (U+00A0, U+3000 and the rest), so a padded line replays the same.
constexpr std::array<std::string_view, 25> kSpaces = {
    " ",        "\t",       "\n",       "\v",       "\f",       "\r",       "\u0085", "\u00A0", "\u1680",
    "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
    "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
};
constexpr std::string_view kByteOrderMark = "\uFEFF";

std::string_view trim(std::string_view s) {
  auto leading = [&](std::string_view w) { return s.substr(0, w.size()) == w; };
  auto trailing = [&](std::string_view w) { return s.size() >= w.size() && s.substr(s.size() - w.size()) == w; };
  for (bool more = true; more;) {
    more = false;
    for (auto w : kSpaces) {
      if (leading(w)) s.remove_prefix(w.size()), more = true;
    }
    if (leading(kByteOrderMark)) s.remove_prefix(kByteOrderMark.size()), more = true;
  }
  for (bool more = true; more;) {
    more = false;
    for (auto w : kSpaces) {
      if (trailing(w)) s.remove_suffix(w.size()), more = true;
    }
    if (trailing(kByteOrderMark)) s.remove_suffix(kByteOrderMark.size()), more = true;
  }
  return s;
}

bool contains(std::string_view line, std::string_view part) { return line.find(part) != std::string_view::npos; }

// The banner's text must be the line's own message, right after its first
// tag: a typed name that merely contains it (escaped, inside another
// line) does not start a run.
bool isStartBanner(std::string_view line) {
  auto at = line.find("[INFO]  ");
  if (at == std::string_view::npos) return false;
  return line.substr(at + 8).rfind("=== Quorvane v", 0) == 0 && contains(line, "시작");
}

}  // namespace

std::vector<std::string> selectReplayLines(std::string_view logText) {
  std::vector<std::string_view> lines;
  std::string_view text = trim(logText);
  while (true) {
    auto nl = text.find('\n');
    lines.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }

  std::size_t start = 0;
  for (std::size_t i = lines.size(); i-- > 0;) {
    if (isStartBanner(lines[i])) {
      start = i;
      break;
    }
  }

  std::vector<std::string> kept;
  for (std::size_t i = start; i < lines.size(); ++i) {
    std::string_view line = trim(lines[i]);
    if (line.empty()) continue;
    bool excluded = false;
    for (auto word : kExcluded) excluded = excluded || contains(line, word);
    if (!excluded) kept.emplace_back(line);
  }
  return kept;
}

}  // namespace qv::app
