// Repair: moves files the server does not allow into a quarantine folder and
// fetches missing or changed files again. Downloads go to a temporary file
// beside the target and only replace it once the hash (when given) matched.
#pragma once

#include <chrono>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "api/records.hpp"
#include "core/error.hpp"
#include "core/http.hpp"
#include "launcher/containment.hpp"
#include "launcher/progress.hpp"
#include "launcher/verify.hpp"

namespace qv::launcher {

// One client serves a whole run; it fixes the time-out of each download,
// from connecting to the last byte of the body.
struct HttpClient {
  std::chrono::milliseconds timeout{0};
  std::size_t bufferSize = http::DefaultBufferSize;
};

inline constexpr std::chrono::seconds RepairTimeout{300};
inline constexpr std::chrono::seconds AddonTimeout{120};

// Fetches the entry's "download_url" to its place below gameDir, through a
// temporary file "<target>.<16 hex digits>.tmp" beside it, unique to the
// download. Temporary files an earlier run left for the same target are
// removed first.
Error downloadFile(std::stop_token ctx, const HttpClient& client, const std::filesystem::path& gameDir,
                   const ProgressCallback& progress, const api::FileEntry& entry);

// The name of a download's temporary file for `target` (a file name):
// "<target>.<unique>.tmp", the target cut short (at a character) where the
// whole would pass the longest name a file may have.
std::string temporaryNameFor(std::string_view target, std::string_view unique);

// True when `name` is a temporary file of a download of `target` (both file
// names): "<target>.tmp" or temporaryNameFor(target, <16 lower-case hex
// digits>), letter case of `target` ignored.
bool isTemporaryFor(std::string_view name, std::string_view target);

// True when at least one file the manifest lists is there as a file, looked
// up only where it stays inside gameDir (links included).
bool holdsListedFile(const std::filesystem::path& gameDir, const std::vector<api::FileEntry>& manifest);

// Moves a file below gameDir to the same relative place below quarantineDir,
// replacing what is there. A file that has already gone counts as moved.
Error quarantineFile(const std::filesystem::path& file, const std::filesystem::path& gameDir,
                     const std::filesystem::path& quarantineDir);

// Acts on the scan's findings in order; stops at the first failure and keeps
// what was done before it.
Error RepairFiles(std::stop_token ctx, const std::filesystem::path& gameDir, const std::vector<FileProblem>& problems,
                  const ProgressCallback& progress = {});
// The same with a given client (tests use short time-outs).
Error repairFiles(std::stop_token ctx, const HttpClient& client, const std::filesystem::path& gameDir,
                  const std::vector<FileProblem>& problems, const ProgressCallback& progress);


}  // namespace qv::launcher
