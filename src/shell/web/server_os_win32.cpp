#include "shell/web/server_os.hpp"

#include <winsock2.h>
#include <windows.h>

#include <mutex>
#include <thread>
#include <utility>

namespace qv::shell {

namespace {

std::mutex stopMu;
std::function<void()> stopFn;  // guarded by stopMu; taken by the first request

// Runs on a thread the system starts. Windows ends the process when this
// returns for a close, log-off or shutdown, so those wait here; the exit
// budget makes the process end well before the system's own time-out.
BOOL WINAPI onConsoleEvent(DWORD event) {
  std::function<void()> stop;
  {
    std::lock_guard lock(stopMu);
    stop = std::move(stopFn);
    stopFn = nullptr;
  }
  if (stop) std::thread(std::move(stop)).detach();
  switch (event) {
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      for (;;) ::Sleep(INFINITE);
    default:
      return TRUE;
  }
}

}  // namespace

void prepareListener(std::uintptr_t socket) {
  BOOL on = TRUE;
  // No other program may bind the same port beside it.
  ::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
               sizeof on);
}

void prepareConnection(std::uintptr_t socket, bool listening) {
  ::SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
  if (listening) return;
  BOOL on = TRUE;
  ::setsockopt(static_cast<SOCKET>(socket), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

// Sockets are handles, not C runtime descriptors: Windows has no such
// per-process limit to raise.
void raiseDescriptorLimit() {}

void onStopRequest(std::function<void()> stop) {
  {
    std::lock_guard lock(stopMu);
    stopFn = std::move(stop);
  }
  ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

}  // namespace qv::shell
