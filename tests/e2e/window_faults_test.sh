#!/usr/bin/env bash
# The demo server's misbehaviours seen in the real window: each one, switched
# on while the launcher runs, shows its message on the page, leaves the login
# button usable, writes no partial file and leaves the saved settings as they
# were; once the server is well again the same window signs in, repairs and
# starts the game.
# Screenshots go to artifacts/window/faults-*.
#   window_faults_test.sh BUILD_DIR [ARTIFACTS_DIR]
set -euo pipefail
build=$(cd "${1:?build folder}" && pwd)
artifacts=${2:-$build/artifacts}/window
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1150x650x24" "$0" "$@"
fi
mkdir -p "$artifacts"

work=$(mktemp -d)
source "$(dirname "$0")/window_lib.sh"

control() { "$build/quorvane-devserver" --control "$@" >/dev/null || fail "the switch $* was refused"; }

sidebar="document.getElementById('sidebar-msg')"
launch="document.getElementById('btn-launch')"
# The start-up check ends with a message in the side bar.
check_failed_step="(() => $sidebar.classList.contains('err') ? 'check ' + $sidebar.textContent : '')()"
# One sign-in attempt as demo per release: clears the message line, clicks,
# reports the button while it is busy once, then the message and the button
# once it is free again.
attempt_step() { echo "(() => {
  const button = document.getElementById('btn-login');
  const message = document.getElementById('login-msg');
  const k = 'attempt$1';
  if (window.__attempt !== k) {
    if (button.disabled) return '';
    window.__attempt = k;
    window.__sawBusy = '';
    message.textContent = '';
    document.getElementById('inp-username').value = 'demo';
    document.getElementById('inp-password').value = 'demo1234';
    button.click();
    return '';
  }
  if (button.disabled) { window.__sawBusy = button.textContent; return ''; }
  if (document.getElementById('view-home').classList.contains('active')) return 'home busy=' + window.__sawBusy;
  return message.textContent ? message.textContent + ' | ' + button.textContent + ' busy=' + window.__sawBusy : '';
})()"; }
# Back to the home view by way of the settings: the entry runs the check again.
again_step="(() => {
  if (!window.__again) {
    window.__again = 1;
    document.getElementById('nav-settings').click();
    document.getElementById('nav-home').click();
  }
  return document.getElementById('view-home').classList.contains('active') ? 'home again' : '';
})()"
launch_step="(() => {
  if (!window.__launched) {
    if ($launch.disabled) return '';
    window.__launched = 1;
    $launch.click();
    return '';
  }
  return $launch.classList.contains('btn-running') ? 'running ' + $launch.textContent + ' | ' + $sidebar.textContent : '';
})()"

game="$work/data/client-tbc"
trap 'kill -9 $(processes_in "$game") 2>/dev/null || true; cleanup' EXIT
start_server "$work/data"
# Down for maintenance, and every served file broken, before the window opens.
control status=maintenance wrong-hash=on
# A remembered player: no fault may touch this file.
mkdir -p "$game/Logs"
printf '%s\n' '{"account_id":0,"auto_login":false,"game_path":"","remember_me":true,"session_token":"","username":"demo"}' \
  >"$game/Logs/settings.json"
cp "$game/Logs/settings.json" "$work/settings.before"
files() { (cd "$game" && find . -path ./Logs -prune -o -type f ! -name quorvane-probe -print | sort); }
files >"$work/files.before"
# Nothing half-written, and every file that was there is still there or in
# the quarantine.
check_nothing_lost() {
  local left f
  left=$(find "$game" -name '*.tmp' -o -name '*.part')
  [ -z "$left" ] || fail "$1: partial files left: $left"
  while read -r f; do
    f=${f#./}
    [ -f "$game/$f" ] || compgen -G "$game/_quarantine/*/$f" >/dev/null || fail "$1: $f is gone"
  done <"$work/files.before"
}

# switches before the attempt ; what the page shows ; the button while busy
# (the page's texts hold ';', so the fields are split at the first and the last)
attempts=(
  "status=maintenance;서버 점검 중입니다. 점검이 끝난 뒤 다시 로그인해 주세요. | 로그인;"
  "status=online drop=on;서버 연결 실패: transfer closed with 256 bytes remaining to read | 로그인;"
  "drop=off html=on;응답 파싱 실패: [json.exception.parse_error.101] parse error at line 1, column 1: syntax error while parsing value - invalid literal; last read: '<' | 로그인;"
  "html=off error500=on;응답 파싱 실패: [json.exception.parse_error.101] parse error at line 1, column 1: syntax error while parsing value - invalid literal; last read: 'I' | 로그인;"
  "error500=off slow=15000;서버 연결 실패: Operation timed out after N milliseconds with 0 bytes received | 로그인;로그인 중..."
  "slow=2000;home;로그인 중..."
)
steps=("$login_step" "$check_failed_step")
for k in "${!attempts[@]}"; do steps+=("$(attempt_step "$k")"); done
steps+=("$again_step" "$launch_step")
start_probe "$game" "${steps[@]}"

got=$(await_step 1)
[ "$got" = "login 점검 중" ] || fail "step 1: the status shows '$got'"
shot faults-maintenance
echo >&3
got=$(await_step 2)
case "$got" in "check 검사/복구 오류: 파일 다운로드 실패 "*) ;; *) fail "step 2: want the repair's failure, got '$got'" ;; esac
echo "the check with wrong hashes: $got"
shot faults-wrong-hash
check_nothing_lost "wrong hashes"

n=2
for row in "${attempts[@]}"; do
  switches=${row%%;*}
  rest=${row#*;}
  want=${rest%;*}
  busy=${rest##*;}
  control $switches
  n=$((n + 1))
  # The last attempt signs in and saves; every failed one before it saved nothing.
  [ "$switches" != "slow=2000" ] || cmp -s "$work/settings.before" "$game/Logs/settings.json" ||
    fail "the faults changed the saved settings: $(cat "$game/Logs/settings.json")"
  echo >&3
  # curl counts the time-out's milliseconds as they came
  got=$(await_step "$n" | sed -E 's/after [0-9]+ milliseconds/after N milliseconds/')
  echo "$switches: $got"
  [ "$got" = "$want busy=$busy" ] || fail "$switches: want '$want busy=$busy', got '$got'"
  shot "faults-login-$(tr ' =' '-_' <<<"$switches")"
done
check_nothing_lost "failed sign-ins"

# The server well again: entering the home view checks and repairs now, and
# the addons are synced once that has succeeded.
control reset
echo >&3
await_step $((n + 1)) >/dev/null
for _ in $(seq 1 300); do
  grep -q '애드온 동기화 시작' "$game"/Logs/launcher_*.log && break
  sleep 0.1
done
grep -q '애드온 동기화 시작' "$game"/Logs/launcher_*.log || fail "the check after the faults did not finish"
check_nothing_lost "the repair"
echo >&3
got=$(await_step $((n + 2)))
case "$got" in "running ● 게임 실행 중 | 게임이 시작되었습니다!"*) ;; *) fail "the launch after the faults: got '$got'" ;; esac
shot faults-recovered
finish_probe
stop_server
echo "window faults test passed; screenshots in $artifacts"
