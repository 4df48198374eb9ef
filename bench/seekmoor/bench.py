#!/usr/bin/python3
"""The search window's responsiveness against find and sort: a tree of 100,000 files (100
folders of 1,000) is searched by seekmoor_bench on Qt's offscreen platform, with and
without the rows shown as they come, and stopped a quarter of a second into a search;
find(1) lists the same tree in the same run. Then a result list of 1,000,000 rows is shown,
sorted by name, date and size and scrolled; sort(1) sorts the same names. Prints the
figures and the ratios peer / window. Targets: the event loop never waits more than 100 ms
during a search, Stop ends it within 100 ms, a million rows sort in about a second.
Run it through run.sh.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.dirname(HERE))
from benchcommon import build_type  # noqa: E402


def make_tree(root, folders, files):
    for f in range(folders):
        d = os.path.join(root, "folder%03d" % f)
        os.makedirs(d)
        for i in range(files):
            with open(os.path.join(d, "file%04d.txt" % i), "w") as out:
                out.write("x")


def best_of(n, fn):
    return min(fn() for _ in range(n))


def timed(cmd, **kw):
    t = time.perf_counter()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, check=True, **kw)
    return (time.perf_counter() - t) * 1000


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--bench", default=os.path.join(ROOT, "build/release/bench/seekmoor/seekmoor_bench"))
    p.add_argument("--work", default=None)
    p.add_argument("--rows", type=int, default=1000000)
    args = p.parse_args()
    print("seekmoor_bench: %s (%s build)" % (args.bench, build_type(args.bench)), flush=True)
    with tempfile.TemporaryDirectory(prefix="qn-bench-seekmoor-", dir=args.work) as work:
        tree = os.path.join(work, "tree")
        make_tree(tree, 100, 1000)
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", HOME=work,
                   XDG_CONFIG_HOME=os.path.join(work, "config"))
        subprocess.run(["find", tree], stdout=subprocess.DEVNULL, check=True)  # warm the cache
        out = subprocess.run([args.bench, tree + "/", str(args.rows)], env=env, stdout=subprocess.PIPE,
                             check=True).stdout.decode()
        fig = dict(kv.split("=") for kv in out.split())
        find_ms = best_of(3, lambda: timed(["find", tree, "-type", "f"]))
        names = os.path.join(work, "names.txt")
        with open(names, "w") as f:
            for i in range(args.rows):
                f.write("/data/folder%d/file%d.txt\n" % (i % 1000, (i * 7919) % args.rows))
        sort_ms = best_of(3, lambda: timed(["sort", "-f", names], env=dict(os.environ, LC_ALL="C")))
        for k in sorted(fig):
            print("%-28s %s" % (k, fig[k]))
        print("%-28s %.1f" % ("find_ms (peer)", find_ms))
        print("%-28s %.1f" % ("sort_ms (peer)", sort_ms))
        print("ratio find / search          %.2f" % (find_ms / float(fig["search_ms"])))
        print("ratio find / search_refresh  %.2f" % (find_ms / float(fig["search_refresh_ms"])))
        print("ratio sort / sort by name    %.2f" % (sort_ms / float(fig["sort_col0_ms"])))


if __name__ == "__main__":
    main()
