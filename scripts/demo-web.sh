#!/usr/bin/env bash
# Like run.sh, for a browser: builds the browser shell and the demo API
# server, starts the server on 127.0.0.1:18379 and serves the launcher's page
# on http://127.0.0.1:18380/ (the address to open, with the run's key, is
# printed once the launcher is ready). Ctrl-C stops both.
# Arguments are passed to the demo server, e.g. --offer-update 3.5.11.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)" --target quorvane-web quorvane-devserver

source scripts/devserver.sh
trap stop_devserver EXIT
trap 'exit 130' INT TERM
# An offered update is a copy of this very program, so installing it is harmless.
start_devserver build --update-file "$PWD/build/quorvane-web" "$@"

# The launcher's game folder is its own folder: run a copy inside the demo
# game folder (DEMO_CLIENT=classic for the Classic one).
game="build/devserver-data/client-${DEMO_CLIENT:-tbc}"
cp -f build/quorvane-web "$game/quorvane-web"
status=0
# The ready line carries this run's key; it is the address to open.
"$game/quorvane-web" --port 18380 > >(while IFS= read -r line; do
  case "$line" in
    "listening on "*) echo "Open ${line#listening on } in a browser." ;;
    *) printf '%s\n' "$line" ;;
  esac
done) || status=$?
if offers_update "$@"; then
  echo "The launcher has ended; an updated launcher may restart on its own."
  echo "The demo server keeps running; press Ctrl-C to stop it."
  wait "$DEVSERVER_PID" || true
fi
exit "$status"
