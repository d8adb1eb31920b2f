// Starting the game client a folder holds, and telling whether it runs.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "platform/process.hpp"

namespace qv::launcher {

inline constexpr std::string_view WoWImage = "WoW.exe";
inline constexpr std::string_view ClassicImage = "WowClassic.exe";
inline constexpr std::string_view ProxyImage = "HermesProxy.exe";
inline constexpr int ProxyPort = 1119;

// Starts WoW.exe for any client type but exactly "classic"; for that one the
// proxy (unless it runs) and then the client launcher.
Error LaunchGame(const std::filesystem::path& gamePath, const std::string& clientType);
Error launchTBC(const std::filesystem::path& gamePath);
Error launchClassic(const std::filesystem::path& gamePath);

// Tries to connect every `pause` (each attempt giving up after
// `attemptTimeout`) until `timeout` has passed.
Error waitForPort(const std::string& address, std::chrono::milliseconds timeout);
Error waitForPort(const std::string& address, std::chrono::milliseconds timeout,
                  std::chrono::milliseconds attemptTimeout, std::chrono::milliseconds pause);

// True when a process with that image name runs (letter case ignored).
bool isProcessRunning(std::string_view image);

// WowClassic.exe for exactly "classic", else WoW.exe.
bool IsWoWRunning(const std::string& clientType);

// ---- below the public routines: what a launch depends on ----

struct LaunchEnv {
  std::string proxyAddress;
  std::chrono::milliseconds proxyWait{};
  std::chrono::milliseconds attemptTimeout{};
  std::chrono::milliseconds attemptPause{};
  std::function<Error(const platform::StartRequest&)> start;
  std::function<bool(std::string_view image)> isRunning;
};

// 127.0.0.1:1119, 15 s in 500 ms attempts, the platform's start and process list.
LaunchEnv defaultLaunchEnv();

Error LaunchGame(const std::filesystem::path& gamePath, const std::string& clientType, const LaunchEnv& env);
Error launchTBC(const std::filesystem::path& gamePath, const LaunchEnv& env);
Error launchClassic(const std::filesystem::path& gamePath, const LaunchEnv& env);
bool IsWoWRunning(const std::string& clientType, const std::function<bool(std::string_view)>& isRunning);

// A duration the way the messages print it: "15s", "500ms", "1.5s", "2m30s".
std::string durationText(std::chrono::milliseconds d);

}  // namespace qv::launcher
