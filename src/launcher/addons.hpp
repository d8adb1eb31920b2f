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
#include "launcher/download_run.hpp"
#include "launcher/progress.hpp"

namespace qv::launcher {

// Files out of date download side by side (download_run.hpp).
Error SyncAddons(std::stop_token ctx, const std::filesystem::path& gameDir, const std::vector<api::FileEntry>& addons,
                 const RunReports& reports = {});
// The same with a given client (tests use short limits).
Error syncAddons(std::stop_token ctx, const HttpClient& client, const std::filesystem::path& gameDir,
                 const std::vector<api::FileEntry>& addons, const RunReports& reports);

}  // namespace qv::launcher
