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

work=$(mktemp -d)
source "$(dirname "$0")/window_lib.sh"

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
