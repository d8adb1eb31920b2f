#!/usr/bin/env bash
# The browser shell (quorvane-web) while RepairFiles downloads one large file:
# the call's wall time and the CPU time quorvane-web spends, without an event
# stream and with one open (curl reading it as the page's EventSource would),
# the progress events the stream carried, and `curl -o` of the same file from
# the same server next to it. The file comes first from the demo server
# (cpp-httplib), then from nginx (bench/nginx.sh), as players download from a
# real web server. Needs quorvane-web, quorvane-devserver and nginx.
#   bash bench/web_repair.sh [build folder] [MiB] [runs]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
mib=${2:-512}
runs=${3:-3}
work=$(mktemp -d)
server=""
web=""
stream=""
nginx=""
stop() { [ -n "$1" ] && kill "$1" 2>/dev/null && wait "$1" 2>/dev/null || true; }
cleanup() {
  stop "$stream"
  stop "$web"
  stop "$server"
  stop "$nginx"
  rm -rf "$work"
}
trap cleanup EXIT

source "$here/nginx_lib.sh"
start_nginx "$work"

hz=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$web/stat"; }
now() { date +%s%N; }

# One demo server and one quorvane-web; download URLs name $1 when given.
start() {
  local extra=()
  [ -n "${1:-}" ] && extra=(--files-base "$1")
  rm -f "$work/devserver.log" "$work/web.out" # an earlier run's lines must not answer
  "$build/quorvane-devserver" --data "$work/data" --large-file "$mib" "${extra[@]}" >"$work/devserver.log" 2>&1 &
  server=$!
  until grep -qs '^demo server on ' "$work/devserver.log"; do
    kill -0 $server 2>/dev/null || { cat "$work/devserver.log"; exit 1; }
    sleep 0.1
  done
  game="$work/data/client-tbc"
  cp "$build/quorvane-web" "$game/"
  "$game/quorvane-web" --port 0 >"$work/web.out" 2>&1 &
  web=$!
  until grep -qs '^listening on ' "$work/web.out"; do
    kill -0 $web 2>/dev/null || { cat "$work/web.out"; exit 1; }
    sleep 0.05
  done
  url=$(sed -n 's/^listening on //p' "$work/web.out")
  base=${url%%/\?key=*}
  key=${url##*key=}
}
repair() {
  rm -f "$game/Data/large.MPQ"
  local t0 c0 answer
  t0=$(now)
  c0=$(cpu)
  answer=$(curl -s -H "X-Quorvane-Key: $key" -H 'Content-Type: application/json' \
    --data-binary "[\"$game\",\"tbc\"]" "$base/bridge/call/RepairFiles")
  [ "$answer" = '{"result":null}' ] || { echo "RepairFiles: $answer"; exit 1; }
  echo "$(( ($(now) - t0) / 1000000 )) $(( ($(cpu) - c0) * 1000 / hz ))"
}

measure() {
  local name=$1 filesBase=$2
  start "$([ "$name" = nginx ] && echo "$filesBase")"
  echo "-- files from $name"
  # The demo folder's own damage first, so every timed run repairs the large file alone.
  repair >/dev/null
  for i in $(seq 1 "$runs"); do
    read -r quiet quietCpu <<<"$(repair)"
    curl -sN -H "X-Quorvane-Key: $key" "$base/bridge/events" >"$work/events" &
    stream=$!
    until grep -q '^: connected' "$work/events" 2>/dev/null; do sleep 0.02; done
    read -r streamed streamedCpu <<<"$(repair)"
    want="\"downloaded\":$((mib * 1024 * 1024)),\"file\":\"Data/large.MPQ\""
    until grep -q "$want" "$work/events"; do sleep 0.05; done
    stop "$stream"
    stream=""
    events=$(grep -c '^event: repair:progress' "$work/events")
    t0=$(now)
    curl -s -o "$work/curl.bin" "$filesBase/files/tbc/Data/large.MPQ"
    curlMs=$(( ($(now) - t0) / 1000000 ))
    rm -f "$work/curl.bin"
    printf 'run %d: %d MiB; RepairFiles %d ms (%d ms CPU) without a stream, %d ms (%d ms CPU) with one carrying %d events; curl -o %d ms; ratio with stream / curl %s\n' \
      "$i" "$mib" "$quiet" "$quietCpu" "$streamed" "$streamedCpu" "$events" "$curlMs" \
      "$(awk -v a="$streamed" -v b="$curlMs" 'BEGIN { printf "%.2f", a / b }')"
  done
  stop "$web"
  web=""
  stop "$server"
  server=""
}

measure "demo server" "http://127.0.0.1:18379"
measure nginx "$nginxBase"
