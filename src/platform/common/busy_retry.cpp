#include "platform/busy_retry.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <thread>

namespace qv::platform {
namespace {

using std::chrono::milliseconds;

// About a second in all: most holds by scanners last a few milliseconds.
constexpr std::array<milliseconds, 8> kPauses = {milliseconds(10),  milliseconds(20),  milliseconds(40),
                                                 milliseconds(80),  milliseconds(150), milliseconds(200),
                                                 milliseconds(250), milliseconds(250)};

std::atomic<const RetryClock*> testClock{nullptr};

}  // namespace

std::optional<milliseconds> busyRetryPause(int failedTries, milliseconds waited) {
  if (failedTries < 1 || failedTries > static_cast<int>(kPauses.size())) return std::nullopt;
  if (waited >= BusyRetryBudget) return std::nullopt;
  return std::min(kPauses[static_cast<std::size_t>(failedTries - 1)], BusyRetryBudget - waited);
}

RetryClock systemRetryClock() {
  return {[] { return std::chrono::steady_clock::now(); }, [](milliseconds d) { std::this_thread::sleep_for(d); }};
}

TryOutcome retryWhileBusy(const std::function<TryOutcome()>& attempt, const RetryClock& clock) {
  const auto start = clock.now();
  TryOutcome out = attempt();
  for (int failed = 1; out.err && out.busy; ++failed) {
    const auto waited = std::chrono::duration_cast<milliseconds>(clock.now() - start);
    const auto pause = busyRetryPause(failed, waited);
    if (!pause) break;
    clock.sleep(*pause);
    out = attempt();
  }
  return out;
}

TryOutcome retryWhileBusy(const std::function<TryOutcome()>& attempt) {
  if (const RetryClock* clock = testClock.load()) return retryWhileBusy(attempt, *clock);
  static const RetryClock system = systemRetryClock();
  return retryWhileBusy(attempt, system);
}

ScopedRetryClock::ScopedRetryClock(RetryClock clock)
    : clock_(std::move(clock)), previous_(testClock.exchange(&clock_)) {}

ScopedRetryClock::~ScopedRetryClock() { testClock.store(previous_); }

}  // namespace qv::platform
