#include "launcher/updater.hpp"

#include <atomic>
#include <thread>

#include "config/constants.hpp"
#include "core/format.hpp"
#include "core/http.hpp"
#include "core/path_text.hpp"
#include "launcher/download_file.hpp"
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
Error checkSignature(const std::string& url, const std::string& fileSha256, const SelfUpdateSteps& steps) {
  auto key = parsePublicKey(steps.publicKey);
  if (!key.ok()) return key.err;
  http::Request req;
  req.url = url + ".sig";
  req.timeout = steps.timeout;
  std::string body;
  bool tooLong = false;
  long status = 0;
  const auto sink = [&](std::string_view chunk, const http::ResponseHead& head) {
    status = head.status;
    if (status != 200) return false;  // judged below; an error page is not read
    if (body.size() + chunk.size() > MaxSignatureFileSize) {
      tooLong = true;
      return false;
    }
    body.append(chunk);
    return true;
  };
  const auto r = http::perform(req, sink, http::cancelWhen(steps.stop));
  if (steps.stop.stop_requested()) return contextCanceled();
  if (status == 0) status = r.value.status;
  if (tooLong) return Error(qv::format("서명 파일이 너무 큽니다 (%d bytes 초과)", MaxSignatureFileSize));
  if (status != 0 && status != 200) return Error(qv::format("서명 파일을 받을 수 없습니다: HTTP %d", status));
  if (r.err) return Error::wrap("서명 파일을 받을 수 없습니다", r.err);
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

  // Its digest is of what is on disk, read back behind the writer.
  DownloadFile staged(stagedPath);
  Error failure;  // "임시 파일 생성 실패" or "다운로드 중 오류", already wrapped
  bool headLogged = false;
  long status = 0;
  std::int64_t received = 0;
  const auto logHead = [&](long code, std::int64_t length) {
    if (headLogged) return;
    headLogged = true;
    logger::Info("[업데이터] HTTP 응답: %d (Content-Length: %d)", code, length);
  };

  http::Request req;
  req.url = url;
  req.timeout = steps.timeout;
  const auto sink = [&](std::string_view chunk, const http::ResponseHead& head) {
    status = head.status;
    logHead(head.status, head.contentLength);
    if (head.status != 200) return false;
    // Refused before a byte is written when announced, else once reached;
    // the staged file goes with `staged`.
    if (head.contentLength > steps.maxSize ||
        received + static_cast<std::int64_t>(chunk.size()) > steps.maxSize) {
      failure = Error::wrap("다운로드 중 오류", tooLarge(steps.maxSize));
      return false;
    }
    if (!staged.isOpen()) {
      if (Error e = staged.create(true)) {
        failure = Error::wrap("임시 파일 생성 실패", e);
        return false;
      }
    }
    if (Error e = staged.write(chunk)) {
      failure = Error::wrap("다운로드 중 오류", e);
      return false;
    }
    received += static_cast<std::int64_t>(chunk.size());
    if (progress) progress(received, head.contentLength, ProgressExeName);
    return true;
  };
  const auto r = http::perform(req, sink, http::cancelWhen(steps.stop));
  if (steps.stop.stop_requested()) return contextCanceled();
  if (status == 0) status = r.value.status;

  if (failure) return failure;
  if (status == 0) return Error::wrap("다운로드 연결 실패", r.err ? r.err : Error("no response"));
  logHead(status, r.value.contentLength);
  if (status != 200) return Error(qv::format("서버 오류: HTTP %d", status));
  if (r.err) return Error::wrap("다운로드 중 오류", r.err);
  if (!staged.isOpen()) {  // an empty body
    if (Error e = staged.create(true)) return Error::wrap("임시 파일 생성 실패", e);
  }
  if (Error e = staged.close()) return Error::wrap("다운로드 중 오류", e);
  logger::Info("[업데이터] 다운로드 완료: %d bytes → %s", received, utf8Of(stagedPath));

  const auto digest = staged.digest();
  if (!digest.ok()) {
    logger::Error("[업데이터] 해시 계산 실패: %v", digest.err);
    return Error::wrap("파일 무결성 오류: 해시 계산 실패", digest.err);
  }
  const std::string& actual = digest.value;
  if (!sameDigest(expectedHash, actual)) {  // an empty expected hash never matches
    logger::Error("[업데이터] 해시 불일치: 예상=%s, 실제=%s", expectedHash, actual);
    return Error("파일 무결성 오류: 해시 불일치");
  }
  logger::Info("[업데이터] 해시 검증 완료: %s", actual);
  if (steps.stop.stop_requested()) return contextCanceled();
  if (!steps.publicKey.empty()) {
    if (Error e = checkSignature(url, actual, steps)) {
      if (steps.stop.stop_requested()) return contextCanceled();
      logger::Error("[업데이터] 서명 검증 실패: %v", e);
      return Error::wrap("업데이트 서명 검증 실패", e);
    }
    logger::Info("[업데이터] 서명 검증 완료");
  }
  staged.keep();  // from here on a failure leaves the verified file for the next try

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
