// Addon sync: brings the files of the server's addon manifest up to date.
// It never removes anything the manifest does not list.
#pragma once

#include <chrono>
#include <filesystem>
#include <stop_token>
#include <vector>

#include "api/records.hpp"
#include "core/error.hpp"
#include "launcher/download.hpp"
#include "launcher/progress.hpp"

namespace qv::launcher {

inline constexpr std::chrono::seconds AddonTimeout{120};

Error SyncAddons(std::stop_token ctx, const std::filesystem::path& gameDir, const std::vector<api::FileEntry>& addons,
                 const ProgressCallback& progress = {});
// The same with a given client (tests use short time-outs).
Error syncAddons(std::stop_token ctx, const HttpClient& client, const std::filesystem::path& gameDir,
                 const std::vector<api::FileEntry>& addons, const ProgressCallback& progress);

}  // namespace qv::launcher
