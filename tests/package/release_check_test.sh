#!/usr/bin/env bash
# The check of the build-time values: a Release or MinSizeRel build refuses
# an empty (or blank) API key, server domain or realm address and names the
# variable, and refuses http or a missing update key unless the builder
# allows an insecure build (then a warning says what an attacker can do);
# the development build types keep accepting the demo values. Every build
# refuses a scheme other than http or https and an update key that is not
# the base64 of 32 bytes.
# The table runs the check on its own (cmake -P); two real configures show
# the top CMakeLists.txt applies it.
set -euo pipefail
src=${1:?source folder}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

key=G0Zp+igxsezloCeWbcoZ+N/4oemWo82S5aBBdl5FJ78=
real=(-DQUORVANE_SERVER_SCHEME=https -DQUORVANE_SERVER_DOMAIN=play.example.net
      -DQUORVANE_API_KEY=EXAMPLE_REAL_LAUNCHER_KEY_V1 -DQUORVANE_REALMLIST=play.example.net
      -DQUORVANE_UPDATE_PUBLIC_KEY=$key -DQUORVANE_ALLOW_INSECURE_RELEASE=OFF)
insecure="QUORVANE_ALLOW_INSECURE_RELEASE=ON"
# build type | expected | message expected in the output | overrides (after the real values), ';' between several
cases=(
  "Release|ok||"
  "MinSizeRel|ok||"
  "Release|fail|QUORVANE_API_KEY is empty|-DQUORVANE_API_KEY="
  "MinSizeRel|fail|QUORVANE_API_KEY is empty|-DQUORVANE_API_KEY="
  "Release|fail|QUORVANE_API_KEY is empty|-DQUORVANE_API_KEY=   "
  "Release|fail|QUORVANE_SERVER_DOMAIN is empty|-DQUORVANE_SERVER_DOMAIN="
  "Release|fail|QUORVANE_REALMLIST is empty|-DQUORVANE_REALMLIST="
  "Release|ok|the demo server on loopback|-DQUORVANE_SERVER_DOMAIN=127.0.0.1:18379"
  "Debug|ok||-DQUORVANE_API_KEY="
  "Debug|fail|QUORVANE_SERVER_SCHEME must be http or https|-DQUORVANE_SERVER_SCHEME=ftp"
  "Release|fail|QUORVANE_SERVER_SCHEME must be http or https|-DQUORVANE_SERVER_SCHEME=HTTPS"
  "Release|fail|QUORVANE_UPDATE_PUBLIC_KEY is not the base64|-DQUORVANE_UPDATE_PUBLIC_KEY=G0Zp+igxsezloCeWbcoZ+N/4oemWo82S5aBBdl5FJ7="
  "Debug|fail|QUORVANE_UPDATE_PUBLIC_KEY is not the base64|-DQUORVANE_UPDATE_PUBLIC_KEY=G0Zp+igxsezloCeWbcoZ+N/4oemWo82S5aBBdl5FJ79="
  # Safe by default: http or no update key stops a build for players...
  "Release|fail|QUORVANE_SERVER_SCHEME is http, not https|-DQUORVANE_SERVER_SCHEME=http"
  "MinSizeRel|fail|QUORVANE_SERVER_SCHEME is http, not https|-DQUORVANE_SERVER_SCHEME=http"
  "Release|fail|QUORVANE_UPDATE_PUBLIC_KEY is empty|-DQUORVANE_UPDATE_PUBLIC_KEY="
  "Release|fail|QUORVANE_ALLOW_INSECURE_RELEASE=ON|-DQUORVANE_SERVER_SCHEME=http;-DQUORVANE_UPDATE_PUBLIC_KEY="
  # ...unless the builder allows it, and then is told what an attacker can do...
  "Release|ok|read the players' passwords|-DQUORVANE_SERVER_SCHEME=http;-D$insecure"
  "Release|ok|download and run a program of their choice|-DQUORVANE_UPDATE_PUBLIC_KEY=;-D$insecure"
  "MinSizeRel|ok|An insecure MinSizeRel build|-DQUORVANE_SERVER_SCHEME=http;-DQUORVANE_UPDATE_PUBLIC_KEY=;-D$insecure"
  # ...while development builds keep the demo defaults without a word.
  "RelWithDebInfo|ok||-DQUORVANE_SERVER_SCHEME=http;-DQUORVANE_UPDATE_PUBLIC_KEY="
  "Debug|ok||-DQUORVANE_SERVER_SCHEME=http;-DQUORVANE_UPDATE_PUBLIC_KEY="
)

failures=0
# check LABEL EXPECT MESSAGE OUTPUT RC
check() {
  local got=ok
  [ "$5" -eq 0 ] || got=fail
  if [ "$got" != "$2" ] || { [ -n "$3" ] && ! grep -qF -- "$3" <<<"$4"; }; then
    echo "FAIL: $1: expected $2${3:+ with \"$3\"}, got $got"
    echo "$4" | tail -n 8
    failures=$((failures + 1))
  else
    echo "ok: $1: $got"
  fi
}

for c in "${cases[@]}"; do
  IFS='|' read -r type expect message overrides <<<"$c"
  args=("${real[@]}")
  if [ -n "$overrides" ]; then IFS=';' read -r -a extra <<<"$overrides"; args+=("${extra[@]}"); fi
  rc=0
  out=$(cmake -DCMAKE_BUILD_TYPE="$type" "${args[@]}" -P "$src/cmake/check_build_values.cmake" 2>&1) || rc=$?
  check "$type ${overrides:-(real values)}" "$expect" "$message" "$out" $rc
  # A development build says nothing about safety.
  if [ "$expect" = ok ] && [[ ! "$type" =~ ^(Release|MinSizeRel)$ ]] && grep -q insecure <<<"$out"; then
    echo "FAIL: $type warned: $out"
    failures=$((failures + 1))
  fi
done

# The real configure applies the check: the defaults (http, no key) stop a
# Release build; the builder's override lets it through.
configure() {
  cmake -S "$src" -B "$work/$1" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVANE_BUILD_WINDOW=OFF -DBUILD_TESTING=OFF \
    -DQUORVANE_SERVER_DOMAIN=play.example.net -DQUORVANE_API_KEY=EXAMPLE_REAL_LAUNCHER_KEY_V1 \
    -DQUORVANE_REALMLIST=play.example.net "${@:2}" 2>&1
}
rc=0
out=$(configure refused) || rc=$?
check "configure Release with the defaults" fail "QUORVANE_SERVER_SCHEME is http, not https" "$out" $rc
rc=0
out=$(configure allowed -D$insecure) || rc=$?
check "configure Release with the defaults, allowed" ok "An insecure Release build" "$out" $rc

[ $failures -eq 0 ] || exit 1
echo "release check test passed"
