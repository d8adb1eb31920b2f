#!/usr/bin/env bash
# Authenticode signing of Quorvane.exe: copies of the built program signed
# through the script the build runs after linking, with a certificate
# authority and a code-signing certificate made here (no network), then
# checked with osslsigncode against that authority and against another one.
# The password must show nowhere in the output, and a failed signing must
# leave nothing behind, not even the unsigned program.
#   sign_exe_test.sh <cmake> <osslsigncode> <sign_exe.cmake> <Quorvane.exe> [strip]
# With a strip tool the copies are of the program stripped, as a release
# build ships it (and far smaller than a build with debugging information).
set -euo pipefail
cmake=${1:?cmake}
osslsigncode=${2:?osslsigncode}
script=${3:?sign_exe.cmake}
built=${4:?Quorvane.exe}
strip=${5:-}
if ! command -v "$osslsigncode" >/dev/null || ! command -v openssl >/dev/null; then
  echo "osslsigncode and openssl are needed: run scripts/install-deps.sh" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
exe=$work/built.exe
if [ -n "$strip" ]; then "$strip" -o "$exe" "$built"; else cp "$built" "$exe"; fi

password='Ashveil 서명 pw'
quiet() { "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; "$@" >&2 || true; exit 1; }; }
ca() {  # <name>
  quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.pem" -days 2 -subj "/CN=$1" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
}
ca "Quorvane Test CA"
ca "Other CA"
quiet openssl req -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr -subj "/CN=Quorvane Test Signer"
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >signer.ext
quiet openssl x509 -req -in signer.csr -CA "Quorvane Test CA.pem" -CAkey "Quorvane Test CA.key" -CAcreateserial \
  -out signer.pem -days 2 -extfile signer.ext
quiet openssl pkcs12 -export -in signer.pem -inkey signer.key -out signer.p12 -passout "pass:$password"
quiet openssl pkey -in signer.key -out signer-locked.key -aes256 -passout "pass:$password"
printf '%s\n' "$password" >password.txt
printf '%s\r\n' "$password" >password-crlf.txt
printf 'wrong\n' >wrong.txt
# A port nothing listens on: the time-stamping server cannot be reached.
closed_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

# name | expected | password in the environment | -D arguments (blank-separated)
cases=(
  "PKCS#12, password from the environment|signed|$password|-DCERT=signer.p12"
  "PKCS#12, password from a file|signed||-DCERT=signer.p12 -DPASSWORD_FILE=password.txt"
  "PKCS#12, password from a file with a Windows line end|signed||-DCERT=signer.p12 -DPASSWORD_FILE=password-crlf.txt"
  "PEM certificate and key|signed||-DCERT=signer.pem -DKEY=signer.key"
  "PEM certificate and locked key, password from a file|signed||-DCERT=signer.pem -DKEY=signer-locked.key -DPASSWORD_FILE=password.txt"
  "PKCS#12, wrong password|failed|wrong|-DCERT=signer.p12"
  "PKCS#12, wrong password file|failed||-DCERT=signer.p12 -DPASSWORD_FILE=wrong.txt"
  "time-stamping server unreachable|failed|$password|-DCERT=signer.p12 -DTIMESTAMP_URL=http://127.0.0.1:$closed_port/"
)

failures=0
fail() {
  echo "FAIL [$name]: $*" >&2
  failures=$((failures + 1))
}
n=0
for c in "${cases[@]}"; do
  IFS='|' read -r name expect env_password defines <<<"$c"
  n=$((n + 1))
  dir="case$n"
  mkdir "$dir"
  cp "$exe" "$dir/Quorvane.exe"
  read -r -a args <<<"$defines"
  env_args=(-u QUORVANE_SIGN_PASSWORD)
  [ -z "$env_password" ] || env_args=("QUORVANE_SIGN_PASSWORD=$env_password")
  rc=0
  env "${env_args[@]}" "$cmake" -DOSSLSIGNCODE="$osslsigncode" -DFILE="$dir/Quorvane.exe" -DDESCRIPTION=Quorvane \
    "${args[@]}" -P "$script" >"$dir.log" 2>&1 || rc=$?
  if grep -qF "$password" "$dir.log"; then fail "the password is in the output"; fi
  leftovers=$(find "$dir" -mindepth 1 ! -name Quorvane.exe)
  [ -z "$leftovers" ] || fail "left behind: $leftovers"

  if [ "$expect" = failed ]; then
    [ "$rc" -ne 0 ] || fail "signing succeeded"
    [ ! -e "$dir/Quorvane.exe" ] || fail "the unsigned program is still there"
    continue
  fi
  if [ "$rc" -ne 0 ]; then
    fail "signing failed: $(cat "$dir.log")"
    continue
  fi
  if ! "$osslsigncode" verify -CAfile "Quorvane Test CA.pem" -in "$dir/Quorvane.exe" >"$dir.verify" 2>&1; then
    fail "not verified: $(cat "$dir.verify")"
    continue
  fi
  grep -q "Quorvane Test Signer" "$dir.verify" || fail "not signed by the test's signer: $(cat "$dir.verify")"
  grep -q "Message digest algorithm *: SHA256" "$dir.verify" || fail "not a SHA-256 signature: $(cat "$dir.verify")"
  if "$osslsigncode" verify -CAfile "Other CA.pem" -in "$dir/Quorvane.exe" >/dev/null 2>&1; then
    fail "verified against an authority that did not issue the certificate"
  fi
done

if [ "$failures" -ne 0 ]; then
  echo "$failures of $n signing cases failed" >&2
  exit 1
fi
echo "all $n signing cases passed"
