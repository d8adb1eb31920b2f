#include "config/settings.hpp"
#include "config/settings_file.hpp"

#include <mutex>

#include <nlohmann/json.hpp>

#include "core/folders.hpp"
#include "core/json_decode.hpp"
#include "platform/own_process.hpp"
#include "platform/protect.hpp"
#include "platform/regular_file.hpp"

namespace qv::config {

namespace {

struct Store {
  std::mutex mu;  // serialises Load and Save
  std::filesystem::path file;
  std::filesystem::path keyFile;
};

Store& store() {
  static Store s;
  return s;
}

std::filesystem::path keyFileOf(const Store& s) {
  return s.keyFile.empty() ? platform::defaultProtectKeyFile() : s.keyFile;
}

}  // namespace

void decodeJson(qv::json::Decoder& d, Settings& s) {
  d.field("game_path", s.GamePath);
  d.field("username", s.Username);
  d.field("account_id", s.AccountID);
  d.field("auto_login", s.AutoLogin);
  d.field("remember_me", s.RememberMe);
  d.field("session_token", s.SessionToken);
}

namespace {

// The six keys in their file order.
nlohmann::ordered_json orderedJson(const Settings& s) {
  return {{"game_path", s.GamePath},   {"username", s.Username},     {"account_id", s.AccountID},
          {"auto_login", s.AutoLogin}, {"remember_me", s.RememberMe}, {"session_token", s.SessionToken}};
}

}  // namespace

void to_json(nlohmann::json& j, const Settings& s) { j = orderedJson(s); }

void InitSettingsPath() {
  std::filesystem::path logs = platform::exeDir() / "Logs";
  (void)makeFolders(logs);
  SetSettingsPath(logs / "settings.json");
}

void SetSettingsPath(const std::filesystem::path& file, const std::filesystem::path& keyFile) {
  Store& s = store();
  std::lock_guard lock(s.mu);
  s.file = file;
  s.keyFile = keyFile;
}

std::filesystem::path SettingsPath() {
  Store& s = store();
  std::lock_guard lock(s.mu);
  return s.file;
}

// Never throws: a broken character (none should reach here) is written as U+FFFD.
std::string encodeSettingsFile(const Settings& stored) {
  return orderedJson(stored).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

Settings Load() {
  Store& s = store();
  std::lock_guard lock(s.mu);
  Settings out;
  // Only a regular file is read: a FIFO in its place would block every call
  // that loads the settings.
  auto text = platform::readRegularFile(s.file);
  if (!text.ok()) return out;
  // The whole file must be one JSON value; anything else is the empty record.
  // A broken character costs that character, not the remembered folder.
  auto value = nlohmann::json::parse(qv::json::repairStrings(text.value), nullptr, false);
  if (value.is_discarded() || !value.is_object()) return out;
  qv::json::Decoder d(value);
  decodeJson(d, out);
  out.SessionToken = platform::unprotectData(out.SessionToken, keyFileOf(s));
  return out;
}

Error Save(const Settings& settings) {
  Store& s = store();
  std::lock_guard lock(s.mu);
  Settings stored = settings;
  auto token = platform::protectData(settings.SessionToken, keyFileOf(s));
  // Never fall back to writing the token in the clear.
  if (!token.ok()) return Error::wrap("세션 토큰 보호 실패", token.err);
  stored.SessionToken = token.value;
  std::string bytes = encodeSettingsFile(stored);

  return writeReplacing(s.file, bytes);
}

}  // namespace qv::config
