#!/usr/bin/python3
"""A misbehaving FTP server for tests: one scenario per process, on 127.0.0.1 only.

  hostile.py --scenario NAME --port-file FILE [--lifetime SECONDS]

It speaks enough FTP for a client to log in (any user and password), look around
(SYST, FEAT, PWD, CWD, TYPE, EPSV/PASV, PORT/EPRT, LIST, NLST, MLSD, SIZE, MDTM) and
transfer (REST, RETR, STOR), and misbehaves at one point, chosen by the scenario:

  endless-reply       the greeting is a multi-line reply (220-...) that goes on until the
                      client leaves or 200 MB have gone out
  long-line           the greeting is one line of 10 MB, and only then its line end
  pasv-elsewhere      PASV names the host 10.1.2.3 (with the real port, on 127.0.0.1);
                      EPSV is refused, so a client must fall back to PASV and connect to
                      the control connection's own host instead
  bad-names           LIST and MLSD name "../escape.txt", "a/b.txt", "..", ".", a name
                      with a NUL byte, "/absolute.txt", in MLSD names with CR and with LF,
                      and one good name, "good.txt"
  huge-size           LIST, MLSD and SIZE give 99999999999999999999, 18446744073709551615
                      and 9223372036854775807 bytes (huge1.bin, huge2.bin, huge3.bin)
  data-never-connects EPSV and PASV give a port nobody listens on; in active mode the
                      server never connects; transfers answer 150 and then nothing
  stall-mid-transfer  RETR sends 64 KiB of big.bin (1 MiB) and then nothing, keeping the
                      data connection open, until the client closes it
  drop-mid-transfer   RETR sends 64 KiB of big.bin and closes the data connection; STOR
                      takes at most 64 KiB and closes it; both then reply 426
  drop-control        the control connection is closed right after the login succeeds

The port goes to --port-file once the server listens. The process ends by itself after
--lifetime seconds (120), and every loop ends when its client leaves.
"""

import argparse
import os
import select
import socket
import sys
import threading
import time

# -I keeps the script's own folder off the path: the shared helper is found here.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from portfile import write_port_file  # noqa: E402

HOST = "127.0.0.1"
IO_TIMEOUT = 30.0
MAX_COMMAND = 4096
ENDLESS_LIMIT = 200 * 1024 * 1024
LONG_LINE = 10 * 1024 * 1024
BIG_SIZE = 1024 * 1024
PART_SIZE = 64 * 1024
STAMP_LIST = "Jan 01 12:00"
STAMP_FACT = "20240101120000"

SCENARIOS = ("endless-reply", "long-line", "pasv-elsewhere", "bad-names", "huge-size",
             "data-never-connects", "stall-mid-transfer", "drop-mid-transfer",
             "drop-control")

HUGE_SIZES = {"huge1.bin": "99999999999999999999",
              "huge2.bin": "18446744073709551615",
              "huge3.bin": "9223372036854775807"}


class ClientGone(Exception):
    pass


def entries(scenario, machine):
    """The folder every path shows: (name, is_folder, size as text)."""
    if scenario == "bad-names":
        names = [("../escape.txt", False), ("a/b.txt", False), ("..", True), (".", True),
                 ("nul\0name.txt", False), ("/absolute.txt", False)]
        if machine:
            names += [("cr\rname.txt", False), ("lf\nname.txt", False)]
        return [(n, d, "4096" if d else "5") for n, d in names] + [("good.txt", False, "5")]
    if scenario == "huge-size":
        return [(n, False, s) for n, s in HUGE_SIZES.items()]
    if scenario in ("stall-mid-transfer", "drop-mid-transfer"):
        return [("big.bin", False, str(BIG_SIZE))]
    return [("hello.txt", False, "12"), ("folder", True, "4096")]


def listing(scenario, command):
    out = []
    for name, folder, size in entries(scenario, command == "MLSD"):
        if command == "MLSD":
            kind = "dir" if folder else "file"
            out.append("type=%s;size=%s;modify=%s; %s" % (kind, size, STAMP_FACT, name))
        elif command == "NLST":
            out.append(name)
        else:
            mode = "drwxr-xr-x" if folder else "-rw-r--r--"
            out.append("%s 1 owner group %s %s %s" % (mode, size, STAMP_LIST, name))
    return "".join(line + "\r\n" for line in out).encode("utf-8", "surrogateescape")


