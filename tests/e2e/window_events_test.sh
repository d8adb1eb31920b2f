#!/usr/bin/env bash
# Events and call answers reach the window's page in the order the backend
# sent them, however many at once:
# 1. bursts from the test build's __EmitBurst (events, the answer, more
#    events), one call at a time and several at once: at its answer the page
#    has every event sent before it and none sent after, and in the end every
#    event, in order;
# 2. a real repair of a 64 MiB file from the demo server (thousands of
#    progress events): at RepairFiles' answer the page has received as many
#    as the backend emitted, each file's count only growing up to its size.
#   window_events_test.sh BUILD_DIR [ARTIFACTS_DIR]
set -euo pipefail
build=$(cd "${1:?build folder}" && pwd)
artifacts=${2:-$build/artifacts}/window
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1150x650x24" "$0" "$@"
fi
mkdir -p "$artifacts"

work=$(mktemp -d)
source "$(dirname "$0")/window_lib.sh"

# id ; events before the answer ; events after it
bursts=(
  "1;0;1"
  "2;1;0"
  "3;1;3000"
  "4;3000;0"
  "5;2500;2500"
)
cases=""
for row in "${bursts[@]}"; do
  IFS=';' read -r id before after <<<"$row"
  cases+="[$id,$before,$after],"
done
# Each case once alone, then all of them at once (ids + 100). A case reads
# "id:events at the answer/events in all/order".
burst_step="(() => {
  const cases = [${cases%,}];
  if (!window.__bursts) {
    const seen = new Map();
    const b = window.__bursts = { seen, results: [], done: false };
    window.quorvane.on('test:burst', (e) => {
      if (!seen.has(e.id)) seen.set(e.id, []);
      seen.get(e.id).push(e.n);
    });
    const run = async ([id, before, after]) => {
      await window.quorvane.call('__EmitBurst', id, before, after);
      return { id, atAnswer: (seen.get(id) || []).length, want: before + after };
    };
    (async () => {
      for (const c of cases) b.results.push(await run(c));
      b.results.push(...(await Promise.all(cases.map(([id, before, after]) => run([id + 100, before, after])))));
      b.done = true;
    })();
  }
  const b = window.__bursts;
  const arrived = (r) => (b.seen.get(r.id) || []).length >= r.want;
  if (!b.done || !b.results.every(arrived)) return '';
  return b.results.map((r) => {
    const got = b.seen.get(r.id) || [];
    const ordered = got.length === r.want && got.every((n, i) => n === i);
    return r.id + ':' + r.atAnswer + '/' + got.length + '/' + (ordered ? 'ordered' : 'unordered');
  }).join(' ');
})()"
want=""
for offset in 0 100; do
  for row in "${bursts[@]}"; do
    IFS=';' read -r id before after <<<"$row"
    want+="$((id + offset)):$before/$((before + after))/ordered "
  done
done

start_server "$work/data" --large-file 64
game="$work/data/client-tbc"
sidebar="document.getElementById('sidebar-msg')"
# The start-up check and its repair are over once the log replay shows ok.
checked_step="(() => $sidebar.classList.contains('ok') ? 'checked' : '')()"
repair_step="(() => {
  if (!window.__repair) {
    const r = window.__repair = { events: 0, ordered: true, last: {}, answer: '' };
    window.quorvane.on('repair:progress', (e) => {
      if ((r.last[e.file] ?? 0) >= e.downloaded || e.downloaded > e.total) r.ordered = false;
      r.last[e.file] = e.downloaded;
      r.events++;
    });
    window.quorvane.call('RepairFiles', '$game', 'tbc').then(
      () => { r.answer = 'repaired ' + r.events + ' ' + (r.last['Data/large.MPQ'] ?? 0) + ' ' + (r.ordered ? 'ordered' : 'unordered'); },
      (error) => { r.answer = 'failed ' + error; });
  }
  return window.__repair.answer;
})()"
probe_options=(--loop-stats)
start_probe "$game" "$burst_step" "$checked_step" "$repair_step"

got=$(await_step 1)
[ "$got " = "$want" ] || fail "bursts: want '$want', got '$got '"
echo "bursts: $got"
echo >&3
await_step 2 >/dev/null
# Missing again: the repair below downloads it once more, with the page watching.
rm "$game/Data/large.MPQ"
echo >&3
got=$(await_step 3)
emitted=$(grep '^loop: ' "$work/out" | sed -n 3p | sed -n 's/.* repair:progress=\([0-9]*\).*/\1/p')
[ -n "$emitted" ] && [ "$emitted" -gt 1000 ] || fail "too few progress events emitted for 64 MiB: '$emitted'"
[ "$got" = "repaired $emitted $((64 << 20)) ordered" ] ||
  fail "repair: want 'repaired $emitted $((64 << 20)) ordered', got '$got'"
echo "repair: $got"
shot events-repaired
finish_probe
stop_server
echo "window events test passed"
