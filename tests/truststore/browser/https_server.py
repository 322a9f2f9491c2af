#!/usr/bin/python3
"""A small HTTPS server on 127.0.0.1 for the browser tests: serves a folder with a server certificate of the
test's own CA, on a free port that it writes to a file once it listens.

    https_server.py FOLDER CERT.pem KEY.pem PORT-FILE
"""
import http.server
import os
import ssl
import sys


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, format, *args):  # noqa: A002 - the base class names it so
        sys.stderr.write("https_server: " + (format % args) + "\n")


def main():
    folder, cert, key, port_file = (os.path.abspath(a) for a in sys.argv[1:5])
    os.chdir(folder)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), QuietHandler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    # Written whole in one rename, so that a reader never sees half a number.
    with open(port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(port_file + ".tmp", port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
