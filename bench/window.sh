#!/usr/bin/env bash
# The window as players run it (no environment switch): time from exec until
# the login view's first frame (and from navigation to it), the timeline of
# the start (the test build's --timeline, medians), the resident memory
# after a few idle seconds, and the CPU time the page's web process and the
# launcher spend per idle minute. Runs against the demo server. Needs the
# test build quorvane-probe (built with the window) and xvfb-run.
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
# The test build's timeline (--timeline): its own stages print as
# "timeline: <stage> <ms since the epoch>", the page's are in
# window.qvTimeline, read once the login view has had its first frame.
mark='(() => { const t = window.qvTimeline; return t && t.loginPainted ? ["navigation", "firstContent", "loginView", "loginPainted"].map((k) => k + " " + t[k].toFixed(1)).join(" ") : ""; })()'
stages="process-start gtk-ready backend-started web-view-created window-shown window-mapped web-process-up page-committed page-loaded navigation firstContent loginView loginPainted"
: >"$work/stages"
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
for i in $(seq 1 "$runs"); do
  start=$(date +%s%N)
  out="$work/out.$i"
  "$game/quorvane-probe" --timeline --probe "$mark" >"$out" 2>&1 &
  pid=$!
  until grep -q '^probe: .* loginPainted [0-9.]*$' "$out"; do
    kill -0 $pid 2>/dev/null || { cat "$out"; exit 1; }
    sleep 0.05
  done
  # Each stage in ms after exec, one line per run in the stage order.
  sed -n 's/^timeline: //p; s/^probe: //p' "$out" | tr ' ' '\n' | paste - - |
    awk -v exec_ms=$((start / 1000000)) -v order="$stages" '
      { at[$1] = $2 - exec_ms }
      END { n = split(order, o, " "); line = ""; for (i = 1; i <= n; i++) line = line (i > 1 ? " " : "") int(at[o[i]] + 0.5); print line }' >>"$work/stages"
  read -r -a run < <(tail -n 1 "$work/stages")
  [ "${run[12]}" -gt 0 ] || { echo "run $i: no timeline in:" >&2; cat -A "$out" >&2; }
  sleep 3
  # The backend process plus WebKit's web and network processes it started.
  total=0
  for p in $pid $(pgrep -P $pid || true); do
    kb=$(awk '/^VmRSS/ {print $2}' /proc/$p/status 2>/dev/null || echo 0)
    total=$((total + kb))
  done
  own=$(awk '/^VmRSS/ {print $2}' /proc/$pid/status)
  printf 'run %d: login view %d ms after exec (%d ms after navigation); idle RSS %d MiB (launcher %d MiB)\n' \
    "$i" "${run[12]}" $((run[12] - run[9])) $((total / 1024)) $((own / 1024))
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
# The median of each stage over the runs.
echo "timeline, ms after exec (median of $runs):"
read -r -a names <<<"$stages"
for c in "${!names[@]}"; do
  printf '  %-17s %5d\n' "${names[$c]}" "$(awk -v c=$((c + 1)) '{print $c}' "$work/stages" | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}')"
done
