#!/usr/bin/env bash
# The page in the real window against the demo server: the login view, a
# sign-in that reaches the home view, the settings view, the gear menu and
# the sign-out; then, in a second start, the forced-update screen with a
# download that fails its hash check. Screenshots go to artifacts/window/.
#   window_page_test.sh BUILD_DIR [ARTIFACTS_DIR]
set -euo pipefail
build=$(cd "${1:?build folder}" && pwd)
artifacts=${2:-$build/artifacts}/window
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1150x650x24" "$0" "$@"
fi
mkdir -p "$artifacts"
export WEBKIT_DISABLE_COMPOSITING_MODE=1

work=$(mktemp -d)
server=""
probe=""
cleanup() {
  [ -n "$probe" ] && kill -9 "$probe" 2>/dev/null || true
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; [ -f "$work/out" ] && cat "$work/out"; exit 1; }

# The demo server on the build's own server address.
start_server() {
  local data=$1
  shift
  "$build/quorvane-devserver" --data "$data" "$@" >"$work/devserver.log" 2>&1 &
  server=$!
  for _ in $(seq 1 100); do
    grep -q '^demo server on ' "$work/devserver.log" && return 0
    kill -0 "$server" 2>/dev/null || break
    sleep 0.1
  done
  cat "$work/devserver.log"
  fail "the demo server did not start"
}
stop_server() {
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  server=""
}

# Runs the probe in `game` with the given steps; a line on fd 3 lets it go on.
start_probe() {
  local game=$1
  shift
  cp "$build/quorvane-probe" "$game/"
  rm -f "$work/in"
  mkfifo "$work/in"
  local args=()
  for step in "$@"; do args+=(--probe "$step"); done
  "$game/quorvane-probe" "${args[@]}" <"$work/in" >"$work/out" 2>&1 &
  probe=$!
  exec 3<>"$work/in" # read-write: never blocks, even if the window is gone
}
# Waits for the n-th probe line and prints its text.
await_step() {
  local n=$1
  for _ in $(seq 1 600); do
    if [ "$(grep -c '^probe: ' "$work/out" || true)" -ge "$n" ]; then
      grep '^probe: ' "$work/out" | sed -n "${n}p" | sed 's/^probe: //'
      return 0
    fi
    kill -0 "$probe" 2>/dev/null || fail "the window ended before step $n"
    sleep 0.1
  done
  fail "step $n did not come"
}
shot() {
  sleep 0.4 # let transitions settle
  import -window root "$artifacts/$1.png"
}
# Closing the window the polite way runs the launcher's shutdown.
finish_probe() {
  exec 3>&-
  local rc=0
  kill -TERM "$probe"
  wait "$probe" || rc=$?
  probe=""
  [ $rc -eq 0 ] || fail "exit code $rc"
}

ready='document.fonts.status === "loaded" && [...document.images].every((i) => i.complete)'
login_step="(() => { const v = document.getElementById('view-login'); const s = document.getElementById('sw-status');
  return $ready && v && v.classList.contains('active') && s.textContent !== '연결 중...' ? 'login ' + s.textContent : ''; })()"
signin_step="(() => {
  if (!window.__signedIn) {
    window.__signedIn = 1;
    document.getElementById('inp-username').value = 'demo';
    document.getElementById('inp-password').value = 'demo1234';
    document.getElementById('btn-login').click();
    return '';
  }
  const home = document.getElementById('view-home').classList.contains('active');
  const drawn = document.querySelector('.acct-stats') && document.querySelector('.notice-item') && document.querySelector('.friend-row');
  return home && drawn ? 'home ' + document.querySelector('.acct-hero-name').textContent : '';
})()"
settings_step="(() => {
  if (!window.__settings) {
    window.__settings = 1;
    document.getElementById('nav-settings').click();
    document.getElementById('set-remember').click();
    return '';
  }
  return document.getElementById('view-settings').classList.contains('active') ? 'settings ' + document.getElementById('set-username').value : '';
})()"
gear_step="(() => {
  if (!window.__gear) { window.__gear = 1; document.getElementById('btn-gear').click(); return ''; }
  return document.getElementById('gear-menu').classList.contains('hidden') ? '' : 'gear ' + document.querySelectorAll('#gear-menu .gear-item:not(.hidden)').length;
})()"
signout_step="(() => {
  if (!window.__out) { window.__out = 1; document.getElementById('btn-logout').click(); return ''; }
  const back = document.getElementById('view-login').classList.contains('active') && document.getElementById('main-nav').classList.contains('hidden');
  return back ? 'signed out' : '';
})()"

# 1. The journey through the main page.
start_server "$work/data"
game="$work/data/client-tbc"
start_probe "$game" "$login_step" "$signin_step" "$settings_step" "$gear_step" "$signout_step"
declare -A want=([1]='login 서버 온라인' [2]='home demo' [3]='settings demo' [4]='gear 3' [5]='signed out')
names=(x login home settings gear login-after-signout)
for n in 1 2 3 4 5; do
  got=$(await_step $n)
  [ "$got" = "${want[$n]}" ] || fail "step $n: want '${want[$n]}', got '$got'"
  if [ $n -eq 1 ]; then
    geometry=$(xwininfo -root -tree | grep '"Quorvane"' | head -n 1 || true)
    case "$geometry" in *1150x650*) ;; *) fail "window is not titled Quorvane at 1150x650: $geometry" ;; esac
  fi
  shot "${names[$n]}"
  if [ $n -lt 5 ]; then echo >&3; fi
done
finish_probe
log=$(cat "$game"/Logs/launcher_*.log)
for line in '로그인 성공: demo' '=== Quorvane 종료 ==='; do
  grep -qF "$line" <<<"$log" || fail "log lacks '$line'"
done
stop_server

# 2. A forced update whose download does not match its hash: the failure and
# the retry button are shown, and the launcher keeps running.
head -c 3000000 /dev/urandom >"$work/update.bin"
start_server "$work/data2" --offer-update 3.5.11 --update-file "$work/update.bin"
staged="$work/data2/server/launcher/Quorvane.exe"
head -c 3000000 /dev/urandom >"$staged"
update_step="(() => {
  const retry = document.querySelector('.upd-retry');
  return $ready && retry ? document.querySelector('.upd-ver').textContent + ' | ' + document.getElementById('upd-label').textContent : '';
})()"
start_probe "$work/data2/client-tbc" "$update_step"
got=$(await_step 1)
[ "$got" = 'v3.5.10 → v3.5.11 | 업데이트 실패' ] || fail "update screen: got '$got'"
[ -z "$(ls "$work/data2/client-tbc" | grep -i 'Quorvane_new\|_update' || true)" ] || fail "a staged update was left behind"
shot update-failed
finish_probe
echo "window page test passed; screenshots in $artifacts"
