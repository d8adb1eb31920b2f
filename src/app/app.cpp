#include "app/app.hpp"

#include <fstream>
#include <sstream>

#include "app/log_replay.hpp"
#include "config/constants.hpp"
#include "logger/logger.hpp"
#include "platform/paths.hpp"

namespace qv::app {

void App::startup(ShellPort& shell) {
  std::filesystem::path dir = platform::exeDir();
  logger::Init(dir);
  logger::Info("=== Quorvane v%s 시작 ===", config::LauncherVersion);
  logger::Info("실행 경로: %s", dir.string());
  {
    std::lock_guard lock(startMu_);
    shell_ = &shell;
    started_ = true;
  }
  startCv_.notify_all();
}

void App::shutdown() {
  logger::Info("=== Quorvane 종료 ===");
  logger::Close();
  run_.request_stop();
}

void App::awaitStartup() {
  std::unique_lock lock(startMu_);
  startCv_.wait(lock, [this] { return started_; });
}

std::stop_token App::runToken() const { return run_.get_token(); }

ShellPort* App::shell() const {
  std::lock_guard lock(startMu_);
  return shell_;
}

Session App::session() const {
  std::lock_guard lock(sessionMu_);
  return session_;
}

void App::setSession(Session s) {
  std::lock_guard lock(sessionMu_);
  session_ = std::move(s);
}

std::string App::GetVersion() { return config::LauncherVersion; }

std::string App::GetServerName() { return config::ServerName; }

std::string App::ExeDir() { return platform::exeDir().string(); }

std::vector<std::string> App::GetRecentLogs() {
  std::filesystem::path file = logger::FileName();
  if (file.empty()) return {};
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  if (!in || !(text << in.rdbuf())) return {};
  return selectReplayLines(text.str());
}

config::Settings App::LoadSettings() { return config::Load(); }

Error App::SaveSettings(const config::Settings& settings) { return config::Save(settings); }

}  // namespace qv::app
