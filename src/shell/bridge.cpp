#include "shell/bridge.hpp"

#include <functional>
#include <map>

#include "shell/bridge_args.hpp"

namespace qv::shell {

namespace {

using Handler = std::function<CallOutcome(app::App&, const nlohmann::json&)>;

template <typename Fn>
Handler op(Fn fn) {
  return [fn](app::App& app, const nlohmann::json& args) { return detail::invoke(app, fn, args); };
}

const std::map<std::string, Handler, std::less<>>& operations() {
  using app::App;
  static const std::map<std::string, Handler, std::less<>> table = {
      {"Login", op(&App::Login)},
      {"RestoreSession", op(&App::RestoreSession)},
      {"Logout", op(&App::Logout)},
      {"UpdateClientType", op(&App::UpdateClientType)},
      {"GetAccountInfo", op(&App::GetAccountInfo)},
      {"GetNotifications", op(&App::GetNotifications)},
      {"GetNotices", op(&App::GetNotices)},
      {"GetServerStatus", op(&App::GetServerStatus)},
      {"GetServerName", op(&App::GetServerName)},
      {"GetVersion", op(&App::GetVersion)},
      {"CheckLauncherUpdate", op(&App::CheckLauncherUpdate)},
      {"ApplyUpdate", op(&App::ApplyUpdate)},
      {"ValidateGamePath", op(&App::ValidateGamePath)},
      {"DetectGamePath", op(&App::DetectGamePath)},
      {"BrowseForFolder", op(&App::BrowseForFolder)},
      {"LaunchGame", op(&App::LaunchGame)},
      {"IsGameRunning", op(&App::IsGameRunning)},
      {"VerifyFiles", op(&App::VerifyFiles)},
      {"RepairFiles", op(&App::RepairFiles)},
      {"SyncAddons", op(&App::SyncAddons)},
      {"ClearCache", op(&App::ClearCache)},
      {"GetFriends", op(&App::GetFriends)},
      {"AddFriend", op(&App::AddFriend)},
      {"RespondFriend", op(&App::RespondFriend)},
      {"RemoveFriend", op(&App::RemoveFriend)},
      {"OpenHomepage", op(&App::OpenHomepage)},
      {"OpenShop", op(&App::OpenShop)},
      {"OpenAccountPage", op(&App::OpenAccountPage)},
      {"OpenBoard", op(&App::OpenBoard)},
      {"OpenFriends", op(&App::OpenFriends)},
      {"OpenRegister", op(&App::OpenRegister)},
      {"OpenCharacterProfile", op(&App::OpenCharacterProfile)},
      {"OpenURL", op(&App::OpenURL)},
      {"OpenFolder", op(&App::OpenFolder)},
      {"ExeDir", op(&App::ExeDir)},
      {"GetRecentLogs", op(&App::GetRecentLogs)},
      {"LoadSettings", op(&App::LoadSettings)},
      {"SaveSettings", op(&App::SaveSettings)},
  };
  return table;
}

}  // namespace

CallOutcome callOperation(app::App& app, std::string_view name, const nlohmann::json& args) {
  const auto& table = operations();
  auto it = table.find(name);
  if (it == table.end()) {
    CallOutcome out;
    out.kind = CallOutcome::Kind::UnknownOperation;
    out.error = "unknown operation: " + std::string(name);
    return out;
  }
  if (!args.is_array()) {
    CallOutcome out;
    out.kind = CallOutcome::Kind::BadArguments;
    out.error = "arguments must be a JSON array";
    return out;
  }
  app.awaitStartup();
  return it->second(app, args);
}

}  // namespace qv::shell
