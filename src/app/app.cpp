#include "app/app.hpp"

#include "api/auth.hpp"
#include "config/constants.hpp"
#include "core/path_text.hpp"
#include "launcher/game.hpp"
#include "logger/logger.hpp"
#include "platform/folder_checks.hpp"
#include "platform/own_process.hpp"
#include "platform/process.hpp"

namespace qv::app {
namespace {

// Kept in the program even though nothing reads it here (see version_marker.hpp).
[[gnu::used]] const char versionMarker[] = QUORVANE_VERSION_MARKER_PREFIX QUORVANE_LAUNCHER_VERSION;

}  // namespace

void App::startup(ShellPort& shell) {
  std::filesystem::path dir = platform::exeDir();
  logger::Init(dir);
  logger::Info("=== Quorvane v%s 시작 ===", config::LauncherVersion);
  logger::Info("실행 경로: %s", utf8Of(dir));
  // Said now, once, rather than by every write that fails later; the page
  // shows them with the check of this folder.
  std::vector<std::string> warnings = platform::folderWarnings(dir);
  for (const auto& w : warnings) logger::Warn("%s", w);
  {
    std::lock_guard lock(startMu_);
    shell_ = &shell;
    exeDir_ = dir;
    folderWarnings_ = std::move(warnings);
    started_ = true;
  }
  startCv_.notify_all();
}

void App::shutdown() {
  // Stop long work first: a repair or an update download must have ended,
  // its temporary file gone, before the process does (soon after the close).
  run_.request_stop();
  Session s = session();
  if (!s.sessionToken.empty()) {
    api::Endpoint closing = api::defaultEndpoint();
    closing.timeout = ShutdownLogoutTimeout;
    if (Error err = api::Logout(closing, s.sessionToken)) {
      logger::Warn("shutdown logout 실패 (무시): %v", err);
    } else {
      logger::Info("shutdown logout 완료: account_id=%d", s.accountID);
    }
  }
  if (platform::isImageRunning(launcher::ProxyImage)) {
    platform::killAllByImage(launcher::ProxyImage);
    logger::Info("HermesProxy 종료 완료");
  }
  logger::Info("=== Quorvane 종료 ===");
  logger::Close();
}

void App::awaitStartup() {
  std::unique_lock lock(startMu_);
  startCv_.wait(lock, [this] { return started_; });
}

std::stop_token App::runToken() const { return run_.get_token(); }

api::Endpoint App::endpoint() const {
  api::Endpoint e = api::defaultEndpoint();
  e.stop = runToken();
  return e;
}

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

void App::emit(const std::string& name, const nlohmann::json& data) {
  if (ShellPort* s = shell()) s->emitEvent(name, data);
}

void App::openInBrowser(const std::string& url) {
  if (ShellPort* s = shell()) s->openURL(url);
}

}  // namespace qv::app
