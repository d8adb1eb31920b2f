#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test:
#   1. the normal build: unit tests, end-to-end tests of the real binaries,
#      the window under a virtual X server (screenshot in artifacts/);
#   2. the Windows build, cross-compiled with mingw-w64, its tests as .exe
#      under Wine (scripts/test-windows.sh);
#   3. an AddressSanitizer + UndefinedBehaviorSanitizer build of the unit tests;
#   4. a ThreadSanitizer build of the app's concurrency;
#   5. every libFuzzer target for a short bounded time (scripts/fuzz.sh runs
#      them longer).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=${JOBS:-$(nproc)}

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"

# The Windows cross build goes on at the lowest priority while the Linux
# tests run: they spend much of their time waiting (the window, the browser).
mkdir -p artifacts
nice -n 19 env JOBS="$jobs" bash scripts/test-windows.sh --build-only "$PWD/build-win" \
  >artifacts/windows-build.log 2>&1 &
windows_build=$!
trap 'kill "$windows_build" 2>/dev/null || true' EXIT
ctest --test-dir build --output-on-failure -j "$jobs"
if ! wait "$windows_build"; then
  tail -n 60 artifacts/windows-build.log
  echo "the Windows build failed (artifacts/windows-build.log)" >&2
  exit 1
fi
trap - EXIT

# The Windows tests after the Linux tests, never beside them: the instance
# lock test binds the same loopback port under Wine.
JOBS="$jobs" bash scripts/test-windows.sh "$PWD/build-win"

# Only the unit tests' programs: the end-to-end ones (the longest to compile)
# do not run under it.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORVANE_SANITIZE=ON -DQUORVANE_BUILD_WINDOW=OFF
cmake --build build-asan -j "$jobs" --target unit_tests
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" -L unit

# ThreadSanitizer: the app's own concurrency and every kind of operation at
# once through the real browser shell.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANE_TSAN=ON -DQUORVANE_BUILD_WINDOW=OFF
cmake --build build-tsan -j "$jobs" --target quorvane-web test_e2e test_app
TSAN_OPTIONS="halt_on_error=1 exitcode=66 suppressions=$PWD/tests/tsan.supp" \
  ctest --test-dir build-tsan --output-on-failure -j "$jobs" -R '^(App|Operations|HostileInput|Containment|WebShellLoad)\.'

# Fuzzing last: the slowest to fail. 20 seconds per target.
JOBS="$jobs" bash scripts/fuzz.sh "${FUZZ_SECONDS:-20}"
