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

// Walks the body without building anything and stops at the first limit
// passed or the first syntax error.
class ArgumentBounds : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::string problem;

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t& s) override { return text(s.size()) && value(); }
  bool binary(binary_t&) override { return fail("arguments must be a JSON array"); }
  bool start_object(std::size_t) override { return value() && enter(); }
  bool key(string_t& k) override { return text(k.size()); }
  bool end_object() override { return leave(); }
  bool start_array(std::size_t) override {
    return (depth_ == 0 || value()) && enter();
  }
  bool end_array() override { return leave(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return fail("body must be a JSON array of arguments");
  }

 private:
  bool fail(std::string text) {
    if (problem.empty()) problem = std::move(text);
    return false;
  }
  bool value() {
    if (depth_ == 0) return fail("arguments must be a JSON array");
    if (depth_ == 1 && ++arguments_ > MaxArguments) return fail("too many arguments");
    if (++values_ > MaxArgumentValues) return fail("arguments too large");
    return true;
  }
  bool text(std::size_t size) { return size <= MaxArgumentTextBytes || fail("argument text too long"); }
  bool enter() { return ++depth_ <= MaxArgumentDepth || fail("arguments nested too deeply"); }
  bool leave() {
    --depth_;
    return true;
  }

  std::size_t depth_ = 0;
  std::size_t arguments_ = 0;
  std::size_t values_ = 0;
};

}  // namespace

Result<nlohmann::json> decodeArguments(std::string_view body) {
  ArgumentBounds bounds;
  if (!nlohmann::json::sax_parse(body, &bounds) || !bounds.problem.empty()) {
    return {nullptr, Error(bounds.problem.empty() ? "body must be a JSON array of arguments" : bounds.problem)};
  }
  nlohmann::json args = nlohmann::json::parse(body, nullptr, false);
  if (!args.is_array()) return {nullptr, Error("arguments must be a JSON array")};
  return {std::move(args), {}};
}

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
