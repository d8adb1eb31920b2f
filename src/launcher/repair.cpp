#include "launcher/repair.hpp"

#include <ctime>
#include <system_error>

#include "core/folders.hpp"
#include "core/format.hpp"
#include "core/path_text.hpp"
#include "launcher/containment.hpp"
#include "platform/file_ops.hpp"
#include "platform/game_path.hpp"
#include "platform/local_time.hpp"

namespace qv::launcher {
namespace fs = std::filesystem;
namespace {

std::string timestampNow() {
  const std::tm local = platform::localTime(std::time(nullptr));
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &local);
  return buf;
}

}  // namespace

Error quarantineFile(const fs::path& file, const fs::path& gameDir, const fs::path& quarantineDir) {
  if (!isInsideGameDir(gameDir, file)) return outsidePath(utf8Of(file));
  fs::path rel = file.lexically_normal().lexically_relative(gameDir.lexically_normal());
  if (rel.empty()) rel = file.filename();
  if (rel.empty() || *rel.begin() == "..") return outsidePath(utf8Of(file));

  const fs::path dest = quarantineDir / rel;
  if (!isInsideGameDir(gameDir, dest)) return outsidePath(utf8Of(dest));
  if (Error e = makeFoldersFor(dest)) return e;
  bool missing = false;
  if (Error e = platform::replaceFile(file, dest, &missing); e && !missing) {
    return Error(qv::format("rename %s: %s", utf8Of(file), e.message()));
  }
  return {};
}

Error repairFiles(std::stop_token ctx, const HttpClient& client, const fs::path& gameDir,
                  const std::vector<FileProblem>& problems, const ProgressCallback& progress) {
  fs::path quarantineDir;
  if (!problems.empty() && !requireGameDir(gameDir)) {
    const fs::path root = platform::resolveGamePath(gameDir, "_quarantine");
    const fs::path dir = root / timestampNow();
    // A quarantine that leads out of the folder would carry the files out:
    // the run stops before it moves or deletes anything.
    if (!isInsideGameDir(gameDir, dir)) return outsidePath(utf8Of(root));
    std::error_code ec = makeFolders(dir);
    if (!ec && isInsideGameDir(gameDir, dir)) quarantineDir = dir;  // without it the run deletes and overwrites instead
  }

  for (const FileProblem& p : problems) {
    if (ctx.stop_requested()) return contextCanceled();
    const fs::path& local = p.LocalPath;
    if (p.Status == StatusUnauthorized) {
      if (!quarantineDir.empty()) {
        if (Error e = quarantineFile(local, gameDir, quarantineDir)) {
          return Error::wrap(qv::format("파일 격리 실패 %s", utf8Of(local)), e);
        }
      } else if (isInsideGameDir(gameDir, local)) {
        (void)platform::removeFile(local);  // a failed deletion is ignored
      } else {
        const std::string text = utf8Of(local);
        return Error::wrap(qv::format("파일 격리 실패 %s", text), outsidePath(text));
      }
      continue;
    }
    if (p.Status == StatusCorrupted && !quarantineDir.empty()) {
      (void)quarantineFile(local, gameDir, quarantineDir);  // the download replaces it anyway
    }
    if (Error e = downloadFile(ctx, client, gameDir, progress, p.ServerEntry)) {
      return Error::wrap(qv::format("파일 다운로드 실패 %s", p.ServerEntry.FilePath), e);
    }
  }
  return {};
}

Error RepairFiles(std::stop_token ctx, const fs::path& gameDir, const std::vector<FileProblem>& problems,
                  const ProgressCallback& progress) {
  return repairFiles(ctx, HttpClient{RepairTimeout}, gameDir, problems, progress);
}

}  // namespace qv::launcher
