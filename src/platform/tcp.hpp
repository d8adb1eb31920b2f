// One TCP connection attempt with a time-out (used to see whether a local
// service is listening yet).
#pragma once

#include <chrono>
#include <string>

#include "core/error.hpp"

namespace qv::platform {

// Connects to "host:port" and closes the connection at once. Fails when the
// address is malformed, the connection is refused or `timeout` passes.
Error connectOnce(const std::string& address, std::chrono::milliseconds timeout);

}  // namespace qv::platform
