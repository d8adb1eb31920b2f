// The product's window: GTK + WebKitGTK hosting the embedded page.
#pragma once

#include <string>
#include <vector>

#include "app/app.hpp"
#include "core/error.hpp"

namespace qv::shell {

struct GtkShellOptions {
  // Test builds only: JavaScript expressions run in order once the page has
  // loaded. Each is evaluated until it yields a non-empty text, printed as
  // "probe: <text>"; before the next one the probe waits for a line on
  // standard input (none once it is closed).
  std::vector<std::string> probeSteps;
  bool quitAfterProbe = false;  // close the window after the last step
  // Test builds: after each probe line, a line "loop: ..." with the main
  // loop's longest stall and the events emitted since the previous line.
  bool loopStats = false;
};

// Opens the window, runs startup, serves the page until the window closes,
// then runs shutdown. Fails when GTK cannot start (no display).
Error runGtkShell(app::App& app, const GtkShellOptions& options = {});

}  // namespace qv::shell
