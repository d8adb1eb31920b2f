// Game folder, integrity, repair and launch operations.
#include <filesystem>

#include "api/addons.hpp"
#include "api/integrity.hpp"
#include "app/app.hpp"
#include "config/constants.hpp"
#include "core/folders.hpp"
#include "core/os_error.hpp"
#include "core/path_text.hpp"
#include "launcher/addons.hpp"
#include "launcher/containment.hpp"
#include "launcher/game.hpp"
#include "launcher/repair.hpp"
#include "launcher/verify.hpp"
#include "launcher/wtf_config.hpp"
#include "logger/logger.hpp"
#include "platform/file_ops.hpp"
#include "platform/game_path.hpp"

namespace fs = std::filesystem;

namespace qv::app {

namespace {

std::string statusWord(launcher::FileStatus status) {
  switch (status) {
    case launcher::StatusMissing: return "missing";
    case launcher::StatusCorrupted: return "corrupted";
    case launcher::StatusUnauthorized: return "unauthorized";
    default: return "ok";
  }
}

// The path relative to the folder, "" when it cannot be formed.
std::string relativeTo(const fs::path& folder, const fs::path& path) {
  fs::path rel = path.lexically_relative(folder);
  return rel.empty() ? "" : utf8Of(rel);
}

// The same folder however written: "." and ".." steps and a final separator aside.
bool sameFolder(fs::path a, fs::path b) {
  a = a.lexically_normal();
  b = b.lexically_normal();
  if (!a.has_filename() && a.has_relative_path()) a = a.parent_path();
  if (!b.has_filename() && b.has_relative_path()) b = b.parent_path();
  return a == b;
}

// Patterns are optional: a failure leaves the scan without them.
std::vector<std::string> excludePatterns(const api::Endpoint& endpoint, const std::string& clientType) {
  auto patterns = api::GetExcludePatterns(endpoint, clientType);
  return patterns.ok() ? patterns.value : std::vector<std::string>{};
}

}  // namespace

launcher::OverallCallback App::overallReport() {
  return [this](const launcher::OverallProgress& p) {
    emit("repair:overall",
         {{"files_done", p.filesDone},
          {"files_total", p.filesTotal},
          {"bytes_done", p.bytesDone},
          {"bytes_total", p.bytesTotal},
          {"bytes_per_second", p.bytesPerSecond},
          {"seconds_left", p.secondsLeft ? nlohmann::json(*p.secondsLeft) : nlohmann::json(nullptr)}});
  };
}

launcher::ValidationResult App::ValidateGamePath(const fs::path& folder) {
  launcher::ValidationResult r = launcher::ValidateGamePath(folder);
  if (!r.Error.empty()) {
    logger::Warn("경로 검증 오류: %s", r.Error);
  } else if (r.IsValid) {
    logger::Info("경로 검증 성공: %s (type=%s)", utf8Of(folder), r.ClientType);
  } else {
    logger::Warn("경로 검증 실패: %s | 누락 파일: %v", utf8Of(folder), r.MissingFiles.value_or(std::vector<std::string>{}));
  }
  std::lock_guard lock(startMu_);
  if (!folder.empty() && sameFolder(folder, exeDir_)) r.Warnings = folderWarnings_;
  return r;
}

std::string App::DetectGamePath() {
  std::string found = utf8Of(launcher::DetectGamePath());
  if (!found.empty()) {
    logger::Info("게임 경로 자동 감지: %s", found);
  } else {
    logger::Info("게임 경로 자동 감지 실패 — 수동 선택 필요");
  }
  return found;
}

std::string App::BrowseForFolder() {
  ShellPort* s = shell();
  return s ? s->chooseFolder("WoW 게임 폴더 선택") : "";
}

Error App::LaunchGame(const fs::path& folderArg) {
  fs::path folder = folderArg;
  config::Settings saved = config::Load();
  if (folder.empty() && !saved.GamePath.empty()) folder = pathFromUtf8(saved.GamePath);
  if (Error err = launcher::checkGameDir(folder)) {
    logger::Error("게임 실행 실패: %v", err);
    return err;
  }

  std::string type = launcher::DetectClientType(folder);
  logger::Info("게임 실행: %s (type=%s)", utf8Of(folder), type);
  {
    // A launch does not wait behind a repair of its folder: the page would
    // sit on "시작 중..." for minutes, and the game would start on files that
    // are being replaced. It is refused at once instead.
    auto turn = turns_.tryTake(folder);
    if (!turn.ok()) {
      logger::Error("게임 실행 실패: %v", turn.err);
      return turn.err;
    }
    if (type == launcher::ClientClassic) {
      if (Error err = launcher::SetPortal(folder, "127.0.0.1")) {
        logger::Error("portal 설정 실패: %v", err);
        return err;
      }
    } else if (Error err = launcher::SetRealmlist(folder, config::Realmlist)) {
      logger::Error("realmlist 설정 실패: %v", err);
      return err;
    }
  }
  if (Error err = launcher::LaunchGame(folder, type)) {
    logger::Error("게임 실행 실패 (type=%s): %v", type, err);
    return err;
  }
  logger::Info("게임 실행 성공 (type=%s)", type);
  return {};
}

bool App::IsGameRunning() {
  return launcher::IsWoWRunning(std::string(launcher::ClientTBC)) ||
         launcher::IsWoWRunning(std::string(launcher::ClientClassic));
}

VerifyResult App::VerifyFiles(const fs::path& folder, const std::string& clientType) {
  logger::Info("파일 검사 시작: %s (client=%s)", utf8Of(folder), clientType);
  if (Error err = launcher::checkGameDir(folder)) {
    logger::Error("파일 검사 오류: %v", err);
    emit("verify:error", err.message());
    return {};
  }
  auto manifest = api::GetManifest(endpoint(), clientType);
  if (!manifest.ok()) {
    logger::Error("매니페스트 조회 실패: %v", manifest.err);
    emit("verify:error", manifest.err.message());
    return {};
  }
  auto total = static_cast<std::int64_t>(manifest.value.size());
  logger::Info("매니페스트 수신: %d개 파일 (client=%s)", total, clientType);
  std::vector<std::string> patterns = excludePatterns(endpoint(), clientType);
  emit("verify:start", total);

  auto scan = launcher::FindProblems(folder, manifest.value, patterns, clientType, runToken());
  if (!scan.ok()) {
    logger::Error("파일 검사 오류: %v", scan.err);
    emit("verify:error", scan.err.message());
    return {};
  }
  logger::Info("파일 검사 완료: 문제 %d개", scan.value.size());
  VerifyResult result;
  result.TotalFiles = total;
  result.Problems.emplace();
  for (const auto& p : scan.value) {
    logger::Warn("  [%s] %s", statusWord(p.Status), utf8Of(p.LocalPath));
    result.Problems->push_back({relativeTo(folder, p.LocalPath), statusWord(p.Status)});
  }
  result.NeedsRepair = !scan.value.empty();
  return result;
}

Error App::RepairFiles(const fs::path& folder, const std::string& clientType) {
  logger::Info("파일 복구 시작: %s (client=%s)", utf8Of(folder), clientType);
  // Refused before the manifest is asked for: nothing of such a run could be placed.
  if (Error err = launcher::requireGameDir(folder)) return err;
  auto manifest = api::GetManifest(endpoint(), clientType);
  if (!manifest.ok()) return manifest.err;
  std::vector<std::string> patterns = excludePatterns(endpoint(), clientType);
  // A second repair of the folder waits for the first and then scans what it
  // left, normally nothing to do (a reload of the page, a second tab).
  auto turn = turns_.wait(folder, runToken());
  if (!turn.ok()) return turn.err;
  // Every file the manifest does not list would go to the quarantine: a
  // folder that holds none of the listed files (a home folder) is no game
  // folder. One listed file is enough, so a client missing its executable
  // or data is still repaired.
  if (!launcher::holdsListedFile(folder, manifest.value)) return launcher::notGameFolder(folder);
  auto scan = launcher::FindProblems(folder, manifest.value, patterns, clientType, runToken());
  if (!scan.ok()) return scan.err;
  launcher::RunReports reports;
  reports.piece = [this](std::int64_t downloaded, std::int64_t total, const std::string& file) {
    emit("repair:progress", {{"downloaded", downloaded}, {"total", total}, {"file", file}});
  };
  reports.overall = overallReport();
  launcher::removeStalePartials(folder, manifest.value, scan.value);
  return launcher::RepairFiles(runToken(), folder, scan.value, reports);
}

Error App::SyncAddons(const fs::path& folder, const std::string& clientType) {
  if (Error err = launcher::checkGameDir(folder)) {
    logger::Warn("애드온 동기화 거부: %v", err);
    return err;
  }
  auto addons = api::GetAddonManifest(endpoint(), clientType);
  if (!addons.ok()) {
    logger::Warn("애드온 매니페스트 조회 실패(무시하고 계속): %v", addons.err);
    return addons.err;
  }
  if (addons.value.empty()) return {};
  // Waits for a repair or sync of the folder that runs; the files it brought
  // are then found up to date.
  auto turn = turns_.wait(folder, runToken());
  if (!turn.ok()) return turn.err;
  logger::Info("애드온 동기화 시작: %d개 파일 (client=%s)", addons.value.size(), clientType);
  launcher::RunReports reports;
  reports.overall = overallReport();
  return launcher::SyncAddons(runToken(), folder, addons.value, reports);
}

Error App::ClearCache(const fs::path& folder, const std::string& clientType) {
  if (Error err = launcher::checkGameDir(folder)) return err;
  // Refused at once while the folder is being repaired: a button that stays
  // busy for the length of a repair tells the user nothing.
  auto turn = turns_.tryTake(folder);
  if (!turn.ok()) return turn.err;
  fs::path cache = platform::resolveGamePath(folder, clientType == launcher::ClientClassic ? "_classic_/Cache" : "Cache");
  // A cache that is a link out is not ours to empty, nor to swap for a folder.
  if (!launcher::leadsInsideGameDir(folder, cache)) return launcher::outsidePath(utf8Of(cache));
  if (platform::entryKind(cache) == platform::EntryKind::Missing) return Error("캐시 폴더가 없습니다: " + utf8Of(cache));
  if (Error e = platform::removeTree(cache)) return Error::wrap("캐시 삭제 실패", Error(utf8Of(cache) + ": " + e.message()));
  if (const std::error_code ec = makeFolders(cache)) logger::Warn("캐시 폴더 재생성 실패: %v", Error(osErrorText(ec)));
  logger::Info("캐시 삭제 완료: %s", utf8Of(cache));
  return {};
}

}  // namespace qv::app
