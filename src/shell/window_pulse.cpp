#include "shell/window_pulse.hpp"

#include <algorithm>

namespace qv::shell {

void WindowPulse::keyUsed(Clock::time_point at) {
  if (!keyUsed_) keyUsed_ = at;
}

void WindowPulse::streamOpened(Clock::time_point) {
  ++streams_;
  pageSeen_ = true;
}

void WindowPulse::streamClosed(Clock::time_point at) {
  if (streams_ == 0) return;
  if (--streams_ == 0) lastClosed_ = at;
}

void WindowPulse::browserEnded(Clock::time_point at) {
  if (!browserEnded_) browserEnded_ = at;
}

WindowPulse::Verdict WindowPulse::judge(Clock::time_point now) const {
  if (streams_ > 0) return {State::Open, std::nullopt};
  if (pageSeen_) {
    const auto closesAt = *lastClosed_ + PageGoneGrace;
    if (now >= closesAt) return {State::Closed, std::nullopt};
    return {State::Open, closesAt};
  }
  // No page yet. A key used lately gives its page the time to load.
  auto giveUpAt = started_ + pageWait_;
  if (keyUsed_) giveUpAt = std::max(giveUpAt, *keyUsed_ + PageLoadGrace);
  State late = State::NoPage;
  if (keyUsed_ && browserEnded_) {
    // Used, and the browser is gone: its window went while loading.
    const auto closedAt = std::max(*keyUsed_, *browserEnded_) + PageLoadGrace;
    if (closedAt <= giveUpAt) {
      giveUpAt = closedAt;
      late = State::Closed;
    }
  }
  if (now >= giveUpAt) return {late, std::nullopt};
  return {State::Waiting, giveUpAt};
}

}  // namespace qv::shell
