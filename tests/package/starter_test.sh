#!/usr/bin/env bash
# The package's starter placing the launcher in a game folder: which copy
# wins (by the version the programs carry, never by file times), links
# planted under the names it writes, two starters at once, and folders or
# copies that others can write. Runs as quorvane-web (no display needed) in
# a temporary root laid out like the installed package, with stand-in
# launchers: shell scripts that say which version ran and carry the version
# marker after their last line.
set -euo pipefail
starter_bin=${1:?starter}
real_web=${2:-}
expected_version=${3:-}
work=$(mktemp -d)
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
umask 022
fail() { echo "FAIL: $*"; exit 1; }

mkdir -p "$work/usr/bin" "$work/usr/lib/quorvane" "$work/config"
cp "$starter_bin" "$work/usr/bin/quorvane-web"
starter=$work/usr/bin/quorvane-web
packaged=$work/usr/lib/quorvane/quorvane-web
export XDG_CONFIG_HOME=$work/config

# stand_in FILE VERSION [MiB of padding]; VERSION "none" carries no marker.
stand_in() {
  {
    printf '#!/bin/sh\necho "ran %s"\nexit 0\n' "$2"
    [ "$2" = none ] || printf 'QUORVANE-LAUNCHER-VERSION=%s\0' "$2"
    [ -z "${3:-}" ] || head -c $(($3 * 1048576)) /dev/zero
  } >"$1"
  chmod 755 "$1"
}

n=0
new_game() { n=$((n + 1)); game=$work/game$n; mkdir "$game"; }
run() { "$starter" --game-folder "$game" 2>&1; }
# What is in the game folder, and its copy's checksum.
snapshot() { ls -A "$game"; [ ! -e "$game/quorvane-web" ] || cksum <"$game/quorvane-web"; }

# Which copy runs: | packaged version | copy in the folder ("-" none) | copy's file time vs package | expected to run
cases=(
  "3.5.10|-|-|3.5.10"
  "3.5.10|3.5.9|newer|3.5.10"     # an older version with a newer file time is still replaced
  "3.5.10|3.6.0|older|3.6.0"      # the launcher updated itself; the file's time says nothing
  "3.5.10|3.5.10|older|3.5.10"
  "3.5.9|3.5.10|older|3.5.10"     # numbers, not text: 3.5.10 is the newer
  "3.5.10|none|newer|3.5.10"      # a copy from before the marker
)
for c in "${cases[@]}"; do
  IFS='|' read -r pv cv ctime want <<<"$c"
  stand_in "$packaged" "$pv"
  touch -d '2025-06-01' "$packaged"
  new_game
  if [ "$cv" != - ]; then
    stand_in "$game/quorvane-web" "$cv"
    if [ "$ctime" = newer ]; then touch -d '2026-06-01' "$game/quorvane-web"; else touch -d '2020-01-01' "$game/quorvane-web"; fi
  fi
  out=$(run) || fail "$c: starter failed: $out"
  [ "$out" = "ran $want" ] || fail "$c: expected \"ran $want\", got \"$out\""
  [ "$(stat -c %a "$game/quorvane-web")" = 755 ] || fail "$c: copy mode $(stat -c %a "$game/quorvane-web")"
  [ "$(ls -A "$game")" = quorvane-web ] || fail "$c: left behind: $(ls -A "$game")"
done

# Links planted at the copy's name and at the old fixed temporary name,
# pointing at a private file outside the folder: the file keeps its content
# and mode; the folder ends up with a real copy.
stand_in "$packaged" 3.5.10
touch -d '2020-01-01' "$packaged"
new_game
secret=$work/protect.key
printf 'private' >"$secret"
chmod 600 "$secret"
ln -s "$secret" "$game/quorvane-web"
ln -s "$secret" "$game/quorvane-web.new"
out=$(run) || fail "planted links: starter failed: $out"
[ "$out" = "ran 3.5.10" ] || fail "planted links: got \"$out\""
[ "$(cat "$secret")" = private ] && [ "$(stat -c %a "$secret")" = 600 ] || fail "the file behind the link was touched"
[ -f "$game/quorvane-web" ] && [ ! -L "$game/quorvane-web" ] || fail "the copy is still a link"

# Two starters at once (a double click), on a copy large enough that their
# work overlaps: both start a whole launcher, nothing is left behind.
stand_in "$packaged" 3.5.10 24
for round in 1 2 3; do
  new_game
  "$starter" --game-folder "$game" >"$work/a.out" 2>&1 &
  a=$!
  "$starter" --game-folder "$game" >"$work/b.out" 2>&1 &
  b=$!
  rc=0
  wait $a || rc=$?
  wait $b || rc=$((rc + $?))
  [ $rc -eq 0 ] && [ "$(cat "$work/a.out")" = "ran 3.5.10" ] && [ "$(cat "$work/b.out")" = "ran 3.5.10" ] ||
    fail "two at once, round $round: $(cat "$work/a.out") / $(cat "$work/b.out")"
  cmp -s "$packaged" "$game/quorvane-web" || fail "two at once, round $round: the copy is not whole"
  [ "$(ls -A "$game")" = quorvane-web ] || fail "two at once, round $round: left behind: $(ls -A "$game")"
done

# Folders, and copies in them, that others can write are refused with the
# reason and the fix; nothing is placed or run.
stand_in "$packaged" 3.5.10
# | folder mode | copy mode ("-" no copy) | expected in the message
refusals=(
  "777|-|chmod go-w"
  "775|-|chmod go-w"
  "1777|-|chmod go-w"
  "755|775|chmod go-w"
  "755|757|chmod go-w"
)
for c in "${refusals[@]}"; do
  IFS='|' read -r fmode cmode want <<<"$c"
  new_game
  if [ "$cmode" != - ]; then
    stand_in "$game/quorvane-web" 3.5.9
    chmod "$cmode" "$game/quorvane-web"
  fi
  before=$(snapshot)
  chmod "$fmode" "$game"
  rc=0
  out=$(run) || rc=$?
  [ $rc -ne 0 ] || fail "folder $fmode, copy $cmode: accepted: $out"
  grep -qF -- "$want" <<<"$out" && grep -q '다른 사용자' <<<"$out" || fail "folder $fmode, copy $cmode: message: $out"
  ! grep -q '^ran' <<<"$out" || fail "folder $fmode, copy $cmode: something ran"
  [ "$before" = "$(snapshot)" ] ||
    fail "folder $fmode, copy $cmode: the folder changed"
  chmod 755 "$game"
done

# The real launcher carries its version where the starter looks for it.
if [ -n "$real_web" ]; then
  marker=$(grep -aoE 'QUORVANE-LAUNCHER-VERSION=[0-9.]+' "$real_web" | sort -u)
  [ "$marker" = "QUORVANE-LAUNCHER-VERSION=$expected_version" ] || fail "marker in $real_web: \"$marker\""
fi
echo "starter test passed"
