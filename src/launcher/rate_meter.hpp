// Speed and time left of a long transfer, smoothed over the last seconds so
// that a burst or a pause does not make the estimate jump. The caller brings
// the clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

namespace qv::launcher {

class RateMeter {
 public:
  using Clock = std::chrono::steady_clock;
  // Speed is taken over this much of the most recent past.
  static constexpr std::chrono::seconds Window{5};
  // No time left is guessed before this much data has been seen.
  static constexpr std::chrono::seconds Settle{3};

  // `transferred`: bytes moved so far in all (it only grows).
  void add(Clock::time_point now, std::int64_t transferred);
  // Bytes per second over the window; 0 until two samples exist.
  double bytesPerSecond() const;
  // Seconds until `remaining` more bytes have moved at the smoothed speed;
  // none before Settle has passed since the first sample, or at no speed.
  std::optional<double> secondsLeft(std::int64_t remaining) const;

 private:
  struct Sample {
    Clock::time_point at;
    std::int64_t bytes;
  };
  std::deque<Sample> samples_;
  std::optional<Clock::time_point> first_;
};

}  // namespace qv::launcher
