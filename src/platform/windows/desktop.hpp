// What a window shell asks of the Windows desktop: the folder dialog, a
// message box, the user's local application data, programs registered
// under App Paths, and a program it starts and waits for (the browser that
// shows the page), bound to end with this one. Windows only
// (desktop.cpp beside this); the GTK window has its own dialog.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace qv::platform {

// A top-level window (an HWND), or null.
using WindowHandle = void*;

// Asks for a folder with the system's folder dialog, owned by `owner` when
// given. COM is initialised apartment-threaded on the calling thread for the
// dialog's time (on a thread of its own when this one already has another
// mode). The folder as UTF-8; "" when the user cancels.
Result<std::string> pickFolder(const std::string& title, WindowHandle owner = nullptr);

// Shows a message with an OK button and waits until it is closed.
void showMessage(const std::string& title, const std::string& text);

// The user's local application data folder (FOLDERID_LocalApplicationData);
// empty when unknown.
std::filesystem::path localAppDataDir();

// The program registered as `exeName` under App Paths, in the machine's
// (HKLM) or the user's (HKCU) part, environment references expanded; empty
// when there is no such entry.
std::filesystem::path registeredAppPath(std::string_view exeName, bool machine);

// An environment variable as a path; empty when unset.
std::filesystem::path environmentPath(std::string_view name);

// True when a regular file (not a folder) is at `path`.
bool isFileAt(const std::filesystem::path& path);

// How a watched program is started.
struct WatchOptions {
  // Its working folder; empty: this program's.
  std::filesystem::path workingDir;
  // Started suspended inside a job of its own that ends it, and every
  // program it starts, once the last handle to the job closes: when the
  // WatchedProcess goes or when this program ends, however it ends (a
  // crash, TerminateProcess, the task manager).
  bool endWithUs = false;
};

// A program started to be waited for.
class WatchedProcess {
 public:
  // Starts `program` with `args` (quoted for the C runtime), inheriting no
  // handle; its window shows as it would when started from the desktop.
  // With endWithUs, a job that cannot be made or joined leaves the program
  // running unbound (see unbound()): its window matters more.
  static Result<std::unique_ptr<WatchedProcess>> start(const std::filesystem::path& program,
                                                       const std::vector<std::string>& args,
                                                       const WatchOptions& options = {});
  ~WatchedProcess();
  WatchedProcess(const WatchedProcess&) = delete;
  WatchedProcess& operator=(const WatchedProcess&) = delete;

  unsigned long id() const { return id_; }
  // Waits at most `timeout` for its end; true once it has ended.
  bool waitForExit(std::chrono::milliseconds timeout);
  // Its exit code, once it has ended.
  unsigned long exitCode() const;
  // A visible top-level window of it (to own a dialog); null when none.
  WindowHandle visibleWindow() const;
  // Why a program asked to end with us is not bound to its job; empty when
  // it is (or was not asked to be).
  const Error& unbound() const { return unbound_; }
  // Ends it at once, with what it started when it is in its job.
  void end();

 private:
  WatchedProcess(void* handle, unsigned long id, void* job, Error unbound)
      : handle_(handle), id_(id), job_(job), unbound_(std::move(unbound)) {}
  void* handle_;
  unsigned long id_;
  void* job_;  // null when not in a job of its own
  Error unbound_;
};

}  // namespace qv::platform
