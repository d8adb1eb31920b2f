#!/usr/bin/env bash
# The .deb: built with cpack from the build folder, unpacked with dpkg -x into
# a temporary root, then checked: the exact file list (no demo server, probe
# or tests), Depends derived from the linked libraries, the desktop entry
# (desktop-file-validate, its command and icon present), every icon at its
# size, and the installed starter placing the launcher in a game folder and
# running it from there (through quorvane-web, which needs no display).
set -euo pipefail
build=${1:?build folder}
src=${2:?source folder}
work=$(mktemp -d)
web_pid=""
cleanup() {
  [ -z "$web_pid" ] || kill -9 "$web_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/out/quorvane_*_*.deb)
root=$work/root
dpkg -x "$deb" "$root"

# Package fields.
[ "$(dpkg-deb -f "$deb" Package)" = quorvane ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = 3.5.10 ] || fail "version $(dpkg-deb -f "$deb" Version)"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libwebkit2gtk-4.1-0 libgtk-3-0 libcurl4 libssl3 libstdc++6; do
  grep -q "\b$lib\b" <<<"$depends" || fail "Depends lacks $lib: $depends"
done

# Exactly these files and links; nothing else.
expected=$(sort <<'LIST'
./usr/bin/quorvane
./usr/bin/quorvane-web -> quorvane
./usr/lib/quorvane/quorvane
./usr/lib/quorvane/quorvane-web
./usr/share/applications/quorvane.desktop
./usr/share/icons/hicolor/16x16/apps/quorvane.png
./usr/share/icons/hicolor/24x24/apps/quorvane.png
./usr/share/icons/hicolor/32x32/apps/quorvane.png
./usr/share/icons/hicolor/48x48/apps/quorvane.png
./usr/share/icons/hicolor/64x64/apps/quorvane.png
./usr/share/icons/hicolor/128x128/apps/quorvane.png
./usr/share/icons/hicolor/256x256/apps/quorvane.png
./usr/share/icons/hicolor/scalable/apps/quorvane.svg
LIST
)
actual=$(cd "$root" && find . \( -type f -printf '%p\n' \) -o \( -type l -printf '%p -> %l\n' \) | sort)
[ "$actual" = "$expected" ] || { diff <(echo "$expected") <(echo "$actual") || true; fail "file list"; }
for p in usr/bin/quorvane usr/lib/quorvane/quorvane usr/lib/quorvane/quorvane-web; do
  [ -x "$root/$p" ] || fail "$p is not executable"
  ! ldd "$root/$p" | grep -q 'not found' || fail "$p has unresolved libraries"
done

# The desktop entry.
entry=$root/usr/share/applications/quorvane.desktop
desktop-file-validate "$entry" || fail "desktop entry does not validate"
while IFS= read -r line; do
  cmd=${line#Exec=}
  [ -x "$root/usr/bin/${cmd%% *}" ] || fail "desktop entry runs a missing program: $line"
done < <(grep '^Exec=' "$entry")
grep -qx 'Icon=quorvane' "$entry" || fail "desktop entry icon"

# Every icon at its size; the scalable one is the page's emblem.
for size in 16 24 32 48 64 128 256; do
  f=$root/usr/share/icons/hicolor/${size}x${size}/apps/quorvane.png
  file -b "$f" | grep -q "^PNG image data, $size x $size," || fail "icon $size: $(file -b "$f")"
done
cmp -s "$root/usr/share/icons/hicolor/scalable/apps/quorvane.svg" "$src/frontend/assets/logo.svg" ||
  fail "scalable icon differs from logo.svg"

# The starter, from the unpacked root: it finds the programs in ../lib/quorvane.
export XDG_CONFIG_HOME=$work/config
starter=$root/usr/bin/quorvane-web
packaged=$root/usr/lib/quorvane/quorvane-web
game=$work/game
umask 022  # the starter refuses a game folder others can write
mkdir -p "$game"

# Runs the starter with the given arguments until quorvane-web is listening,
# then stops it; the output lands in $work/web.out.
run_web() {
  rm -f "$work/web.out" # the earlier run's line must not answer for this one
  "$starter" "$@" --port 0 >"$work/web.out" 2>&1 &
  web_pid=$!
  for _ in $(seq 1 300); do
    grep -qs '^listening on http://127.0.0.1:' "$work/web.out" && break
    kill -0 $web_pid 2>/dev/null || break
    sleep 0.1
  done
  grep -q '^listening on http://127.0.0.1:' "$work/web.out" || { cat "$work/web.out"; fail "quorvane-web did not start ($*)"; }
  kill -TERM $web_pid 2>/dev/null || true  # the stand-in below ends by itself
  local rc=0
  wait $web_pid || rc=$?
  web_pid=""
  [ $rc -eq 0 ] || fail "quorvane-web exit code $rc"
}

# No folder chosen yet: a clear message, nothing placed anywhere.
rc=0
out=$("$starter" --port 0 2>&1) || rc=$?
[ $rc -ne 0 ] && grep -q -- '--game-folder' <<<"$out" || fail "no folder yet: rc $rc, $out"
[ -z "$(ls -A "$game")" ] || fail "something placed without a folder"

# A path that is no folder is refused.
rc=0
"$starter" --game-folder "$packaged" --port 0 >/dev/null 2>&1 || rc=$?
[ $rc -ne 0 ] || fail "a file accepted as the game folder"

# First start with a folder: the copy is placed there, runs there (Logs/ beside
# it) and the folder is remembered.
run_web --game-folder "$game"
cmp -s "$game/quorvane-web" "$packaged" || fail "the copy in the game folder is not the packaged program"
ls "$game"/Logs/launcher_*.log >/dev/null 2>&1 || fail "no log in the game folder's Logs/"
[ "$(cat "$XDG_CONFIG_HOME/quorvane/game-folder")" = "$game" ] || fail "folder not remembered"
[ ! -e "$root/usr/lib/quorvane/Logs" ] && [ ! -e "$root/usr/bin/Logs" ] || fail "wrote beside the packaged programs"

# Later starts: the remembered folder. A copy of an older version (here one
# carrying no version at all) is refreshed; one of a newer version (the
# launcher updated itself) stays and runs, whatever its file's time.
printf '#!/bin/sh\necho old copy\n' >"$game/quorvane-web"
touch -d '2000-01-01' "$game/quorvane-web"
run_web
cmp -s "$game/quorvane-web" "$packaged" || fail "an older copy was not refreshed"
printf '#!/bin/sh\necho "listening on http://127.0.0.1:1/?key=self-updated"\nexit 0\nQUORVANE-LAUNCHER-VERSION=99.0.0\0' \
  >"$game/quorvane-web"
touch -d '2000-01-01' "$game/quorvane-web"
run_web
grep -q 'key=self-updated' "$work/web.out" || fail "a self-updated copy was replaced"
echo "package test passed: $(basename "$deb")"
