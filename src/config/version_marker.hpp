// The launcher's version, and the text that carries it inside the built
// program: the marker prefix, the version and a NUL. The Linux starter reads
// the version of a launcher copy from it without running the copy.
#pragma once

#define QUORVANE_LAUNCHER_VERSION "3.5.10"
#define QUORVANE_VERSION_MARKER_PREFIX "QUORVANE-LAUNCHER-VERSION="

namespace qv::config {

inline constexpr char VersionMarkerPrefix[] = QUORVANE_VERSION_MARKER_PREFIX;

}  // namespace qv::config
