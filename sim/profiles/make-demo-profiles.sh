#!/usr/bin/env bash
# Writes the demo cards' profiles and their freshly generated certificates into a folder.
# Usage: sim/profiles/make-demo-profiles.sh OUT_DIR [ARC]
#        sim/profiles/make-demo-profiles.sh --print-secrets
#   OUT_DIR/hpc-v6.json  version 6 card (ATR of known-card row 7), T=0 answers, holder Žiga Boštjan Čedomir Kovačič
#   OUT_DIR/hpc-v2.json  version 2 card (ATR of row 4), T=1 answers, holder Špela Žnidaršič
#   ARC                  the arc of the holder extensions; default: KALVO_ISSUER_OID_ARC of cmake/KalvoOptions.cmake
#   --print-secrets      prints the cards' secrets below as shell assignments, for people and for
#                        eval "$(sim/profiles/make-demo-profiles.sh --print-secrets)"
# The entry token's second certificate of each card expires 20 days after the run, so that the report warns about
# it. The certificates are made anew at every run (EC P-256 keys, a demo CA that signs them); nothing is downloaded.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"

# The demo cards' secrets, here and nowhere else: the README, scripts/run.sh and scripts/demo-card.sh print them
# from --print-secrets. Both cards have the same, in the lengths the PIN entry dialog takes, so the demo card works
# from the window. The SPIN starts not activated: the TPIN activates it with a new SPIN of 6 digits.
pin=1234      # 4 to 8 digits
puk=12345678  # 8 digits
tpin=24681357 # 8 digits
spin=000000   # 6 digits; not activated, so never accepted

if [[ "${1:-}" == --print-secrets ]]; then
  printf 'DEMO_PIN=%s\nDEMO_PUK=%s\nDEMO_TPIN=%s\nDEMO_SPIN_STATE=not-activated\n' "$pin" "$puk" "$tpin"
  exit 0
fi

out="${1:?usage: make-demo-profiles.sh OUT_DIR [ARC] | --print-secrets}"
arc="${2:-$(kalvo_issuer_oid_arc)}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The card issuer writes holder texts in windows-1250, as a DER OCTET STRING (tag 04, one-byte length).
holder_der() {
  local hex
  hex="$(printf '%s' "$1" | iconv -f UTF-8 -t CP1250 | od -An -v -tx1 | tr -d ' \n')"
  local n=$((${#hex} / 2))
  ((n < 128)) || { echo "make-demo-profiles: holder text too long: $1" >&2; exit 1; }
  printf 'DER:04%02x%s' "$n" "$hex"
}

openssl ecparam -name prime256v1 -genkey -noout -out "$work/ca.key"
openssl req -x509 -new -key "$work/ca.key" -days 3650 -utf8 -subj "/C=SI/O=Demo HPC Issuer/CN=Demo HPC CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -out "$work/ca.pem" 2>/dev/null

serial=1000
# make_cert OUT_DER DAYS CN GIVEN SURNAME BIRTH NUMBER ISSUE USAGE
make_cert() {
  local der="$1" days="$2" cn="$3" given="$4" surname="$5" birth="$6" number="$7" issue="$8" usage="$9"
  serial=$((serial + 1))
  openssl ecparam -name prime256v1 -genkey -noout -out "$work/leaf.key"
  openssl req -new -key "$work/leaf.key" -utf8 -subj "/C=SI/O=Demo HPC Issuer/CN=$cn" -out "$work/leaf.csr"
  {
    echo "[holder]"
    echo "basicConstraints=critical,CA:FALSE"
    echo "keyUsage=critical,$usage"
    # In the order the issuer writes them; the report lists them in certificate order.
    echo "$arc.1.1.6=$(holder_der "$given")"
    echo "$arc.1.1.3=$(holder_der "$surname")"
    echo "$arc.1.1.9=$(holder_der "$birth")"
    echo "$arc.1.1.1=$(holder_der "$number")"
    echo "$arc.1.1.2=$(holder_der "$issue")"
  } >"$work/ext.cnf"
  openssl x509 -req -in "$work/leaf.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -set_serial "$serial" \
    -days "$days" -extfile "$work/ext.cnf" -extensions holder -outform DER -out "$der" 2>/dev/null
}

# make_card NAME ATR ANSWERS SERIAL_BCD GIVEN SURNAME BIRTH NUMBER ISSUE
make_card() {
  local name="$1" atr="$2" answers="$3" iccsn="$4" given="$5" surname="$6" birth="$7" number="$8" issue="$9"
  local full="$given $surname"
  make_cert "$out/$name-entry-auth.der" 1095 "$full" "$given" "$surname" "$birth" "$number" "$issue" \
    "digitalSignature"
  make_cert "$out/$name-entry-enc.der" 20 "$full (šifriranje)" "$given" "$surname" "$birth" "$number" "$issue" \
    "keyEncipherment"
  make_cert "$out/$name-qualified-sign.der" 1095 "$full (kvalificirano)" "$given" "$surname" "$birth" "$number" \
    "$issue" "nonRepudiation"
  local gdo
  gdo="5A$(printf '%02X' $((${#iccsn} / 2)))$iccsn"
  cat >"$out/$name.json" <<JSON
{
  "atr": "$atr",
  "answers": "$answers",
  "secrets": {
    "pin":  { "value": "$pin", "tries_left": 3,  "try_limit": 3,  "min_length": 4, "max_length": 8 },
    "puk":  { "value": "$puk", "tries_left": 10, "try_limit": 10, "min_length": 8, "max_length": 8 },
    "spin": { "value": "$spin", "tries_left": 3,  "try_limit": 3,  "state": "not-activated", "min_length": 6, "max_length": 6 },
    "tpin": { "value": "$tpin", "tries_left": 3,  "try_limit": 3,  "min_length": 8, "max_length": 8 }
  },
  "files": [
    { "fid": "2F02", "hex": "$gdo" },
    { "fid": "C000", "path": "$name-entry-auth.der" },
    { "fid": "C001", "path": "$name-entry-enc.der" },
    { "fid": "C100", "path": "$name-qualified-sign.der" }
  ]
}
JSON
}

make_card hpc-v6 3B7F96000080318065B085040120F20002829000 "T=0" 8038600000012345 \
  "Žiga Boštjan Čedomir" "Kovačič" "15.03.1975" "123456789" "01"
make_card hpc-v2 3B2B0000640E3E02F031800E9000 "T=1" 8038600000067890 \
  "Špela Živa Čuk" "Žnidaršič" "02.11.1982" "987654321" "03"
cp "$work/ca.pem" "$out/demo-ca.pem"
echo "make-demo-profiles: wrote $out/hpc-v6.json and $out/hpc-v2.json"
