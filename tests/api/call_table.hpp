// Every server call run the same way, so tables of cases can cover them all:
// each entry runs one call against an endpoint and gives its error and the
// JSON its result would reach the page as.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/api.hpp"

namespace qv::api::testing {

struct Outcome {
  Error err;
  nlohmann::json value;  // null for the calls that return only an error
};

template <typename T>
Outcome outcome(const Result<T>& r) {
  return {r.err, nlohmann::json(r.value)};
}
template <typename T>
Outcome outcome(const Result<std::optional<std::vector<T>>>& r) {
  return {r.err, optionalListJson(r.value)};
}
inline Outcome outcome(const Error& e) { return {e, nullptr}; }

struct Call {
  std::string name;
  std::function<Outcome(const Endpoint&)> run;
};

inline const std::string kToken = "tok-123";

// The fifteen calls with typical arguments.
inline std::vector<Call> allCalls() {
  return {
      {"Login", [](const Endpoint& e) { return outcome(Login(e, "ann", "pw", "tbc")); }},
      {"Logout", [](const Endpoint& e) { return outcome(Logout(e, kToken)); }},
      {"UpdateClientType", [](const Endpoint& e) { return outcome(UpdateClientType(e, kToken, "classic")); }},
      {"GetAccountInfo", [](const Endpoint& e) { return outcome(GetAccountInfo(e, kToken)); }},
      {"GetNotifications", [](const Endpoint& e) { return outcome(GetNotifications(e, kToken)); }},
      {"GetFriends", [](const Endpoint& e) { return outcome(GetFriends(e, kToken)); }},
      {"AddFriend", [](const Endpoint& e) { return outcome(AddFriend(e, kToken, "Bob")); }},
      {"RespondFriend", [](const Endpoint& e) { return outcome(RespondFriend(e, kToken, 17, true)); }},
      {"RemoveFriend", [](const Endpoint& e) { return outcome(RemoveFriend(e, kToken, 17)); }},
      {"GetServerStatus", [](const Endpoint& e) { return outcome(GetServerStatus(e)); }},
      {"GetNotices", [](const Endpoint& e) { return outcome(GetNotices(e)); }},
      {"CheckLauncherUpdate", [](const Endpoint& e) { return outcome(CheckLauncherUpdate(e, "3.5.10")); }},
      {"GetManifest", [](const Endpoint& e) { return outcome(GetManifest(e, "tbc")); }},
      {"GetExcludePatterns", [](const Endpoint& e) { return outcome(GetExcludePatterns(e, "tbc")); }},
      {"GetAddonManifest", [](const Endpoint& e) { return outcome(GetAddonManifest(e, "tbc")); }},
  };
}

inline Call findCall(const std::string& name) {
  for (auto& c : allCalls()) {
    if (c.name == name) return c;
  }
  throw std::logic_error("no call " + name);
}

}  // namespace qv::api::testing
