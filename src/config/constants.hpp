// Values fixed when the program is built. The host, the API key and the realm
// address come from the build (CMake cache variables); the rest live here.
#pragma once

#include "config/build_values.hpp"
#include "config/version_marker.hpp"

namespace qv::config {

inline constexpr const char* LauncherVersion = QUORVANE_LAUNCHER_VERSION;
inline constexpr const char* ServerName = "Ashveil";
inline constexpr const char* APIBasePath = "/ashveil/api";

// "http" or "https": how the API, bare-path downloads and the site are reached.
inline constexpr const char* ServerScheme = build::kServerScheme;
inline constexpr const char* ServerDomain = build::kServerDomain;
inline constexpr const char* APIKey = build::kAPIKey;
inline constexpr const char* Realmlist = build::kRealmlist;
// Base64 of the Ed25519 key launcher updates are signed with; empty: unsigned.
inline constexpr const char* UpdatePublicKey = build::kUpdatePublicKey;

}  // namespace qv::config
