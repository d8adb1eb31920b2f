#include "launcher/repair.hpp"

#include <ctime>
#include <system_error>

#include "core/format.hpp"
#include "core/http.hpp"
#include "launcher/download_file.hpp"
#include "launcher/hash.hpp"
#include "platform/game_path.hpp"

namespace qv::launcher {
namespace fs = std::filesystem;
namespace {

Error fsError(const std::string& what, const fs::path& path, const std::error_code& ec) {
  return Error(qv::format("%s %s: %s", what, path.string(), ec.message()));
}

// Absolute, with "." and ".." resolved and doubled separators gone; no
// trailing separator.
std::string cleaned(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  if (ec) abs = p;
  std::string s = abs.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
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

bool isInsideGameDir(const fs::path& gameDir, const fs::path& path) {
  std::string root = cleaned(gameDir);
  if (root.empty() || root.back() != '/') root.push_back('/');
  const std::string target = cleaned(path);
  return target.size() > root.size() && target.compare(0, root.size(), root) == 0;
}

Error downloadFile(std::stop_token ctx, const HttpClient& client, const fs::path& gameDir,
                   const ProgressCallback& progress, const api::FileEntry& entry) {
  const fs::path target = localPathFor(gameDir, entry.FilePath);
  if (!isInsideGameDir(gameDir, target)) return Error(qv::format("비정상 경로 감지: %s", entry.FilePath));

  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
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
  fs::path rel = fs::path(cleaned(file)).lexically_relative(cleaned(gameDir));
  if (rel.empty()) rel = file.filename();
  if (!rel.empty() && *rel.begin() == "..") return Error(qv::format("비정상 경로 감지: %s", file.string()));

  const fs::path dest = quarantineDir / rel;
  std::error_code ec;
  fs::create_directories(dest.parent_path(), ec);
  if (ec) return fsError("mkdir", dest.parent_path(), ec);
  fs::rename(file, dest, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return fsError("rename", file, ec);
  return {};
}

Error repairFiles(std::stop_token ctx, const HttpClient& client, const fs::path& gameDir,
                  const std::vector<FileProblem>& problems, const ProgressCallback& progress) {
  fs::path quarantineDir;
  if (!problems.empty()) {
    const fs::path dir = platform::resolveGamePath(gameDir, "_quarantine") / timestampNow();
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!ec) quarantineDir = dir;  // without it the run deletes and overwrites instead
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
