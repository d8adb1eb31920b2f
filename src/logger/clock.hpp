// The logger's clock and test hooks.
#pragma once

#include <chrono>
#include <functional>

namespace qv::logger {

std::chrono::system_clock::time_point now();
// Replaces the clock (nullptr restores the system clock).
void setClockForTesting(std::function<std::chrono::system_clock::time_point()> clock);
// Forgets the open file and returns to "not yet initialised".
void resetForTesting();

}  // namespace qv::logger
