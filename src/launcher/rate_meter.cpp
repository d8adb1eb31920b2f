#include "launcher/rate_meter.hpp"

namespace qv::launcher {

void RateMeter::add(Clock::time_point now, std::int64_t transferred) {
  if (!first_) first_ = now;
  if (!samples_.empty() && samples_.back().at == now) {
    samples_.back().bytes = transferred;
  } else {
    samples_.push_back({now, transferred});
  }
  // Keep one sample at or before the window's start, so the window is whole.
  while (samples_.size() > 2 && now - samples_[1].at >= Window) samples_.pop_front();
}

double RateMeter::bytesPerSecond() const {
  if (samples_.size() < 2) return 0;
  const Sample& from = samples_.front();
  const Sample& to = samples_.back();
  const double seconds = std::chrono::duration<double>(to.at - from.at).count();
  return seconds > 0 ? static_cast<double>(to.bytes - from.bytes) / seconds : 0;
}

std::optional<double> RateMeter::secondsLeft(std::int64_t remaining) const {
  if (!first_ || samples_.empty() || samples_.back().at - *first_ < Settle) return std::nullopt;
  const double speed = bytesPerSecond();
  if (speed <= 0) return std::nullopt;
  return static_cast<double>(remaining < 0 ? 0 : remaining) / speed;
}

}  // namespace qv::launcher
