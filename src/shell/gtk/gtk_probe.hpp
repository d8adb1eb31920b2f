// The window's probe, for the test build (quorvane-probe) only: it reports
// what the page shows, how busy the main loop was and when each stage of the
// start was reached, so that tests and benchmarks can watch the real window.
#pragma once

#include <memory>

#include "shell/gtk/gtk_hooks.hpp"

namespace qv::shell {

// From the program's arguments: `--probe EXPR [--probe EXPR ...]
// [--quit-after-probe] [--loop-stats] [--timeline]`. Call first thing in
// main: the start of the timeline is taken here.
//  --probe: JavaScript expressions run in order once the page has loaded.
//    Each is evaluated until it yields a non-empty text, printed as
//    "probe: <text>"; before the next one the probe waits for a line on
//    standard input (none once it is closed).
//  --quit-after-probe: close the window after the last step.
//  --loop-stats: after each probe line, a line "loop: ..." with the main
//    loop's longest stall and the events emitted since the previous line.
//  --timeline: lines "timeline: <stage> <ms since the epoch>" for each stage
//    of the start, and the page's own stamps in `window.qvTimeline` for a
//    probe step to read.
// The probe must outlive the window and the App.
std::unique_ptr<WindowHooks> windowProbe(int argc, char** argv);

}  // namespace qv::shell
