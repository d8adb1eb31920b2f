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
      {"GetVersion", op(&App::GetVersion)},
      {"GetServerName", op(&App::GetServerName)},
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
