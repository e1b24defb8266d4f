#!/usr/bin/python3
"""Local HTTP server of the updater tests.

Serves --root on 127.0.0.1 at a free port and prints "PORT <n>" once it listens.
Each request's path goes to --log, one line each. A file "<name>.redirect" next to a
requested name answers with a 302 to the URL it holds. Files named with --slow are sent
in small pieces with pauses, so a test can interrupt the transfer. Files named with
--trickle are sent one byte every half second (a server that holds its client: twice the
slowest rate the updater takes for a stall, so only a deadline ends it). With --tls CERT KEY
the server speaks https with that certificate. Files named with --endless never end: their
content (if any), then filler until the client hangs up, with no length announced.
"""
import argparse
import functools
import http.server
import os
import ssl
import sys
import time


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--slow", action="append", default=[])
    ap.add_argument("--trickle", action="append", default=[])
    ap.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    ap.add_argument("--endless", action="append", default=[])
    args = ap.parse_args()

    class Handler(http.server.SimpleHTTPRequestHandler):
        def log_message(self, fmt, *a):
            pass

        def do_GET(self):
            with open(args.log, "a") as log:
                log.write(self.path + "\n")
            local = self.translate_path(self.path)
            if os.path.isfile(local + ".redirect"):
                with open(local + ".redirect") as f:
                    target = f.read().strip()
                self.send_response(302)
                self.send_header("Location", target)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if os.path.basename(local) in args.endless:
                self.send_endless(local)
                return
            if os.path.basename(local) in args.slow and os.path.isfile(local):
                self.send_paced(local, 512, 0.05)
                return
            if os.path.basename(local) in args.trickle and os.path.isfile(local):
                self.send_paced(local, 1, 0.5)
                return
            super().do_GET()

        def send_paced(self, local, piece, pause):
            with open(local, "rb") as f:
                data = f.read()
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            try:
                for i in range(0, len(data), piece):
                    self.wfile.write(data[i:i + piece])
                    self.wfile.flush()
                    time.sleep(pause)
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                pass

        def send_endless(self, local):
            head = b""
            if os.path.isfile(local):
                with open(local, "rb") as f:
                    head = f.read()
            self.send_response(200)
            self.end_headers()
            try:
                self.wfile.write(head)
                filler = b"x" * 65536
                while True:
                    self.wfile.write(filler)
            except (BrokenPipeError, ConnectionResetError):
                pass

    handler = functools.partial(Handler, directory=args.root)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    if args.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls[0], args.tls[1])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
