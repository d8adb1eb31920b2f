// Trying a file operation again when another program holds the file for a
// moment: virus scanners, the search indexer and cloud sync clients open
// files just written or about to be replaced. Only file operations retry;
// network calls never do.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "core/error.hpp"

namespace qv::platform {

// How long the tries of one operation may wait in all.
inline constexpr std::chrono::milliseconds BusyRetryBudget{1000};

// The pause before the next try, after `failedTries` (1 or more) tries that
// met a passing hold, `waited` after the first one began; nothing once the
// budget is spent. The pauses grow, so a hold of a few milliseconds costs
// little and a longer one is not hammered.
std::optional<std::chrono::milliseconds> busyRetryPause(int failedTries, std::chrono::milliseconds waited);

// What one try did: `busy` when it failed on a passing hold.
struct TryOutcome {
  Error err;
  bool busy = false;
};

// The clock and sleep of the retries.
struct RetryClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
};
RetryClock systemRetryClock();

// Runs `attempt` until it succeeds, fails otherwise than busy, or the pauses
// are spent; answers the last try's outcome.
TryOutcome retryWhileBusy(const std::function<TryOutcome()>& attempt, const RetryClock& clock);
// The same on the clock of the file operations: the system's, unless a test
// put its own in place.
TryOutcome retryWhileBusy(const std::function<TryOutcome()>& attempt);

// While it lives, the file operations of the process wait on `clock` (tests
// hand over a held file at the first pause instead of waiting on a timer).
class ScopedRetryClock {
 public:
  explicit ScopedRetryClock(RetryClock clock);
  ~ScopedRetryClock();
  ScopedRetryClock(const ScopedRetryClock&) = delete;
  ScopedRetryClock& operator=(const ScopedRetryClock&) = delete;

 private:
  RetryClock clock_;
  const RetryClock* previous_;
};

}  // namespace qv::platform
