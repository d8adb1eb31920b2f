// What the window lets a test build watch and drive. The probe
// (gtk_probe.cpp, built into quorvane-probe only) is the one implementation;
// the shipped window passes none and runs the empty defaults.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/shell_port.hpp"

namespace qv::shell {

class WindowHooks {
 public:
  virtual ~WindowHooks() = default;

  // Main thread: a stage of the start has been reached ("process-start"
  // first, right after GTK is up: the hooks know when the process began).
  virtual void reached(const char* stage) { (void)stage; }
  // Main thread: scripts of their own for the page, beside the runtime.
  virtual void addScripts(WebKitUserContentManager* content) { (void)content; }
  // Main thread: the window is built, not shown yet.
  virtual void windowBuilt(GtkWidget* window) { (void)window; }
  // Main thread: the page's load has gone a step further.
  virtual void loadChanged(WebKitWebView* view, WebKitLoadEvent event) { (void)view, (void)event; }
  // Main thread: a script went to the page.
  virtual void evaluated() {}
  // Any thread: an event went to the page.
  virtual void emitted(const std::string& name) { (void)name; }
  // A call's own thread: true when the hooks took the call, answering it
  // with `finish` (once) and emitting through `port`; false lets the
  // launcher's operations answer it.
  virtual bool call(const std::string& name, const nlohmann::json& args, app::ShellPort& port,
                    const std::function<void(std::string)>& finish) {
    (void)name, (void)args, (void)port, (void)finish;
    return false;
  }
};

}  // namespace qv::shell
