// The demo's game data: the server-side copies of a small file set per client
// type (what the manifests list and /files/ serves), and a demo client folder
// per type that is deliberately out of date so a repair has work to do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace qv::devserver {

// One file the server lists and serves.
struct ServedFile {
  std::string filePath;  // manifest path, "/" separators
  std::string fileType;
  std::int64_t isCritical = 0;
  std::string description;
  std::int64_t size = 0;
  std::string sha256;  // lower-case hex
  std::string urlPath;  // "/files/...", not escaped
  std::filesystem::path disk;
};

struct ExcludeRule {
  std::string pattern;
  std::string description;
};

struct ClientSet {
  std::vector<ServedFile> files;
  std::vector<ServedFile> addons;
  std::vector<ExcludeRule> excludes;
  std::filesystem::path clientDir;  // the demo game folder
  // What the first check of the demo folder finds, by path below it.
  std::vector<std::string> missingFiles;  // listed, left out
  std::vector<std::string> changedFiles;  // listed, other content (one the same size, one shorter)
  std::vector<std::string> foreignFiles;  // not listed, in a watched folder: quarantined
};

struct SampleData {
  std::filesystem::path dataDir;
  std::map<std::string, ClientSet> clients;  // by client type: "tbc", "classic"
};

// The extra tbc file of `largeFileMiB`, listed and missing from the demo folder.
inline constexpr const char* LargeFilePath = "Data/large.MPQ";

// Rebuilds <dataDir>/server, <dataDir>/client-tbc and <dataDir>/client-classic
// from scratch, so every start offers the same repair. A data folder that
// exists, is not empty and was not made by this program is refused rather
// than cleared. With `largeFileMiB`, the tbc set also lists LargeFilePath of
// that many MiB (a repair with many progress events), missing from its folder.
Result<SampleData> prepareSampleData(const std::filesystem::path& dataDir, std::size_t largeFileMiB = 0);

// Copies `source` into the data folder as the launcher update and describes
// the copy; serving a snapshot keeps the advertised hash true even if the
// source is rebuilt while the server runs.
Result<ServedFile> stageUpdateFile(const std::filesystem::path& dataDir, const std::filesystem::path& source);

// Signs the staged update as this version with the PEM private key:
// "<file>.sig" beside it (the form quorvane-sign writes), described as the
// file to serve.
Result<ServedFile> signUpdateFile(const ServedFile& update, const std::string& version,
                                  const std::filesystem::path& privateKey);

// SHA-256 of bytes, lower-case hex.
std::string sha256Hex(const std::string& bytes);

// A URL path with every byte outside [A-Za-z0-9-._~/] written as %XX.
std::string escapePath(const std::string& path);

}  // namespace qv::devserver
