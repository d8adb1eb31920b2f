// Text pieces of the Edge app-mode window, kept free of Windows calls so
// they are built and tested everywhere. Paths are UTF-8 Windows paths.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv::platform::windows {

// The window's size in pixels.
inline constexpr int EdgeWindowWidth = 1150;
inline constexpr int EdgeWindowHeight = 650;

// Edge's arguments for the app-mode window: the page at `startUrl` (it
// carries the bridge key, so this is the one argument that has it) with a
// profile of its own in `profileDir`, which also makes it a browser process
// of its own. Neither background mode nor startup boost keeps that browser
// running once its window has closed.
std::vector<std::string> edgeArguments(std::string_view startUrl, std::string_view profileDir);

// The profile folder under the user's local application data.
std::string edgeProfileDir(std::string_view localAppData);

// Where msedge.exe may be, in the order tried: the App Paths entries
// (machine, then user), then the install folder under Program Files (x86)
// and Program Files. An unknown place (empty) gives no candidate.
struct EdgeLocations {
  std::string appPathMachine;
  std::string appPathUser;
  std::string programFilesX86;
  std::string programFiles;
};
std::vector<std::string> edgeCandidates(const EdgeLocations& where);

// An App Paths value as a path: surrounding blanks and one pair of double
// quotes taken off (environment references are expanded by the caller).
std::string appPathValue(std::string_view value);

// What the user is told when Edge is missing and the page opened in the
// default browser instead.
inline constexpr const char* EdgeMissingTitle = "Quorvane";
inline constexpr const char* EdgeMissingText =
    "Microsoft Edge를 찾을 수 없어 런처를 기본 브라우저에서 열었습니다.\n"
    "이 창을 닫으면 런처가 종료됩니다.";
// ... and when the default browser could not be started either.
inline constexpr const char* NoBrowserText =
    "Microsoft Edge를 찾을 수 없고 기본 브라우저도 열 수 없어 런처를 표시할 수 없습니다.\n"
    "이 창을 닫으면 런처가 종료됩니다.";

}  // namespace qv::platform::windows
