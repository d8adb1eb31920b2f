// Repair: moves files the server does not allow into a quarantine folder and
// fetches missing or changed files again (download.hpp).
#pragma once

#include <chrono>
#include <filesystem>
#include <stop_token>
#include <vector>

#include "core/error.hpp"
#include "launcher/download.hpp"
#include "launcher/progress.hpp"
#include "launcher/verify.hpp"

namespace qv::launcher {

inline constexpr std::chrono::seconds RepairTimeout{300};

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
