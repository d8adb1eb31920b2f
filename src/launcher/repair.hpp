// Repair: moves files the server does not allow into a quarantine folder and
// fetches missing or changed files again (download.hpp).
#pragma once

#include <chrono>
#include <filesystem>
#include <stop_token>
#include <vector>

#include "core/error.hpp"
#include "launcher/download.hpp"
#include "launcher/download_run.hpp"
#include "launcher/progress.hpp"
#include "launcher/verify.hpp"

namespace qv::launcher {

// Moves a file below gameDir to the same relative place below quarantineDir,
// replacing what is there. A file that has already gone counts as moved.
Error quarantineFile(const std::filesystem::path& file, const std::filesystem::path& gameDir,
                     const std::filesystem::path& quarantineDir);

// Removes what broken downloads left (partial.hpp) in the folders of the
// manifest's files that this repair will not continue: partials of files
// that need nothing now, of another digest, or untouched for PartialMaxAge.
// The self-update's partial goes only with age.
void removeStalePartials(const std::filesystem::path& gameDir, const std::vector<api::FileEntry>& manifest,
                         const std::vector<FileProblem>& problems,
                         std::filesystem::file_time_type now = std::filesystem::file_time_type::clock::now());

// Acts on the scan's findings: unlisted files go to the quarantine first, in
// list order; then missing and changed files download side by side
// (download_run.hpp). A changed file stays until its replacement is whole
// and checked, and only then goes to the quarantine. Stops at the first
// failure and keeps what was done before it.
Error RepairFiles(std::stop_token ctx, const std::filesystem::path& gameDir, const std::vector<FileProblem>& problems,
                  const RunReports& reports = {});
// The same with a given client (tests use short limits).
Error repairFiles(std::stop_token ctx, const HttpClient& client, const std::filesystem::path& gameDir,
                  const std::vector<FileProblem>& problems, const RunReports& reports);

}  // namespace qv::launcher
