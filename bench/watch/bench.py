#!/usr/bin/python3
"""Watched syncs over a large tree: a source of --folders folders (a small file in every
hundredth) is synced once by `quennick sync --watch` (profile with ASyncDetect and
AutoRefresh, detection interval one hour), then --changes files are written one by one into
random folders of the source; for each, the time from its last write to its complete arrival
in the destination is taken. Runs with a sync delay of 0 s and of 1 s and prints the median
and the 95th percentile, the time until the first pass is done (watches set up and the tree
copied), and the peak memory of the process. lsyncd (rsync behind inotify) runs the same
changes with the same delays in the same run, and the ratios are printed (its memory is that
of the lsyncd process, without the rsync processes it starts). Run it through
run.sh.
"""
import argparse
import os
import random
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from benchcommon import build_type  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def wait_for(path, size, bound=120.0):
    end = time.perf_counter() + bound
    while time.perf_counter() < end:
        try:
            if os.path.getsize(path) == size:
                return time.perf_counter()
        except OSError:
            pass
        time.sleep(0.002)
    return None


def peak_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def start_quennick(quennick, work, src, dst, delay):
    doc = os.path.join(work, "watch-%s.fmw" % delay)
    subprocess.run([quennick, "sync", "--add", doc, src + "/", dst + "/", "--option", "ASyncDetect=1",
                    "--option", "AutoRefresh=1", "--sync-delay", delay, "--detect-interval", "1h"],
                   check=True, stdout=subprocess.DEVNULL)
    return subprocess.Popen([quennick, "sync", "--watch", doc], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)


def start_lsyncd(work, src, dst, delay):
    os.makedirs(dst, exist_ok=True)
    log = open(os.path.join(work, "lsyncd-%s.log" % delay), "w")
    return subprocess.Popen(["lsyncd", "-nodaemon", "-delay", delay[:-1], "-rsync", src + "/", dst + "/"],
                            stdout=log, stderr=subprocess.STDOUT)


def first_pass_done(tool, work, dst, delay):
    """The time the first pass ended: quennick's by the marker (copied last, its name sorts
    after every folder), lsyncd's by its log (its changes wait for its start-up rsync)."""
    if tool == "lsyncd":
        log = os.path.join(work, "lsyncd-%s.log" % delay)
        end = time.perf_counter() + 1800
        while time.perf_counter() < end:
            with open(log) as f:
                if "finished" in f.read():
                    return time.perf_counter()
            time.sleep(0.05)
        return None
    return wait_for(os.path.join(dst, "zz-marker.txt"), 6, bound=1800.0)


def one_run(tool, work, folders, changes, delay, seed):
    """(first pass s, median s, 95th percentile s, peak KiB), or a text saying what failed."""
    rng = random.Random(seed)
    src, dst = os.path.join(work, "src"), os.path.join(work, "dst-%s-%s" % (tool[0], delay))
    start = time.perf_counter()
    proc = tool[1](work, src, dst, delay)
    try:
        done = first_pass_done(tool[0], work, dst, delay)
        if done is None:
            return "the first pass did not finish within 30 minutes"
        first = done - start
        delays = []
        for i in range(changes):
            folder = "d%06d" % rng.randrange(folders)
            data = os.urandom(rng.randrange(100, 20000))
            path = os.path.join(src, folder, "%s-%s-change%04d.bin" % (tool[0], delay, i))
            with open(path, "wb") as f:
                f.write(data)
            written = time.perf_counter()
            arrived = wait_for(os.path.join(dst, folder, "%s-%s-change%04d.bin" % (tool[0], delay, i)), len(data))
            if arrived is None:
                return "change %d did not arrive within 120 s" % i
            delays.append(arrived - written)
        memory = peak_kib(proc.pid)
    finally:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    delays.sort()
    return first, statistics.median(delays), delays[int(0.95 * (len(delays) - 1))], memory


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quennick", default=os.path.join(ROOT, "build/release/src/cli/quennick"))
    parser.add_argument("--work", default=None)
    parser.add_argument("--folders", type=int, default=100000)
    parser.add_argument("--changes", type=int, default=300)
    args = parser.parse_args()
    quennick = os.path.abspath(args.quennick)
    print("quennick: %s (%s build)" % (quennick, build_type(quennick)))
    work = tempfile.mkdtemp(prefix="qn-bench-watch-", dir=args.work)
    try:
        rng = random.Random(20261211)
        src = os.path.join(work, "src")
        print("making %d folders ..." % args.folders, flush=True)
        for i in range(args.folders):
            os.makedirs(os.path.join(src, "d%06d" % i))
            if i % 100 == 0:
                with open(os.path.join(src, "d%06d" % i, "f.txt"), "w") as f:
                    f.write("file %d\n" % i)
        with open(os.path.join(src, "zz-marker.txt"), "w") as f:
            f.write("marker")
        tools = [("quennick", lambda w, s_, d, delay: start_quennick(quennick, w, s_, d, delay)),
                 ("lsyncd", start_lsyncd)]
        rows = []
        for delay in ("0s", "1s"):
            for tool in tools:
                result = one_run(tool, work, args.folders, args.changes, delay, 20261211)
                rows.append((tool[0], delay, result))
                print("%s, sync delay %s: %s" % (tool[0], delay, result), flush=True)
        print("\n%d folders, %d changes per run" % (args.folders, args.changes))
        print("%-9s %-10s %14s %10s %11s %10s" % ("tool", "sync delay", "first pass s", "median s",
                                                "95th pct s", "peak MiB"))
        for name, delay, r in rows:
            if isinstance(r, str):
                print("%-9s %-10s %s" % (name, delay, r))
            else:
                print("%-9s %-10s %14.2f %10.3f %11.3f %10.1f" % (name, delay, r[0], r[1], r[2], r[3] / 1024))
        print("\nratios quennick / lsyncd (below 1: quennick is faster)")
        for delay in ("0s", "1s"):
            q = [r for n, d, r in rows if n == "quennick" and d == delay][0]
            l = [r for n, d, r in rows if n == "lsyncd" and d == delay][0]
            if isinstance(q, str) or isinstance(l, str):
                print("delay %s: no ratio (a run failed)" % delay)
                continue
            print("delay %s: first pass %.2f, median %.2f, 95th percentile %.2f" %
                  (delay, q[0] / l[0], q[1] / l[1], q[2] / l[2]))
        misses = ["delay %s: %s" % (d, r if isinstance(r, str) else
                                    "95th percentile %.2f s (target %.0f s)" % (r[2], 2 + float(d[:-1])))
                  for n, d, r in rows if n == "quennick" and (isinstance(r, str) or r[2] > 2 + float(d[:-1]))]
        print("\noutside the targets: " + ("; ".join(misses) if misses else "none"))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
