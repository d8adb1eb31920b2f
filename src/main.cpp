// quorvane: the launcher's window.
#include <cstdio>

#include "app/app.hpp"
#include "config/settings.hpp"
#include "platform/instance_lock.hpp"
#include "shell/gtk/gtk_shell.hpp"
#ifdef QUORVANE_TEST_HOOKS
#include "shell/gtk/gtk_probe.hpp"
#endif

int main(int argc, char** argv) {
  qv::shell::prepareWindowProcess();
#ifdef QUORVANE_TEST_HOOKS
  // Test build only: the probe, from the arguments; first, for its timeline.
  const auto probe = qv::shell::windowProbe(argc, argv);
  qv::shell::WindowHooks* hooks = probe.get();
#else
  (void)argc;
  (void)argv;
  qv::shell::WindowHooks* hooks = nullptr;
#endif
  qv::config::InitSettingsPath();
  auto lock = qv::platform::InstanceLock::acquire();
  if (!lock) return 0;

  qv::app::App app;
  qv::Error err = qv::shell::runGtkShell(app, hooks);
  if (err) std::fprintf(stderr, "실행 오류: %s\n", err.message().c_str());
  return 0;
}
