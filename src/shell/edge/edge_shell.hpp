// The window on Windows: the page in Edge's app mode. The browser shell's
// server serves the page and the keyed bridge on a free loopback port; Edge
// opens the start address (the one place the key is given) in a window of
// its own profile, so its browser process lives exactly as long as that
// window. When it ends, the run ends (shutdown runs). Without Edge the
// default browser shows the page and a message box holds the run open.
//
// The shell is this one file behind app::ShellPort (through the browser
// shell); a WebView2 window can take its place.
#pragma once

#include <filesystem>

#include "app/app.hpp"
#include "core/error.hpp"

namespace qv::shell {

struct EdgeShellOptions {
  // Test builds only: the program started in Edge's place (empty: look
  // for Edge).
  std::filesystem::path edgeProgram;
};

// Runs until the Edge window (or the message box) is closed, then runs
// shutdown. Errors: the server could not start.
Error runEdgeShell(app::App& app, const EdgeShellOptions& options = {});

}  // namespace qv::shell
