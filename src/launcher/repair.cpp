#include "launcher/repair.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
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
#include "platform/random.hpp"

namespace qv::launcher {
namespace fs = std::filesystem;
namespace {

Error fsError(const std::string& what, const fs::path& path, const std::error_code& ec) {
  return Error(qv::format("%s %s: %s", what, utf8Of(path), osErrorText(ec)));
}

// 16 hex digits that no other download of this run shares.
std::string uniquePart() {
  unsigned char raw[8];
  if (platform::randomBytes(raw, sizeof raw)) {
    // No generator: a counter still keeps this process's downloads apart.
    static std::atomic<std::uint64_t> counter{0};
    const std::uint64_t v = (counter.fetch_add(1) + 1) ^
                            static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    std::memcpy(raw, &v, sizeof raw);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : raw) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

bool isLowerHex(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Temporary files an earlier run left for `target` when it ended during the
// download: the plain "<name>.tmp" and the unique names. A failed deletion is
// left to the next run.
void removeLeftovers(const fs::path& target) {
  const std::string name = utf8Of(target.filename());
  for (const platform::FolderEntry& e : platform::listFolder(target.parent_path())) {
    if (!e.isFolder && isTemporaryFor(e.name, name)) (void)platform::removeFile(target.parent_path() / pathFromUtf8(e.name));
  }
}

std::string timestampNow() {
  const std::tm local = platform::localTime(std::time(nullptr));
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &local);
  return buf;
}

}  // namespace

namespace {
constexpr std::string_view kTempSuffix = ".tmp";
constexpr std::size_t kUniqueDigits = 16;
// A file name's longest form on the systems we run on (bytes on Linux,
// UTF-16 units on Windows, never more than the UTF-8 bytes).
constexpr std::size_t kNameMax = 255;
constexpr std::size_t kTempExtra = 1 + kUniqueDigits + kTempSuffix.size();

// The UTF-8 text `s` cut to at most `n` bytes, never inside a character.
std::string_view cutUtf8(std::string_view s, std::size_t n) {
  if (s.size() <= n) return s;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}
}  // namespace

std::string temporaryNameFor(std::string_view target, std::string_view unique) {
  return std::string(cutUtf8(target, kNameMax - kTempExtra)) + "." + std::string(unique) + std::string(kTempSuffix);
}

bool isTemporaryFor(std::string_view name, std::string_view target) {
  if (name.size() < kTempSuffix.size() || name.substr(name.size() - kTempSuffix.size()) != kTempSuffix) return false;
  name.remove_suffix(kTempSuffix.size());
  if (platform::namesEqualIgnoringCase(name, target)) return true;
  if (name.size() <= kUniqueDigits + 1 || name[name.size() - kUniqueDigits - 1] != '.' ||
      !isLowerHex(name.substr(name.size() - kUniqueDigits))) {
    return false;
  }
  name.remove_suffix(kUniqueDigits + 1);
  if (platform::namesEqualIgnoringCase(name, target)) return true;
  // A target too long to carry the suffix whole gave its temporary file a
  // cut name: the cut is the target's start, as long as it could be.
  const std::string_view cut = cutUtf8(target, kNameMax - kTempExtra);
  return cut.size() < target.size() && platform::namesEqualIgnoringCase(name, cut);
}

bool holdsListedFile(const fs::path& gameDir, const std::vector<api::FileEntry>& manifest) {
  for (const api::FileEntry& e : manifest) {
    const fs::path local = localPathFor(gameDir, e.FilePath);
    if (local.empty() || platform::statusOf(local).kind != platform::PathStatus::Kind::Regular) continue;
    if (leadsInsideGameDir(gameDir, local)) return true;
  }
  return false;
}

Error downloadFile(std::stop_token ctx, const HttpClient& client, const fs::path& gameDir,
                   const ProgressCallback& progress, const api::FileEntry& entry) {
  const fs::path target = localPathFor(gameDir, entry.FilePath);
  if (!isInsideGameDir(gameDir, target)) return outsidePath(entry.FilePath);
  // The target's missing folders are made below the game folder, never the folder itself.
  if (Error err = requireGameDir(utf8Of(gameDir))) return err;

  std::error_code ec = makeFolders(target.parent_path());
  if (ec) return fsError("mkdir", target.parent_path(), ec);

  removeLeftovers(target);
  // A name of its own: another download of the same target (a second run on
  // the same folder) never writes into, hashes or renames this one's file.
  const fs::path tempPath =
      target.parent_path() / pathFromUtf8(temporaryNameFor(utf8Of(target.filename()), uniquePart()));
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
        (void)platform::removeFile(pathFromUtf8(p.LocalPath));  // a failed deletion is ignored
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
