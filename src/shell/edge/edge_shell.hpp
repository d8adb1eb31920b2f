// The window on Windows: the page in Edge's app mode. The browser shell's
// server serves the page and the keyed bridge on a free loopback port; Edge
// opens the start address (the one place the key is given) in a window of
// its own profile. Edge runs in a job that ends it with the launcher, however
// the launcher ends. The window's end is told by its page (WindowPulse), not
// by Edge's process, which may hand the window to an Edge already running
// with that profile and end at once; when the window has closed, the run
// ends (shutdown runs). Without Edge, or when Edge shows no page in time,
// the default browser shows the page and a message box holds the run open.
//
// The shell is this one file behind app::ShellPort (through the browser
// shell); a WebView2 window can take its place.
#pragma once

#include <chrono>
#include <filesystem>

#include "app/app.hpp"
#include "core/error.hpp"
#include "shell/window_pulse.hpp"

namespace qv::shell {

struct EdgeShellOptions {
  // Test builds only: the program started in Edge's place (empty: look
  // for Edge).
  std::filesystem::path edgeProgram;
  // How long Edge may take to show the page before the default browser is
  // asked instead.
  std::chrono::steady_clock::duration pageWait = WindowPulse::PageWaitLimit;
};

// Runs until the Edge window (or the message box) is closed, then runs
// shutdown. Errors: the server could not start.
Error runEdgeShell(app::App& app, const EdgeShellOptions& options = {});

}  // namespace qv::shell
