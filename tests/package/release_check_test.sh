#!/usr/bin/env bash
# Configure-time check of the build-time values: a Release or MinSizeRel
# build refuses an empty (or blank) API key, server domain or realm address
# and names the variable; the development build types keep accepting them.
# Configures only, in throw-away folders.
set -euo pipefail
src=${1:?source folder}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

real=(-DQUORVANE_SERVER_DOMAIN=play.example.net -DQUORVANE_API_KEY=EXAMPLE_REAL_LAUNCHER_KEY_V1
      -DQUORVANE_REALMLIST=play.example.net)
# build type | expected | message expected in the output | overrides (after the real values)
cases=(
  "Release|fail|QUORVANE_API_KEY is empty|-DQUORVANE_API_KEY="
  "MinSizeRel|fail|QUORVANE_API_KEY is empty|-DQUORVANE_API_KEY="
  "Release|fail|QUORVANE_API_KEY is empty|-DQUORVANE_API_KEY=   "
  "Release|fail|QUORVANE_SERVER_DOMAIN is empty|-DQUORVANE_SERVER_DOMAIN="
  "Release|fail|QUORVANE_REALMLIST is empty|-DQUORVANE_REALMLIST="
  "Release|ok||"
  "Release|ok|the demo server on loopback|-DQUORVANE_SERVER_DOMAIN=127.0.0.1:18379"
  "RelWithDebInfo|ok||-DQUORVANE_API_KEY="
  "Debug|ok||-DQUORVANE_API_KEY="
)

failures=0
n=0
for c in "${cases[@]}"; do
  IFS='|' read -r type expect message override <<<"$c"
  n=$((n + 1))
  args=("${real[@]}")
  [ -z "$override" ] || args+=("$override")
  rc=0
  out=$(cmake -S "$src" -B "$work/$n" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DQUORVANE_BUILD_WINDOW=OFF \
          -DBUILD_TESTING=OFF "${args[@]}" 2>&1) || rc=$?
  got=ok
  [ $rc -eq 0 ] || got=fail
  if [ "$got" != "$expect" ] || { [ -n "$message" ] && ! grep -qF -- "$message" <<<"$out"; }; then
    echo "FAIL: $type ${override:-(real values)}: expected $expect${message:+ with \"$message\"}, got $got"
    echo "$out" | tail -n 8
    failures=$((failures + 1))
  else
    echo "ok: $type ${override:-(real values)}: $got"
  fi
done
[ $failures -eq 0 ] || exit 1
echo "release check test passed"
