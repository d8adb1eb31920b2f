// The user's persisted settings: "Logs/settings.json" beside the executable.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"

namespace qv::json {
class Decoder;
}

namespace qv::config {

struct Settings {
  std::string GamePath;
  std::string Username;
  std::int64_t AccountID = 0;
  bool AutoLogin = false;
  bool RememberMe = false;
  std::string SessionToken;

  bool operator==(const Settings&) const = default;
};

void decodeJson(qv::json::Decoder& d, Settings& s);
// The record in the page's form (the token in plain text).
void to_json(nlohmann::json& j, const Settings& s);

// At process start: fix the settings path as "<exe folder>/Logs/settings.json"
// and create the Logs folder (0755). Failures are ignored.
void InitSettingsPath();
// Fixes the settings path (and key file of the protected token) explicitly.
void SetSettingsPath(const std::filesystem::path& file, const std::filesystem::path& keyFile = {});
std::filesystem::path SettingsPath();

// Never fails: an unreadable or malformed file gives the empty record, a
// wrongly typed key leaves only its field empty.
Settings Load();
// Writes all six keys in order, two-blank indentation, no final newline,
// mode 0644. The session token is stored protected.
Error Save(const Settings& settings);

// The exact file text for a record whose token is already in stored form.
std::string encodeSettingsFile(const Settings& stored);

}  // namespace qv::config
