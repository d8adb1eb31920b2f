// Winsock must be started once per process before any socket call.
#pragma once

namespace qv::platform::windows {

// Starts Winsock 2.2 on first use; false when it cannot be started.
bool winsockReady();

}  // namespace qv::platform::windows
