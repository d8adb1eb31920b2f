#include "launcher/addons.hpp"

#include "launcher/containment.hpp"
#include "launcher/hash.hpp"
#include "platform/file_ops.hpp"

namespace qv::launcher {
namespace fs = std::filesystem;
namespace {

// Present with the listed size (when one is listed) and the listed hash
// (when one is listed). Addons are hashed whatever their size.
bool upToDate(const fs::path& local, const api::FileEntry& e) {
  const platform::PathStatus st = platform::statusOf(local);
  if (st.kind != platform::PathStatus::Kind::Regular) return false;
  if (e.FileSize > 0 && st.size != e.FileSize) return false;
  if (e.FileHash.empty()) return true;
  const auto digest = HashFile(local);
  return digest.ok() && sameDigest(digest.value, e.FileHash);
}

}  // namespace

Error syncAddons(std::stop_token ctx, const HttpClient& client, const fs::path& gameDir,
                 const std::vector<api::FileEntry>& addons, const RunReports& reports) {
  std::vector<RunFile> downloads;
  for (const api::FileEntry& e : addons) {
    if (ctx.stop_requested()) return contextCanceled();
    // Refused before it is even looked at: a file outside is never judged.
    const auto local = containedPathFor(gameDir, e.FilePath);
    if (!local.ok()) return local.err;
    if (upToDate(local.value, e)) continue;
    downloads.push_back({e, {}});
  }
  return downloadRun(ctx, client, gameDir, downloads, reports,
                     [](const api::FileEntry&, const Error& err) { return err; });
}

Error SyncAddons(std::stop_token ctx, const fs::path& gameDir, const std::vector<api::FileEntry>& addons,
                 const RunReports& reports) {
  return syncAddons(ctx, runClient(), gameDir, addons, reports);
}

}  // namespace qv::launcher
