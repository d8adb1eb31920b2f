#include "launcher/repair.hpp"

#include <ctime>
#include <system_error>

#include "core/folders.hpp"
#include "core/format.hpp"
#include "core/http.hpp"
#include "core/os_error.hpp"
#include "core/path_text.hpp"
#include "launcher/containment.hpp"
#include "launcher/download_file.hpp"
#include "launcher/hash.hpp"
#include "platform/file_ops.hpp"
#include "platform/game_path.hpp"
#include "platform/local_time.hpp"

namespace qv::launcher {
namespace fs = std::filesystem;
namespace {

Error fsError(const std::string& what, const fs::path& path, const std::error_code& ec) {
  return Error(qv::format("%s %s: %s", what, utf8Of(path), osErrorText(ec)));
}

std::string timestampNow() {
  const std::tm local = platform::localTime(std::time(nullptr));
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
  if (Error err = requireGameDir(utf8Of(gameDir))) return err;

  std::error_code ec = makeFolders(target.parent_path());
  if (ec) return fsError("mkdir", target.parent_path(), ec);

  fs::path tempPath = target;
  tempPath += ".tmp";
  DownloadFile temp(tempPath);
  const bool hashed = !entry.FileHash.empty();
  Error failure;
  long status = 0;
  std::int64_t received = 0;

  http::Request req;
  req.url = entry.DownloadURL;
  req.timeout = client.timeout;
  req.bufferSize = client.bufferSize;
  const auto sink = [&](std::string_view chunk, const http::ResponseHead& head) {
    status = head.status;
    if (head.status != 200) return false;  // nothing is written for a refusal
    if (ctx.stop_requested()) {
      failure = contextCanceled();
      return false;
    }
    if (!temp.isOpen() && (failure = temp.create(hashed))) return false;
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
    if (Error e = temp.create(hashed)) return e;
  }
  if (Error e = temp.close()) return e;

  if (hashed) {
    const auto digest = temp.digest();
    if (!digest.ok()) return Error::wrap(qv::format("다운로드 파일 해시 계산 실패 %s", entry.FilePath), digest.err);
    if (!sameDigest(digest.value, entry.FileHash)) {
      return Error(qv::format("다운로드 파일 해시 불일치 %s (서버 응답 위변조 의심)", entry.FilePath));
    }
  }
  return temp.moveTo(target);
}

Error quarantineFile(const fs::path& file, const fs::path& gameDir, const fs::path& quarantineDir) {
  if (!isInsideGameDir(gameDir, file)) return outsidePath(utf8Of(file));
  fs::path rel = file.lexically_normal().lexically_relative(gameDir.lexically_normal());
  if (rel.empty()) rel = file.filename();
  if (rel.empty() || *rel.begin() == "..") return outsidePath(utf8Of(file));

  const fs::path dest = quarantineDir / rel;
  if (!isInsideGameDir(gameDir, dest)) return outsidePath(utf8Of(dest));
  std::error_code ec = makeFolders(dest.parent_path());
  if (ec) return fsError("mkdir", dest.parent_path(), ec);
  bool missing = false;
  if (Error e = platform::replaceFile(file, dest, &missing); e && !missing) {
    return Error(qv::format("rename %s: %s", utf8Of(file), e.message()));
  }
  return {};
}

Error repairFiles(std::stop_token ctx, const HttpClient& client, const fs::path& gameDir,
                  const std::vector<FileProblem>& problems, const ProgressCallback& progress) {
  fs::path quarantineDir;
  if (!problems.empty() && !requireGameDir(utf8Of(gameDir))) {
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
    if (p.Status == StatusUnauthorized) {
      if (!quarantineDir.empty()) {
        if (Error e = quarantineFile(pathFromUtf8(p.LocalPath), gameDir, quarantineDir)) {
          return Error::wrap(qv::format("파일 격리 실패 %s", p.LocalPath), e);
        }
      } else if (isInsideGameDir(gameDir, pathFromUtf8(p.LocalPath))) {
        std::error_code ec;
        fs::remove(pathFromUtf8(p.LocalPath), ec);  // a failed deletion is ignored
      } else {
        return Error::wrap(qv::format("파일 격리 실패 %s", p.LocalPath), outsidePath(p.LocalPath));
      }
      continue;
    }
    if (p.Status == StatusCorrupted && !quarantineDir.empty()) {
      (void)quarantineFile(pathFromUtf8(p.LocalPath), gameDir, quarantineDir);  // the download replaces it anyway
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
