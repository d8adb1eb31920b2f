#include "launcher/run_progress.hpp"

#include <numeric>

namespace qv::launcher {

RunProgress::RunProgress(std::vector<std::int64_t> sizes, OverallCallback report,
                         std::function<Clock::time_point()> now)
    : report_(std::move(report)),
      now_(std::move(now)),
      size_(std::move(sizes)),
      have_(size_.size(), 0) {}

void RunProgress::moved(std::int64_t bytes) {
  std::lock_guard lock(mu_);
  moved_ += bytes;
  meter_.add(now_(), moved_);
}

void RunProgress::piece(std::size_t i, std::int64_t have, std::int64_t total) {
  if (i >= size_.size()) return;
  std::lock_guard lock(mu_);
  if (size_[i] <= 0 && total > 0) size_[i] = total;
  have_[i] = have;
  maybeReport(now_());
}

void RunProgress::done(std::size_t i) {
  if (i >= size_.size()) return;
  std::lock_guard lock(mu_);
  ++filesDone_;
  if (size_[i] > 0) have_[i] = size_[i];
  // A file that came back with more than announced (or none announced) counts as it arrived.
  if (have_[i] > size_[i]) size_[i] = have_[i];
  maybeReport(now_());
}

void RunProgress::maybeReport(Clock::time_point now) {
  if (!report_ || (lastReport_ && now - *lastReport_ < Interval)) return;
  lastReport_ = now;
  OverallProgress p;
  p.filesDone = filesDone_;
  p.filesTotal = static_cast<std::int64_t>(size_.size());
  p.bytesTotal = std::accumulate(size_.begin(), size_.end(), std::int64_t{0});
  p.bytesDone = std::accumulate(have_.begin(), have_.end(), std::int64_t{0});
  if (p.bytesDone > p.bytesTotal) p.bytesTotal = p.bytesDone;
  p.bytesPerSecond = meter_.bytesPerSecond();
  p.secondsLeft = meter_.secondsLeft(p.bytesTotal - p.bytesDone);
  report_(p);
}

}  // namespace qv::launcher
