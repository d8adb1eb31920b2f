// The product's window: GTK + WebKitGTK hosting the embedded page.
#pragma once

#include <string>

#include "app/app.hpp"
#include "core/error.hpp"

namespace qv::shell {

struct GtkShellOptions {
  // Test builds only: a JavaScript expression evaluated after the page has
  // loaded until it yields a non-empty text, which is printed as "probe: <text>".
  std::string probeExpression;
  bool quitAfterProbe = false;
};

// Opens the window, runs startup, serves the page until the window closes,
// then runs shutdown. Fails when GTK cannot start (no display).
Error runGtkShell(app::App& app, const GtkShellOptions& options = {});

}  // namespace qv::shell
