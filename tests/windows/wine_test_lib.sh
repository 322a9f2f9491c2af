# shellcheck shell=bash
# Sourced by the Windows programs' tests under Wine (after scripts/lib.sh and kalvo_work_dir): test certificates,
# the local list service, and the current user's certificate stores as Crypt32 keeps them in the registry.
#
#   wine_test_pki DIR             OpenSSL-made PEM files in DIR: tls-ca (the service's CA), server (localhost,
#                                 issued by tls-ca), other-ca and other-server (localhost, from a CA nobody
#                                 trusts), listed-root (a self-signed CA) and listed-intermediate (a CA that
#                                 listed-root issued), each NAME.pem with NAME.key
#   wine_test_sha1 PEM            the certificate's SHA-1, upper-case hex as Crypt32's registry names it
#   wine_test_list_server DIR CERT KEY CA_PEM=CN...
#                                 the list service on localhost, serving DIR; sets list_url and adds its PID
#                                 to pids
#   wine_test_store_holds STORE SHA1
#                                 whether the current user's STORE ("Root", "CA") holds the certificate
#   wine_test_store_remove STORE SHA1
#                                 takes it out again
#   fail TEXT, check WHAT COMMAND...
#                                 a failed check counted in failures (and said); COMMAND must succeed

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() {
  local what="$1"
  shift
  if "$@"; then echo "ok: $what"; else fail "$what"; fi
}

wine_test_pki() {
  local dir="$1"
  mkdir -p "$dir"
  _wine_test_ca "$dir" tls-ca "/CN=Kalvo Wine Test TLS CA/O=Test/C=SI"
  _wine_test_ca "$dir" other-ca "/CN=Kalvo Wine Test Other CA/O=Test/C=SI"
  _wine_test_ca "$dir" listed-root "/CN=Kalvo Wine Test Listed Root/O=Test/C=SI"
  _wine_test_issue "$dir" tls-ca server "/CN=localhost" "subjectAltName=DNS:localhost
extendedKeyUsage=serverAuth"
  _wine_test_issue "$dir" other-ca other-server "/CN=localhost" "subjectAltName=DNS:localhost
extendedKeyUsage=serverAuth"
  _wine_test_issue "$dir" listed-root listed-intermediate "/CN=Kalvo Wine Test Listed Intermediate/O=Test/C=SI" \
    "basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign"
}

_wine_test_ca() {
  openssl req -x509 -new -newkey rsa:2048 -nodes -keyout "$1/$2.key" -subj "$3" -days 30 \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -out "$1/$2.pem" 2>/dev/null
}

_wine_test_issue() {
  local dir="$1" ca="$2" name="$3"
  openssl req -new -newkey rsa:2048 -nodes -keyout "$dir/$name.key" -subj "$4" -out "$dir/$name.csr" 2>/dev/null
  printf '%s\n' "$5" >"$dir/$name.ext"
  openssl x509 -req -in "$dir/$name.csr" -CA "$dir/$ca.pem" -CAkey "$dir/$ca.key" -CAcreateserial -days 30 \
    -extfile "$dir/$name.ext" -out "$dir/$name.pem" 2>/dev/null
}

wine_test_sha1() {
  openssl x509 -in "$1" -noout -fingerprint -sha1 | sed 's/^.*=//; s/://g' | tr a-f A-F
}

wine_test_list_server() {
  local dir="$1" cert="$2" key="$3" port=""
  shift 3
  rm -f "$dir/port"
  python3 "$kalvo_root/tests/windows/list_server.py" "$dir/site" localhost "$cert" "$key" "$dir/port" "$@" \
    2>>"$dir/server.log" &
  pids+=($!)
  for _ in $(seq 100); do
    [[ -s "$dir/port" ]] && break
    sleep 0.1
  done
  port="$(cat "$dir/port")" || { cat "$dir/server.log" >&2; return 1; }
  list_url="https://localhost:$port/updonline/orva/ORVACertificates.JSON"
}

# Through Wine's own reg.exe, so that the answer is the server's registry now, not the file it writes later.
_wine_test_store_key() {
  echo "HKCU\\Software\\Microsoft\\SystemCertificates\\$1\\Certificates\\$2"
}

wine_test_store_holds() {
  "$kalvo_wine" reg query "$(_wine_test_store_key "$1" "$2")" >/dev/null 2>&1
}

wine_test_store_remove() {
  "$kalvo_wine" reg delete "$(_wine_test_store_key "$1" "$2")" /f >/dev/null 2>&1 || true
}

# wine_test_trust PEM: the certificate in the current user's "Root" as Crypt32 keeps one there, a serialized
# element (property 32, the encoded certificate: property id, 1, length, then the bytes, little-endian). The list
# service's TLS CA goes in this way: Qt's Schannel backend under Wine does not take extra CAs (--extra-ca) for
# the handshake, only the user's roots.
wine_test_trust() {
  local der hex length
  der="$(openssl x509 -in "$1" -outform DER | od -An -v -tx1 | tr -d ' \n')"
  length=$((${#der} / 2))
  hex="$(printf '%08x' 32 | _wine_test_le)$(printf '%08x' 1 | _wine_test_le)$(printf '%08x' "$length" | _wine_test_le)$der"
  "$kalvo_wine" reg add "$(_wine_test_store_key Root "$(wine_test_sha1 "$1")")" /v Blob /t REG_BINARY /d "$hex" /f \
    >/dev/null 2>&1
}

# A 32-bit value's eight hex digits, least significant byte first.
_wine_test_le() {
  sed 's/\(..\)\(..\)\(..\)\(..\)/\4\3\2\1/'
}

# wine_test_close ID: Alt+F4 on the window, as a user closes it (Wine turns it into the window's close command).
# twm gives the focus to the window under the pointer and takes no request to activate one, so the pointer goes
# onto the window and the focus is set before the keys.
wine_test_close() {
  xdotool mousemove --window "$1" 40 40 2>/dev/null || true
  xdotool windowfocus --sync "$1" 2>/dev/null || true
  xdotool key --clearmodifiers alt+F4 2>/dev/null || true
}
