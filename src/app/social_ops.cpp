// Friends, site links, folders, log replay and settings.
#include <filesystem>

#include "api/friends.hpp"
#include "app/app.hpp"
#include "app/log_replay.hpp"
#include "app/site_links.hpp"
#include "core/control_escape.hpp"
#include "core/path_text.hpp"
#include "launcher/containment.hpp"
#include "logger/logger.hpp"
#include "platform/desktop_open.hpp"
#include "platform/file_ops.hpp"
#include "platform/own_process.hpp"
#include "platform/regular_file.hpp"

namespace fs = std::filesystem;

namespace qv::app {

namespace {

// A failed friend call as the page sees it.
api::FriendActionResult failedAction(const Error& err) {
  api::FriendActionResult r;
  r.Message = err.message();
  return r;
}

}  // namespace

api::FriendsResult App::GetFriends() {
  std::string token = session().sessionToken;
  if (token.empty()) return {};
  auto answer = api::GetFriends(endpoint(), token);
  if (!answer.ok()) {
    logger::Warn("친구 목록 조회 실패: %v", answer.err);
    return {};
  }
  return answer.value;
}

api::FriendActionResult App::AddFriend(const std::string& target) {
  Session s = session();
  auto answer = api::AddFriend(endpoint(), s.sessionToken, target);
  if (!answer.ok()) {
    logger::Warn("친구 요청 실패: %v", answer.err);
    return failedAction(answer.err);
  }
  if (answer.value.Success) logger::Info("친구 요청: account_id=%d → %s", s.accountID, target);
  return answer.value;
}

api::FriendActionResult App::RespondFriend(std::int64_t friendID, bool accept) {
  Session s = session();
  auto answer = api::RespondFriend(endpoint(), s.sessionToken, friendID, accept);
  if (!answer.ok()) {
    logger::Warn("친구 요청 응답 실패: %v", answer.err);
    return failedAction(answer.err);
  }
  if (answer.value.Success) {
    logger::Info("친구 요청 응답: account_id=%d (friend_id=%d, accept=%v)", s.accountID, friendID, accept);
  }
  return answer.value;
}

api::FriendActionResult App::RemoveFriend(std::int64_t friendID) {
  Session s = session();
  auto answer = api::RemoveFriend(endpoint(), s.sessionToken, friendID);
  if (!answer.ok()) {
    logger::Warn("친구 삭제 실패: %v", answer.err);
    return failedAction(answer.err);
  }
  if (answer.value.Success) logger::Info("친구 삭제: account_id=%d (friend_id=%d)", s.accountID, friendID);
  return answer.value;
}

void App::OpenHomepage() { openInBrowser(siteURL("/ashveil")); }
void App::OpenShop() { openInBrowser(siteURL(std::string("/ashveil") + "/shop.php")); }
void App::OpenAccountPage() { openInBrowser(siteURL(std::string("/ashveil") + "/login.php")); }
void App::OpenBoard() { openInBrowser(siteURL(std::string("/ashveil") + "/board.php")); }
void App::OpenFriends() { openInBrowser(siteURL(std::string("/ashveil") + "/friends.php")); }
void App::OpenRegister() { openInBrowser(siteURL("/ashveil/register.php")); }

void App::OpenCharacterProfile(const std::string& name) {
  if (name.empty()) return;
  openInBrowser(characterProfileURL(name));
}

void App::OpenURL(const std::string& url) {
  // Only web addresses reach the browser; anything else could start a program.
  // A control character belongs in no address (the opener is a script).
  if ((url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0) && !hasControls(url)) openInBrowser(url);
}

void App::OpenFolder(const fs::path& folder) {
  // Control characters are refused as written: the cleaning below could drop
  // the element holding one ("dir\0/.." would become dir's parent).
  if (hasControls(utf8Of(folder))) return;
  // The file manager gets the cleaned path as its only argument, no shell.
  fs::path cleaned = folder.lexically_normal();
  // Empty or relative: no folder to show (and, absolute, never read as an option).
  if (launcher::checkGameDir(cleaned)) return;
  // The desktop's opener opens a file, or runs it (a .desktop file): only a
  // folder goes to it. For a file that is the folder holding it; a FIFO, a
  // socket, a device, or what cannot be looked at, has nothing to show.
  switch (platform::statusOf(cleaned).kind) {
    case platform::PathStatus::Kind::Folder: platform::openWithDesktop(utf8Of(cleaned)); break;
    case platform::PathStatus::Kind::Regular: platform::openWithDesktop(utf8Of(cleaned.parent_path())); break;
    default: break;
  }
}

std::string App::ExeDir() { return utf8Of(platform::exeDir()); }

std::vector<std::string> App::GetRecentLogs() {
  fs::path file = logger::FileName();
  if (file.empty()) return {};
  // Read by name: what stands there now may no longer be the file written.
  auto text = platform::readRegularFile(file);
  if (!text.ok()) return {};
  return selectReplayLines(text.value);
}

config::Settings App::LoadSettings() { return config::Load(); }

Error App::SaveSettings(const config::Settings& settings) { return config::Save(settings); }

}  // namespace qv::app
