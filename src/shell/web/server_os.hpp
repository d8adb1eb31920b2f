// What the browser shell's server asks of the system, the same calls on
// every system: the settings its sockets need, and the system's requests to
// end the program.
#pragma once

#include <cstdint>
#include <functional>

namespace qv::shell {

// A listening socket, before it is bound: a restart may take the port again
// at once, and no other program may share it.
void prepareListener(std::uintptr_t socket);
// Every socket of the server: programs the launcher starts must not inherit
// it, and small answers go out without waiting for the peer's ACK.
void prepareConnection(std::uintptr_t socket, bool listening);

// Raises the process's soft limit on open descriptors toward its hard one
// where the system has such a limit (desktops often start programs at
// 1 024), so the server's open connections and the launcher's own files and
// downloads never compete for the last ones.
void raiseDescriptorLimit();

// Turns the system's requests to end the program into one call of `stop`,
// on a thread of its own: SIGINT and SIGTERM; on Windows the console's
// Ctrl+C, Ctrl+Break, close, log-off and shutdown. Call before any other
// thread starts.
void onStopRequest(std::function<void()> stop);

}  // namespace qv::shell
