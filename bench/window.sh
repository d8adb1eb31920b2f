#!/usr/bin/env bash
# Start-up time and idle memory of the window: time from exec until the page
# shows the version it asked the backend for, then the process's resident
# memory after it has idled for a few seconds. Needs the test build
# quorvane-probe (built with the window) and xvfb-run.
#   bash bench/window.sh [build folder] [runs]
set -euo pipefail
build=${1:-build}
runs=${2:-5}
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$build" "$runs"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$build/quorvane-probe" "$work/"
export WEBKIT_DISABLE_COMPOSITING_MODE=1
for i in $(seq 1 "$runs"); do
  start=$(date +%s%N)
  "$work/quorvane-probe" --probe 'document.querySelector(".version")?.textContent || ""' >"$work/out" 2>&1 &
  pid=$!
  until grep -q '^probe: ' "$work/out"; do sleep 0.01; done
  ready=$(date +%s%N)
  sleep 3
  # The backend process plus WebKit's web and network processes it started.
  total=0
  for p in $pid $(pgrep -P $pid || true); do
    kb=$(awk '/^VmRSS/ {print $2}' /proc/$p/status 2>/dev/null || echo 0)
    total=$((total + kb))
  done
  own=$(awk '/^VmRSS/ {print $2}' /proc/$pid/status)
  printf 'run %d: page ready after %d ms; idle RSS %d MiB (launcher %d MiB)\n' \
    "$i" $(((ready - start) / 1000000)) $((total / 1024)) $((own / 1024))
  kill -TERM $pid
  wait $pid || true
done
