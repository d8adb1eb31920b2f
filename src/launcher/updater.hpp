// The launcher's self-update: download the new executable beside the old
// one (a broken download is continued next time, as game files are), verify its SHA-256 (and its signature and version when the build has
// a key), start the script that swaps it in once this process has gone, and
// end the process.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>

#include "config/constants.hpp"
#include "core/error.hpp"
#include "launcher/download.hpp"
#include "launcher/progress.hpp"
#include "platform/self_update.hpp"

namespace qv::launcher {

inline constexpr const char* StagedExeName = "Quorvane_new.exe";
inline constexpr const char* ProgressExeName = "Quorvane.exe";
// Far above any launcher's size; an update past it is refused before it
// fills the disk.
inline constexpr std::int64_t MaxUpdateSize = 256 * 1024 * 1024;

// The outside world of an update, replaceable so tests can run every step
// without replacing the test program.
struct SelfUpdateSteps {
  std::function<Result<std::filesystem::path>()> exePath;
  std::function<long()> processId;
  std::function<Error(const platform::UpdateScript&)> writeScript;
  std::function<Error(const platform::UpdateScript&)> startScript;
  // The download fails once nothing has arrived for this long.
  std::chrono::milliseconds silence = DownloadSilence;
  std::int64_t maxSize = MaxUpdateSize;
  // Base64 of the Ed25519 public key updates must be signed with; empty
  // when the build asks for no signature.
  std::string publicKey;
  // A signed update must carry the offered version, newer than the running
  // one (see update_signature.hpp).
  std::string offeredVersion;
  std::string runningVersion = config::LauncherVersion;
  // Set when the launcher is closing: the download ends, the staged file is
  // deleted and no script starts, whenever the request comes.
  std::stop_token stop{};
};

// The platform's own steps.
SelfUpdateSteps platformSelfUpdateSteps();

// Every step up to the started script; returns instead of ending the process.
Error prepareSelfUpdate(const std::string& url, const std::string& expectedHash, const ProgressCallback& progress,
                        const SelfUpdateSteps& steps);

// Returns only on failure; on success it closes the log, waits 200 ms and
// ends the process with exit code 0. offeredVersion: the version the server
// offered with this download (empty when unknown: then a signed update is
// refused).
Error ApplySelfUpdate(const std::string& url, const std::string& expectedHash, const ProgressCallback& progress = {},
                      std::stop_token stop = {}, const std::string& offeredVersion = {});

}  // namespace qv::launcher
