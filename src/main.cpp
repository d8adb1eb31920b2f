// quorvane: the launcher's window.
#include <cstdio>
#include <cstring>
#include <string>

#include "app/app.hpp"
#include "config/settings.hpp"
#include "platform/instance_lock.hpp"
#include "shell/gtk/gtk_shell.hpp"

int main(int argc, char** argv) {
  qv::config::InitSettingsPath();
  qv::shell::GtkShellOptions options;
#ifdef QUORVANE_TEST_HOOKS
  // Test build only: `--probe EXPR [--probe EXPR ...] [--quit-after-probe] [--loop-stats]`.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--probe") == 0 && i + 1 < argc) options.probeSteps.emplace_back(argv[++i]);
    if (std::strcmp(argv[i], "--quit-after-probe") == 0) options.quitAfterProbe = true;
    if (std::strcmp(argv[i], "--loop-stats") == 0) options.loopStats = true;
  }
#else
  (void)argc;
  (void)argv;
#endif
  auto lock = qv::platform::InstanceLock::acquire();
  if (!lock) return 0;

  qv::app::App app;
  qv::Error err = qv::shell::runGtkShell(app, options);
  if (err) std::fprintf(stderr, "실행 오류: %s\n", err.message().c_str());
  return 0;
}
