#!/usr/bin/python3
"""The FTP client against curl (and lftp for many files) on a local vsftpd, plain and with
TLS: download and upload of one file of --big-mib MiB, and of --files files of --file-kib
KiB. Every transfer is checked (sizes, and the bytes of the big file); the throughput of
each tool and the client's ratio to curl's are printed (target: at least 0.95). The client
writes each download under a temporary name and renames it when complete; it runs without
its flush before the rename (--no-flush), as curl and lftp never flush, and the big
download is also shown flushed beside curl followed by a flush of its file. Needs root
(vsftpd jails its sessions). Run it through run.sh.
"""
import argparse
import filecmp
import os
import pwd
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.dirname(HERE))
from benchcommon import build_type  # noqa: E402

USER, PASSWORD = "anonymous", "bench@localhost"


def start_vsftpd(work, tls):
    root = os.path.join(work, "root")
    os.makedirs(root, exist_ok=True)
    port_file = os.path.join(work, "port")
    args = ["/usr/bin/python3", "-I", os.path.join(ROOT, "tests/support/ftp/vsftpd.py"), "--root", root,
            "--work", os.path.join(work, "server"), "--port-file", port_file]
    if not tls:
        args.append("--plain")
    os.makedirs(os.path.join(work, "server"), exist_ok=True)
    proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=open(os.path.join(work, "server.log"), "w"))
    end = time.time() + 60
    while time.time() < end:
        if os.path.exists(port_file):
            return proc, int(open(port_file).read()), root, os.path.join(work, "server", "cert.pem")
        if proc.poll() is not None:
            sys.exit("vsftpd did not start: " + open(os.path.join(work, "server.log")).read())
        time.sleep(0.05)
    sys.exit("vsftpd did not listen within 60 s")


def timed(cmd, **kw):
    t = time.perf_counter()
    r = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, **kw)
    if r.returncode != 0:
        sys.exit("%s failed: %s" % (cmd[0], r.stderr.decode(errors="replace")))
    return time.perf_counter() - t


def give_to_ftp(path):
    ftp = pwd.getpwnam("ftp")
    for dirpath, dirnames, filenames in os.walk(path):
        os.chown(dirpath, ftp.pw_uid, ftp.pw_gid)
        for f in filenames:
            os.chown(os.path.join(dirpath, f), ftp.pw_uid, ftp.pw_gid)


