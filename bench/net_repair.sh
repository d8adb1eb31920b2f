#!/usr/bin/env bash
# Downloads over a simulated line: the browser shell's RepairFiles next to
# curl, both through bench_link (a round trip and a rate, shared by all
# connections) in front of nginx, in one run:
#   a. 300 small files (4-64 KiB), 40 ms, 1000 Mbit/s: RepairFiles / curl --parallel --parallel-max 4
#   b. the same over https (a throwaway CA; the launcher gets QUORVANE_CA_FILE)
#   c. one 256 MiB file, 40 ms, 100 Mbit/s: RepairFiles / curl -o
#   d. a 512 MiB repair killed (kill -9) at 80 %, then a fresh launcher's
#      repair, 40 ms, 400 Mbit/s: the bytes the line carried down in the
#      second repair / the file's size
#   e. CPU per GiB over row c: quorvane-web (user+sys) / curl -o + sha256sum
# The launcher asks the API at its build's server domain, so the API (static
# answers from the same nginx) sits there behind a line of its own with the
# row's delay and rate; that port must be free. Needs quorvane-web and bench_link in the build
# folder, nginx, openssl, curl, python3.
#   bash bench/net_repair.sh [build folder] [runs]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
runs=${2:-1}
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY  # curl would honour them
for tool in nginx openssl curl python3 sha256sum; do
  command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] || { echo "$tool is not installed (bash scripts/install-deps.sh)"; exit 1; }
done
for program in quorvane-web bench_link; do
  [ -x "$build/$program" ] || { echo "$build/$program is missing (cmake --build $build --target $program)"; exit 1; }
done

