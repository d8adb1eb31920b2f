#!/usr/bin/env bash
# Closing the window while work runs: during the automatic repair's download
# and during a forced update's download (both from a demo server that sends
# slowly), and with the folder dialog open, the launcher ends within 2 s with
# exit code 0, frees its instance lock, leaves no temporary or staged file
# and starts no update script.
# Screenshots of the moment before each close go to artifacts/window/.
#   window_close_test.sh BUILD_DIR [ARTIFACTS_DIR]
set -euo pipefail
build=$(cd "${1:?build folder}" && pwd)
artifacts=${2:-$build/artifacts}/window
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1150x650x24" "$0" "$@"
fi
mkdir -p "$artifacts"

work=$(mktemp -d)
source "$(dirname "$0")/window_lib.sh"

# Waits until a file matching the pattern exists below the folder.
await_file() {
  local folder=$1 pattern=$2
  for _ in $(seq 1 300); do
    [ -n "$(find "$folder" -name "$pattern" -print -quit)" ] && return 0
    kill -0 "$probe" 2>/dev/null || fail "the window ended before $pattern appeared"
    sleep 0.1
  done
  fail "no $pattern appeared in $folder"
}

# Closes the window as the system would and checks the process is gone
# within 2 s, with exit code 0 and the instance lock free. The process's own
# deadline is 1.5 s: the rest is the margin of a machine that is busy.
close_and_check() {
  local what=$1 start end rc=0
  exec 3>&-
  start=$(date +%s%N)
  kill -TERM "$probe"
  wait "$probe" || rc=$?
  end=$(date +%s%N)
  probe=""
  local ms=$(((end - start) / 1000000))
  echo "$what: ended ${ms} ms after the close, exit code $rc"
  [ $rc -eq 0 ] || fail "$what: exit code $rc"
  [ $ms -le 2000 ] || fail "$what: the process took ${ms} ms to end"
  if (exec 9<>/dev/tcp/127.0.0.1/19824) 2>/dev/null; then fail "$what: the instance lock is still held"; fi
}

# 1. During the repair that starts with the page: the demo folder misses a
# 4 MiB file, sent at 256 KiB/s. A session is held, so the close signs out.
start_server "$work/data" --download-rate 256
game="$work/data/client-tbc"
start_probe "$game" "$login_step" "$signin_step"
await_step 1 >/dev/null
echo >&3
got=$(await_step 2)
[ "$got" = "home demo" ] || fail "sign-in did not reach the home view: $got"
await_file "$game" '*.qvpart'
shot close-during-repair
close_and_check "close during repair"
leftover=$(find "$game" -name '*.tmp')
[ -z "$leftover" ] || fail "temporary files left: $leftover"
# What arrived is kept beside the file, with its record, to be continued.
part=$(find "$game" -name '*.qvpart' | head -n 1)
[ -s "$part" ] || fail "the broken download left nothing to continue"
[ -f "$part.info" ] || fail "the partial $part has no record"
[ ! -e "${part%.qvpart}" ] || fail "a half file took the final name ${part%.qvpart}"

log=$(cat "$game"/Logs/launcher_*.log)
for line in '파일 복구 시작' 'shutdown logout 완료' '=== Quorvane 종료 ==='; do
  grep -qF "$line" <<<"$log" || fail "log lacks '$line'"
done
stop_server

# 2. During a forced update: 8 MB at 256 KiB/s; the hash would match, so only
# the close keeps the update script from starting.
head -c 8000000 /dev/urandom >"$work/update.bin"
start_server "$work/data2" --offer-update 3.5.11 --update-file "$work/update.bin" --download-rate 256
game="$work/data2/client-tbc"
progress_step="(() => {
  const label = document.getElementById('upd-label');
  return $ready && label && label.textContent.includes('%') ? 'updating' : '';
})()"
start_probe "$game" "$progress_step"
[ "$(await_step 1)" = updating ] || fail "the update screen showed no progress"
await_file "$game" 'Quorvane_new.exe.qvpart'
shot close-during-update
close_and_check "close during update"
sleep 1 # a started update script would have begun by now
leftover=$(find "$game" -maxdepth 1 \( -name 'Quorvane_new.exe' -o -name '_update*' -o -name '*.tmp' \))
[ -z "$leftover" ] || fail "left after the close: $leftover"
if pgrep -f "$game/" >/dev/null; then fail "something was started from the game folder after the close"; fi
grep -qF '=== Quorvane 종료 ===' "$game"/Logs/launcher_*.log || fail "the update run's log lacks the closing banner"
stop_server

# 3. With the folder dialog open: the dialog goes with the window, and the
# call that asked for it ends without touching either.
start_server "$work/data3"
game="$work/data3/client-tbc"
dialog_step="(() => {
  if (!($ready) || !document.getElementById('view-login').classList.contains('active')) return '';
  window.quorvane.call('BrowseForFolder').catch(() => {});
  return 'asked';
})()"
start_probe "$game" "$dialog_step"
[ "$(await_step 1)" = asked ] || fail "the page did not ask for a folder"
for _ in $(seq 1 100); do
  xwininfo -root -tree | grep -q 'WoW 게임 폴더 선택' && break
  sleep 0.1
done
xwininfo -root -tree | grep -q 'WoW 게임 폴더 선택' || fail "the folder dialog did not open"
shot close-with-dialog
close_and_check "close with the folder dialog open"
echo "window close test passed; screenshots in $artifacts"
