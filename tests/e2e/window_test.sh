#!/usr/bin/env bash
# The real window under a virtual X server: the page loads, asks the backend
# for the version and shows "v3.5.10"; under the page's policy inline script
# and style stay blocked while the runtime's calls and events still work;
# closing the window runs shutdown and exits 0. Leaves a screenshot in
# artifacts/window.png.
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

# Second step: an inline script and style the page adds must not take effect,
# and an event caused by a call (VerifyFiles reports verify:start or, with no
# server, verify:error) must reach a handler.
policy_step=$(cat <<'JS'
(() => {
  const probe = window.__qvProbe || (window.__qvProbe = (() => {
    const p = { event: '' };
    const script = document.createElement('script');
    script.textContent = 'window.__qvInlineRan = true;';
    document.head.appendChild(script);
    const style = document.createElement('style');
    style.textContent = 'html { --qv-inline-style: applied; }';
    document.head.appendChild(style);
    for (const name of ['verify:start', 'verify:error']) window.quorvane.on(name, () => { p.event = p.event || name; });
    window.quorvane.call('VerifyFiles', '/nonexistent-game-folder', 'tbc').catch(() => {});
    return p;
  })());
  if (!probe.event) return '';
  const style = getComputedStyle(document.documentElement).getPropertyValue('--qv-inline-style').trim();
  return 'inline script ' + (window.__qvInlineRan ? 'ran' : 'blocked') +
    ', inline style ' + (style ? 'applied' : 'blocked') + ', event ' + probe.event;
})()
JS
)

# The probe waits for a line on its standard input between steps.
mkfifo "$work/steps"
exec 3<>"$work/steps"
"$work/quorvane-probe" --probe 'document.querySelector(".version")?.textContent || ""' --probe "$policy_step" \
  <&3 >"$work/out" 2>&1 &
pid=$!

wait_probes() {
  for _ in $(seq 1 300); do
    [ "$(grep -c '^probe: ' "$work/out")" -ge "$1" ] && return
    kill -0 $pid 2>/dev/null || return
    sleep 0.1
  done
}

wait_probes 1
if ! grep -q '^probe: v3.5.10$' "$work/out"; then
  echo "FAIL: page did not show the version"; cat "$work/out"; kill -9 $pid 2>/dev/null || true; exit 1
fi

geometry=$(xwininfo -root -tree | grep '"Quorvane"' | head -n 1 || true)
echo "window: $geometry"
case "$geometry" in
  *1150x650*) ;;
  *) echo "FAIL: window is not titled Quorvane at 1150x650"; kill -9 $pid; exit 1 ;;
esac

# The application icon travels with the window at every size it is built in.
icon_sizes=$(xprop -len 1000000 -id "$(awk '{print $1}' <<<"$geometry")" -notype _NET_WM_ICON 2>/dev/null |
  grep -o 'Icon ([0-9]* x [0-9]*)' | tr -dc '0-9x\n' | sort -n | paste -sd' ' || true)
echo "window icons: $icon_sizes"
[ "$icon_sizes" = "16x16 24x24 32x32 48x48 64x64 128x128 256x256" ] ||
  { echo "FAIL: window icon sizes"; kill -9 $pid; exit 1; }

sleep 0.5
import -window root "$artifacts/window.png"

echo >&3
wait_probes 2
if ! grep -Eq '^probe: inline script blocked, inline style blocked, event verify:(start|error)$' "$work/out"; then
  echo "FAIL: page policy or event delivery"; cat "$work/out"; kill -9 $pid 2>/dev/null || true; exit 1
fi

kill -TERM $pid
rc=0
wait $pid || rc=$?
if [ $rc -ne 0 ]; then echo "FAIL: exit code $rc"; exit 1; fi
log=$(cat "$work"/Logs/launcher_*.log)
grep -q '\[INFO\]  === Quorvane v3.5.10 시작 ===' <<<"$log" || { echo "FAIL: no start banner"; exit 1; }
grep -q '\[INFO\]  === Quorvane 종료 ===' <<<"$log" || { echo "FAIL: no closing banner"; exit 1; }
echo "window test passed; screenshot: $artifacts/window.png"
