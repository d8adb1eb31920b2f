// The broken-down local time of a moment, safe to call from any thread.
#pragma once

#include <ctime>

namespace qv::platform {

std::tm localTime(std::time_t t);

}  // namespace qv::platform
