// quorvane: the launcher's window.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/app.hpp"
#include "config/settings.hpp"
#include "platform/instance_lock.hpp"
#include "shell/gtk/gtk_shell.hpp"

int main(int argc, char** argv) {
  qv::shell::GtkShellOptions options;
#ifdef QUORVANE_TEST_HOOKS
  options.processStartMs =
      std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Test build only: `--probe EXPR [--probe EXPR ...] [--quit-after-probe] [--loop-stats] [--timeline]`.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--probe") == 0 && i + 1 < argc) options.probeSteps.emplace_back(argv[++i]);
    if (std::strcmp(argv[i], "--quit-after-probe") == 0) options.quitAfterProbe = true;
    if (std::strcmp(argv[i], "--loop-stats") == 0) options.loopStats = true;
    if (std::strcmp(argv[i], "--timeline") == 0) options.timeline = true;
  }
#else
  (void)argc;
  (void)argv;
#endif
  qv::config::InitSettingsPath();
  auto lock = qv::platform::InstanceLock::acquire();
  if (!lock) return 0;

  qv::app::App app;
  qv::Error err = qv::shell::runGtkShell(app, options);
  if (err) std::fprintf(stderr, "실행 오류: %s\n", err.message().c_str());
  return 0;
}
