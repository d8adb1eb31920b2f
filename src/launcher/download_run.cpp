/*
 * Fetches a list of files with several workers that draw from one shared counter, the calling
 * thread being one of them. Each worker takes the next index, downloads that file and passes on
 * its progress, until the list ends or the run's stop is set. The first error is kept under a
 * mutex and stops the others; once the workers have joined, it is returned ahead of a
 * cancellation.
 */
#include "launcher/download_run.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace qv::launcher {
namespace fs = std::filesystem;

Error downloadRun(std::stop_token ctx, const HttpClient& client, const fs::path& gameDir,
                  const std::vector<RunFile>& files, const RunReports& reports,
                  const std::function<Error(const api::FileEntry&, const Error&)>& word) {
  if (files.empty()) return ctx.stop_requested() ? contextCanceled() : Error();
  std::vector<std::int64_t> sizes;
  sizes.reserve(files.size());
  for (const RunFile& f : files) sizes.push_back(std::max<std::int64_t>(f.entry.FileSize, 0));
  RunProgress overall(std::move(sizes), reports.overall);

  // The run's own stop: the caller's, or the first failure's.
  std::stop_source runStop;
  // Fires at once when ctx is already stopped, so the workers then leave before taking a file.
  std::stop_callback follow(ctx, [&runStop] { runStop.request_stop(); });
  std::mutex mu;
  std::optional<Error> failure;
  std::atomic<std::size_t> next{0};

  const auto work = [&] {
    for (;;) {
      if (runStop.stop_requested()) return;
      const std::size_t i = next.fetch_add(1);
      if (i >= files.size()) return;
      const RunFile& f = files[i];
      const auto piece = [&](std::int64_t have, std::int64_t total, const std::string& name) {
        if (reports.piece) reports.piece(have, total, name);
        overall.piece(i, have, total);
      };
      const auto moved = [&overall](std::int64_t bytes) { overall.moved(bytes); };
      const Error err = downloadFile(runStop.get_token(), client, gameDir, piece, f.entry, f.beforePlace, moved);
      if (!err) {
        overall.done(i);
        continue;
      }
      std::lock_guard lock(mu);
      // A download cancelled because another failed, or the caller stopped, is no failure of its own.
      if (!failure && !runStop.stop_requested()) failure = word(f.entry, err);
      // Requested after the error is stored: the other way round, the check above would drop this
      // worker's own failure.
      runStop.request_stop();
      return;
    }
  };

  // Zero or a negative `parallel` still gives one worker; 4 allowed and 2 files give 2, one thread
  // besides the caller.
  const std::size_t count = std::min<std::size_t>(std::max(client.parallel, 1), files.size());
  {
    // Leaving this block joins the threads, so `failure` is read below without the lock.
    std::vector<std::jthread> workers;
    for (std::size_t w = 1; w < count; ++w) {
      try {
        workers.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // fewer threads: the ones there take the rest
      }
    }
    work();
  }
  if (failure) return *failure;
  if (ctx.stop_requested()) return contextCanceled();
  return {};
}

}  // namespace qv::launcher
