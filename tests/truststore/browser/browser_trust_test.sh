#!/usr/bin/env bash
# The real browsers against a local HTTPS site whose server certificate comes from a test CA, under a throwaway
# home folder: before the stores are filled, neither headless Chromium nor headless Firefox ESR gets the page;
# after the installer ran, both do, Chromium from the database it made under the XDG data folder, Firefox with a
# profile it had already used, with one under the XDG configuration folder and with one it starts for the first
# time on the database the installer made, and Thunderbird's profile holds the CA too.
#
#   browser_trust_test.sh mirtan MIRTAN       Mirtan --batch against a local list that holds the CA
#   browser_trust_test.sh stores INSTALLER    install_into_user_stores CA.der (the store set without Mirtan)
#
# Every browser run is bounded: Firefox's screenshot of an untrusted page waits for ever.
set -euo pipefail

kind=${1:?mirtan or stores}
installer=${2:?the installer program}
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
marker=KALVO-BROWSER-TEST-PAGE
# A trusted page is shown in a few seconds (measured: 3 to 5 s, a first start of a new profile the longest); an
# untrusted one never, so the runs that must fail wait only this long.
untrusted_wait=25
trusted_wait=60

for program in chromium firefox-esr certutil openssl /usr/bin/python3; do
  if ! command -v "$program" >/dev/null; then
    echo "browser test: $program is not installed (scripts/packages-test.txt)" >&2
    exit 1
  fi
done

