// Quorvane.exe: the launcher's window on Windows (the page in Edge's app mode).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include "app/app.hpp"
#include "config/settings.hpp"
#include "platform/instance_lock.hpp"
#include "shell/edge/edge_shell.hpp"

int main() {
  qv::config::InitSettingsPath();
  qv::shell::EdgeShellOptions options;
#ifdef QUORVANE_TEST_HOOKS
  // Test build only: a stand-in started in Edge's place.
  if (const wchar_t* edge = ::_wgetenv(L"QUORVANE_TEST_EDGE")) options.edgeProgram = edge;
  // ... and a shorter wait for its page, in milliseconds.
  if (const wchar_t* wait = ::_wgetenv(L"QUORVANE_TEST_PAGE_WAIT_MS")) {
    options.pageWait = std::chrono::milliseconds(std::wcstol(wait, nullptr, 10));
  }
#endif
  auto lock = qv::platform::InstanceLock::acquire();
  if (!lock) return 0;

  qv::app::App app;
  qv::Error err = qv::shell::runEdgeShell(app, options);
  if (err) std::fprintf(stderr, "실행 오류: %s\n", err.message().c_str());
  return 0;
}