# The API where this build looks for it.
domain=$(sed -n 's/^QUORVANE_SERVER_DOMAIN:STRING=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
scheme=$(sed -n 's/^QUORVANE_SERVER_SCHEME:STRING=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
domain=${domain:-127.0.0.1:18379}
scheme=${scheme:-http}
case $domain in
  127.0.0.1:*) apiPort=${domain#127.0.0.1:} ;;
  *) echo "this build's server domain ($domain) is not on loopback"; exit 1 ;;
esac
if curl -s -o /dev/null --max-time 1 "http://$domain/"; then
  echo "something already listens on $domain (a demo server?); the line needs that port"
  exit 1
fi

work=$(mktemp -d)
nginx=""
web=""
stream=""
call=""
declare -A linkPid=() linkPort=()
stop() { [ -n "$1" ] && kill "$1" 2>/dev/null && wait "$1" 2>/dev/null || true; }
cleanup() {
  stop "$call"
  stop "$stream"
  stop "$web"
  for name in "${!linkPid[@]}"; do stop "${linkPid[$name]}"; done
  stop "$nginx"
  rm -rf "$work"
}
trap cleanup EXIT

now() { date +%s%N; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
freePort() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# The line's program runs first on the CPU when it may: its timing must not
# depend on the machine's load (the launcher and curl share the same load).
rt=()
chrt -f 10 true 2>/dev/null && rt=(chrt -f 10)

# ---- files, fixed by their seed: AES-CTR of zeros, one IV per file
www=$work/www
mkdir -p "$www/files" "$www/api"
stream_of() { (openssl enc -aes-128-ctr -nosalt -K 5155f2a7e1c0b3d4a1e6f7081929a3b4 -iv "$(printf '%032x' "$1")" \
  -in /dev/zero 2>/dev/null || true) | head -c "$2"; }
sha() { openssl dgst -sha256 -r "$1" | cut -d' ' -f1; }
echo "generating the files in $work"
# The set's list: "manifest path, size, SHA-256" a line; the file at www/files/<path>.
printf 'bench anchor\n' >"$www/files/WoW.exe"
anchor="WoW.exe $(stat -c %s "$www/files/WoW.exe") $(sha "$www/files/WoW.exe")"
mkdir -p "$www/files/Data/small" "$www/files/Data/large"
i=0
: >"$work/small.list"
for n in $(stream_of 999999 1200 | od -An -tu4 -v -w4); do
  name=$(printf 'Data/small/f%03d.bin' "$i")
  stream_of "$i" $((4096 + n % 61441)) >"$www/files/$name"
  echo "$name $(stat -c %s "$www/files/$name")" >>"$work/small.list"
  i=$((i + 1))
done
(cd "$www/files" && sha256sum Data/small/*) | while read -r hash name; do echo "$name $hash"; done >"$work/small.hash"
LC_ALL=C join <(LC_ALL=C sort "$work/small.list") <(LC_ALL=C sort "$work/small.hash") >"$work/small.set"
for mib in 256 512; do
  stream_of $((1000 + mib)) $((mib << 20)) >"$www/files/Data/large/$mib.bin"
  echo "Data/large/$mib.bin $((mib << 20)) $(sha "$www/files/Data/large/$mib.bin")" >"$work/large$mib.set"
done
smallBytes=$(awk '{ s += $2 } END { print s }' "$work/small.set")

# The API's answers for RepairFiles: the file list (rewritten for each row)
# and the exclusions (the launcher itself and logs, as the demo server's).
cat >"$www/api/get_exclude_patterns-tbc.json" <<'EOF'
{"success":true,"patterns":[{"path_pattern":"Quorvane","description":"launcher"},{"path_pattern":"*.log","description":"logs"}],"total_patterns":2}
EOF
# manifest SET BASE: the anchor and the set's files, downloaded from BASE/files/.
manifest() {
  { echo "$anchor"; cat "$work/$1.set"; } | awk -v base="$2" '
    BEGIN { printf "{\"success\":true,\"files\":[" }
    { printf "%s{\"file_path\":\"%s\",\"file_hash\":\"%s\",\"file_size\":%s,\"file_type\":\"mpq\",\"is_critical\":0,\"download_url\":\"%s/files/%s\",\"description\":\"\"}", (NR > 1 ? "," : ""), $1, $3, $2, base, $1 }
    END { printf "],\"total_files\":%d,\"critical_files\":0}\n", NR }' >"$www/api/get_file_list-tbc.json.tmp"
  mv "$www/api/get_file_list-tbc.json.tmp" "$www/api/get_file_list-tbc.json"
}

# ---- a throwaway CA and a certificate for 127.0.0.1
tls=$work/tls
mkdir -p "$tls"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$tls/ca.key" -out "$tls/ca.pem" \
  -days 2 -subj "/CN=Quorvane bench CA" -addext basicConstraints=critical,CA:TRUE \
  -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$tls/server.key" -out "$tls/server.csr" \
  -subj "/CN=127.0.0.1" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >"$tls/ext"
openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" -set_serial 2 -days 2 \
  -extfile "$tls/ext" -out "$tls/server.pem" 2>/dev/null

# ---- nginx as bench/nginx.sh sets it up (one worker, sendfile, no access
# log), plus https and the API's two answers.
ng=$work/nginx
mkdir -p "$ng/temp"
httpPort=$(freePort)
httpsPort=$(freePort)
cat >"$ng/nginx.conf" <<EOF
user $(id -un);
worker_processes 1;
daemon off;
pid $ng/nginx.pid;
error_log $ng/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_timeout 30;
  default_type application/octet-stream;
  client_body_temp_path $ng/temp/body;
  proxy_temp_path $ng/temp/proxy;
  fastcgi_temp_path $ng/temp/fastcgi;
  uwsgi_temp_path $ng/temp/uwsgi;
  scgi_temp_path $ng/temp/scgi;
  server {
    listen 127.0.0.1:$httpPort;
    listen 127.0.0.1:$httpsPort ssl;
    ssl_certificate $tls/server.pem;
    ssl_certificate_key $tls/server.key;
    root $www;
    location /files/ { }
    location = /ashveil/api/file_integrity.php {
      default_type application/json;
      try_files /api/\$arg_action-\$arg_client_type.json =404;
    }
  }
}
EOF
"$(command -v nginx || echo /usr/sbin/nginx)" -p "$ng" -c "$ng/nginx.conf" -e "$ng/error.log" >"$work/nginx.out" 2>&1 &
nginx=$!
until curl -s -o /dev/null "http://127.0.0.1:$httpPort/files/WoW.exe"; do
  kill -0 "$nginx" 2>/dev/null || { cat "$work/nginx.out" "$ng/error.log"; exit 1; }
  sleep 0.05
done

# ---- the line: one bench_link for the files (to nginx's http or https
# port) and one on the API's port, both with the row's delay and rate.
# link NAME LISTEN TARGET DELAY RATE
link() {
  local name=$1
  stop "${linkPid[$name]:-}"
  rm -f "$work/$name.ready" "$work/$name.stats"
  "${rt[@]}" "$build/bench_link" --listen "$2" --to "127.0.0.1:$3" --delay-ms "$4" --rate-mbit "$5" \
    --ready-file "$work/$name.ready" --stats-file "$work/$name.stats" >"$work/$name.out" 2>&1 &
  linkPid[$name]=$!
  until [ -s "$work/$name.ready" ]; do
    kill -0 "${linkPid[$name]}" 2>/dev/null || { cat "$work/$name.out"; exit 1; }
    sleep 0.02
  done
  linkPort[$name]=$(sed -n 's/^link on 127.0.0.1:\([0-9]*\) .*/\1/p' "$work/$name.ready")
}
# line DELAY RATE FILESCHEME
line() {
  link api "$apiPort" "$([ "$scheme" = https ] && echo "$httpsPort" || echo "$httpPort")" "$1" "$2"
  link files 0 "$([ "$3" = https ] && echo "$httpsPort" || echo "$httpPort")" "$1" "$2"
  filesBase="$3://127.0.0.1:${linkPort[files]}"
}
# filesLink FIELD: "connections", "up" or "down" (bytes delivered) of the files' line so far.
filesLink() {
  sleep 0.2  # the stats file is rewritten every 50 ms
  awk -v f="$1" '$1 == f { print $2 }' "$work/files.stats"
}

# ---- the launcher as players run it, with its page's event stream open
mkdir -p "$work/launcher"
cp "$build/quorvane-web" "$work/launcher/"
hz=$(getconf CLK_TCK)
cpuTicks() { awk '{ print $14 + $15 }' "/proc/$web/stat"; }
startWeb() {
  rm -f "$work/web.out" "$work/events"
  QUORVANE_CA_FILE="$tls/ca.pem" "$work/launcher/quorvane-web" --port 0 >"$work/web.out" 2>&1 &
  web=$!
  until grep -qs '^listening on ' "$work/web.out"; do
    kill -0 "$web" 2>/dev/null || { echo "quorvane-web ended (another launcher holding 127.0.0.1:19824?)"; cat "$work/web.out"; exit 1; }
    sleep 0.05
  done
  local url
  url=$(sed -n 's/^listening on //p' "$work/web.out")
  base=${url%%/\?key=*}
  key=${url##*key=}
  curl -sN -H "X-Quorvane-Key: $key" "$base/bridge/events" >"$work/events" &
  stream=$!
  until grep -qs '^: connected' "$work/events"; do sleep 0.02; done
}
callRepair() {
  curl -s -H "X-Quorvane-Key: $key" -H 'Content-Type: application/json' \
    --data-binary "[\"$1\",\"tbc\"]" "$base/bridge/call/RepairFiles"
}
# repair GAME: sets repairMs, repairCpuMs and answer.
repair() {
  local t0 c0
  t0=$(now)
  c0=$(cpuTicks)
  answer=$(callRepair "$1")
  repairMs=$((($(now) - t0) / 1000000))
  repairCpuMs=$((($(cpuTicks) - c0) * 1000 / hz))
}
repaired() { [ "$answer" = '{"result":null}' ]; }
# timed COMMAND...: sets ms and cpuMs (user+sys of the command and its children).
timed() {
  local TIMEFORMAT='%R %U %S' times r u s rc=0
  times=$({ time "$@" >/dev/null 2>"$work/timed.err"; } 2>&1) || rc=$?
  read -r r u s <<<"$times"
  ms=$(awk -v r="$r" 'BEGIN { printf "%d", r * 1000 }')
  cpuMs=$(awk -v u="$u" -v s="$s" 'BEGIN { printf "%d", (u + s) * 1000 }')
  return $rc
}
game() {
  mkdir -p "$work/game-$1"
  cp "$www/files/WoW.exe" "$work/game-$1/"
  echo "$work/game-$1"
}

startWeb
echo "build $build; API $scheme://$domain; line: bench_link${rt:+ under ${rt[*]}}"

# ---- the line itself: one request's round trip on a new connection (its
# handshake's round trip included) and on the kept one
line 20 1000 http
read -r first second <<<"$(curl -s -o /dev/null -o /dev/null -w '%{time_starttransfer} ' \
  "$filesBase/files/WoW.exe" "$filesBase/files/WoW.exe")"
echo "line check, 40 ms round trip set: a request on a new connection $(awk -v t="$first" 'BEGIN { printf "%.1f", t * 1000 }') ms (two round trips), on the kept one $(awk -v t="$second" 'BEGIN { printf "%.1f", t * 1000 }') ms"

# ---- a, b: 300 small files
smallRow() {
  local label=$1 fileScheme=$2 g curlArgs=() c0 c1 c2
  [ "$fileScheme" = https ] && curlArgs=(--cacert "$tls/ca.pem")
  line 20 1000 "$fileScheme"
  manifest small "$filesBase"
  g=$(game "small-$fileScheme")
  awk -v base="$filesBase" -v out="$work/curl-small" '{ printf "url = \"%s/files/%s\"\noutput = \"%s/%s\"\n", base, $1, out, $1 }' \
    "$work/small.set" >"$work/curl-small.cfg"
  for run in $(seq 1 "$runs"); do
    rm -rf "$g/Data" "$work/curl-small"
    c0=$(filesLink connections)
    repair "$g"
    c1=$(filesLink connections)
    if timed curl -s --fail --parallel --parallel-max 4 --create-dirs "${curlArgs[@]}" -K "$work/curl-small.cfg"; then
      local got
      got=$(find "$work/curl-small" -type f | wc -l)
      [ "$got" = "$(wc -l <"$work/small.set")" ] || echo "curl brought $got files"
    else
      echo "curl failed: $(cat "$work/timed.err")"
    fi
    c2=$(filesLink connections)
    if repaired; then
      printf '%s run %d: 300 files (%d KiB), 40 ms, 1000 Mbit/s: RepairFiles %d ms / curl --parallel --parallel-max 4 %d ms = %s; connections %d / %d\n' \
        "$label" "$run" $((smallBytes / 1024)) "$repairMs" "$ms" "$(ratio "$repairMs" "$ms")" $((c1 - c0)) $((c2 - c1))
    else
      printf '%s run %d: RepairFiles failed after %d ms: %s; curl --parallel --parallel-max 4 %d ms\n' \
        "$label" "$run" "$repairMs" "$answer" "$ms"
    fi
  done
}
smallRow "a. http" http
smallRow "b. https" https

# ---- c, e: one 256 MiB file
line 20 100 http
manifest large256 "$filesBase"
g=$(game large256)
for run in $(seq 1 "$runs"); do
  rm -rf "$g/Data" "$work/curl.bin"
  repair "$g"
  repaired || { echo "c. run $run: RepairFiles failed: $answer"; continue; }
  webMs=$repairMs
  webCpu=$repairCpuMs
  timed curl -s --fail -o "$work/curl.bin" "$filesBase/files/Data/large/256.bin"
  curlMs=$ms
  curlCpu=$cpuMs
  timed sha256sum "$work/curl.bin"
  shaCpu=$cpuMs
  printf 'c. run %d: 256 MiB, 40 ms, 100 Mbit/s: RepairFiles %d ms / curl -o %d ms = %s (curl at %s Mbit/s)\n' \
    "$run" "$webMs" "$curlMs" "$(ratio "$webMs" "$curlMs")" "$(awk -v ms="$curlMs" 'BEGIN { printf "%.1f", 256 * 8.388608 / (ms / 1000) }')"
  printf 'e. run %d: CPU per GiB downloaded and checked: quorvane-web %.2f s / curl -o + sha256sum %.2f s (%.2f + %.2f) = %s\n' \
    "$run" "$(awk -v c="$webCpu" 'BEGIN { print c * 4 / 1000 }')" "$(awk -v c=$((curlCpu + shaCpu)) 'BEGIN { print c * 4 / 1000 }')" \
    "$(awk -v c="$curlCpu" 'BEGIN { print c * 4 / 1000 }')" "$(awk -v c="$shaCpu" 'BEGIN { print c * 4 / 1000 }')" \
    "$(ratio "$webCpu" $((curlCpu + shaCpu)))"
done
rm -f "$work/curl.bin"

# ---- d: 512 MiB broken at 80 %
size=$((512 << 20))
g=$(game large512)
# The largest file in the target's folder (whatever the launcher calls its partial file).
partial() { { stat -c %s "$g/Data/large/"* 2>/dev/null || true; } | sort -n | tail -1; }
# The file's size, but no more than the line carried: a file made at its full size first still breaks at 80 %.
at80() {
  awk -v f="$(partial)" -v d="$(awk '$1 == "down" { print $2 }' "$work/files.stats" 2>/dev/null)" -v size="$size" \
    'BEGIN { exit !((f + 0 < d + 0 ? f : d) >= 0.8 * size) }'
}
for run in $(seq 1 "$runs"); do
  line 20 400 http
  manifest large512 "$filesBase"
  rm -rf "$g/Data" "$g/_quarantine"
  callRepair "$g" >"$work/first.answer" &
  call=$!
  until at80; do
    kill -0 "$call" 2>/dev/null || break
    sleep 0.02
  done
  if ! kill -0 "$call" 2>/dev/null; then
    wait "$call" || true
    call=""
    echo "d. run $run: the first repair ended before 80 %: $(cat "$work/first.answer")"
    continue
  fi
  kill -9 "$web"
  wait "$web" 2>/dev/null || true
  web=""
  atKill=$(partial)
  wait "$call" 2>/dev/null || true
  call=""
  stop "$stream"
  down1=$(filesLink down)
  startWeb
  repair "$g"
  down2=$(filesLink down)
  if repaired; then
    printf 'd. run %d: 512 MiB, 40 ms, 400 Mbit/s, launcher killed with %d MiB on disk (%d MiB carried): the second repair %d ms carried %d MiB = %s of the file\n' \
      "$run" $((atKill >> 20)) $((down1 >> 20)) "$repairMs" $(((down2 - down1) >> 20)) "$(ratio $((down2 - down1)) "$size")"
  else
    echo "d. run $run: the second repair failed after $repairMs ms: $answer"
  fi
done
