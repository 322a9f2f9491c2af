#!/usr/bin/python3
"""The demo's certificate-list service: HTTPS on 127.0.0.1 at a free port, serving a list that holds the demo CA.

Usage: demo-list-server.py FOLDER CA_PEM CA_NAME TLS_CERT TLS_KEY PORT_FILE

Serves FOLDER, into which it writes the list (updonline/orva/ORVACertificates.JSON: one entry, CN CA_NAME, pointing
back at this server) and the CA (ca/demo-ca-FINGERPRINT.pem); writes the port to PORT_FILE once it listens. Each request is
logged to standard error. Runs until it is stopped.
"""
import functools
import hashlib
import http.server
import json
import os
import ssl
import sys

LIST_PATH = "updonline/orva/ORVACertificates.JSON"


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path + ".tmp", "wb") as out:
        out.write(data)
    os.replace(path + ".tmp", path)


def main():
    folder, ca_pem, ca_name, tls_cert, tls_key, port_file = sys.argv[1:7]
    with open(ca_pem, encoding="ascii") as f:
        pem = f.read()
    der = ssl.PEM_cert_to_DER_cert(pem)

    handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=folder)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(tls_cert, tls_key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    port = server.server_address[1]

    # Mirtan imports a file of the entry's name that its folder holds already, without downloading it again.
    # The demo makes a new CA at every start, so the name carries the CA's fingerprint: an earlier demo's
    # file is never taken for this one's.
    fingerprint = hashlib.sha1(der).hexdigest().upper()
    name = f"demo-ca-{fingerprint[:16].lower()}.pem"
    write(os.path.join(folder, "ca", name), pem.encode("ascii"))
    entry = {
        "CN": ca_name,
        "URL": f"https://127.0.0.1:{port}/ca/{name}",
        "fingerprint": fingerprint,
    }
    write(os.path.join(folder, LIST_PATH), json.dumps([entry], indent=2).encode("utf-8"))
    # Last: the port's file tells the starting script that the list is in place and the server listens.
    write(port_file, f"{port}\n".encode("ascii"))
    server.serve_forever()


if __name__ == "__main__":
    main()
