#!/bin/sh
# Runs one test program under Wine: run_exe.sh <emulator...> <program.exe> [args].
# Its output goes through a file, not ctest's pipe: helpers Wine starts for a
# program (its console host) may outlive it and would hold that pipe open,
# keeping ctest waiting for ever.
log="$(mktemp)"
"$@" </dev/null >"$log" 2>&1
rc=$?
cat "$log"
rm -f "$log"
exit $rc