def folder_bytes(path):
    return sum(os.path.getsize(os.path.join(path, f)) for f in os.listdir(path))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--client", default=os.path.join(ROOT, "build/release/bench/ftp/ftp_bench_client"))
    parser.add_argument("--work", default=None)
    parser.add_argument("--big-mib", type=int, default=1024)
    parser.add_argument("--files", type=int, default=1000)
    parser.add_argument("--file-kib", type=int, default=100)
    parser.add_argument("--rounds", type=int, default=2)
    args = parser.parse_args()
    client = os.path.abspath(args.client)
    print("client: %s (%s build)" % (client, build_type(client)), flush=True)
    work = tempfile.mkdtemp(prefix="qn-bench-ftp-", dir=args.work)
    rows = []
    try:
        for tls in (False, True):
            mode = "TLS" if tls else "plain"
            server_work = os.path.join(work, mode)
            proc, port, root, cert = start_vsftpd(server_work, tls)
            try:
                pub = os.path.join(root, "pub")
                os.makedirs(os.path.join(pub, "many"), exist_ok=True)
                os.makedirs(os.path.join(pub, "up"), exist_ok=True)
                block = os.urandom(1 << 20)
                with open(os.path.join(pub, "big.bin"), "wb") as f:
                    for _ in range(args.big_mib):
                        f.write(block)
                for i in range(args.files):
                    with open(os.path.join(pub, "many", "f%04d.bin" % i), "wb") as f:
                        f.write(os.urandom(args.file_kib * 1024))
                give_to_ftp(pub)
                local = os.path.join(server_work, "local")
                os.makedirs(local, exist_ok=True)
                url = "ftp://127.0.0.1:%d" % port
                ours = [client, "--port", str(port), "--user", USER, "--password", PASSWORD]
                curl = ["curl", "-sS", "--user", "%s:%s" % (USER, PASSWORD)]
                lftp_set = "set ftp:passive-mode true; set net:max-retries 1; "
                if tls:
                    ours += ["--tls", "--cafile", cert]
                    curl += ["--ssl-reqd", "--cacert", cert]
                    lftp_set += ("set ftp:ssl-force true; set ftp:ssl-protect-data true; set ssl:ca-file %s; " % cert)
                else:
                    lftp_set += "set ftp:ssl-allow false; "
                lftp = ["lftp", "-u", "%s,%s" % (USER, PASSWORD), "-p", str(port), "127.0.0.1", "-e"]
                big = args.big_mib * (1 << 20)
                many = args.files * args.file_kib * 1024
                big_src = os.path.join(pub, "big.bin")

                def best(fn):
                    return min(fn() for _ in range(args.rounds))

                def get_ours(flush):
                    out = os.path.join(local, "big-q.bin")
                    t = timed(ours + (["get"] if flush else ["--no-flush", "get"]) + ["pub/big.bin", out])
                    assert filecmp.cmp(out, big_src, shallow=False)
                    os.remove(out)
                    return t

                def get_curl(flush):
                    out = os.path.join(local, "big-c.bin")
                    t = timed(curl + ["-o", out, url + "/pub/big.bin"])
                    if flush:
                        t += timed(["sync", "--data", out])
                    assert filecmp.cmp(out, big_src, shallow=False)
                    os.remove(out)
                    return t

                def put_ours():
                    t = timed(ours + ["put", big_src, "pub/up/big-q.bin"])
                    assert os.path.getsize(os.path.join(pub, "up", "big-q.bin")) == big
                    os.remove(os.path.join(pub, "up", "big-q.bin"))
                    return t

                def put_curl():
                    t = timed(curl + ["-T", big_src, url + "/pub/up/big-c.bin"])
                    assert os.path.getsize(os.path.join(pub, "up", "big-c.bin")) == big
                    os.remove(os.path.join(pub, "up", "big-c.bin"))
                    return t

                rows.append((mode, "get %d MiB" % args.big_mib, big, best(lambda: get_ours(False)),
                             best(lambda: get_curl(False)), None, None))
                print(rows[-1], flush=True)
                rows.append((mode, "get %d MiB, flushed" % args.big_mib, big, best(lambda: get_ours(True)),
                             best(lambda: get_curl(True)), None, None))
                print(rows[-1], flush=True)
                rows.append((mode, "put %d MiB" % args.big_mib, big, best(put_ours), best(put_curl), None, None))
                print(rows[-1], flush=True)

                # Many files: one run each (lists and data connections dominate).
                src_many = os.path.join(pub, "many")
                for d in ("many-q", "many-c", "many-l"):
                    os.makedirs(os.path.join(local, d), exist_ok=True)
                def many_run(cmd, folder):
                    """The time, or what went wrong: a tool that cannot finish is reported, not
                    waited for."""
                    t = time.perf_counter()
                    try:
                        r = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=180)
                    except subprocess.TimeoutExpired:
                        return "did not finish within 180 s (%d of %d bytes)" % (folder_bytes(folder), many)
                    t = time.perf_counter() - t
                    got = folder_bytes(folder)
                    if got != many:
                        errors = r.stderr.decode(errors="replace").strip().splitlines()
                        return "incomplete (%d of %d bytes; %s)" % (got, many, errors[0] if errors else "no error")
                    return t

                t_ours = many_run(ours + ["--no-flush", "mget", "pub/many", os.path.join(local, "many-q")],
                                  os.path.join(local, "many-q"))
                t_curl = many_run(curl + ["-o", os.path.join(local, "many-c", "f#1.bin"),
                                          url + "/pub/many/f[0000-%04d].bin" % (args.files - 1)],
                                  os.path.join(local, "many-c"))
                t_lftp = many_run(lftp + [lftp_set + "mirror pub/many %s; quit" % os.path.join(local, "many-l")],
                                  os.path.join(local, "many-l"))
                rows.append((mode, "get %d x %d KiB" % (args.files, args.file_kib), many, t_ours, t_curl, None, t_lftp))
                print(rows[-1], flush=True)
                for d in ("many-q", "many-c", "many-l"):
                    os.makedirs(os.path.join(pub, "up", d))
                give_to_ftp(os.path.join(pub, "up"))
                src = os.path.join(local, "many-q")  # complete: the client's own download
                t_ours = many_run(ours + ["mput", src, "pub/up/many-q"], os.path.join(pub, "up", "many-q"))
                t_curl = many_run(curl + ["-T", os.path.join(src, "f[0000-%04d].bin" % (args.files - 1)),
                                          url + "/pub/up/many-c/"], os.path.join(pub, "up", "many-c"))
                t_lftp = many_run(lftp + [lftp_set + "mirror -R %s pub/up/many-l; quit" % src],
                                  os.path.join(pub, "up", "many-l"))
                rows.append((mode, "put %d x %d KiB" % (args.files, args.file_kib), many, t_ours, t_curl, None, t_lftp))
                print(rows[-1], flush=True)
            finally:
                proc.send_signal(signal.SIGTERM)
                proc.wait(timeout=60)
        def mib(n, t):
            return "%.1f" % (n / (1 << 20) / t) if isinstance(t, float) else ("-" if t is None else "failed")

        print("\nthroughput in MiB/s (best of %d for the big file, one run for many files; \"flushed\": each"
              " tool's file flushed to the disk, curl's by sync --data after it)" % args.rounds)
        print("%-6s %-24s %10s %10s %10s %14s" % ("mode", "transfer", "quennick", "curl", "lftp",
                                                "quennick/curl"))
        misses, notes = [], []
        for mode, what, n, q, c, cf, l in rows:
            ratio = c / q if isinstance(q, float) and isinstance(c, float) else None
            print("%-6s %-24s %10s %10s %10s %14s" % (
                mode, what, mib(n, q), mib(n, c), mib(n, l), "%.2f" % ratio if ratio else "-"))
            for tool, t in (("quennick", q), ("curl", c), ("lftp", l)):
                if isinstance(t, str):
                    notes.append("%s %s, %s: %s" % (mode, what, tool, t))
            if ratio is not None and ratio < 0.95 or isinstance(q, str):
                misses.append("%s %s" % (mode, what))
        for n in notes:
            print(n)
        print("\nbelow 0.95 x curl: " + ("; ".join(misses) if misses else "none"))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
