#include "app/log_replay.hpp"

#include <array>

namespace qv::app {

namespace {

constexpr std::array<std::string_view, 6> kExcluded = {"종료", "실행 경로:", "서버:", "[WARN]", "[ERROR]", "[DEBUG]"};

std::string_view trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

bool contains(std::string_view line, std::string_view part) { return line.find(part) != std::string_view::npos; }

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
    if (contains(lines[i], "Quorvane v") && contains(lines[i], "시작")) {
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
