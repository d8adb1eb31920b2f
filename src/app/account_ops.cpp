// Sign-in, session and server-information operations.
#include "api/auth.hpp"
#include "api/server.hpp"
#include "app/app.hpp"
#include "app/progress_steps.hpp"
#include "config/constants.hpp"
#include "launcher/rate_meter.hpp"
#include "launcher/updater.hpp"
#include "logger/logger.hpp"

namespace qv::app {

api::LoginResult App::Login(const std::string& username, const std::string& password, const std::string& clientType) {
  logger::Info("로그인 시도: %s (client=%s)", username, clientType);
  auto answer = api::Login(endpoint(), username, password, clientType);
  if (!answer.ok()) {
    logger::Error("로그인 실패: %v", answer.err);
    // Success stays false by default, so the page handles a failed call like a refused sign-in and
    // shows Message.
    api::LoginResult failed;
    failed.Message = answer.err.message();
    return failed;
  }
  const api::LoginResult& r = answer.value;
  if (r.Success) {
    // Stored only on success: a refused or failed sign-in leaves any earlier session in place.
    setSession({r.AccountID, r.SessionToken});
    logger::Info("로그인 성공: %s (account_id=%d, client=%s)", r.Username, r.AccountID, clientType);
  } else {
    logger::Warn("로그인 거부: %s", r.Message);
  }
  return r;
}

// Puts back a pair the caller kept, without asking the server. Session takes the account ID first,
// the reverse of the parameters here.
void App::RestoreSession(const std::string& token, std::int64_t accountID) { setSession({accountID, token}); }

void App::Logout() {
  // A copy, so the session lock is not held during the server call and the account ID is still
  // there for the log line below.
  Session s = session();
  if (!s.sessionToken.empty()) {
    // A failure is only logged: the local session is cleared either way, so the user can sign out
    // while the server is unreachable.
    if (Error err = api::Logout(endpoint(), s.sessionToken)) logger::Warn("로그아웃 실패 (무시): %v", err);
  }
  logger::Info("로그아웃: account_id=%d", s.accountID);
  // With the token now empty, a second Logout makes no server call.
  setSession({});
}

Error App::UpdateClientType(const std::string& clientType) {
  Session s = session();
  if (Error err = api::UpdateClientType(endpoint(), s.sessionToken, clientType)) {
    logger::Warn("client_type 업데이트 실패: %v", err);
    return err;
  }
  logger::Info("client_type 업데이트: account_id=%d → %s", s.accountID, clientType);
  return {};
}

api::AccountInfo App::GetAccountInfo() {
  auto answer = api::GetAccountInfo(endpoint(), session().sessionToken);
  if (!answer.ok()) {
    logger::Warn("계정 정보 조회 실패: %v", answer.err);
    // The default record has Success false, which is how the page learns of the failure.
    return {};
  }
  return answer.value;
}

api::NotificationResult App::GetNotifications() {
  std::string token = session().sessionToken;
  // Signed out, this gives the default record with no server call and no warning in the log.
  if (token.empty()) return {};
  auto answer = api::GetNotifications(endpoint(), token);
  if (!answer.ok()) {
    logger::Warn("알림 조회 실패: %v", answer.err);
    return {};
  }
  return answer.value;
}

std::optional<std::vector<api::Notice>> App::GetNotices() {
  auto answer = api::GetNotices(endpoint());
  if (!answer.ok()) {
    logger::Warn("공지사항 조회 실패: %v", answer.err);
    // A failed call gives the page an empty list, while null is left for a reply that had no list.
    return std::vector<api::Notice>{};
  }
  return answer.value;
}

api::ServerStatus App::GetServerStatus() {
  auto answer = api::GetServerStatus(endpoint());
  if (!answer.ok()) {
    logger::Warn("서버 상태 조회 실패: %v", answer.err);
    api::ServerStatus offline;
    offline.Status = "offline";
    return offline;
  }
  return answer.value;
}

std::string App::GetServerName() { return config::ServerName; }

std::string App::GetVersion() { return config::LauncherVersion; }

api::UpdateInfo App::CheckLauncherUpdate() {
  logger::Info("업데이트 체크: 현재 버전 v%s", config::LauncherVersion);
  auto answer = api::CheckLauncherUpdate(endpoint(), config::LauncherVersion);
  if (!answer.ok()) {
    logger::Error("업데이트 체크 실패: %v", answer.err);
    return {};
  }
  if (answer.value.HasUpdate) {
    {
      // URL and version change together under the lock, so ApplyUpdate cannot pair one offer's URL
      // with another's version. A check that finds no update leaves the earlier offer stored.
      std::lock_guard lock(offerMu_);
      offeredURL_ = answer.value.DownloadURL;
      offeredVersion_ = answer.value.Version;
    }
    logger::Info("업데이트 발견: v%s → v%s", config::LauncherVersion, answer.value.Version);
  } else {
    logger::Info("최신 버전 사용 중 (v%s)", config::LauncherVersion);
  }
  return answer.value;
}

Error App::ApplyUpdate(const std::string& downloadURL, const std::string& fileHash) {
  logger::Info("업데이트 다운로드 시작");
  ProgressSteps steps;
  launcher::RateMeter meter;
  // Holds steps and meter by reference; both live in this call's frame, so the callback must not
  // be kept beyond it.
  auto progress = [this, &steps, &meter](std::int64_t downloaded, std::int64_t total, const std::string&) {
    std::int64_t step = 0;
    if (steps.next(downloaded, total, step)) logger::Info("업데이트 다운로드: %d%%", step);
    meter.add(launcher::RateMeter::Clock::now(), downloaded);
    // The meter is asked about the bytes still to come: 40 of 100 downloaded asks about 60.
    // Without an estimate the page gets null.
    const auto left = meter.secondsLeft(total - downloaded);
    emit("update:progress", {{"downloaded", downloaded},
                             {"total", total},
                             {"bytes_per_second", meter.bytesPerSecond()},
                             {"seconds_left", left ? nlohmann::json(*left) : nlohmann::json(nullptr)}});
  };
  std::string offeredVersion;
  {
    std::lock_guard lock(offerMu_);
    // The page passes back only the URL, so the version is looked up by exact match; for a
    // different URL it stays empty.
    if (offeredURL_ == downloadURL) offeredVersion = offeredVersion_;
  }
  // The offer lock is already released here, so an update check can run during the download. The
  // run token lets shutdown stop it.
  Error err = launcher::ApplySelfUpdate(downloadURL, fileHash, progress, runToken(), offeredVersion);
  // Only a failure comes back: a successful update has ended the process.
  logger::Error("업데이트 실패: %v", err);
  return err;
}

}  // namespace qv::app
