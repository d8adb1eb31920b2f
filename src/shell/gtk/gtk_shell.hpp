// The product's window: GTK + WebKitGTK hosting the embedded page.
#pragma once

#include "app/app.hpp"
#include "core/error.hpp"

namespace qv::shell {

class WindowHooks;

// WebKit's choices that only the environment carries; first thing in main,
// while no other thread can read the environment.
void prepareWindowProcess();

// Opens the window, runs startup, serves the page until the window closes,
// then runs shutdown. Fails when GTK cannot start (no display). `hooks`
// (gtk_hooks.hpp) is for the test build; the product passes none.
Error runGtkShell(app::App& app, WindowHooks* hooks = nullptr);

}  // namespace qv::shell
