#!/usr/bin/env bash
# Cross-builds the Windows programs and tests with mingw-w64 and runs the
# tests as .exe under wine64, in a Wine prefix inside the build folder.
#   scripts/test-windows.sh [build folder]      (default: build-win)
# JOBS sets the build's parallelism (default 2).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build-win}"
jobs="${JOBS:-2}"

cmake -S "$root" -B "$build" -G Ninja --toolchain "$root/cmake/mingw-w64.cmake"
cmake --build "$build" -j"$jobs"

# Wine's server outlives the last program by a few seconds; end it with the run.
wineserver="$(grep -m1 '^QUORVANE_WINE64:' "$build/CMakeCache.txt" | cut -d= -f2-)"
wineserver="$(dirname "$wineserver")/wineserver"
stop_wine() {
  if [ -x "$wineserver" ]; then WINEPREFIX="$build/wine-prefix" "$wineserver" -k 2>/dev/null || true; fi
}
trap stop_wine EXIT

ctest --test-dir "$build" --output-on-failure
