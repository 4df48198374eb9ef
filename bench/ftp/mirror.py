#!/usr/bin/python3
"""quennick sync against lftp's mirror on a local vsftpd (plain FTP): a folder of --files
files (--total-mib MiB in all, in folders of 100) to the server and from it, the first copy
and a re-sync with nothing changed, each tool in the same run. After every run the trees
are compared byte for byte, and each re-sync must copy nothing. Prints the times and the
ratio lftp / quennick (above 1: quennick is faster; target for the re-syncs: at least 1).
Needs root (vsftpd jails its sessions). Run it through run.sh --mirror.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, HERE)
from benchcommon import build_type, same_trees  # noqa: E402
from bench import give_to_ftp, start_vsftpd  # noqa: E402

USER, PASSWORD = "anonymous", "bench@localhost"


def run(cmd, env=None):
    t = time.perf_counter()
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    elapsed = time.perf_counter() - t
    if r.returncode != 0:
        sys.exit("%s failed (%d): %s%s" % (" ".join(cmd[:3]), r.returncode, r.stdout.decode(errors="replace"),
                                          r.stderr.decode(errors="replace")))
    return elapsed, r.stdout.decode(errors="replace")


def synced(summary):
    m = re.search(r"^(\d+) file\(s\) synced\.", summary, re.M)
    return int(m.group(1)) if m else -1


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quennick", default=os.path.join(ROOT, "build/release/src/cli/quennick"))
    parser.add_argument("--work", default=None)
    parser.add_argument("--files", type=int, default=1000)
    parser.add_argument("--total-mib", type=int, default=100)
    parser.add_argument("--rounds", type=int, default=3, help="re-syncs timed (the best counts)")
    args = parser.parse_args()
    quennick = os.path.abspath(args.quennick)
    print("quennick: %s (%s build)" % (quennick, build_type(quennick)), flush=True)
    work = tempfile.mkdtemp(prefix="qn-bench-mirror-", dir=args.work)
    home = os.path.join(work, "home")
    os.makedirs(home)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"))
    proc, port, root, _ = start_vsftpd(os.path.join(work, "server"), tls=False)
    try:
        src = os.path.join(work, "src")
        size = args.total_mib * (1 << 20) // args.files
        for i in range(args.files):
            folder = os.path.join(src, "d%02d" % (i // 100))
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, "f%04d.bin" % i), "wb") as f:
                f.write(os.urandom(size))
        pub = os.path.join(root, "pub")
        give_to_ftp(pub)
        site = "ftp://%s:%s@127.0.0.1:%d/pub/" % (USER, PASSWORD, port)
        lftp = ["lftp", "-u", "%s,%s" % (USER, PASSWORD), "-p", str(port), "127.0.0.1", "-e"]
        lftp_set = "set ftp:passive-mode true; set net:max-retries 1; set ftp:ssl-allow false; "

        rows = []

        def direction(name, doc, quennick_from, quennick_to, lftp_command, trees):
            """One direction: the first copy, then the best of the re-syncs, both tools."""
            run([quennick, "sync", "--add", doc, quennick_from, quennick_to], env)
            t_q, out = run([quennick, "sync", "--batch", doc], env)
            assert synced(out) == args.files, out
            t_l, _ = run(lftp + [lftp_set + lftp_command])
            assert all(same_trees(src, t) for t in trees)
            rows.append((name + ", first copy", t_q, t_l))
            best_q = best_l = None
            for _ in range(args.rounds):
                t_q, out = run([quennick, "sync", "--batch", doc], env)
                assert synced(out) == 0, out
                t_l, _ = run(lftp + [lftp_set + lftp_command])
                best_q = t_q if best_q is None else min(best_q, t_q)
                best_l = t_l if best_l is None else min(best_l, t_l)
            rows.append((name + ", re-sync", best_q, best_l))

        direction("to the server", os.path.join(work, "up.fmw"), src + "/", site + "q/",
                  "mirror -R %s pub/l; quit" % src, [os.path.join(pub, "q"), os.path.join(pub, "l")])
        down_q, down_l = os.path.join(work, "down-q"), os.path.join(work, "down-l")
        direction("from the server", os.path.join(work, "down.fmw"), site + "q/", down_q + "/",
                  "mirror pub/l %s; quit" % down_l, [down_q, down_l])

        print("%d files, %d MiB, vsftpd on 127.0.0.1 (plain FTP, LIST and MDTM)" % (args.files, args.total_mib))
        print("%-30s %10s %10s %8s" % ("", "quennick", "lftp", "ratio"))
        for name, q, l in rows:
            print("%-30s %9.3fs %9.3fs %7.2fx" % (name, q, l, l / q))
    finally:
        proc.terminate()
        proc.wait(30)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
