#!/usr/bin/env bash
# A newcomer's whole journey in the real window against the demo server, in
# the demo folder of each client type:
# sign in, the automatic check repairs the folder with progress, "▶ 게임 시작"
# starts the demo folder's stand-in client, the watch sees it end and the
# button comes back, sign out. The log holds a line of every step.
# Screenshots and the logs go to artifacts/window/journey-*.
#   window_journey_test.sh BUILD_DIR [ARTIFACTS_DIR]
set -euo pipefail
build=$(cd "${1:?build folder}" && pwd)
artifacts=${2:-$build/artifacts}/window
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1150x650x24" "$0" "$@"
fi
mkdir -p "$artifacts"

work=$(mktemp -d)
source "$(dirname "$0")/window_lib.sh"

# The stand-in client is started detached, in the game folder: it must not
# outlive a failed run.
journey_cleanup() {
  [ -n "${game:-}" ] && kill -9 $(processes_in "$game") 2>/dev/null || true
  cleanup
}
trap journey_cleanup EXIT

sidebar="document.getElementById('sidebar-msg')"
launch="document.getElementById('btn-launch')"
# A download's progress line, e.g. "🔧 Data/patch-3.MPQ (40%)".
progress_step="(() => { const t = $sidebar.textContent; return /^🔧 .+ \\(\\d+%\\)$/.test(t) ? 'progress' : ''; })()"
# The check is over once this run's log lines are replayed: the last one is
# shown as ok.
checked_step="(() => $sidebar.classList.contains('ok') ? 'checked ' + $sidebar.textContent : '')()"
launch_step="(() => {
  if (!window.__launched) {
    if ($launch.disabled) return '';
    window.__launched = 1;
    $launch.click();
    return '';
  }
  return $launch.classList.contains('btn-running') ? 'running ' + $launch.textContent + ' | ' + $sidebar.textContent : '';
})()"
ended_step="(() => !$launch.classList.contains('btn-running') && !$launch.disabled
  ? 'ended ' + $launch.textContent + ' | ' + $sidebar.textContent : '')()"
signout_step="(() => {
  if (!window.__out) {
    window.__out = 1;
    document.getElementById('btn-gear').click();
    document.getElementById('btn-logout').click();
    return '';
  }
  const back = document.getElementById('view-login').classList.contains('active') && document.getElementById('main-nav').classList.contains('hidden');
  return back ? 'signed out' : '';
})()"

# Waits up to 3 s for nothing to run in the folder any more.
await_quiet() {
  for _ in $(seq 1 30); do
    [ -z "$(processes_in "$1")" ] && return 0
    sleep 0.1
  done
  return 1
}

# client ; the program the launch runs from the folder ; what runs as the game
clients=(
  "tbc;WoW.exe;WoW.exe"
  "classic;Proxy/HermesProxy.exe;WowClassic.exe"
)
# Files sent slowly, so the repair's progress can be seen.
start_server "$work/data" --download-rate 512
for client_row in "${clients[@]}"; do
  IFS=';' read -r client started client_image <<<"$client_row"
  game="$work/data/client-$client"
  start_probe "$game" "$login_step" "$signin_step" "$progress_step" "$checked_step" "$launch_step" "$ended_step" "$signout_step"

  # step ; what the probe must print (its start) ; screenshot
  steps=(
    "1;login 서버 온라인;login"
    "2;home demo;home"
    "3;progress;repairing"
    "4;checked ;checked"
    "5;running ● 게임 실행 중 | 게임이 시작되었습니다!;running"
    "6;ended ▶ 게임 시작 | 게임이 종료되었습니다.;ended"
    "7;signed out;signed-out"
  )
  for row in "${steps[@]}"; do
    IFS=';' read -r n want name <<<"$row"
    got=$(await_step "$n")
    case "$got" in "$want"*) ;; *) fail "$client step $n: want '$want…', got '$got'" ;; esac
    echo "$client step $n: $got"
    if [ "$n" = 5 ]; then
      # The demo folder's own stand-in scripts run as they are, without Wine.
      cmdlines=$(for pid in $(processes_in "$game"); do tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline"; echo; done)
      grep -qF "$game/$started" <<<"$cmdlines" || fail "$client: $started does not run: $cmdlines"
      grep -qF "$client_image" <<<"$cmdlines" || fail "$client: $client_image does not run: $cmdlines"
    fi
    shot "journey-$client-$name"
    [ "$n" = 7 ] || echo >&3
  done
  finish_probe
  # The game has ended; the launcher's close ends the Classic proxy.
  await_quiet "$game" || fail "$client: still running in the game folder after the close: $(processes_in "$game")"

  # A line of every step, in the order they happened.
  cat "$game"/Logs/launcher_*.log >"$artifacts/journey-$client.log"
  log=$(cat "$artifacts/journey-$client.log")
  patterns=(
    '=== Quorvane v[0-9.]+ 시작 ==='
    '파일 검사 완료: 문제 [1-9][0-9]*개'
    "파일 복구 시작: .*client-$client \\(client=$client\\)"
    '로그인 성공: demo \('
    '애드온 동기화 시작'
    "게임 실행 성공 \\(type=$client\\)"
    '로그아웃: account_id='
    '=== Quorvane 종료 ==='
  )
  at=0
  for pattern in "${patterns[@]}"; do
    line=$(grep -nE "$pattern" <<<"$log" | head -n 1 | cut -d: -f1)
    [ -n "$line" ] || fail "$client: log lacks /$pattern/"
    # Sign-in races the check that starts with the page; the rest follow each other.
    case "$pattern" in 로그인*) ;; *) [ "$line" -gt "$at" ] || fail "$client: /$pattern/ came before an earlier step's line"; at=$line ;; esac
  done
done
stop_server
echo "window journey test passed; screenshots in $artifacts"
