#include "launcher/repair.hpp"

#include <ctime>
#include <system_error>

#include "core/folders.hpp"
#include "core/format.hpp"
#include "core/http.hpp"
#include "launcher/containment.hpp"
#include "launcher/download_file.hpp"
#include "launcher/hash.hpp"
#include "platform/game_path.hpp"

namespace qv::launcher {
namespace fs = std::filesystem;
namespace {

Error fsError(const std::string& what, const fs::path& path, const std::error_code& ec) {
  return Error(qv::format("%s %s: %s", what, path.string(), ec.message()));
}

std::string timestampNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &local);
  return buf;
}

}  // namespace

Error downloadFile(std::stop_token ctx, const HttpClient& client, const fs::path& gameDir,
                   const ProgressCallback& progress, const api::FileEntry& entry) {
  const fs::path target = localPathFor(gameDir, entry.FilePath);
  if (!isInsideGameDir(gameDir, target)) return outsidePath(entry.FilePath);
  // The target's missing folders are made below the game folder, never the folder itself.
  if (Error err = requireGameDir(gameDir.string())) return err;

  std::error_code ec = makeFolders(target.parent_path());
  if (ec) return fsError("mkdir", target.parent_path(), ec);

  DownloadFile temp(fs::path(target.string() + ".tmp"));
  Error failure;
  long status = 0;
  std::int64_t received = 0;

  http::Request req;
  req.url = entry.DownloadURL;
  req.timeout = client.timeout;
  const auto sink = [&](std::string_view chunk, const http::ResponseHead& head) {
    status = head.status;
    if (head.status != 200) return false;  // nothing is written for a refusal
    if (ctx.stop_requested()) {
      failure = contextCanceled();
      return false;
    }
    if (!temp.isOpen()) {
      if ((failure = temp.create())) return false;
    }
    if ((failure = temp.write(chunk))) return false;
    received += static_cast<std::int64_t>(chunk.size());
    if (progress) progress(received, entry.FileSize, entry.FilePath);
    return true;
  };
  const auto r = http::perform(req, sink, http::cancelWhen(ctx));

  if (failure) return failure;
  if (r.value.cancelled || (r.err && ctx.stop_requested())) return contextCanceled();
  if (status == 0) status = r.value.status;
  if (status != 0 && status != 200) return Error(qv::format("HTTP %d", status));
  if (r.err) return r.err;
  if (r.value.status != 200) return Error(qv::format("HTTP %d", r.value.status));

  if (!temp.isOpen()) {  // an empty body still makes a file
    if (Error e = temp.create()) return e;
  }
  if (Error e = temp.close()) return e;

  if (!entry.FileHash.empty()) {
    const auto digest = HashFile(temp.path());
    if (!digest.ok()) return Error::wrap(qv::format("다운로드 파일 해시 계산 실패 %s", entry.FilePath), digest.err);
    if (!sameDigest(digest.value, entry.FileHash)) {
      return Error(qv::format("다운로드 파일 해시 불일치 %s (서버 응답 위변조 의심)", entry.FilePath));
    }
  }
  return temp.moveTo(target);
}

Error quarantineFile(const fs::path& file, const fs::path& gameDir, const fs::path& quarantineDir) {
  if (!isInsideGameDir(gameDir, file)) return outsidePath(file.string());
  fs::path rel = file.lexically_normal().lexically_relative(gameDir.lexically_normal());
  if (rel.empty()) rel = file.filename();
  if (rel.empty() || *rel.begin() == "..") return outsidePath(file.string());

  const fs::path dest = quarantineDir / rel;
  if (!isInsideGameDir(gameDir, dest)) return outsidePath(dest.string());
  std::error_code ec = makeFolders(dest.parent_path());
  if (ec) return fsError("mkdir", dest.parent_path(), ec);
  fs::rename(file, dest, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return fsError("rename", file, ec);
  return {};
}

Error repairFiles(std::stop_token ctx, const HttpClient& client, const fs::path& gameDir,
                  const std::vector<FileProblem>& problems, const ProgressCallback& progress) {
  fs::path quarantineDir;
  if (!problems.empty() && !requireGameDir(gameDir.string())) {
    const fs::path root = platform::resolveGamePath(gameDir, "_quarantine");
    const fs::path dir = root / timestampNow();
    // A quarantine that leads out of the folder would carry the files out:
    // the run stops before it moves or deletes anything.
    if (!isInsideGameDir(gameDir, dir)) return outsidePath(root.string());
    std::error_code ec = makeFolders(dir);
    if (!ec && isInsideGameDir(gameDir, dir)) quarantineDir = dir;  // without it the run deletes and overwrites instead
  }

  for (const FileProblem& p : problems) {
    if (ctx.stop_requested()) return contextCanceled();
    if (p.Status == StatusUnauthorized) {
      if (!quarantineDir.empty()) {
        if (Error e = quarantineFile(p.LocalPath, gameDir, quarantineDir)) {
          return Error::wrap(qv::format("파일 격리 실패 %s", p.LocalPath), e);
        }
      } else if (isInsideGameDir(gameDir, p.LocalPath)) {
        std::error_code ec;
        fs::remove(p.LocalPath, ec);  // a failed deletion is ignored
      } else {
        return Error::wrap(qv::format("파일 격리 실패 %s", p.LocalPath), outsidePath(p.LocalPath));
      }
      continue;
    }
    if (p.Status == StatusCorrupted && !quarantineDir.empty()) {
      (void)quarantineFile(p.LocalPath, gameDir, quarantineDir);  // the download replaces it anyway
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
