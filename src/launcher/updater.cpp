#include "launcher/updater.hpp"

#include <atomic>
#include <thread>

#include "config/constants.hpp"
#include "core/format.hpp"
#include "core/path_text.hpp"
#include "launcher/download.hpp"
#include "launcher/hash.hpp"
#include "launcher/update_signature.hpp"
#include "logger/logger.hpp"
#include "platform/file_ops.hpp"
#include "platform/own_process.hpp"

namespace qv::launcher {
namespace fs = std::filesystem;
SelfUpdateSteps platformSelfUpdateSteps() {
  SelfUpdateSteps s;
  s.exePath = platform::exePath;
  s.processId = platform::ownProcessId;
  s.writeScript = platform::WriteUpdateScript;
  s.startScript = platform::StartUpdateScript;
  s.publicKey = config::UpdatePublicKey;
  return s;
}

namespace {

// One update at a time: both would download to the same staged file.
std::atomic<bool> updating{false};

struct UpdateTurn {
  bool held = !updating.exchange(true);
  ~UpdateTurn() {
    if (held) updating.store(false);
  }
};

// Fetches "<url>.sig" and checks it against the staged file's digest and the
// offered version.
Error checkSignature(const HttpClient& client, const std::string& url, const std::string& fileSha256,
                     const SelfUpdateSteps& steps) {
  auto key = parsePublicKey(steps.publicKey);
  if (!key.ok()) return key.err;
  Download what;
  what.url = url + ".sig";
  what.maxSize = static_cast<std::int64_t>(MaxSignatureFileSize);
  std::string body;
  const Downloaded got = downloadText(steps.stop, client, what, body);
  if (steps.stop.stop_requested()) return contextCanceled();
  switch (got.step) {
    case DownloadStep::None: break;
    case DownloadStep::TooLarge:
      return Error(qv::format("서명 파일이 너무 큽니다 (%d bytes 초과)", MaxSignatureFileSize));
    case DownloadStep::Refused: return Error(qv::format("서명 파일을 받을 수 없습니다: HTTP %d", got.status));
    default: return Error::wrap("서명 파일을 받을 수 없습니다", got.err);
  }
  auto signature = parseSignatureFile(body);
  if (!signature.ok()) return signature.err;
  return verifySignedUpdate(key.value, signature.value, fileSha256, steps.offeredVersion, steps.runningVersion);
}

Error tooLarge(std::int64_t max) { return Error(qv::format("업데이트 파일이 너무 큽니다 (최대 %d bytes)", max)); }

}  // namespace

Error prepareSelfUpdate(const std::string& url, const std::string& expectedHash, const ProgressCallback& progress,
                        const SelfUpdateSteps& steps) {
  UpdateTurn turn;
  if (!turn.held) return Error("이미 업데이트를 진행 중입니다");
  const auto exe = steps.exePath();
  if (!exe.ok()) return Error::wrap("exe 경로 조회 실패", exe.err);
  const fs::path exeDir = exe.value.parent_path();
  const fs::path stagedPath = exeDir / StagedExeName;
  logger::Info("[업데이터] exe 경로: %s", utf8Of(exe.value));

  Download what;
  what.url = url;
  what.name = ProgressExeName;
  what.sha256 = expectedHash;  // an empty expected hash never matches
  what.maxSize = steps.maxSize;
  what.progress = progress;
  what.onReply = [](long status, std::int64_t length) {
    logger::Info("[업데이터] HTTP 응답: %d (Content-Length: %d)", status, length);
  };
  const HttpClient client = runClient(steps.silence);
  const Downloaded got = downloadTo(steps.stop, client, what, stagedPath);
  // From the download on, the staged file is removed on every way out until
  // it is verified whole.
  struct Staged {
    const fs::path& path;
    bool kept = false;
    ~Staged() {
      if (!kept) (void)platform::removeFile(path);
    }
  } staged{stagedPath};
  if (got.resumedFrom > 0) logger::Info("[업데이터] 이어받기: %d bytes부터", got.resumedFrom);
  if (steps.stop.stop_requested()) return contextCanceled();
  switch (got.step) {
    case DownloadStep::None:
    case DownloadStep::Hash:
    case DownloadStep::Mismatch: break;
    case DownloadStep::Create: return Error::wrap("임시 파일 생성 실패", got.cause);
    case DownloadStep::TooLarge: return Error::wrap("다운로드 중 오류", tooLarge(steps.maxSize));
    case DownloadStep::NoReply: return Error::wrap("다운로드 연결 실패", got.cause ? got.cause : Error("no response"));
    case DownloadStep::Refused: return Error(qv::format("서버 오류: HTTP %d", got.status));
    case DownloadStep::Write:
    case DownloadStep::Transfer:
    case DownloadStep::Place: return Error::wrap("다운로드 중 오류", got.cause);
    case DownloadStep::Cancelled: return contextCanceled();
  }
  logger::Info("[업데이터] 다운로드 완료: %d bytes → %s", got.resumedFrom + got.received, utf8Of(stagedPath));
  if (got.step == DownloadStep::Hash) {
    logger::Error("[업데이터] 해시 계산 실패: %v", got.cause);
    return Error::wrap("파일 무결성 오류: 해시 계산 실패", got.cause);
  }
  if (got.step == DownloadStep::Mismatch) {
    logger::Error("[업데이터] 해시 불일치: 예상=%s, 실제=%s", expectedHash, got.sha256);
    return Error("파일 무결성 오류: 해시 불일치");
  }
  const std::string& actual = got.sha256;
  logger::Info("[업데이터] 해시 검증 완료: %s", actual);
  if (steps.stop.stop_requested()) return contextCanceled();
  if (!steps.publicKey.empty()) {
    if (Error e = checkSignature(client, url, actual, steps)) {
      if (steps.stop.stop_requested()) return contextCanceled();
      logger::Error("[업데이터] 서명 검증 실패: %v", e);
      return Error::wrap("업데이트 서명 검증 실패", e);
    }
    logger::Info("[업데이터] 서명 검증 완료");
  }
  staged.kept = true;  // from here on a failure leaves the verified file for the next try

  platform::UpdateScript script;
  script.script = exeDir / platform::UpdateScriptName;
  script.pid = steps.processId();
  script.staged = stagedPath;
  script.exe = exe.value;
  script.exeDir = exeDir;
  if (Error e = steps.writeScript(script)) return Error::wrap("배치 스크립트 생성 실패", e);
  logger::Info("[업데이터] 배치 스크립트 생성: %s (PID=%d)", utf8Of(script.script), script.pid);

  if (steps.stop.stop_requested()) {
    (void)platform::removeFile(script.script);
    (void)platform::removeFile(stagedPath);
    return contextCanceled();
  }
  if (Error e = steps.startScript(script)) return Error::wrap("배치 실행 실패", e);
  logger::Info("[업데이터] 배치 실행 완료, 런처 종료 중...");
  return {};
}

Error ApplySelfUpdate(const std::string& url, const std::string& expectedHash, const ProgressCallback& progress,
                      std::stop_token stop, const std::string& offeredVersion) {
  SelfUpdateSteps steps = platformSelfUpdateSteps();
  steps.stop = std::move(stop);
  steps.offeredVersion = offeredVersion;
  if (Error e = prepareSelfUpdate(url, expectedHash, progress, steps)) return e;
  logger::Close();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  platform::endProcess(0);
}

}  // namespace qv::launcher
