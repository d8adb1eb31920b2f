#include "launcher/detect.hpp"

#include <system_error>

#include "core/control_escape.hpp"
#include "core/os_error.hpp"
#include "core/path_text.hpp"
#include "launcher/containment.hpp"
#include "platform/file_ops.hpp"
#include "platform/game_path.hpp"
#include "platform/own_process.hpp"

namespace qv::launcher {
namespace {

namespace fs = std::filesystem;

// What a status read of a path tells about its presence. Absent: it does not
// exist. Unreadable: the system cannot take the path at all (too long, a
// name too long, a loop of links): an error of the operation, never
// "there". Access denied and the like count as present. The platform's read
// comes first: it takes long paths on Windows.
enum class Presence { Present, Absent, Unreadable };

Presence presenceOf(const fs::path& p, std::string* why = nullptr) {
  const platform::PathStatus status = platform::statusOf(p);
  if (status.kind == platform::PathStatus::Kind::Missing) return Presence::Absent;
  if (status.kind != platform::PathStatus::Kind::Failed) return Presence::Present;
  std::error_code ec;
  (void)fs::status(p, ec);
  if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) return Presence::Absent;
  if (ec == std::errc::filename_too_long || ec == std::errc::too_many_symbolic_link_levels ||
      ec == std::errc::invalid_argument) {
    if (why) *why = "경로를 확인할 수 없습니다: " + cutAfter(utf8Of(p), 256) + ": " + osErrorText(ec);
    return Presence::Unreadable;
  }
  return Presence::Present;
}

Presence entryPresence(const fs::path& folder, const std::string& entry, std::string* why = nullptr) {
  return presenceOf(platform::resolveGamePath(folder, entry), why);
}

bool entryExists(const fs::path& folder, const std::string& entry) {
  return entryPresence(folder, entry) == Presence::Present;
}

// The entries that are absent; false (with `why`) when one cannot be read.
bool collectMissing(const fs::path& folder, const std::vector<std::string>& entries,
                    std::vector<std::string>& out, std::string& why) {
  for (const auto& e : entries) {
    switch (entryPresence(folder, e, &why)) {
      case Presence::Present: break;
      case Presence::Absent: out.push_back(e); break;
      case Presence::Unreadable: return false;
    }
  }
  return true;
}

constexpr std::array<const char*, 8> kInstallFolders = {
    "WoW",          "WoW243",       "WOW243", "WoW_TBC", "Games\\WoW", "Games\\WoW243",
    "Program Files\\World of Warcraft", "Program Files (x86)\\World of Warcraft",
};

}  // namespace

void to_json(nlohmann::json& j, const ValidationResult& r) {
  j = nlohmann::json::object();
  j["is_valid"] = r.IsValid;
  j["client_type"] = r.ClientType;
  j["missing_files"] = r.MissingFiles ? nlohmann::json(*r.MissingFiles) : nlohmann::json(nullptr);
  if (!r.Error.empty()) j["error"] = r.Error;
  if (!r.Warnings.empty()) j["warnings"] = r.Warnings;
}

bool allExist(const fs::path& folder, const std::vector<std::string>& entries) {
  for (const auto& e : entries) {
    if (!entryExists(folder, e)) return false;
  }
  return true;
}

std::string DetectClientType(const fs::path& path) {
  if (path.empty()) return "";
  if (allExist(path, classicRequiredFiles)) return std::string(ClientClassic);
  if (allExist(path, tbcRequiredFiles)) return std::string(ClientTBC);
  return "";
}

ValidationResult ValidateGamePath(const fs::path& path) {
  ValidationResult r;
  if (path.empty()) {
    r.Error = "게임 경로가 비어있습니다";
    return r;
  }
  if (Error err = checkGameDir(path)) {
    r.Error = err.message();
    return r;
  }
  std::string why;
  switch (presenceOf(path, &why)) {
    case Presence::Absent: r.Error = "경로가 존재하지 않습니다: " + utf8Of(path); return r;
    case Presence::Unreadable: r.Error = why; return r;
    case Presence::Present: break;
  }
  r.ClientType = DetectClientType(path);
  std::vector<std::string> missing;
  bool readable = true;
  if (r.ClientType.empty()) {
    readable = collectMissing(path, tbcRequiredFiles, missing, why) &&
               collectMissing(path, classicRequiredFiles, missing, why);
  } else {
    readable = collectMissing(path, r.ClientType == ClientClassic ? classicRequiredFiles : tbcRequiredFiles, missing, why);
  }
  if (!readable) {
    r.ClientType.clear();
    r.Error = why;
    return r;
  }
  if (!missing.empty()) r.MissingFiles = std::move(missing);
  r.IsValid = !r.ClientType.empty();
  return r;
}

std::vector<fs::path> buildCandidates(const fs::path& exeDir, const DriveRootFn& driveRoot) {
  std::vector<fs::path> out;
  out.push_back(exeDir);
  fs::path dir = exeDir;
  if (dir.has_relative_path() && !dir.has_filename()) dir = dir.parent_path();  // "a/b/" -> "a/b"
  fs::path parent = dir.parent_path();  // a root stays the root
  if (parent.empty()) parent = ".";
  out.push_back(parent);
  for (char letter : {'C', 'D', 'E', 'F'}) {
    const fs::path root = driveRoot(letter);
    for (const char* name : kInstallFolders) {
      // Spelled as on disk where it exists, the way the drive's own file system finds it.
      out.push_back(root.empty() ? fs::path() : platform::resolveGamePath(root, name));
    }
  }
  return out;
}

std::vector<fs::path> buildCandidates(const fs::path& exeDir) {
  return buildCandidates(exeDir, platform::driveRoot);
}

fs::path DetectGamePath(const fs::path& exeDir, const DriveRootFn& driveRoot) {
  for (const auto& candidate : buildCandidates(exeDir, driveRoot)) {
    if (!candidate.empty() && ValidateGamePath(candidate).IsValid) return candidate;
  }
  return {};
}

fs::path DetectGamePath() { return DetectGamePath(platform::exeDir(), platform::driveRoot); }

}  // namespace qv::launcher
