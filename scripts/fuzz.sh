#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer + UndefinedBehaviorSanitizer)
# and runs each for a bounded time:
#   bash scripts/fuzz.sh [SECONDS_EACH] [TARGET...]
# SECONDS_EACH defaults to 180; targets default to every fuzz/fuzz_*.cpp. The seeds
# in fuzz/corpus/<target>/ are only read; what a run finds is kept in
# <build>/corpus/<target>/ for the next run, and a crashing input lands in
# <build>/crashes/. FUZZ_BUILD_DIR picks the build folder (default build-fuzz).
# Exits non-zero when a target fails.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-180}
shift || true
build=${FUZZ_BUILD_DIR:-build-fuzz}
jobs=${JOBS:-$(nproc)}

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in fuzz/fuzz_*.cpp; do t=$(basename "$f" .cpp); targets+=("${t#fuzz_}"); done
fi

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORVANE_FUZZ=ON -DQUORVANE_BUILD_WINDOW=OFF -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]/#/fuzz_}"

mkdir -p "$build/crashes"
summary=()
failed=0
for t in "${targets[@]}"; do
  work="$build/corpus/$t"
  mkdir -p "$work"
  log="$build/fuzz_$t.log"
  echo "== fuzz_$t for ${seconds}s"
  status=0
  # A smaller quarantine: allocation-heavy targets run about twice as fast.
  ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=32 UBSAN_OPTIONS=print_stacktrace=1 \
    "$build/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/crashes/$t-" "$work" "fuzz/corpus/$t" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  if [ "$status" -ne 0 ]; then
    failed=1
    summary+=("fuzz_$t: FAILED after ${runs:-?} executions (log: $log)")
    grep -E "ERROR|SUMMARY|runtime error|Test unit written" "$log" | head -20 || true
  else
    summary+=("fuzz_$t: ${runs:-?} executions, nothing found")
  fi
done
printf '%s\n' "${summary[@]}"
exit "$failed"
