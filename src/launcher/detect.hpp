// Which game client a folder holds, and where a game folder might be.
// Read-only: it only asks the disk whether files exist.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qv::launcher {

inline constexpr std::string_view ClientTBC = "tbc";
inline constexpr std::string_view ClientClassic = "classic";

// Required entries, relative to the game folder, "/" separated. Letter case
// does not matter (the game's file system ignores it).
inline const std::vector<std::string> tbcRequiredFiles = {
    "WOW.EXE",
    "Data/common.MPQ",
    "Data/koKR/expansion-locale-koKR.MPQ",
};
inline const std::vector<std::string> classicRequiredFiles = {
    "Proxy/HermesProxy.exe",
    "Proxy/Launcher/Arctium WoW Launcher.exe",
    "_classic_/Utils/LOCALES/KO.PAK",
    "data/data/data.000",
};

struct ValidationResult {
  bool IsValid = false;
  std::string ClientType;
  std::optional<std::vector<std::string>> MissingFiles;  // null when nothing is missing
  std::string Error;                                     // left out of the JSON when empty
  // What the user should know about the launcher's own folder (it cannot be
  // written, others can change it); left out of the JSON when empty.
  std::vector<std::string> Warnings;
};

void to_json(nlohmann::json& j, const ValidationResult& r);

// Never fails; every outcome is a record.
ValidationResult ValidateGamePath(const std::filesystem::path& path);

// "classic", "tbc" or "" (Classic is tested first).
std::string DetectClientType(const std::filesystem::path& path);

// True when every entry exists under the folder. An entry is absent only when
// its status read says it does not exist; any other failure counts as present.
bool allExist(const std::filesystem::path& folder, const std::vector<std::string>& entries);

// The folder a Windows drive letter stands for on this machine.
using DriveRootFn = std::function<std::filesystem::path(char letter)>;

// The 34 candidate folders in order: the executable's folder, its parent, then
// for drives C to F the eight usual install folders.
std::vector<std::filesystem::path> buildCandidates(const std::filesystem::path& exeDir);
std::vector<std::filesystem::path> buildCandidates(const std::filesystem::path& exeDir, const DriveRootFn& driveRoot);

// The first candidate that validates, or an empty path.
std::filesystem::path DetectGamePath();
std::filesystem::path DetectGamePath(const std::filesystem::path& exeDir, const DriveRootFn& driveRoot);

}  // namespace qv::launcher
