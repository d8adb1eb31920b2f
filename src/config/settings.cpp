#include "config/settings.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/folders.hpp"
#include "core/json_decode.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/protect.hpp"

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

namespace {

// Temporary files of saves that were killed before their rename: those of
// processes that no longer run.
void removeOrphans(const std::filesystem::path& file) {
  const std::string prefix = file.filename().string() + ".tmp.";
  std::error_code ec;
  for (std::filesystem::directory_iterator it(file.parent_path().empty() ? "." : file.parent_path(), ec), end;
       !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
    if (pid > 0 && pid != ::getpid() && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
      std::error_code ignored;
      std::filesystem::remove(it->path(), ignored);
    }
  }
}

// Writes a sibling with a name of its own, flushes it to the disk and renames
// it over the file: a crash leaves either the old file or the new one whole.
Error writeReplacing(const std::filesystem::path& file, const std::string& bytes) {
  static std::atomic<unsigned> serial{0};
  std::filesystem::path temp = file;
  temp += ".tmp." + std::to_string(::getpid()) + "." + std::to_string(serial++);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return Error("open " + temp.string() + ": " + std::strerror(errno));
  const auto fail = [&](const char* what) {
    int e = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return Error(std::string(what) + " " + file.string() + ": " + std::strerror(e));
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("write");
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail("fsync");
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(temp.c_str());
    return Error("close " + file.string() + ": " + std::strerror(e));
  }
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    int e = errno;
    ::unlink(temp.c_str());
    return Error("rename " + file.string() + ": " + std::strerror(e));
  }
  removeOrphans(file);
  // The rename itself lasts once the folder is flushed too.
  int dir = ::open(file.parent_path().empty() ? "." : file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace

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
