#!/usr/bin/env bash
# Installs what is needed, builds the launcher and the demo API server, starts
# the server on 127.0.0.1:18379 and opens the launcher's window against it.
# Arguments are passed to the demo server, e.g. --offer-update 3.5.11.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)" --target quorvane quorvane-devserver

source scripts/devserver.sh
trap stop_devserver EXIT
trap 'exit 130' INT TERM
start_devserver build "$@"

# The launcher's game folder is its own folder: run a copy inside the demo
# game folder (DEMO_CLIENT=classic for the Classic one).
game="build/devserver-data/client-${DEMO_CLIENT:-tbc}"
cp -f build/quorvane "$game/quorvane"
status=0
"$game/quorvane" || status=$?
if offers_update "$@"; then
  echo "The launcher has ended; an updated launcher may restart on its own."
  echo "The demo server keeps running; press Ctrl-C to stop it."
  wait "$DEVSERVER_PID" || true
fi
exit "$status"
