#!/bin/sh
# Runs one test program under Wine on a virtual display (xvfb-run), in a
# prefix of its own: Wine's desktop takes the display its server starts
# with, and the shared prefix's server starts without one.
#   run_on_display.sh <wine64> <prefix> <program.exe> [args]
wine="$1"
prefix="$2"
shift 2
export WINE="$wine" WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINESERVER="$(dirname "$wine")/wineserver"
# The output goes through a file: helpers Wine starts may outlive the
# program and would hold a pipe open (as in run_exe.sh).
export QV_LOG="$(mktemp)"
xvfb-run -a sh -c '
  "$WINE" wineboot.exe --init </dev/null >/dev/null 2>&1
  "$WINE" "$@" </dev/null >"$QV_LOG" 2>&1
  rc=$?
  "$WINESERVER" -k </dev/null >/dev/null 2>&1
  exit $rc' sh "$@"
rc=$?
cat "$QV_LOG"
rm -f "$QV_LOG"
exit $rc
