#!/usr/bin/python3
"""An HTTPS server for tests, on 127.0.0.1 only, serving the files of --root.

  httpsd.py --root DIR --cert CERTFILE --key KEYFILE --port-file FILE

It binds port 0 and, once it listens, writes the port it got to --port-file.
  /files/NAME      the file, with its Content-Length
  /nolength/NAME   the file without a Content-Length (the connection closes at its end)
  /slow/NAME       the file without a Content-Length, 1 KiB every 0.1 s
  /redirect/NAME   a redirect to http://127.0.0.1:PORT/files/NAME (plain HTTP)
Anything else, or a missing file: 404. Ends on SIGTERM or SIGINT.
"""

import argparse
import http.server
import os
import signal
import socketserver
import ssl
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ftp"))
from portfile import write_port_file  # noqa: E402


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--root", required=True)
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--port-file", required=True)
    return p.parse_args()


def handler_for(root):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.0"

        def log_message(self, *args):
            sys.stderr.write("httpsd: " + (args[0] % args[1:]) + "\n")

        def do_GET(self):
            parts = self.path.split("/")
            if len(parts) == 3 and parts[1] == "redirect":
                self.send_response(302)
                self.send_header("Location", "http://127.0.0.1:%d/files/%s" % (self.server.server_address[1], parts[2]))
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if len(parts) != 3 or parts[1] not in ("files", "nolength", "slow") or parts[2] in ("", ".", ".."):
                self.send_error(404)
                return
            path = os.path.join(root, parts[2])
            if not os.path.isfile(path):
                self.send_error(404)
                return
            with open(path, "rb") as f:
                data = f.read()
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            if parts[1] == "files":
                self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            if parts[1] == "slow":
                for i in range(0, len(data), 1024):
                    try:
                        self.wfile.write(data[i:i + 1024])
                        self.wfile.flush()
                    except OSError:
                        return
                    time.sleep(0.1)
            else:
                self.wfile.write(data)

    return Handler


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main():
    args = parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    server = Server(("127.0.0.1", 0), handler_for(os.path.abspath(args.root)))
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    write_port_file(args.port_file, server.socket.getsockname()[1])
    server.serve_forever(poll_interval=0.5)
    return 0


if __name__ == "__main__":
    sys.exit(main())