work="$(mktemp -d "${TMPDIR:-/tmp}/kalvo-browser.XXXXXX")"
server_pid=
cleanup() {
  if [[ -n "$server_pid" ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# Everything the browsers and the installer read or write stays in the throwaway home.
export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache" XDG_DATA_HOME="$HOME/.local/share"
unset DISPLAY WAYLAND_DISPLAY MIRTAN_LIST_URL MIRTAN_EXTRA_CA
mkdir -p "$HOME"

fail() {
  echo "browser test: FAILED: $*" >&2
  exit 1
}

# ---- The test CA, the server's certificate, the site -------------------------------------------------------
pki="$work/pki"
mkdir -p "$pki" "$work/www"
cat >"$pki/ext.cnf" <<'EOF'
[req]
distinguished_name = dn
[dn]
[ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[server]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost,IP:127.0.0.1
authorityKeyIdentifier = keyid
EOF
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$pki/ca.key" -out "$pki/ca.pem" -days 2 \
  -subj "/CN=Kalvo Browser Test CA" -config "$pki/ext.cnf" -extensions ca 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout "$pki/server.key" -out "$pki/server.csr" -subj "/CN=localhost" \
  -config "$pki/ext.cnf" 2>/dev/null
openssl x509 -req -in "$pki/server.csr" -CA "$pki/ca.pem" -CAkey "$pki/ca.key" -CAcreateserial \
  -out "$pki/server.pem" -days 2 -extfile "$pki/ext.cnf" -extensions server 2>/dev/null
openssl x509 -in "$pki/ca.pem" -outform der -out "$pki/ca.der"
sha1="$(openssl x509 -in "$pki/ca.pem" -noout -fingerprint -sha1 | sed 's/.*=//; s/://g')"

echo "<html><body><p>$marker</p></body></html>" >"$work/www/index.html"
cp "$pki/ca.der" "$work/www/ca.cer"

/usr/bin/python3 "$here/https_server.py" "$work/www" "$pki/server.pem" "$pki/server.key" "$work/port" \
  2>"$work/server.log" &
server_pid=$!
for _ in $(seq 100); do
  [[ -s "$work/port" ]] && break
  sleep 0.1
done
[[ -s "$work/port" ]] || fail "the HTTPS server did not start: $(cat "$work/server.log")"
port="$(cat "$work/port")"
url="https://localhost:$port/"
printf '[{"CN": "Kalvo Browser Test CA", "URL": "https://127.0.0.1:%s/ca.cer", "fingerprint": "%s"}]\n' \
  "$port" "$sha1" >"$work/www/list.json"

# ---- The user's programs: two Firefox profiles and a Thunderbird profile listed as the programs list them ----
firefox_dir="$HOME/.mozilla/firefox"
used="$firefox_dir/used.default-esr"  # Firefox runs with it before the installer
fresh="$firefox_dir/fresh.second"     # never started before: its database is the installer's
mkdir -p "$used" "$fresh" "$HOME/.thunderbird/mail.default"
cat >"$firefox_dir/profiles.ini" <<'EOF'
[Profile0]
Name=default-esr
IsRelative=1
Path=used.default-esr
Default=1

[Profile1]
Name=second
IsRelative=1
Path=fresh.second

[General]
StartWithLastProfile=1
Version=2
EOF
printf '[Profile0]\nName=default\nIsRelative=1\nPath=mail.default\n' >"$HOME/.thunderbird/profiles.ini"
# Firefox 147 and later make new profiles under the XDG configuration folder.
xdg_firefox_dir="$XDG_CONFIG_HOME/mozilla/firefox"
xdg="$xdg_firefox_dir/xdg.default-release"
mkdir -p "$xdg"
printf '[Profile0]\nName=default-release\nIsRelative=1\nPath=xdg.default-release\n' >"$xdg_firefox_dir/profiles.ini"

# A page that needs no certificate: each browser shows it first, so that a page it then does not show is the
# certificate's doing and not a browser that failed to start.
control="data:text/html,<p>$marker-CONTROL</p>"

chromium_gets() {
  local seconds=$1 page=$2 expected=$3 out
  out="$(timeout "$seconds" chromium --headless --no-sandbox --disable-gpu --no-first-run \
    --user-data-dir="$work/chromium" --dump-dom "$page" 2>>"$work/chromium.log" || true)"
  [[ "$out" == *"$expected"* ]]
}
chromium_gets_page() { chromium_gets "$1" "$url" "$marker"; }

# Firefox writes the screenshot only once the page has loaded.
firefox_gets() {
  local seconds=$1 profile=$2 picture=$3 page=$4
  rm -f "$picture"
  timeout "$seconds" firefox-esr --headless --no-remote --profile "$profile" --screenshot "$picture" "$page" \
    >>"$work/firefox.log" 2>&1 || true
  [[ -s "$picture" ]]
}
firefox_gets_page() { firefox_gets "$1" "$2" "$3" "$url"; }

# ---- Before ---------------------------------------------------------------------------------------------------
chromium_gets "$trusted_wait" "$control" "$marker-CONTROL" ||
  fail "Chromium does not start ($(tail -5 "$work/chromium.log"))"
firefox_gets "$trusted_wait" "$used" "$work/control.png" "$control" ||
  fail "Firefox does not start with the profile $used ($(tail -5 "$work/firefox.log"))"
firefox_gets "$trusted_wait" "$xdg" "$work/control-xdg.png" "$control" ||
  fail "Firefox does not start with the profile $xdg ($(tail -5 "$work/firefox.log"))"
if chromium_gets_page "$untrusted_wait"; then
  fail "Chromium showed the page before the CA was installed"
fi
if firefox_gets_page "$untrusted_wait" "$used" "$work/before.png"; then
  fail "Firefox showed the page before the CA was installed"
fi
[[ -f "$used/cert9.db" ]] || fail "Firefox made no database in the profile $used"
# Chromium 146 and later keep their database under the XDG data folder while ~/.pki is missing.
chromium_db="$XDG_DATA_HOME/pki/nssdb"
[[ ! -e "$HOME/.pki" && -f "$chromium_db/cert9.db" ]] ||
  fail "Chromium made its database elsewhere than $chromium_db ($(ls -a "$HOME"))"
[[ ! -e "$fresh/cert9.db" ]] || fail "the second profile has a database before the installer ran"
echo "before: neither browser shows $url"

# ---- The installer ----------------------------------------------------------------------------------------------
mkdir -p "$work/run"
status=0
case "$kind" in
  mirtan)
    (cd "$work/run" && timeout 120 "$installer" --batch --list-url "https://127.0.0.1:$port/list.json" \
      --extra-ca "$pki/ca.pem") >"$work/installer.log" 2>&1 || status=$?
    ;;
  stores)
    timeout 120 "$installer" "$pki/ca.der" >"$work/installer.log" 2>&1 || status=$?
    ;;
  *)
    fail "unknown installer kind $kind"
    ;;
esac
if [[ $status -ne 0 ]]; then
  cat "$work/installer.log" >&2
  fail "the installer ($kind) ended with status $status"
fi
sed 's/^/installer: /' "$work/installer.log"

# ---- After ---------------------------------------------------------------------------------------------------------
chromium_gets_page "$trusted_wait" || fail "Chromium does not show the page after the install"
firefox_gets_page "$trusted_wait" "$used" "$work/after-used.png" ||
  fail "Firefox (profile it had used) does not show the page after the install"
firefox_gets_page "$trusted_wait" "$fresh" "$work/after-fresh.png" ||
  fail "Firefox (profile first started on the installer's database) does not show the page after the install"
firefox_gets_page "$trusted_wait" "$xdg" "$work/after-xdg.png" ||
  fail "Firefox (profile under the XDG configuration folder) does not show the page after the install"
[[ ! -e "$HOME/.pki" ]] || fail "the installer made ~/.pki beside Chromium's XDG database"
certutil -L -d "sql:$HOME/.thunderbird/mail.default" | grep -q 'Kalvo Browser Test CA *C,,' ||
  fail "Thunderbird's profile does not hold the CA with CA trust"
echo "after: Chromium (its XDG database) and Firefox (three profiles, one under the XDG folder) show $url;" \
  "Thunderbird's store holds the CA"
