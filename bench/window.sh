#!/usr/bin/env bash
# The window: time from exec until the page shows its login view (and, from
# the page's own clock, from navigation to the login view), the resident
# memory after a few idle seconds, and the CPU time the page's web process
# spends per idle minute. Runs against the demo server. Needs the test build
# quorvane-probe (built with the window) and xvfb-run.
#   bash bench/window.sh [build folder] [runs] [idle seconds]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
runs=${2:-5}
idle=${3:-60}
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$build" "$runs" "$idle"
fi
work=$(mktemp -d)
"$build/quorvane-devserver" --data "$work/data" >"$work/devserver.log" 2>&1 &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null; rm -rf "$work"' EXIT
until grep -q '^demo server on ' "$work/devserver.log"; do sleep 0.05; done
game="$work/data/client-tbc"
cp "$build/quorvane-probe" "$game/"
# The page's clock when the login view first exists: the probe's first look
# (at load) leaves an observer that notes the moment; later looks read it.
mark='(() => { const seen = () => { if (!window.qvLoginAt && document.getElementById("view-login")) window.qvLoginAt = performance.now(); }; seen(); if (!window.qvLoginAt && !window.qvWatch) { window.qvWatch = new MutationObserver(seen); window.qvWatch.observe(document, { childList: true, subtree: true }); } return window.qvLoginAt ? String(Math.round(window.qvLoginAt)) : ""; })()'
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
for i in $(seq 1 "$runs"); do
  start=$(date +%s%N)
  "$game/quorvane-probe" --probe "$mark" >"$work/out" 2>&1 &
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
  printf 'run %d: login view %d ms after exec (%s ms after navigation); idle RSS %d MiB (launcher %d MiB)\n' \
    "$i" $(((ready - start) / 1000000)) "$(sed -n 's/^probe: //p' "$work/out")" $((total / 1024)) $((own / 1024))
  if [ "$i" -eq "$runs" ]; then
    # Idle: the start-up check, repair and log replay are over after 15 s.
    sleep 12
    web=$(pgrep -P $pid -f WebKitWebProcess | head -n 1)
    hz=$(getconf CLK_TCK)
    a=$(ticks "$web"); b=$(ticks $pid)
    sleep "$idle"
    a2=$(ticks "$web"); b2=$(ticks $pid)
    printf 'idle on the login view: web process %d ms, launcher %d ms of CPU per minute\n' \
      $(((a2 - a) * 1000 * 60 / hz / idle)) $(((b2 - b) * 1000 * 60 / hz / idle))
  fi
  kill -TERM $pid
  wait $pid || true
done
