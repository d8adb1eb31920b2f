// Picks the current run's lines out of the log text for the page's replay.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv::app {

std::vector<std::string> selectReplayLines(std::string_view logText);

}  // namespace qv::app
