#include "launcher/detect.hpp"

#include "core/path_text.hpp"
#include "launcher/containment.hpp"
#include "platform/file_ops.hpp"
#include "platform/game_path.hpp"
#include "platform/paths.hpp"

namespace qv::launcher {
namespace {

namespace fs = std::filesystem;

// Absent means "does not exist"; access denied and the like count as present.
bool statSaysAbsent(const fs::path& p) {
  return platform::statusOf(p).kind == platform::PathStatus::Kind::Missing;
}

bool entryExists(const std::string& folder, const std::string& entry) {
  return !statSaysAbsent(platform::resolveGamePath(pathFromUtf8(folder), entry));
}

void collectMissing(const std::string& folder, const std::vector<std::string>& entries,
                    std::vector<std::string>& out) {
  for (const auto& e : entries) {
    if (!entryExists(folder, e)) out.push_back(e);
  }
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

bool allExist(const std::string& folder, const std::vector<std::string>& entries) {
  for (const auto& e : entries) {
    if (!entryExists(folder, e)) return false;
  }
  return true;
}

std::string DetectClientType(const std::string& path) {
  if (path.empty()) return "";
  if (allExist(path, classicRequiredFiles)) return std::string(ClientClassic);
  if (allExist(path, tbcRequiredFiles)) return std::string(ClientTBC);
  return "";
}

ValidationResult ValidateGamePath(const std::string& path) {
  ValidationResult r;
  if (path.empty()) {
    r.Error = "게임 경로가 비어있습니다";
    return r;
  }
  if (Error err = checkGameDir(path)) {
    r.Error = err.message();
    return r;
  }
  if (statSaysAbsent(pathFromUtf8(path))) {
    r.Error = "경로가 존재하지 않습니다: " + path;
    return r;
  }
  r.ClientType = DetectClientType(path);
  std::vector<std::string> missing;
  if (r.ClientType.empty()) {
    collectMissing(path, tbcRequiredFiles, missing);
    collectMissing(path, classicRequiredFiles, missing);
  } else {
    collectMissing(path, r.ClientType == ClientClassic ? classicRequiredFiles : tbcRequiredFiles, missing);
  }
  if (!missing.empty()) r.MissingFiles = std::move(missing);
  r.IsValid = !r.ClientType.empty();
  return r;
}

std::vector<std::string> buildCandidates(const std::string& exeDir, const DriveRootFn& driveRoot) {
  std::vector<std::string> out;
  out.push_back(exeDir);
  fs::path dir = pathFromUtf8(exeDir);
  if (dir.has_relative_path() && !dir.has_filename()) dir = dir.parent_path();  // "a/b/" -> "a/b"
  fs::path parent = dir.parent_path();  // a root stays the root
  if (parent.empty()) parent = ".";
  out.push_back(utf8Of(parent));
  for (char letter : {'C', 'D', 'E', 'F'}) {
    const fs::path root = driveRoot(letter);
    for (const char* name : kInstallFolders) {
      // Spelled as on disk where it exists, the way the drive's own file system finds it.
      out.push_back(root.empty() ? std::string() : utf8Of(platform::resolveGamePath(root, name)));
    }
  }
  return out;
}

std::vector<std::string> buildCandidates(const std::string& exeDir) {
  return buildCandidates(exeDir, platform::driveRoot);
}

std::string DetectGamePath(const std::string& exeDir, const DriveRootFn& driveRoot) {
  for (const auto& candidate : buildCandidates(exeDir, driveRoot)) {
    if (!candidate.empty() && ValidateGamePath(candidate).IsValid) return candidate;
  }
  return "";
}

std::string DetectGamePath() { return DetectGamePath(utf8Of(platform::exeDir()), platform::driveRoot); }

}  // namespace qv::launcher
