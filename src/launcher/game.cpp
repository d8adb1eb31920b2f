/*
 * Launches the client a game folder holds, after checking that the needed files are there.
 * LaunchGame picks the route by client type: a single program, or the proxy followed by the client
 * launcher. Programs are started and looked up through the functions in LaunchEnv, so a caller can
 * pass replacements; the shorter overloads fill in the platform's own.
 */
#include "launcher/game.hpp"

#include <filesystem>
#include <system_error>
#include <thread>

#include "core/format.hpp"
#include "core/path_text.hpp"
#include "launcher/detect.hpp"
#include "platform/file_ops.hpp"
#include "platform/game_path.hpp"
#include "platform/tcp.hpp"

namespace qv::launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A definite Missing is what counts; with any other status the launch goes on and the start itself
// gives the verdict.
bool absent(const fs::path& p) { return platform::statusOf(p).kind == platform::PathStatus::Kind::Missing; }

}  // namespace

// Minutes are the largest unit, so an hour reads "60m0s"; 90500 ms gives "1m30.5s".
std::string durationText(std::chrono::milliseconds d) {
  long long ms = d.count();
  std::string out;
  if (ms < 0) {
    out = "-";
    ms = -ms;
  }
  if (ms == 0) return "0s";
  if (ms < 1000) return out + std::to_string(ms) + "ms";
  if (ms >= 60'000) {
    out += std::to_string(ms / 60'000) + "m";
    ms %= 60'000;
  }
  out += std::to_string(ms / 1000);
  if (long long frac = ms % 1000) {
    // Adding 1000 keeps the leading zeros: 50 ms becomes "1050", then "050", then "05", for
    // "1.05s". The fraction is not zero here, so the trimming stops at a digit.
    std::string digits = std::to_string(1000 + frac).substr(1);
    while (digits.back() == '0') digits.pop_back();
    out += "." + digits;
  }
  return out + "s";
}

LaunchEnv defaultLaunchEnv() {
  LaunchEnv env;
  env.proxyAddress = qv::format("127.0.0.1:%d", ProxyPort);
  // With the attempt and pause below, 15 s allow about 30 tries when the port refuses at once and
  // about 15 when each try runs to its limit.
  env.proxyWait = 15s;
  env.attemptTimeout = 500ms;
  env.attemptPause = 500ms;
  env.start = platform::startDetached;
  env.isRunning = isProcessRunning;
  return env;
}

Error waitForPort(const std::string& address, std::chrono::milliseconds timeout,
                  std::chrono::milliseconds attemptTimeout, std::chrono::milliseconds pause) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The deadline is looked at before an attempt, so the wait may overrun by one attempt and one
  // pause; a timeout of zero reports failure without trying.
  while (std::chrono::steady_clock::now() < deadline) {
    if (!platform::connectOnce(address, attemptTimeout)) return {};
    std::this_thread::sleep_for(pause);
  }
  return Error(qv::format("포트 %s 대기 시간 초과 (%s)", address, durationText(timeout)));
}

Error waitForPort(const std::string& address, std::chrono::milliseconds timeout) {
  return waitForPort(address, timeout, 500ms, 500ms);
}

bool isProcessRunning(std::string_view image) { return platform::isImageRunning(image); }

bool IsWoWRunning(const std::string& clientType, const std::function<bool(std::string_view)>& isRunning) {
  return isRunning(clientType == ClientClassic ? ClassicImage : WoWImage);
}

bool IsWoWRunning(const std::string& clientType) { return IsWoWRunning(clientType, isProcessRunning); }

Error launchTBC(const fs::path& gamePath, const LaunchEnv& env) {
  const fs::path exe = platform::resolveGamePath(gamePath, "WoW.exe");
  if (absent(exe)) return Error("WoW.exe를 찾을 수 없습니다: " + utf8Of(exe));
  return env.start({exe, {}, gamePath, false});
}

Error launchClassic(const fs::path& gamePath, const LaunchEnv& env) {
  const fs::path proxyDir = platform::resolveGamePath(gamePath, "Proxy");
  const fs::path proxyExe = platform::resolveGamePath(gamePath, "Proxy\\HermesProxy.exe");
  const fs::path launcherDir = platform::resolveGamePath(gamePath, "Proxy\\Launcher");
  const fs::path launcherExe = platform::resolveGamePath(gamePath, "Proxy\\Launcher\\Arctium WoW Launcher.exe");
  const fs::path classicDir = platform::resolveGamePath(gamePath, "_classic_");

  // All three are checked before anything starts, so a missing launcher does not leave the proxy
  // running by itself.
  for (const fs::path* required : {&proxyExe, &launcherExe, &classicDir}) {
    if (absent(*required)) return Error("필수 파일/폴더를 찾을 수 없습니다: " + utf8Of(*required));
  }

  // A proxy already running is neither started again nor waited for.
  if (!env.isRunning(ProxyImage)) {
    if (Error err = env.start({proxyExe, {}, proxyDir, true})) return Error::wrap("HermesProxy 실행 실패", err);
    // The client launcher goes ahead even when the proxy never answers.
    (void)waitForPort(env.proxyAddress, env.proxyWait, env.attemptTimeout, env.attemptPause);
  }

  return env.start({launcherExe,
                    {"--path=" + platform::pathArgumentFor(launcherExe, classicDir), "--version=Classic"},
                    launcherDir,
                    true});
}

Error LaunchGame(const fs::path& gamePath, const std::string& clientType, const LaunchEnv& env) {
  if (clientType == ClientClassic) return launchClassic(gamePath, env);
  return launchTBC(gamePath, env);
}

Error LaunchGame(const fs::path& gamePath, const std::string& clientType) {
  return LaunchGame(gamePath, clientType, defaultLaunchEnv());
}
Error launchTBC(const fs::path& gamePath) { return launchTBC(gamePath, defaultLaunchEnv()); }
Error launchClassic(const fs::path& gamePath) { return launchClassic(gamePath, defaultLaunchEnv()); }

}  // namespace qv::launcher
