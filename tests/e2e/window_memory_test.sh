#!/usr/bin/env bash
# A guard on the window's memory as players run it (no environment switch):
# signed in to the demo server, on the home view once the start-up check is
# over, the proportional set size of the launcher and the WebKit processes
# it started stays within 15% of the figure bench/README.md records for
# bench/window_memory.sh. Hardware acceleration back on, for one, costs the
# web process about 90 MiB under software rendering and fails it.
#   window_memory_test.sh BUILD_DIR [ARTIFACTS_DIR]
set -euo pipefail
build=$(cd "${1:?build folder}" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1150x650x24" "$0" "$@"
fi

work=$(mktemp -d)
source "$(dirname "$0")/window_lib.sh"

recorded=$(sed -n 's/^| Window idle memory on the home view[^|]*| \([0-9][0-9]*\) MiB |.*/\1/p' "$source_dir/bench/README.md" | head -n 1)
[ -n "$recorded" ] || fail "bench/README.md records no idle memory on the home view"
limit=$((recorded * 115 / 100))

pss_kib() {
  local total=0 p kb
  for p in "$probe" $(pgrep -P "$probe" || true); do
    kb=$(awk '/^Pss:/ {print $2}' "/proc/$p/smaps_rollup" 2>/dev/null || echo 0)
    total=$((total + ${kb:-0}))
  done
  echo "$total"
}

start_server "$work/data"
start_probe "$work/data/client-tbc" "$login_step" "$signin_step"
got=$(await_step 1)
[ "$got" = 'login 서버 온라인' ] || fail "want the login view, got '$got'"
echo >&3
got=$(await_step 2)
[ "$got" = 'home demo' ] || fail "want the home view, got '$got'"
# Idle: the start-up check and its repair are over once the sum holds still
# (two readings 2 s apart within 2 MiB), at most 20 s after the home view.
previous=0
for _ in $(seq 1 10); do
  sleep 2
  now=$(pss_kib)
  diff=$((now - previous))
  [ ${diff#-} -le 2048 ] && break
  previous=$now
done
echo "idle on the home view: $((now / 1024)) MiB PSS (recorded $recorded MiB, limit $limit MiB)"
[ $((now / 1024)) -le "$limit" ] || fail "the window takes $((now / 1024)) MiB PSS on the home view, above $limit MiB (recorded $recorded MiB + 15%)"
finish_probe
