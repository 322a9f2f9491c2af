#!/usr/bin/env bash
# Makes the signed test certificates of the Crypt32 store test with OpenSSL, at build time on Linux (MinGW has
# no OpenSSL): a CA, a certificate it issued, a second CA of the same name with another key and a certificate
# that one issued, an intermediate CA that the first CA issued and a certificate the intermediate issued, each as
# DER in OUTDIR. Usage: make-test-cas.sh OUTDIR
set -euo pipefail
out="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
subject="/CN=Kalvo Test Root/O=Test/C=SI"
ca_ext=(-addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign")

# ca NAME: a self-signed CA with a new key, as NAME.der, its key and PEM in the work folder.
ca() {
    openssl req -x509 -new -newkey rsa:2048 -nodes -keyout "$work/$1.key" -subj "$subject" -days 3650 \
        "${ca_ext[@]}" -out "$work/$1.pem" 2>/dev/null
    openssl x509 -in "$work/$1.pem" -outform DER -out "$out/$1.der"
}
# issued CA HOLDER: a certificate for HOLDER signed by CA, as HOLDER.der.
issued() {
    openssl req -new -newkey rsa:2048 -nodes -keyout "$work/$2.key" -subj "/CN=$2" -out "$work/$2.csr" \
        2>/dev/null
    openssl x509 -req -in "$work/$2.csr" -CA "$work/$1.pem" -CAkey "$work/$1.key" -set_serial 2 -days 365 \
        -outform DER -out "$out/$2.der" 2>/dev/null
}

# intermediate CA NAME: a CA certificate for NAME signed by CA, as NAME.der, its key and PEM in the work folder.
intermediate() {
    openssl req -new -newkey rsa:2048 -nodes -keyout "$work/$2.key" -subj "/CN=$2/O=Test/C=SI" \
        -out "$work/$2.csr" 2>/dev/null
    printf 'basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n' >"$work/$2.ext"
    openssl x509 -req -in "$work/$2.csr" -CA "$work/$1.pem" -CAkey "$work/$1.key" -set_serial 3 -days 1825 \
        -extfile "$work/$2.ext" -out "$work/$2.pem" 2>/dev/null
    openssl x509 -in "$work/$2.pem" -outform DER -out "$out/$2.der"
}

ca root
issued root holder
ca renewed-root
issued renewed-root renewed-holder
intermediate root intermediate
issued intermediate intermediate-holder
