// The whole run's progress while its files download side by side: files and
// bytes done of all, speed and time left, reported at most four times a
// second whichever worker's piece came last. Thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "launcher/rate_meter.hpp"

namespace qv::launcher {

struct OverallProgress {
  std::int64_t filesDone = 0;
  std::int64_t filesTotal = 0;
  std::int64_t bytesDone = 0;
  std::int64_t bytesTotal = 0;
  double bytesPerSecond = 0;
  std::optional<double> secondsLeft;
};

using OverallCallback = std::function<void(const OverallProgress&)>;

class RunProgress {
 public:
  using Clock = RateMeter::Clock;
  static constexpr std::chrono::milliseconds Interval{250};

  // One slot per file, with its expected size (0: not known yet).
  RunProgress(std::vector<std::int64_t> sizes, OverallCallback report,
              std::function<Clock::time_point()> now = Clock::now);

  // File `i` holds `have` bytes of `total` (-1: not known).
  void piece(std::size_t i, std::int64_t have, std::int64_t total);
  // This run brought `bytes` more (of any file): the speed counts only these,
  // not what an earlier run left to continue.
  void moved(std::int64_t bytes);
  // File `i` is in place.
  void done(std::size_t i);

 private:
  void maybeReport(Clock::time_point now);

  std::mutex mu_;
  OverallCallback report_;
  std::function<Clock::time_point()> now_;
  std::vector<std::int64_t> size_;
  std::vector<std::int64_t> have_;
  std::int64_t filesDone_ = 0;
  std::int64_t moved_ = 0;  // bytes this run brought, every file
  RateMeter meter_;
  std::optional<Clock::time_point> lastReport_;
};

}  // namespace qv::launcher
