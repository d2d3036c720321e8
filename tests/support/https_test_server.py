#!/usr/bin/env python3
"""An HTTPS server on 127.0.0.1 for the viewer's download tests.

  https_test_server.py --root DIR --cert PEM --key PEM --port-file FILE [--client-ca PEM]
                       [--log FILE] [--host 127.0.0.X]

Serves the files under DIR. A missing file is answered 404 with an error page. Paths that
begin with a word of their own behave as a broken server would:
  /stall/...         reads the request and never answers
  /stall-body/...    sends the headers and part of the body, then nothing more
  /cut-run/...       as without the word, but of a file ending in ".run" it sends the headers
                     and half of the body, then closes the connection
  /status-NNN/rest   answers status NNN with the body of DIR/rest (or an error page)
  /redirect/URL      answers 302 with Location URL
The key's pass phrase comes from $VELMARIS_KEY_PASS. With --client-ca a client certificate
signed by that CA is required. The chosen port is written to --port-file once the server
listens; every request path is appended to --log.
"""

import argparse
import http.server
import os
import re
import ssl
import sys
import threading
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--client-ca")
    parser.add_argument("--log")
    parser.add_argument("--host", default="127.0.0.1")
    args = parser.parse_args()
    root = os.path.realpath(args.root)
    log_lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        def setup(self):
            self.request.do_handshake()
            super().setup()

        def log_message(self, fmt, *values):
            pass

        def answer(self, status, body, length=None):
            self.send_response(status)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(body) if length is None else length))
            self.end_headers()
            self.wfile.write(body)
            self.wfile.flush()

        def file_body(self, rest):
            path = os.path.realpath(os.path.join(root, rest.lstrip("/")))
            if not path.startswith(root + os.sep) or not os.path.isfile(path):
                return None
            with open(path, "rb") as f:
                return f.read()

        def stall(self):
            # Until the client gives up (or a minute passes).
            for _ in range(600):
                time.sleep(0.1)

        def do_GET(self):
            if args.log:
                with log_lock, open(args.log, "a") as log:
                    log.write(self.path + "\n")
            if self.path.startswith("/stall/"):
                self.stall()
                return
            if self.path.startswith("/stall-body/"):
                body = self.file_body(self.path[len("/stall-body"):]) or b"x" * 100
                self.answer(200, body[: len(body) // 2], length=len(body))
                self.stall()
                return
            if self.path.startswith("/cut-run/") and self.path.endswith(".run"):
                body = self.file_body(self.path[len("/cut-run"):]) or b"x" * 100
                self.answer(200, body[: len(body) // 2], length=len(body))
                self.close_connection = True
                self.request.shutdown(2)
                return
            if self.path.startswith("/cut-run/"):
                self.path = self.path[len("/cut-run"):]
            if self.path.startswith("/redirect/"):
                self.send_response(302)
                self.send_header("Location", self.path[len("/redirect/"):])
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            status = re.match(r"^/status-(\d{3})(/.*)$", self.path)
            if status:
                body = self.file_body(status.group(2))
                self.answer(int(status.group(1)), body if body is not None else b"<html>Fehler</html>")
                return
            body = self.file_body(self.path)
            if body is None:
                self.answer(404, b"<html><body><h1>404 Not Found</h1></body></html>")
            else:
                self.answer(200, body)

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(args.cert, args.key, password=os.environ.get("VELMARIS_KEY_PASS", ""))
    if args.client_ca:
        context.verify_mode = ssl.CERT_REQUIRED
        context.load_verify_locations(args.client_ca)

    server = http.server.ThreadingHTTPServer((args.host, 0), Handler)
    server.daemon_threads = True
    # The handshake runs in the connection's own thread, so a client that fails it (or never
    # starts it) holds up nobody else.
    server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    temporary = args.port_file + ".tmp"
    with open(temporary, "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(temporary, args.port_file)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
