# Shared by the window tests: the demo server, the probe (the launcher's
# window with test steps), and waiting for its steps. Source it after
# setting `build`, `artifacts` and `work`.
server=""
probe=""
cleanup() {
  [ -n "$probe" ] && kill -9 "$probe" 2>/dev/null || true
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; [ -f "$work/out" ] && cat "$work/out" >&2; exit 1; }

# Connections a server ended itself (dropped answers, its own shutdown; the
# demo server's or an earlier test's fake server) linger in TIME-WAIT, and
# until they are gone this kernel refuses the port to the next server,
# SO_REUSEADDR or not: wait for it to be free.
wait_port_free() {
  for _ in $(seq 1 180); do
    python3 -c 'import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1])))' 18379 2>/dev/null && return 0
    sleep 1
  done
  echo "port 18379 still taken after 180 s" >&2
}

# The demo server on the build's own server address.
start_server() {
  local data=$1
  shift
  wait_port_free
  # The earlier server's log must not answer for this one.
  rm -f "$work/devserver.log"
  "$build/quorvane-devserver" --data "$data" "$@" >"$work/devserver.log" 2>&1 &
  server=$!
  for _ in $(seq 1 100); do
    grep -qs '^demo server on ' "$work/devserver.log" && return 0
    kill -0 "$server" 2>/dev/null || break
    sleep 0.1
  done
  cat "$work/devserver.log"
  fail "the demo server did not start"
}
stop_server() {
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  server=""
  wait_port_free
}

# Runs the probe in `game` with the given steps (and the options in
# `probe_options`); a line on fd 3 lets it go on.
probe_options=()
start_probe() {
  local game=$1
  shift
  cp "$build/quorvane-probe" "$game/"
  # The earlier probe's output must not answer for this one.
  rm -f "$work/in" "$work/out"
  mkfifo "$work/in"
  local args=()
  for step in "$@"; do args+=(--probe "$step"); done
  "$game/quorvane-probe" "${probe_options[@]}" "${args[@]}" <"$work/in" >"$work/out" 2>&1 &
  probe=$!
  exec 3<>"$work/in" # read-write: never blocks, even if the window is gone
}
# Waits for the n-th probe line and prints its text.
await_step() {
  local n=$1 count
  for _ in $(seq 1 600); do
    count=$(grep -cs '^probe: ' "$work/out" || true)
    if [ "${count:-0}" -ge "$n" ]; then
      grep '^probe: ' "$work/out" | sed -n "${n}p" | sed 's/^probe: //'
      return 0
    fi
    kill -0 "$probe" 2>/dev/null || fail "the window ended before step $n"
    sleep 0.1
  done
  fail "step $n did not come"
}
# The processes whose working folder is in the folder: a started game.
processes_in() {
  local dir=$1 p cwd
  for p in /proc/[0-9]*; do
    cwd=$(readlink "$p/cwd" 2>/dev/null) || continue
    case "$cwd" in "$dir" | "$dir"/*) echo "${p#/proc/}" ;; esac
  done
}
shot() {
  sleep 0.4 # let transitions settle
  import -window root "$artifacts/$1.png"
}
# Closing the window the polite way runs the launcher's shutdown.
finish_probe() {
  exec 3>&-
  local rc=0
  kill -TERM "$probe"
  wait "$probe" || rc=$?
  probe=""
  [ $rc -eq 0 ] || fail "exit code $rc"
}

ready='document.fonts.status === "loaded" && [...document.images].every((i) => i.complete)'
# The login view once the page is drawn and the status is known; then a
# sign-in as demo that ends on the drawn home view.
login_step="(() => { const v = document.getElementById('view-login'); const s = document.getElementById('sw-status');
  return $ready && v && v.classList.contains('active') && s.textContent !== '연결 중...' ? 'login ' + s.textContent : ''; })()"
signin_step="(() => {
  if (!window.__signedIn) {
    window.__signedIn = 1;
    document.getElementById('inp-username').value = 'demo';
    document.getElementById('inp-password').value = 'demo1234';
    document.getElementById('btn-login').click();
    return '';
  }
  const home = document.getElementById('view-home').classList.contains('active');
  const drawn = document.querySelector('.acct-stats') && document.querySelector('.notice-item') && document.querySelector('.friend-row');
  return home && drawn ? 'home ' + document.querySelector('.acct-hero-name').textContent : '';
})()"
