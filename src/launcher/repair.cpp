#include "launcher/repair.hpp"

#include <ctime>
#include <set>
#include <system_error>

#include "core/folders.hpp"
#include "core/format.hpp"
#include "core/path_text.hpp"
#include "launcher/containment.hpp"
#include "launcher/local_path.hpp"
#include "launcher/partial.hpp"
#include "launcher/updater.hpp"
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

void removeStalePartials(const fs::path& gameDir, const std::vector<api::FileEntry>& manifest,
                         const std::vector<FileProblem>& problems, fs::file_time_type now) {
  // The partials this repair continues, by the path of their target.
  std::set<std::string> wanted;
  for (const FileProblem& p : problems) {
    if (p.Status != StatusUnauthorized && !p.ServerEntry.FileHash.empty()) wanted.insert(keyForm(utf8Of(p.LocalPath)));
  }
  std::set<fs::path> folders;
  for (const api::FileEntry& e : manifest) folders.insert(localPathFor(gameDir, e.FilePath).parent_path());
  for (const fs::path& folder : folders) {
    for (const platform::FolderEntry& e : platform::listFolder(folder)) {
      const std::string_view target = partialTarget(e.name);
      if (e.isFolder || target.empty()) continue;
      const fs::path full = folder / pathFromUtf8(e.name);
      std::error_code ec;
      const fs::file_time_type touched = fs::last_write_time(full, ec);
      const bool old = !ec && now - touched > PartialMaxAge;
      const bool update = folder == gameDir && keyForm(target) == keyForm(StagedExeName);
      const bool needed = update || wanted.count(keyForm(utf8Of(folder / pathFromUtf8(std::string(target))))) > 0;
      if ((old || !needed) && isInsideGameDir(gameDir, full)) (void)platform::removeFile(full);
    }
  }
}

Error repairFiles(std::stop_token ctx, const HttpClient& client, const fs::path& gameDir,
                  const std::vector<FileProblem>& problems, const RunReports& reports) {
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

  std::vector<RunFile> downloads;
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
    RunFile f{p.ServerEntry, {}};
    if (p.Status == StatusCorrupted && !quarantineDir.empty()) {
      // The player's file stays until its checked replacement is ready; the
      // replacement then takes its place anyway, so a failed move is ignored.
      f.beforePlace = [local, gameDir, quarantineDir] {
        (void)quarantineFile(local, gameDir, quarantineDir);
        return Error();
      };
    }
    downloads.push_back(std::move(f));
  }
  return downloadRun(ctx, client, gameDir, downloads, reports, [](const api::FileEntry& e, const Error& err) {
    return Error::wrap(qv::format("파일 다운로드 실패 %s", e.FilePath), err);
  });
}

Error RepairFiles(std::stop_token ctx, const fs::path& gameDir, const std::vector<FileProblem>& problems,
                  const RunReports& reports) {
  return repairFiles(ctx, runClient(), gameDir, problems, reports);
}

}  // namespace qv::launcher
