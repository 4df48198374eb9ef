#!/usr/bin/python3
"""Runs vsftpd for tests: explicit FTPS (or plain FTP) on 127.0.0.1, in the foreground.

  vsftpd.py --root DIR --port-file FILE [--work DIR] [--plain] [--passive-ports A-B]

The configuration, a self-signed certificate (cert.pem, key.pem; CN=localhost, valid
for 127.0.0.1 too), the server's log (vsftpd.log) and an empty folder for its jail go
into --work (a temporary folder removed at exit when not given). vsftpd binds a port of
the kernel's choice; once it listens, the port goes to --port-file.

With TLS, logins and data connections must use TLS, and every data connection must
resume the TLS session of its control connection (require_ssl_reuse).

Login: anonymous (user "anonymous" or "ftp", any password), jailed in --root as the
system user "ftp" (made by Debian's vsftpd package). vsftpd refuses a jail whose top
folder that user can write, so --root itself stays read-only (owned by root, mode 0755)
while everything below it, and the folder "pub" made there, is handed to that user:
uploads, folders, renames and deletes work anywhere below the top folder.

Needs root (vsftpd jails each session). Ends on SIGTERM or SIGINT, taking vsftpd and
its sessions along. Exit code 77 when it cannot run on this machine (not root, vsftpd or
openssl missing), 2 when vsftpd fails.
"""

import argparse
import ctypes
import os
import pwd
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

# -I keeps the script's own folder off the path: the shared helper is found here.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from portfile import write_port_file  # noqa: E402

# Exit code when the server cannot run on this machine.
CANNOT_RUN = 77
PR_SET_PDEATHSIG = 1
PR_SET_CHILD_SUBREAPER = 36
START_BOUND = 30.0
WRITABLE_FOLDER = "pub"

libc = ctypes.CDLL(None, use_errno=True)


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--root", required=True)
    p.add_argument("--port-file", required=True)
    p.add_argument("--work", help="folder for configuration, certificate and log")
    p.add_argument("--plain", action="store_true", help="plain FTP, no TLS")
    p.add_argument("--passive-ports", metavar="A-B",
                   help="passive port range (default: 20 free ports picked at random)")
    return p.parse_args()


def fail(message, code=2):
    sys.stderr.write("vsftpd.py: %s\n" % message)
    sys.exit(code)


def vsftpd_program():
    for path in (shutil.which("vsftpd"), "/usr/sbin/vsftpd"):
        if path and os.access(path, os.X_OK):
            return path
    return None


def session_user():
    # The anonymous user needs a home folder that exists: vsftpd enters it before the jail.
    for name in ("ftp", "daemon"):
        try:
            entry = pwd.getpwnam(name)
        except KeyError:
            continue
        if os.path.isdir(entry.pw_dir):
            return entry
    fail("no system user with a home folder to run sessions as (ftp, daemon)", CANNOT_RUN)


def free_port_range(count=20):
    for _ in range(200):
        first = random.randrange(40000, 60000 - count)
        try:
            for port in range(first, first + count):
                with socket.socket() as s:
                    s.bind(("127.0.0.1", port))
        except OSError:
            continue
        return first, first + count - 1
    fail("no free range of %d ports for passive connections" % count)


def prepare_root(root, user):
    os.chown(root, 0, 0)
    os.chmod(root, 0o755)
    os.makedirs(os.path.join(root, WRITABLE_FOLDER), exist_ok=True)
    for top, dirs, files in os.walk(root):
        for name in dirs + files:
            os.lchown(os.path.join(top, name), user.pw_uid, user.pw_gid)


def make_certificate(work):
    cert, key = os.path.join(work, "cert.pem"), os.path.join(work, "key.pem")
    done = subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
         "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
         "-keyout", key, "-out", cert],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
        timeout=60)
    if done.returncode != 0:
        fail("openssl could not make a certificate: " + done.stderr.decode(errors="replace"))
    return cert, key


