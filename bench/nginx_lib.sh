# Sourced by the shell benchmarks. start_nginx WORK: nginx (bench/nginx.sh)
# in WORK/nginx, serving the demo server's files below /files/ from the
# folder the demo server writes them to (WORK/data/server); sets $nginx (its
# pid, for the caller to stop) and $nginxBase (http://127.0.0.1:PORT).
start_nginx() {
  local work=$1 here
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  mkdir -p "$work/nginx"
  bash "$here/nginx.sh" "$work/nginx" "$work/data/server" /files/ >"$work/nginx.out" 2>&1 &
  nginx=$!
  until [ -f "$work/nginx/port" ] && curl -s -o /dev/null "http://127.0.0.1:$(cat "$work/nginx/port")/"; do
    kill -0 "$nginx" 2>/dev/null || { cat "$work/nginx.out"; exit 1; }
    sleep 0.05
  done
  nginxBase="http://127.0.0.1:$(cat "$work/nginx/port")"
}