def content(scenario, name):
    if scenario in ("stall-mid-transfer", "drop-mid-transfer"):
        return (bytes(range(251)) * (BIG_SIZE // 251 + 1))[:BIG_SIZE]
    if scenario == "bad-names":
        return b"good\n" if name == "good.txt" else b"evil\n"
    if scenario == "huge-size":
        return b"not huge\r\n"
    return b"hello world\n"


class Session:
    def __init__(self, conn, scenario):
        self.ctl = conn
        self.ctl.settimeout(IO_TIMEOUT)
        self.scenario = scenario
        self.inbuf = b""
        self.pasv = None       # listening socket of the last PASV/EPSV
        self.active = None     # (host, port) of the last PORT/EPRT
        self.rest = 0          # offset of the next RETR (REST)

    # --- control connection

    def send(self, data):
        try:
            self.ctl.sendall(data)
        except OSError:
            raise ClientGone()

    def reply(self, text):
        self.send(text.encode("utf-8", "surrogateescape") + b"\r\n")

    def read_command(self):
        while b"\n" not in self.inbuf:
            if len(self.inbuf) > MAX_COMMAND:
                raise ClientGone()
            try:
                chunk = self.ctl.recv(4096)
            except OSError:
                raise ClientGone()
            if not chunk:
                raise ClientGone()
            self.inbuf += chunk
        line, _, self.inbuf = self.inbuf.partition(b"\n")
        line = line.rstrip(b"\r").decode("utf-8", "surrogateescape")
        verb, _, arg = line.partition(" ")
        return verb.upper(), arg

    # --- greetings

    def greet(self):
        if self.scenario == "endless-reply":
            self.endless_greeting()
        elif self.scenario == "long-line":
            self.send(b"220 " + b"x" * LONG_LINE)
            self.send(b"\r\n")
        else:
            self.reply("220 Test server ready.")

    def endless_greeting(self):
        sent, number = 0, 0
        while sent < ENDLESS_LIMIT:
            chunk = []
            for _ in range(512):
                number += 1
                chunk.append("220-This greeting goes on and on, line %d.\r\n" % number)
            data = "".join(chunk).encode()
            self.send(data)
            sent += len(data)
        self.reply("220 Test server ready at last.")

    # --- data connections

    def open_passive(self):
        if self.pasv is not None:
            self.pasv.close()
        self.pasv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.pasv.bind((HOST, 0))
        # A port that is bound and not listening refuses every connection.
        if self.scenario != "data-never-connects":
            self.pasv.listen(1)
        self.active = None
        return self.pasv.getsockname()[1]

    def set_active(self, host, port):
        if host != HOST or not 0 < port < 65536:
            return False
        if self.pasv is not None:
            self.pasv.close()
            self.pasv = None
        self.active = (host, port)
        return True

    def open_data(self):
        """The data connection, or None (425 already sent)."""
        if self.scenario == "data-never-connects":
            return None
        try:
            if self.pasv is not None:
                self.pasv.settimeout(IO_TIMEOUT)
                conn, _ = self.pasv.accept()
                self.pasv.close()
                self.pasv = None
            elif self.active is not None:
                conn = socket.create_connection(self.active, timeout=IO_TIMEOUT)
                self.active = None
            else:
                self.reply("425 Use PORT or PASV first.")
                return None
        except OSError:
            self.reply("425 Cannot open data connection.")
            return None
        conn.settimeout(IO_TIMEOUT)
        return conn

    def start_transfer(self, what):
        self.reply("150 Opening data connection for %s." % what)
        if self.scenario == "data-never-connects":
            # The transfer never starts and never ends; the client has to give up.
            return None
        return self.open_data()

    # --- commands

    def run(self):
        try:
            self.greet()
            while True:
                verb, arg = self.read_command()
                if not self.handle(verb, arg):
                    break
        except ClientGone:
            pass
        finally:
            if self.pasv is not None:
                self.pasv.close()
            self.ctl.close()

    def handle(self, verb, arg):
        simple = {
            "USER": "331 Password required.", "SYST": "215 UNIX Type: L8",
            "TYPE": "200 Type set.", "MODE": "200 Mode set.", "STRU": "200 Structure set.",
            "NOOP": "200 OK.", "OPTS": "200 OK.", "CWD": "250 Folder changed.",
            "CDUP": "250 Folder changed.", "ALLO": "202 No storage allocation needed.",
            "DELE": "250 Deleted.", "RMD": "250 Removed.", "RNFR": "350 Ready for RNTO.",
            "RNTO": "250 Renamed.", "ABOR": "225 No transfer to abort.",
            "AUTH": "502 TLS is not available here.", "MFMT": "213 Modify=%s;" % STAMP_FACT,
        }
        if verb in simple:
            self.reply(simple[verb])
        elif verb == "PASS":
            self.reply("230 Logged in.")
            if self.scenario == "drop-control":
                return False
        elif verb == "QUIT":
            self.reply("221 Goodbye.")
            return False
        elif verb == "FEAT":
            feats = ["PASV", "SIZE", "MDTM", "MLST type*;size*;modify*;", "UTF8"]
            if self.scenario != "pasv-elsewhere":
                feats.insert(0, "EPSV")
            self.send(("211-Features:\r\n" + "".join(" %s\r\n" % f for f in feats) +
                       "211 End\r\n").encode())
        elif verb == "PWD":
            self.reply('257 "/" is the current folder.')
        elif verb == "MKD":
            self.reply('257 "%s" created.' % arg.replace('"', '""'))
        elif verb == "EPSV":
            if self.scenario == "pasv-elsewhere":
                self.reply("502 EPSV not implemented.")
            else:
                self.reply("229 Entering Extended Passive Mode (|||%d|)." % self.open_passive())
        elif verb == "PASV":
            port = self.open_passive()
            host = "10,1,2,3" if self.scenario == "pasv-elsewhere" else HOST.replace(".", ",")
            self.reply("227 Entering Passive Mode (%s,%d,%d)." % (host, port >> 8, port & 255))
        elif verb in ("PORT", "EPRT"):
            self.port_command(verb, arg)
        elif verb in ("LIST", "NLST", "MLSD"):
            self.send_listing(verb)
        elif verb == "SIZE":
            self.size(arg)
        elif verb == "REST":
            self.rest = int(arg) if arg.isdigit() and len(arg) < 19 else 0
            self.reply("350 Restarting at %d." % self.rest)
        elif verb == "MDTM":
            self.reply("213 " + STAMP_FACT)
        elif verb == "RETR":
            self.retrieve(arg)
        elif verb == "STOR":
            self.store(arg)
        else:
            self.reply("502 Command not implemented.")
        return True

    def port_command(self, verb, arg):
        try:
            if verb == "PORT":
                parts = [int(x) for x in arg.split(",")]
                host, port = ".".join(str(x) for x in parts[:4]), parts[4] * 256 + parts[5]
            else:
                sep = arg[0]
                proto, host, port = arg[1:].split(sep)[:3]
                if proto != "1":
                    self.reply("522 Network protocol not supported, use (1).")
                    return
                port = int(port)
        except (ValueError, IndexError):
            self.reply("501 Syntax error in parameters.")
            return
        # Data connections go to this machine only.
        if self.set_active(host, port):
            self.reply("200 %s command successful." % verb)
        else:
            self.reply("500 Illegal %s command." % verb)

    def send_listing(self, verb):
        data = self.start_transfer("the folder listing")
        if data is None:
            return
        self.send_and_close(data, listing(self.scenario, verb))

    def send_and_close(self, data, body):
        """Sends Body on the data connection, closes it and replies how that went."""
        try:
            data.sendall(body)
        except OSError:
            data.close()
            self.reply("426 Connection closed; transfer aborted.")
            return
        data.close()
        self.reply("226 Transfer complete.")

    def size(self, name):
        name = name.lstrip("/")
        if self.scenario == "huge-size" and name in HUGE_SIZES:
            self.reply("213 " + HUGE_SIZES[name])
            return
        for entry, folder, size in entries(self.scenario, False):
            if entry == name and not folder:
                self.reply("213 " + size)
                return
        self.reply("550 No such file.")

    def retrieve(self, name):
        body = content(self.scenario, name.lstrip("/"))[self.rest:]
        self.rest = 0
        data = self.start_transfer("%s (%d bytes)" % (name, len(body)))
        if data is None:
            return
        try:
            if self.scenario == "stall-mid-transfer":
                data.sendall(body[:PART_SIZE])
                self.stall(data)
                return
            if self.scenario == "drop-mid-transfer":
                data.sendall(body[:PART_SIZE])
                data.close()
                self.reply("426 Connection closed; transfer aborted.")
                return
        except OSError:
            data.close()
            self.reply("426 Connection closed; transfer aborted.")
            return
        self.send_and_close(data, body)

    def stall(self, data):
        """Sends nothing more and keeps the data connection open until the client closes
        it (then 426) or the control connection."""
        while True:
            ready, _, _ = select.select([data, self.ctl], [], [], 1.0)
            if data in ready:
                try:
                    gone = not data.recv(4096)
                except OSError:
                    gone = True
                if gone:
                    data.close()
                    self.reply("426 Connection closed; transfer aborted.")
                    return
            if self.ctl in ready:
                # Commands sent meanwhile (ABOR, say) go unanswered.
                try:
                    chunk = self.ctl.recv(4096)
                except OSError:
                    chunk = b""
                if not chunk:
                    data.close()
                    raise ClientGone()

    def store(self, name):
        data = self.start_transfer(name)
        if data is None:
            return
        limit = PART_SIZE if self.scenario == "drop-mid-transfer" else None
        received = 0
        try:
            while limit is None or received < limit:
                chunk = data.recv(65536 if limit is None else min(65536, limit - received))
                if not chunk:
                    break
                received += len(chunk)
        except OSError:
            data.close()
            self.reply("426 Connection closed; transfer aborted.")
            return
        data.close()
        if limit is not None:
            self.reply("426 Connection closed; transfer aborted.")
        else:
            self.reply("226 Transfer complete.")


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--scenario", required=True, choices=SCENARIOS)
    p.add_argument("--port-file", required=True)
    p.add_argument("--lifetime", type=float, default=120.0)
    args = p.parse_args()

    deadline = time.monotonic() + args.lifetime
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind((HOST, 0))
    server.listen(16)
    server.settimeout(0.5)
    write_port_file(args.port_file, server.getsockname()[1])
    while time.monotonic() < deadline:
        try:
            conn, _ = server.accept()
        except socket.timeout:
            continue
        threading.Thread(target=Session(conn, args.scenario).run, daemon=True).start()
    # Sessions still running end with the process.
    sys.stdout.flush()
    os._exit(0)


if __name__ == "__main__":
    main()
