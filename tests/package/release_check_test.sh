#!/usr/bin/env bash
# Configure-time check of the build-time values: a Release or MinSizeRel
# build refuses an empty (or blank) API key, server domain or realm address
# and names the variable; the development build types keep accepting them.
# Every build refuses a scheme other than http or https and an update key
# that is not the base64 of 32 bytes.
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
  "Release|ok||-DQUORVANE_SERVER_SCHEME=https"
  "Debug|fail|QUORVANE_SERVER_SCHEME must be http or https|-DQUORVANE_SERVER_SCHEME=ftp"
  "Release|fail|QUORVANE_SERVER_SCHEME must be http or https|-DQUORVANE_SERVER_SCHEME=HTTPS"
  "Release|ok||-DQUORVANE_UPDATE_PUBLIC_KEY=G0Zp+igxsezloCeWbcoZ+N/4oemWo82S5aBBdl5FJ78="
  "Release|fail|QUORVANE_UPDATE_PUBLIC_KEY is not the base64|-DQUORVANE_UPDATE_PUBLIC_KEY=G0Zp+igxsezloCeWbcoZ+N/4oemWo82S5aBBdl5FJ7="
  "Debug|fail|QUORVANE_UPDATE_PUBLIC_KEY is not the base64|-DQUORVANE_UPDATE_PUBLIC_KEY=G0Zp+igxsezloCeWbcoZ+N/4oemWo82S5aBBdl5FJ79="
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
