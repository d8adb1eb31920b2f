#!/usr/bin/env bash
# Installs what is needed, builds the launcher and the demo API server, starts
# the server on 127.0.0.1:18379 and opens the launcher's window against it.
# Arguments are passed to the demo server, e.g. --offer-update 3.5.11.
# Ctrl-C, closing the window or ending this script stops all it started: the
# launcher, the demo server and the game the launcher started.
set -euo pipefail
cd "$(dirname "$0")/.."

# Only one launcher runs per machine (it holds a listener on 127.0.0.1:19824
# and a second copy ends at once), and the demo server's port is fixed.
listening() { (exec 9<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
already_running() {
  if listening 19824; then
    echo "The launcher is already running (only one copy runs at a time): use its window, or close it and start again." >&2
    exit 1
  fi
  if listening 18379; then
    echo "127.0.0.1:18379 is already in use, probably by a demo server of another run.sh: stop that first." >&2
    exit 1
  fi
}
already_running
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display to open the window on: run it under xvfb-run (see the README)." >&2
  exit 1
fi

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)" --target quorvane quorvane-devserver
already_running # a launcher may have been started while this one built

source scripts/devserver.sh
game="build/devserver-data/client-${DEMO_CLIENT:-tbc}"
launcher=""

# The launcher starts the game in a session of its own: every process group
# whose leader's command line runs a program from the game folder is the game
# (the stand-in client, the Classic proxy and client launcher, their helpers).
stop_game() {
  local dir p stat rest pgrp sid
  dir=$(realpath -m "$game")
  for p in /proc/[0-9]*; do
    tr '\0' '\n' 2>/dev/null <"$p/cmdline" | grep -q "^$dir/" || continue
    stat=$(cat "$p/stat" 2>/dev/null) || continue
    rest=${stat##*) }
    read -r _ _ pgrp sid _ <<<"$rest" || continue
    [ "$pgrp" = "$sid" ] && kill -TERM -- "-$pgrp" 2>/dev/null || true
  done
}
stop_all() {
  if [ -n "$launcher" ]; then
    kill -TERM "$launcher" 2>/dev/null || true # the polite close: it signs out
    local i
    for i in $(seq 1 50); do
      [[ "$(ps -o stat= -p "$launcher" 2>/dev/null)" == [^Z]* ]] || break # ended (a zombie until waited for)
      sleep 0.1
    done
    kill -KILL "$launcher" 2>/dev/null || true
    wait "$launcher" 2>/dev/null || true
    launcher=""
  fi
  stop_game
  stop_devserver
  # Whatever else was started in the background here (a server whose pid an
  # interrupt kept from being noted).
  local rest
  rest=$(jobs -p)
  [ -z "$rest" ] || kill -TERM $rest 2>/dev/null || true
}
trap stop_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
start_devserver build "$@"

# The launcher's game folder is its own folder: run a copy inside the demo
# game folder (DEMO_CLIENT=classic for the Classic one). It runs in the
# background so a signal to this script is handled at once.
cp -f build/quorvane "$game/quorvane"
echo "Opening the launcher in $game (display ${DISPLAY:-none}); sign in with demo / demo1234. Ctrl-C stops everything."
"$game/quorvane" &
launcher=$!
status=0
wait "$launcher" || status=$?
launcher=""
if listening 19824; then
  echo "The launcher is already running (only one copy runs at a time): use its window." >&2
  exit 1
fi
if offers_update "$@"; then
  echo "The launcher has ended; an updated launcher may restart on its own."
  echo "The demo server keeps running; press Ctrl-C to stop it."
  wait "$DEVSERVER_PID" || true
fi
exit "$status"
