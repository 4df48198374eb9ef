#!/usr/bin/python3
"""An FTP (or explicit FTPS) server for tests, on 127.0.0.1 (or ::1) only.

Runs under Debian's /usr/bin/python3 with python3-pyftpdlib (and python3-openssl for
--tls). It binds port 0, and once it listens writes the port it got to --port-file.
One user with every permission, rooted at --root. Ends on SIGTERM or SIGINT; exit
code 77 when a module it needs is missing.

  pyftpd.py --root DIR --user U --password P --port-file FILE
            [--no-mlsd] [--no-passive] [--no-active] [--passive-ports A-B]
            [--tls CERTFILE [--tls-key KEYFILE] [--tls-required]] [--upload-rate BYTES]
            [--verbose]
"""

import argparse
import logging
import os
import signal
import sys

# -I keeps the script's own folder off the path: the shared helper is found here.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from portfile import write_port_file  # noqa: E402

# Exit code when the server cannot run on this machine (a module is missing).
CANNOT_RUN = 77

try:
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.handlers import FTPHandler
    from pyftpdlib.servers import FTPServer
except ImportError as err:
    sys.stderr.write("pyftpd.py: %s (install python3-pyftpdlib)\n" % err)
    sys.exit(CANNOT_RUN)

ALL_PERMISSIONS = "elradfmwMT"


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--root", required=True)
    p.add_argument("--host", default="127.0.0.1", choices=("127.0.0.1", "::1"),
                   help="the loopback address to listen on")
    p.add_argument("--user", required=True)
    p.add_argument("--password", required=True)
    p.add_argument("--port-file", required=True)
    p.add_argument("--no-mlsd", action="store_true",
                   help="no MLSD/MLST: clients must read LIST")
    p.add_argument("--no-passive", action="store_true", help="refuse PASV and EPSV")
    p.add_argument("--no-active", action="store_true", help="refuse PORT and EPRT")
    p.add_argument("--passive-ports", metavar="A-B")
    p.add_argument("--tls", metavar="CERTFILE",
                   help="explicit FTPS (AUTH TLS); the PEM holds the key too unless --tls-key")
    p.add_argument("--tls-key", metavar="KEYFILE")
    p.add_argument("--tls-required", action="store_true",
                   help="with --tls: refuse login and data without TLS")
    p.add_argument("--upload-rate", type=int, metavar="BYTES",
                   help="receive uploads at most this fast (bytes a second; plain FTP only)")
    p.add_argument("--verbose", action="store_true", help="log every command to stderr")
    return p.parse_args()


def handler_class(args):
    if args.tls:
        try:
            from pyftpdlib.handlers import TLS_DTPHandler, TLS_FTPHandler
        except ImportError as err:
            sys.stderr.write("pyftpd.py: %s (install python3-openssl)\n" % err)
            sys.exit(CANNOT_RUN)
        base = TLS_FTPHandler

        class DataHandler(TLS_DTPHandler):
            # A client may begin the TLS handshake of a data connection before it sends
            # the transfer command; the library would drop that connection as idle.
            def readable(self):
                return self._ssl_accepting or super().readable()
    elif args.upload_rate:
        from pyftpdlib.handlers import ThrottledDTPHandler
        base = FTPHandler

        class DataHandler(ThrottledDTPHandler):
            read_limit = args.upload_rate
    else:
        base = FTPHandler
        DataHandler = None

    # A class of its own, so that removing commands leaves the library's tables alone.
    class Handler(base):
        proto_cmds = base.proto_cmds.copy()

    if DataHandler is not None:
        Handler.dtp_handler = DataHandler

    removed = []
    if args.no_mlsd:
        removed += ["MLSD", "MLST"]
    if args.no_passive:
        removed += ["PASV", "EPSV"]
    if args.no_active:
        removed += ["PORT", "EPRT"]
    for cmd in removed:
        Handler.proto_cmds.pop(cmd, None)

    if args.tls:
        Handler.certfile = args.tls
        Handler.keyfile = args.tls_key
        Handler.tls_control_required = args.tls_required
        Handler.tls_data_required = args.tls_required
    if args.passive_ports:
        first, _, last = args.passive_ports.partition("-")
        Handler.passive_ports = range(int(first), int(last or first) + 1)
    # Data connections come from and go to this machine only.
    Handler.permit_foreign_addresses = False
    Handler.banner = "pyftpdlib test server ready."
    return Handler


def main():
    args = parse_args()
    logging.basicConfig(stream=sys.stderr,
                        level=logging.DEBUG if args.verbose else logging.WARNING,
                        format="pyftpd: %(message)s")
    # SIGTERM ends the loop the same way Ctrl+C does: sockets closed, exit code 0.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, os.path.abspath(args.root),
                        perm=ALL_PERMISSIONS)
    handler = handler_class(args)
    handler.authorizer = authorizer

    try:
        server = FTPServer((args.host, 0), handler)
    except OSError as e:
        if args.host == "::1":
            # A machine without IPv6 on its loopback cannot run this server at all.
            print("pyftpd: cannot listen on ::1: %s" % e, file=sys.stderr)
            return 77
        raise
    write_port_file(args.port_file, server.socket.getsockname()[1])
    server.serve_forever(timeout=1.0)
    return 0


if __name__ == "__main__":
    sys.exit(main())
