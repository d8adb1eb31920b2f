// The browser shell: the same App and page, bridged over loopback HTTP.
//   GET  /, /assets/...        the embedded page (a tag for the runtime injected)
//   GET  /quorvane-runtime.js  window.quorvane over fetch and an EventSource
//   POST /bridge/call/<Op>     JSON array of arguments -> {"result": ...} | {"error": ...}
//   GET  /bridge/events        text/event-stream of the App's events
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/app.hpp"
#include "core/error.hpp"

namespace qv::shell {

class WebShell {
 public:
  // port 0 picks a free port.
  WebShell(app::App& app, std::uint16_t port);
  ~WebShell();

  // What the start address carries. The key works as long as the run lasts
  // (for the ready line, which only the user sees). A ticket works for one
  // page load, which trades it for the key: for an address handed to a
  // browser's command line, where other programs of the machine may read it
  // and the browser's history keeps it.
  enum class StartAddress { WithKey, WithTicket };

  // Called once the server listens, with the page's start address
  // ("http://127.0.0.1:N/?key=K", or ".../?ticket=T"), in place of the ready
  // line on stdout: for a shell that opens the page itself. Runs on run()'s
  // thread; the address opens the bridge, so it must not be logged.
  using ReadyHandler = std::function<void(const std::string& startUrl)>;
  void onReady(ReadyHandler handler, StartAddress address = StartAddress::WithKey);

  // For a shell that shows the page in a window of its own: the page's folder
  // dialog (without one it answers ""), and script added to the page's
  // runtime (say, to turn off what a browser offers and the window must not).
  // Set before run().
  using FolderChooser = std::function<std::string(const std::string& title)>;
  void onChooseFolder(FolderChooser chooser);
  void addToRuntime(std::string script);

  // What a window shell learns of its page: the start address's key was
  // traded for the page; a page's event stream opened, or closed. A page
  // that is shown holds its stream open, so the streams tell whether its
  // window is still there. Reported on the server's thread: quick, no
  // waiting. Set before run().
  enum class PageEvent { StartKeyUsed, StreamOpened, StreamClosed };
  using PageObserver = std::function<void(PageEvent)>;
  void onPage(PageObserver observer);

  // Binds, prints the ready line (or calls the ready handler), runs startup,
  // serves until stop() (or the system's stop request when handleSignals was
  // called), then runs shutdown. From
  // the stop on, the process ends (exit 0) within ExitBudget at the latest,
  // whatever a call is still doing.
  Error run();
  // From any thread, before or during run().
  void stop();
  // Turns SIGINT/SIGTERM (on Windows: the console's Ctrl+C, Ctrl+Break,
  // close, log-off and shutdown) into stop(). Call before any other thread
  // starts.
  void handleSignals();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv::shell
