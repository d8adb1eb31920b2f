#!/usr/bin/env bash
# The real window under a virtual X server: the page loads, asks the backend
# for the version and shows "v3.5.10"; closing the window runs shutdown and
# exits 0. Leaves a screenshot in artifacts/window.png.
set -euo pipefail
build=${1:?build folder}
artifacts=${2:-$build/artifacts}
mkdir -p "$artifacts"

if [ -z "${DISPLAY:-}" ]; then
  # Without a display the shell fails: one line on standard error, exit 0.
  nodisp=$(mktemp -d)
  cp "$build/quorvane" "$nodisp/"
  rc=0
  err=$(env -u WAYLAND_DISPLAY "$nodisp/quorvane" 2>&1 >/dev/null) || rc=$?
  rm -rf "$nodisp"
  [ $rc -eq 0 ] || { echo "FAIL: exit code $rc without a display"; exit 1; }
  [[ "$err" == "실행 오류: "* ]] || { echo "FAIL: unexpected error output: $err"; exit 1; }
  exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$build/quorvane-probe" "$work/"
export WEBKIT_DISABLE_COMPOSITING_MODE=1
"$work/quorvane-probe" --probe 'document.querySelector(".version")?.textContent || ""' >"$work/out" 2>&1 &
pid=$!

for _ in $(seq 1 300); do
  grep -q '^probe: ' "$work/out" && break
  kill -0 $pid 2>/dev/null || break
  sleep 0.1
done
if ! grep -q '^probe: v3.5.10$' "$work/out"; then
  echo "FAIL: page did not show the version"; cat "$work/out"; kill -9 $pid 2>/dev/null || true; exit 1
fi

geometry=$(xwininfo -root -tree | grep '"Quorvane"' | head -n 1 || true)
echo "window: $geometry"
case "$geometry" in
  *1150x650*) ;;
  *) echo "FAIL: window is not titled Quorvane at 1150x650"; kill -9 $pid; exit 1 ;;
esac

sleep 0.5
import -window root "$artifacts/window.png"

kill -TERM $pid
rc=0
wait $pid || rc=$?
if [ $rc -ne 0 ]; then echo "FAIL: exit code $rc"; exit 1; fi
log=$(cat "$work"/Logs/launcher_*.log)
grep -q '\[INFO\]  === Quorvane v3.5.10 시작 ===' <<<"$log" || { echo "FAIL: no start banner"; exit 1; }
grep -q '\[INFO\]  === Quorvane 종료 ===' <<<"$log" || { echo "FAIL: no closing banner"; exit 1; }
echo "window test passed; screenshot: $artifacts/window.png"
