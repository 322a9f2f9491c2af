#!/usr/bin/env bash
# Starts or stops the demo's certificate-list service, so that Mirtan, started from the demo's issuer notice,
# installs the demo card's CA instead of failing on the placeholder host.
# Usage: scripts/demo-list.sh start [CA_PEM] | stop | status
#   start  serves over HTTPS, on 127.0.0.1 at a free port, a list whose one entry is the demo card's CA (CA_PEM,
#          by default BUILD/demo-card/profiles/demo-ca.pem, which scripts/demo-card.sh start makes), and prints
#          the settings under which Mirtan and Kalvo use it, for eval:
#            export MIRTAN_LIST_URL=https://127.0.0.1:PORT/updonline/orva/ORVACertificates.JSON
#            export MIRTAN_EXTRA_CA=BUILD/demo-list/tls/ca.pem
#            export KALVO_DEMO_HOME=BUILD/demo-list/home
#          The server's certificate comes from a CA made for this start alone, whose key is deleted as soon as it
#          has signed it; Mirtan trusts that CA for its downloads only, beside the system's roots (TLS is checked
#          as for any list). KALVO_DEMO_HOME is the demo user's home, kept between runs: its ~/.pki/nssdb and a
#          Firefox profile listed in its profiles.ini are the stores the demo fills, so that the demo CA never
#          reaches the stores of the user running the demo.
#   stop   stops the service.
# BUILD is $KALVO_BUILD_DIR, else build/. Needs openssl and python3.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
build="$(kalvo_build_dir)"
dir="$build/demo-list"
pidfile="$dir/server.pid"
server="$kalvo_root/scripts/demo-list-server.py"
python=/usr/bin/python3

# The PID file is trusted only while it names our server: a PID reused by another program is not ours.
running() {
  [[ -f "$pidfile" ]] || return 1
  local pid
  pid="$(cat "$pidfile")"
  [[ "$pid" =~ ^[0-9]+$ && -r /proc/$pid/cmdline ]] || return 1
  tr '\0' '\n' </proc/"$pid"/cmdline | grep -qxF -- "$server"
}

stop_server() {
  if running; then
    local pid
    pid="$(cat "$pidfile")"
    kill -TERM "$pid"
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    echo "demo-list: the list service (pid $pid) stopped"
  fi
  rm -f "$pidfile"
}

# The demo user's home: an empty Firefox profile, listed as Firefox lists its own, beside ~/.pki/nssdb (which
# Mirtan makes when it is missing). NSS makes the profile's cert9.db on first use, as Firefox would.
make_home() {
  local home="$1" profiles="$1/.mozilla/firefox"
  [[ -f "$profiles/profiles.ini" ]] && return 0
  mkdir -p "$profiles/demo.default"
  cat >"$profiles/profiles.ini" <<'INI'
[Profile0]
Name=demo
IsRelative=1
Path=demo.default
Default=1

[General]
StartWithLastProfile=1
Version=2
INI
  echo "demo-list: a home for the demo user in $home, with the Firefox profile \"demo\""
}

case "${1:-}" in
start)
  ca="${2:-$build/demo-card/profiles/demo-ca.pem}"
  [[ -f "$ca" ]] || { echo "demo-list: $ca is missing; scripts/demo-card.sh start makes it" >&2; exit 1; }
  [[ -x "$python" ]] || { echo "demo-list: $python is missing (Debian package python3)" >&2; exit 1; }
  stop_server
  rm -rf "$dir/tls" "$dir/www" "$dir/port"
  mkdir -p "$dir/tls" "$dir/www"
  tls="$dir/tls"
  openssl ecparam -name prime256v1 -genkey -noout -out "$tls/ca.key"
  openssl req -x509 -new -key "$tls/ca.key" -days 30 -subj "/CN=Demo list service CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" -out "$tls/ca.pem" 2>/dev/null
  openssl ecparam -name prime256v1 -genkey -noout -out "$tls/server.key"
  openssl req -new -key "$tls/server.key" -subj "/CN=127.0.0.1" -out "$tls/server.csr" 2>/dev/null
  printf 'basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n' \
    >"$tls/server.ext"
  openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" -CAcreateserial -days 30 \
    -extfile "$tls/server.ext" -out "$tls/server.pem" 2>/dev/null
  # Nothing but this one server certificate is ever signed by it.
  rm -f "$tls/ca.key" "$tls/server.csr" "$tls/ca.srl"
  name="$(openssl x509 -in "$ca" -noout -subject -nameopt sep_multiline,utf8 | sed -n 's/^ *CN=//p')"

  setsid "$python" "$server" "$dir/www" "$ca" "${name:-Demo CA}" "$tls/server.pem" "$tls/server.key" "$dir/port" \
    </dev/null >"$dir/server.log" 2>&1 &
  echo $! >"$pidfile"
  for _ in $(seq 100); do
    [[ -s "$dir/port" ]] && break
    running || break
    sleep 0.1
  done
  if [[ ! -s "$dir/port" ]]; then
    echo "demo-list: the list service did not start:" >&2
    tail -5 "$dir/server.log" >&2 || true
    stop_server >/dev/null
    exit 1
  fi
  port="$(cat "$dir/port")"
  make_home "$dir/home"
  echo "demo-list: the list of \"${name:-Demo CA}\" at https://127.0.0.1:$port/updonline/orva/ORVACertificates.JSON (log $dir/server.log)"
  echo "export MIRTAN_LIST_URL=https://127.0.0.1:$port/updonline/orva/ORVACertificates.JSON"
  echo "export MIRTAN_EXTRA_CA=$tls/ca.pem"
  echo "export KALVO_DEMO_HOME=$dir/home"
  ;;
stop)
  stop_server
  ;;
status)
  if running; then echo "demo-list: serving on port $(cat "$dir/port" 2>/dev/null) (pid $(cat "$pidfile"))"; else echo "demo-list: not running"; fi
  ;;
*)
  sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
  ;;
esac
