#!/usr/bin/env bash
# nginx (the Debian package) as the download benchmarks' file server, the
# way a real deployment serves the game's files: its own configuration in
# the caller's folder, one worker, sendfile, no access log, loopback only.
# Runs in the foreground (it becomes nginx) until it is sent SIGTERM.
#   bash bench/nginx.sh DIR ROOT LOCATION
# DIR: an empty folder of the caller's (configuration, pid, logs; the port
# is written to DIR/port before nginx starts). ROOT is served at LOCATION
# ("/" or "/files/").
set -euo pipefail
dir=$(cd "$1" && pwd)
root=$(realpath -m "$2")  # may be made later, by the server that writes the files
location=$3
nginx=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$nginx" ] || { echo "nginx is not installed (bash scripts/install-deps.sh)" >&2; exit 1; }
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$dir/temp"
cat >"$dir/nginx.conf" <<EOF
user $(id -un);
worker_processes 1;
daemon off;
pid $dir/nginx.pid;
error_log $dir/error.log warn;
events { worker_connections 256; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_timeout 30;
  default_type application/octet-stream;
  client_body_temp_path $dir/temp/body;
  proxy_temp_path $dir/temp/proxy;
  fastcgi_temp_path $dir/temp/fastcgi;
  uwsgi_temp_path $dir/temp/uwsgi;
  scgi_temp_path $dir/temp/scgi;
  server {
    listen 127.0.0.1:$port;
    location $location { alias $root/; }
  }
}
EOF
echo "$port" >"$dir/port"
exec "$nginx" -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log"
