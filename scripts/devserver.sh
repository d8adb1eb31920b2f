#!/usr/bin/env bash
# Helpers for the demo scripts (sourced, not run): start the demo API server
# from the build folder in the background and stop it again.
#
#   start_devserver BUILD_DIR [devserver arguments...]
#   stop_devserver
#
# The server's output goes to BUILD_DIR/devserver.log; its start-up lines
# (data folders, demo accounts, address) are echoed here.

DEVSERVER_PID=""

start_devserver() {
  local build=$1
  shift
  local log="$build/devserver.log"
  "$build/quorvane-devserver" "$@" >"$log" 2>&1 &
  DEVSERVER_PID=$!
  # Ready once it says where it listens; give up if it ends first.
  local i
  for i in $(seq 1 100); do
    if grep -q '^demo server on ' "$log"; then
      sed -n '1,/^demo server on /p' "$log"
      return 0
    fi
    if ! kill -0 "$DEVSERVER_PID" 2>/dev/null; then
      echo "the demo server did not start:" >&2
      cat "$log" >&2
      DEVSERVER_PID=""
      return 1
    fi
    sleep 0.1
  done
  echo "the demo server did not report ready in 10 s; see $log" >&2
  stop_devserver
  return 1
}

stop_devserver() {
  if [ -n "$DEVSERVER_PID" ]; then
    kill -TERM "$DEVSERVER_PID" 2>/dev/null || true
    wait "$DEVSERVER_PID" 2>/dev/null || true
    DEVSERVER_PID=""
  fi
}

# True when the arguments ask the server to offer a launcher update: the
# updated launcher restarts on its own and still needs the server afterwards.
offers_update() {
  local a
  for a in "$@"; do
    case "$a" in --offer-update|--offer-update=*) return 0 ;; esac
  done
  return 1
}
