// Once the user has closed the launcher (or the system asked it to stop),
// the process must be gone soon, whatever a call is still doing: work that
// has not ended by the deadline is abandoned, not waited for.
#pragma once

#include <chrono>

namespace qv::shell {

// How long after the close the process may still run: the sign-out's 1 s
// and the rest of the shutdown, with room left under the 2 s the user is
// promised for a machine busy with other work.
inline constexpr std::chrono::milliseconds ExitBudget{1500};

// Starts a watchdog that ends the process with exit code 0 at the deadline
// (standard streams flushed, no destructors run). Call once, at the close.
void exitAtDeadline(std::chrono::steady_clock::time_point deadline);

}  // namespace qv::shell
