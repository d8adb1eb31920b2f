// A run's files fetched side by side: up to the client's `parallel` at once,
// over its shared connections. The first failure stops the run: downloads
// in flight are cancelled (what they received stays as their partial), files
// already in place stay, nothing half-written is ever at a final name.
#pragma once

#include <filesystem>
#include <functional>
#include <stop_token>
#include <vector>

#include "api/records.hpp"
#include "core/error.hpp"
#include "launcher/download.hpp"
#include "launcher/progress.hpp"
#include "launcher/run_progress.hpp"

namespace qv::launcher {

struct RunFile {
  api::FileEntry entry;
  BeforePlace beforePlace;  // e.g. the old file moved aside; may be empty
};

struct RunReports {
  ProgressCallback piece;   // every piece of every file, from the worker that fetched it
  OverallCallback overall;  // the whole run, at most four times a second
};

// Gives the run's first failure (`word` says it as the caller does), or
// "context canceled" once `ctx` stopped it.
Error downloadRun(std::stop_token ctx, const HttpClient& client, const std::filesystem::path& gameDir,
                  const std::vector<RunFile>& files, const RunReports& reports,
                  const std::function<Error(const api::FileEntry&, const Error&)>& word);

}  // namespace qv::launcher
