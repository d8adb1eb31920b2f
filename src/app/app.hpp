// The one application object: the session pair under one lock, the run
// context, the start and shutdown hooks, and the operations the page calls.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "api/client.hpp"
#include "api/records.hpp"
#include "app/folder_turns.hpp"
#include "app/records.hpp"
#include "app/shell_port.hpp"
#include "config/settings.hpp"
#include "core/error.hpp"
#include "launcher/detect.hpp"
#include "launcher/run_progress.hpp"

namespace qv::app {

// The sign-out at close waits no longer than this: the process ends soon
// after the window has gone.
inline constexpr std::chrono::milliseconds ShutdownLogoutTimeout{1000};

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

  // The run context: stopped by shutdown. Long work (scan, repair, addon
  // sync, update download) and every server call watch it.
  std::stop_token runToken() const;

  Session session() const;
  void setSession(Session s);

  // Operations bound to the page.

  // Account and server information.
  api::LoginResult Login(const std::string& username, const std::string& password, const std::string& clientType);
  void RestoreSession(const std::string& token, std::int64_t accountID);
  void Logout();
  Error UpdateClientType(const std::string& clientType);
  api::AccountInfo GetAccountInfo();
  api::NotificationResult GetNotifications();
  std::optional<std::vector<api::Notice>> GetNotices();
  api::ServerStatus GetServerStatus();
  std::string GetServerName();
  std::string GetVersion();
  api::UpdateInfo CheckLauncherUpdate();
  Error ApplyUpdate(const std::string& downloadURL, const std::string& fileHash);

  // Game folder, integrity and launch.
  launcher::ValidationResult ValidateGamePath(const std::filesystem::path& folder);
  std::string DetectGamePath();
  std::string BrowseForFolder();
  Error LaunchGame(const std::filesystem::path& folder);
  bool IsGameRunning();
  VerifyResult VerifyFiles(const std::filesystem::path& folder, const std::string& clientType);
  Error RepairFiles(const std::filesystem::path& folder, const std::string& clientType);
  Error SyncAddons(const std::filesystem::path& folder, const std::string& clientType);
  Error ClearCache(const std::filesystem::path& folder, const std::string& clientType);

  // Friends, links, folders, logs and settings.
  api::FriendsResult GetFriends();
  api::FriendActionResult AddFriend(const std::string& target);
  api::FriendActionResult RespondFriend(std::int64_t friendID, bool accept);
  api::FriendActionResult RemoveFriend(std::int64_t friendID);
  void OpenHomepage();
  void OpenShop();
  void OpenAccountPage();
  void OpenBoard();
  void OpenFriends();
  void OpenRegister();
  void OpenCharacterProfile(const std::string& name);
  void OpenURL(const std::string& url);
  void OpenFolder(const std::filesystem::path& folder);
  std::string ExeDir();
  std::vector<std::string> GetRecentLogs();
  config::Settings LoadSettings();
  Error SaveSettings(const config::Settings& settings);

 private:
  ShellPort* shell() const;
  // Where server calls go; they end early once the run context is stopped.
  api::Endpoint endpoint() const;
  void emit(const std::string& name, const nlohmann::json& data);
  // The whole run's progress of a repair or addon sync, as "repair:overall".
  launcher::OverallCallback overallReport();
  void openInBrowser(const std::string& url);

  mutable std::mutex sessionMu_;
  Session session_;

  // The last update the server offered: a signed update must carry its
  // version.
  std::mutex offerMu_;
  std::string offeredURL_;
  std::string offeredVersion_;

  mutable std::mutex startMu_;
  std::condition_variable startCv_;
  bool started_ = false;
  ShellPort* shell_ = nullptr;
  std::stop_source run_;
  // Repair, addon sync, cache clearing and the realm write take the game
  // folder's turn (game_ops.cpp says which wait for it).
  FolderTurns turns_;
  // The launcher's folder and what startup found to warn about it.
  std::filesystem::path exeDir_;
  std::vector<std::string> folderWarnings_;
};

}  // namespace qv::app
