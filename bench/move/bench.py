#!/usr/bin/python3
"""Re-syncing after renames: a tree with a folder of --files files (1 GiB by default) is
synced once by `quennick sync` (profile with MoveRenameDest and SyncDeletedObjects) and by
`rsync -a --delete`; then, in the source, the folder is renamed and a few files are renamed,
and both re-sync. Prints each re-sync's time and the bytes it wrote (wchar of
/proc/<pid>/io, counted for the tool and its children) and checks that both destinations
equal the source. Run it through run.sh.
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from benchcommon import build_type, same_trees  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def measured(argv, cwd=None):
    """Runs argv under a shell that reports its own I/O after reaping it: (seconds, bytes written)."""
    script = '"$@" >/dev/null 2>"$ERR" || exit $?; grep ^wchar /proc/$$/io'
    env = dict(os.environ, ERR=os.devnull)
    start = time.perf_counter()
    proc = subprocess.run(["sh", "-c", script, "sh"] + argv, cwd=cwd, env=env, capture_output=True, text=True)
    seconds = time.perf_counter() - start
    if proc.returncode != 0:
        sys.exit("%s failed (%d)" % (" ".join(argv), proc.returncode))
    return seconds, int(proc.stdout.split()[-1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quennick", default=os.path.join(ROOT, "build/release/src/cli/quennick"))
    parser.add_argument("--work", default=None)
    parser.add_argument("--files", type=int, default=1000)
    parser.add_argument("--size-kib", type=int, default=1024)
    args = parser.parse_args()
    quennick = os.path.abspath(args.quennick)
    print("quennick: %s (%s build)" % (quennick, build_type(quennick)))
    work = tempfile.mkdtemp(prefix="qn-bench-move-", dir=args.work)
    try:
        rng = random.Random(20261211)
        src = os.path.join(work, "src")
        folder = os.path.join(src, "photos", "2026 trip")
        os.makedirs(folder)
        print("writing %d files of %d KiB ..." % (args.files, args.size_kib), flush=True)
        for i in range(args.files):
            with open(os.path.join(folder, "img%04d.jpg" % i), "wb") as f:
                f.write(os.urandom(args.size_kib * 1024))
        for i in range(20):
            with open(os.path.join(src, "note%02d.txt" % i), "wb") as f:
                f.write(os.urandom(rng.randrange(1000, 50000)))
        dst_q, dst_r = os.path.join(work, "dst-quennick"), os.path.join(work, "dst-rsync")
        doc = os.path.join(work, "bench.fmw")
        subprocess.run([quennick, "sync", "--add", doc, src + "/", dst_q + "/", "--option", "MoveRenameDest=1",
                        "--option", "SyncDeletedObjects=1"], check=True, stdout=subprocess.DEVNULL)
        first_q = measured([quennick, "sync", doc])
        first_r = measured(["rsync", "-a", "--delete", src + "/", dst_r + "/"])
        # The renames.
        os.rename(folder, os.path.join(src, "photos", "Trip to the coast, 2026"))
        for i in range(5):
            os.rename(os.path.join(src, "note%02d.txt" % i), os.path.join(src, "renamed-note%02d.txt" % i))
        again_q = measured([quennick, "sync", doc])
        again_r = measured(["rsync", "-a", "--delete", src + "/", dst_r + "/"])
        for name, dst in (("quennick", dst_q), ("rsync", dst_r)):
            if not same_trees(src, dst):
                sys.exit("%s: the destination differs from the source" % name)
        total = args.files * args.size_kib * 1024
        print("\nboth destinations equal the source; %.0f MiB in the renamed folder" % (total / 2**20))
        print("%-10s %14s %18s %14s %18s" % ("tool", "first sync s", "first MiB written", "re-sync s",
                                              "re-sync MiB written"))
        for name, first, again in (("quennick", first_q, again_q), ("rsync", first_r, again_r)):
            print("%-10s %14.2f %18.1f %14.2f %18.1f" % (name, first[0], first[1] / 2**20, again[0], again[1] / 2**20))
        print("re-sync: quennick wrote %.4f %% of what rsync wrote, in %.2fx its time"
              % (100.0 * again_q[1] / max(1, again_r[1]), again_q[0] / max(1e-9, again_r[0])))
        misses = []
        if again_q[1] > 1 << 20:
            misses.append("the re-sync wrote %.1f MiB (target: no file data)" % (again_q[1] / 2**20))
        print("\noutside the targets: " + ("; ".join(misses) if misses else "none"))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