def write_config(args, work, user, passive):
    empty = os.path.join(work, "empty")
    os.makedirs(empty, mode=0o755, exist_ok=True)
    lines = [
        "listen=YES", "listen_ipv6=NO", "listen_address=127.0.0.1", "listen_port=0",
        "background=NO", "run_as_launching_user=NO", "seccomp_sandbox=NO",
        "anonymous_enable=YES", "local_enable=NO", "ftp_username=" + user.pw_name,
        "anon_root=" + os.path.abspath(args.root),
        "write_enable=YES", "anon_upload_enable=YES", "anon_mkdir_write_enable=YES",
        "anon_other_write_enable=YES", "anon_world_readable_only=NO", "anon_umask=022",
        "secure_chroot_dir=" + empty,
        "pasv_enable=YES", "pasv_min_port=%d" % passive[0], "pasv_max_port=%d" % passive[1],
        "port_enable=YES", "connect_from_port_20=NO",
        "xferlog_enable=YES", "log_ftp_protocol=YES", "syslog_enable=NO",
        "vsftpd_log_file=" + os.path.join(work, "vsftpd.log"),
    ]
    if args.plain:
        lines.append("ssl_enable=NO")
    else:
        cert, key = make_certificate(work)
        lines += [
            "ssl_enable=YES", "rsa_cert_file=" + cert, "rsa_private_key_file=" + key,
            "allow_anon_ssl=YES", "force_anon_logins_ssl=YES", "force_anon_data_ssl=YES",
            "require_ssl_reuse=YES", "ssl_request_cert=NO", "ssl_ciphers=HIGH",
            "debug_ssl=YES",
        ]
    path = os.path.join(work, "vsftpd.conf")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    os.chmod(path, 0o600)
    return path


def listening_port(pid):
    """The 127.0.0.1 port a process listens on, from /proc; None while it has none."""
    inodes = set()
    try:
        for fd in os.listdir("/proc/%d/fd" % pid):
            try:
                link = os.readlink("/proc/%d/fd/%s" % (pid, fd))
            except OSError:
                continue
            if link.startswith("socket:["):
                inodes.add(link[8:-1])
        with open("/proc/%d/net/tcp" % pid) as f:
            next(f)
            for line in f:
                fields = line.split()
                local, state, inode = fields[1], fields[3], fields[9]
                if state == "0A" and inode in inodes and local.startswith("0100007F:"):
                    return int(local.split(":")[1], 16)
    except OSError:
        return None
    return None


def die_with_parent():
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def reap(child):
    """Collects ended processes: vsftpd's sessions come to this process (a subreaper)
    when the process that started them ends. True when none is left."""
    while True:
        try:
            pid, status = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return True
        if pid == 0:
            return False
        if pid == child.pid:
            child.returncode = os.waitstatus_to_exitcode(status)


def stop(child):
    if child.returncode is None:
        child.terminate()
    # The sessions end with the listener; a bounded wait, then the rest are killed.
    until = time.monotonic() + 10
    while not reap(child) and time.monotonic() < until + 5:
        if time.monotonic() > until and child.returncode is None:
            child.kill()
        time.sleep(0.02)


def main():
    args = parse_args()
    if os.geteuid() != 0:
        fail("vsftpd needs root to jail its sessions", CANNOT_RUN)
    if vsftpd_program() is None:
        fail("vsftpd is not installed", CANNOT_RUN)
    if not args.plain and shutil.which("openssl") is None:
        fail("openssl is not installed", CANNOT_RUN)
    user = session_user()
    work = args.work or tempfile.mkdtemp(prefix="vsftpd-")
    try:
        if args.passive_ports:
            first, _, last = args.passive_ports.partition("-")
            passive = (int(first), int(last or first))
        else:
            passive = free_port_range()
        prepare_root(args.root, user)
        config = write_config(args, work, user, passive)
        return serve(config, args.port_file)
    finally:
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)


def serve(config, port_file):
    libc.prctl(PR_SET_CHILD_SUBREAPER, 1)
    child = subprocess.Popen([vsftpd_program(), config], stdin=subprocess.DEVNULL,
                             preexec_fn=die_with_parent)
    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(1))
    signal.signal(signal.SIGINT, lambda *_: stopping.append(1))
    try:
        port = None
        until = time.monotonic() + START_BOUND
        while port is None and not stopping:
            reap(child)
            if child.returncode is not None:
                break
            if time.monotonic() > until:
                sys.stderr.write("vsftpd.py: vsftpd did not listen within %ds\n" % START_BOUND)
                return 2
            port = listening_port(child.pid)
            if port is None:
                time.sleep(0.02)
        if port is None:
            if stopping:
                return 0
            sys.stderr.write("vsftpd.py: vsftpd ended with code %s\n" % child.returncode)
            return 2
        write_port_file(port_file, port)
        while not stopping and child.returncode is None:
            reap(child)
            time.sleep(0.1)
        return 0 if stopping else 2
    finally:
        stop(child)


if __name__ == "__main__":
    sys.exit(main())
