#!/usr/bin/python3
"""A certificate-list service for the Windows programs' tests under Wine: HTTPS on 127.0.0.1 at a free port,
named HOST in the list's addresses (Wine's WinHTTP and Schannel callers refuse https://127.0.0.1).

Usage: list_server.py FOLDER HOST TLS_CERT TLS_KEY PORT_FILE CA_PEM=CN...

Writes into FOLDER the list (updonline/orva/ORVACertificates.JSON: one entry per CA_PEM, with its CN and
fingerprint, pointing back at this server) and each CA as ca/NAME.pem, then the port to PORT_FILE once it
listens, and serves FOLDER until it is stopped. Requests go to standard error.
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
    folder, host, tls_cert, tls_key, port_file = sys.argv[1:6]
    handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=folder)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(tls_cert, tls_key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    port = server.server_address[1]

    entries = []
    for argument in sys.argv[6:]:
        pem_file, cn = argument.split("=", 1)
        with open(pem_file, encoding="ascii") as f:
            pem = f.read()
        name = os.path.splitext(os.path.basename(pem_file))[0] + ".pem"
        write(os.path.join(folder, "ca", name), pem.encode("ascii"))
        entries.append({
            "CN": cn,
            "URL": f"https://{host}:{port}/ca/{name}",
            "fingerprint": hashlib.sha1(ssl.PEM_cert_to_DER_cert(pem)).hexdigest().upper(),
        })
    write(os.path.join(folder, LIST_PATH), json.dumps(entries, indent=2).encode("utf-8"))
    write(port_file, f"{port}\n".encode("ascii"))
    server.serve_forever()


if __name__ == "__main__":
    main()
