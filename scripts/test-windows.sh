#!/usr/bin/env bash
# Cross-builds the Windows programs and tests with mingw-w64 and runs the
# tests as .exe under wine64, in a Wine prefix inside the build folder.
#   scripts/test-windows.sh [--build-only] [build folder]   (default: build-win)
# JOBS sets the build's parallelism (default 2). --build-only stops after the
# build: it needs no port, so it can run beside other tests.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_only=0
if [ "${1:-}" = "--build-only" ]; then
  build_only=1
  shift
fi
build="${1:-$root/build-win}"
jobs="${JOBS:-2}"

cmake -S "$root" -B "$build" -G Ninja --toolchain "$root/cmake/mingw-w64.cmake"
cmake --build "$build" -j"$jobs"
[ "$build_only" -eq 0 ] || exit 0

# Wine's server outlives the last program by a few seconds; end it with the run.
wineserver="$(grep -m1 '^QUORVANE_WINE64:' "$build/CMakeCache.txt" | cut -d= -f2-)"
wineserver="$(dirname "$wineserver")/wineserver"
stop_wine() {
  if [ -x "$wineserver" ]; then WINEPREFIX="$build/wine-prefix" "$wineserver" -k 2>/dev/null || true; fi
}
trap stop_wine EXIT

ctest --test-dir "$build" --output-on-failure
