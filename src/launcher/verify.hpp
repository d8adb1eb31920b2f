// The integrity scan: compares a game folder with the server's manifest and
// exclusion patterns and lists missing, changed and unauthorized files. It
// only reads the disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "api/records.hpp"
#include "core/error.hpp"

namespace qv::launcher {

using FileStatus = int;
inline constexpr FileStatus StatusMissing = 1;
inline constexpr FileStatus StatusCorrupted = 2;
inline constexpr FileStatus StatusUnauthorized = 3;

struct FileProblem {
  std::filesystem::path LocalPath;  // full path of the file on disk
  api::FileEntry ServerEntry;  // empty for StatusUnauthorized
  FileStatus Status = 0;
};

// Manifest files of this size or more are judged by size alone.
inline constexpr std::int64_t HashSizeLimit = 52'428'800;

// A path relative to the game folder in the form used for comparisons:
// "/" separators, lower case.
std::string keyForm(std::string_view path);

// True when one of the patterns covers the key (see verify.cpp for the rules).
bool isExcluded(std::string_view key, const std::vector<std::string>& patterns);

// Scans gameDir. No step of the scan fails it: the only error is
// "context canceled", when a stop is requested (checked between files).
// The entries are checked and hashed on as many threads as there are cores
// (at most 4; one on a spinning disk): helpers start on them while this
// thread lists the watched folders, then joins them; the call returns when
// all is done.
Result<std::vector<FileProblem>> FindProblems(const std::filesystem::path& gameDir,
                                              const std::vector<api::FileEntry>& manifest,
                                              const std::vector<std::string>& patterns,
                                              const std::string& clientType, std::stop_token stop = {});

// How the scan spreads its hashing, chosen by FindProblems; tests set it.
struct ScanThreads {
  int hashers = 1;                  // threads that check entries, the calling one included
  std::function<void()> afterHash;  // called after each file hashed, on the hashing thread
};

// The number of hashing threads FindProblems uses for gameDir.
int hashThreadsFor(const std::filesystem::path& gameDir);

Result<std::vector<FileProblem>> FindProblems(const std::filesystem::path& gameDir,
                                              const std::vector<api::FileEntry>& manifest,
                                              const std::vector<std::string>& patterns,
                                              const std::string& clientType, std::stop_token stop,
                                              const ScanThreads& threads);

}  // namespace qv::launcher
