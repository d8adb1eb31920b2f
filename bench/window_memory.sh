#!/usr/bin/env bash
# The window's idle memory on the home view: signed in to the demo server,
# the start-up check and repair over, then the proportional set size (PSS,
# shared pages split between the processes that map them) of the launcher
# and of each WebKit process it started, and their sum. Needs the window
# build (quorvane-probe), quorvane-devserver and xvfb-run.
#   bash bench/window_memory.sh [build folder] [runs] [idle seconds]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
runs=${2:-3}
idle=${3:-20}
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1150x650x24" "$0" "$build" "$runs" "$idle"
fi
work=$(mktemp -d)
"$build/quorvane-devserver" --data "$work/data" >"$work/devserver.log" 2>&1 &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null; rm -rf "$work"' EXIT
until grep -q '^demo server on ' "$work/devserver.log"; do
  kill -0 $server 2>/dev/null || { cat "$work/devserver.log"; exit 1; }
  sleep 0.05
done
game="$work/data/client-tbc"
cp "$build/quorvane-probe" "$game/"
home='(() => {
  const login = document.getElementById("view-login");
  if (!window.__signedIn && login && login.classList.contains("active") &&
      document.getElementById("sw-status").textContent !== "연결 중...") {
    window.__signedIn = 1;
    document.getElementById("inp-username").value = "demo";
    document.getElementById("inp-password").value = "demo1234";
    document.getElementById("btn-login").click();
  }
  return document.getElementById("view-home")?.classList.contains("active") && document.querySelector(".friend-row") ? "home" : "";
})()'
pss() { awk '/^Pss:/ {print $2}' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0; }
# The part of it that is Mesa's software renderer (llvmpipe: its driver and
# the LLVM it compiles with), which a display with a GPU driver of its own
# does not load.
software_gl() {
  awk '/^[0-9a-f]+-[0-9a-f]+ / {soft = ($6 ~ /libLLVM|_dri\.so|libgallium|swrast/)} soft && /^Pss:/ {kb += $2} END {print kb + 0}' \
    "/proc/$1/smaps" 2>/dev/null || echo 0
}
for i in $(seq 1 "$runs"); do
  rm -f "$work/out" # the earlier run's line must not answer
  "$game/quorvane-probe" --probe "$home" </dev/null >"$work/out" 2>&1 &
  pid=$!
  until grep -qs '^probe: home' "$work/out"; do
    kill -0 $pid 2>/dev/null || { cat "$work/out"; exit 1; }
    sleep 0.1
  done
  sleep "$idle"
  total=0
  soft=0
  parts=""
  for p in $pid $(pgrep -P $pid || true); do
    kb=$(pss "$p")
    total=$((total + kb))
    soft=$((soft + $(software_gl "$p")))
    parts+=" $(cat "/proc/$p/comm" 2>/dev/null || echo gone) $((kb / 1024))"
  done
  printf 'run %d: home view PSS %d MiB (%s MiB); software GL %d MiB of it\n' "$i" $((total / 1024)) "${parts# }" $((soft / 1024))
  kill -TERM $pid
  wait $pid || true
done
