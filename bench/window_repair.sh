#!/usr/bin/env bash
# The window while the start-up repair downloads one large file from the demo
# server: the GTK main loop's longest stall (a 10 ms tick on it, in the test
# build), the page's own clock (the longest gap between its setInterval and
# its requestAnimationFrame ticks), the repair's wall time as the page sees it
# (RepairFiles called to answered) and the progress events the page received
# against those the backend emitted. With "nginx" last, the file comes from
# nginx (bench/nginx.sh), as players download from a real web server, and
# each run ends with `curl -o` of the same file from it. Needs quorvane-probe,
# quorvane-devserver, xvfb-run (and nginx).
#   bash bench/window_repair.sh [build folder] [MiB] [runs] [demo|nginx]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
mib=${2:-512}
runs=${3:-3}
files=${4:-demo}
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1150x650x24" "$0" "$build" "$mib" "$runs" "$files"
fi
work=$(mktemp -d)
server=""
probe=""
nginx=""
cleanup() {
  [ -n "$probe" ] && kill -9 "$probe" 2>/dev/null || true
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null || true
  [ -n "$nginx" ] && kill "$nginx" 2>/dev/null && wait "$nginx" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
filesBase=""
if [ "$files" = nginx ]; then
  source "$here/nginx_lib.sh"
  start_nginx "$work"
  filesBase=$nginxBase
fi
"$build/quorvane-devserver" --data "$work/data" --large-file "$mib" ${filesBase:+--files-base "$filesBase"} \
  >"$work/devserver.log" 2>&1 &
server=$!
until grep -q '^demo server on ' "$work/devserver.log"; do
  kill -0 $server 2>/dev/null || { cat "$work/devserver.log"; exit 1; }
  sleep 0.1
done
game="$work/data/client-tbc"
cp "$build/quorvane-probe" "$game/"
control() { "$build/quorvane-devserver" --control "$@" >/dev/null; }

# Before the page's own start-up check: a ticker on each of the page's clocks,
# a count of the progress events (and whether each file's count only grows),
# and RepairFiles timed from the call to its answer. The gaps count only
# while the repair runs.
install='(() => {
  const b = window.__bench = { last: {}, gap: { interval: 0, frame: 0 }, events: 0, ordered: true, start: 0, end: 0 };
  const tick = (clock) => {
    const now = performance.now();
    if (b.start && !b.end && b.last[clock]) b.gap[clock] = Math.max(b.gap[clock], now - b.last[clock]);
    b.last[clock] = now;
  };
  setInterval(() => tick("interval"), 10);
  const frame = () => { tick("frame"); requestAnimationFrame(frame); };
  requestAnimationFrame(frame);
  window.quorvane.on("repair:progress", (e) => {
    if (e.file === b.file && e.downloaded <= b.downloaded) b.ordered = false;
    b.file = e.file;
    b.downloaded = e.downloaded;
    b.events++;
  });
  const call = window.quorvane.call;
  window.quorvane.call = async (name, ...args) => {
    if (name !== "RepairFiles") return call(name, ...args);
    b.start = performance.now();
    try { return await call(name, ...args); } finally { b.end = performance.now(); }
  };
  return document.getElementById("sidebar-msg")?.textContent.startsWith("🔧") ? "late" : "ready";
})()'
result='(() => {
  const b = window.__bench;
  if (!b.end) return "";
  return [Math.round(b.end - b.start), b.events, b.ordered ? "in order" : "OUT OF ORDER",
          Math.round(b.gap.interval), Math.round(b.gap.frame)].join(";");
})()'

for i in $(seq 1 "$runs"); do
  # The check waits on the server until the page is watched; the file is
  # missing again for every run (the first also repairs the demo's damage).
  rm -f "$game/Data/large.MPQ"
  control slow=1500
  rm -f "$work/out" # the earlier run's lines must not answer
  "$game/quorvane-probe" --loop-stats --probe "$install" --probe "$result" </dev/null >"$work/out" 2>&1 &
  probe=$!
  until grep -qs '^probe: ' "$work/out"; do
    kill -0 $probe 2>/dev/null || { cat "$work/out"; exit 1; }
    sleep 0.05
  done
  control slow=0
  [ "$(sed -n 's/^probe: //p' "$work/out" | head -n 1)" = ready ] || { echo "the repair started before the page was watched"; exit 1; }
  until [ "$(grep -c '^loop: ' "$work/out")" -ge 2 ]; do
    kill -0 $probe 2>/dev/null || { cat "$work/out"; exit 1; }
    sleep 0.1
  done
  IFS=';' read -r wall received order interval frame <<<"$(grep '^probe: ' "$work/out" | sed -n '2s/^probe: //p')"
  loop=$(grep '^loop: ' "$work/out" | sed -n 2p)
  stall=$(sed -n 's/^loop: longest stall \([0-9]*\) ms.*/\1/p' <<<"$loop")
  emitted=$(sed -n 's/.* repair:progress=\([0-9]*\).*/\1/p' <<<"$loop")
  scripts=$(sed -n 's/.*; \([0-9]*\) scripts evaluated.*/\1/p' <<<"$loop")
  printf 'run %d: repair of %d MiB %d ms; main loop longest stall %d ms; page clock longest gap %d ms (setInterval), %d ms (animation frame); events %d received of %d emitted, %s, in %s scripts\n' \
    "$i" "$mib" "$wall" "$stall" "$interval" "$frame" "$received" "${emitted:-0}" "$order" "${scripts:-?}"
  kill -TERM $probe
  wait $probe || true
  probe=""
  if [ -n "$filesBase" ]; then
    t0=$(date +%s%N)
    curl -s -o "$work/curl.bin" "$filesBase/files/tbc/Data/large.MPQ"
    curlMs=$(( ($(date +%s%N) - t0) / 1000000 ))
    rm -f "$work/curl.bin"
    printf 'run %d: curl -o from nginx %d ms; ratio window / curl %s\n' "$i" "$curlMs" \
      "$(awk -v a="$wall" -v b="$curlMs" 'BEGIN { printf "%.2f", a / b }')"
  fi
done
