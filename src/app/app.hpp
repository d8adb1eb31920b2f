// The one application object: the session pair under one lock, the run
// context, the start and shutdown hooks, and the operations the page calls.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "app/shell_port.hpp"
#include "config/settings.hpp"
#include "core/error.hpp"

namespace qv::app {

struct Session {
  std::int64_t accountID = 0;
  std::string sessionToken;
};

class App {
 public:
  App() = default;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Lifecycle hooks, called by the shell; not operations of the page.
  void startup(ShellPort& shell);
  void shutdown();
  // Blocks until startup has finished; every operation goes through it first.
  void awaitStartup();

  // The run context: stopped by shutdown. Long work (repair, addon sync) watches it.
  std::stop_token runToken() const;

  Session session() const;
  void setSession(Session s);

  // Operations bound to the page.
  std::string GetVersion();
  std::string GetServerName();
  std::string ExeDir();
  std::vector<std::string> GetRecentLogs();
  config::Settings LoadSettings();
  Error SaveSettings(const config::Settings& settings);

 private:
  ShellPort* shell() const;

  mutable std::mutex sessionMu_;
  Session session_;

  mutable std::mutex startMu_;
  std::condition_variable startCv_;
  bool started_ = false;
  ShellPort* shell_ = nullptr;
  std::stop_source run_;
};

}  // namespace qv::app
