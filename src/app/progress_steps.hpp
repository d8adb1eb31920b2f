// Thinning a download's progress into log steps of 10 %.
#pragma once

#include <cstdint>

namespace qv::app {

// The 10 % step (0, 10, ... 100) a report falls in; 0 when the total is unknown.
inline std::int64_t progressStep(std::int64_t downloaded, std::int64_t total) {
  if (total <= 0) return 0;
  std::int64_t percent = downloaded * 100 / total;
  return percent / 10 * 10;
}

// Remembers the last logged step of one download; each step is logged at most once.
class ProgressSteps {
 public:
  // True (and `step` set) when this report reaches a step not yet logged.
  bool next(std::int64_t downloaded, std::int64_t total, std::int64_t& step) {
    std::int64_t s = progressStep(downloaded, total);
    if (s <= last_) return false;
    last_ = s;
    step = s;
    return true;
  }

 private:
  std::int64_t last_ = -1;
};

}  // namespace qv::app
