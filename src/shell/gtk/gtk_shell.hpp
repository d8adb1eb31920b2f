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
  // Test builds: lines "timeline: <stage> <ms since the epoch>" for each
  // stage of the start, from `processStartMs` (set by main) on, and the
  // page's own stamps in `window.qvTimeline` for a probe step to read.
  bool timeline = false;
  double processStartMs = 0;
};

// Opens the window, runs startup, serves the page until the window closes,
// then runs shutdown. Fails when GTK cannot start (no display).
Error runGtkShell(app::App& app, const GtkShellOptions& options = {});

}  // namespace qv::shell
