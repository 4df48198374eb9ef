#!/usr/bin/python3
"""The text comparison window against GNU diff: pairs of 10,000, 100,000 and 1,000,000
lines with 1 % of the lines changed (made by ../diff/gen.py) are loaded, compared and
painted by textdiff_bench on Qt's offscreen platform; GNU diff compares the same pair in
the same run. Prints the window's figures, diff's time and the ratio diff / window (the
window does more: it loads, aligns and paints). Target: 1,000,000 lines ready within 2 s.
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


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--bench", default=os.path.join(ROOT, "build/release/bench/textdiff/textdiff_bench"))
    p.add_argument("--work", default=None)
    args = p.parse_args()
    print("textdiff_bench: %s (%s build)" % (args.bench, build_type(args.bench)), flush=True)
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    with tempfile.TemporaryDirectory(prefix="qn-bench-textdiff-", dir=args.work) as work:
        env["HOME"] = work
        env["XDG_CONFIG_HOME"] = os.path.join(work, "config")
        print("%10s %10s %10s %10s %10s %10s %10s %8s" % ("lines", "load ms", "compare ms", "paint ms", "total ms",
                                                       "MiB", "diff ms", "ratio"))
        for lines in (10000, 100000, 1000000):
            a, b = os.path.join(work, "a.txt"), os.path.join(work, "b.txt")
            subprocess.run([sys.executable, os.path.join(ROOT, "bench/diff/gen.py"), str(lines), "1", "7", a, b],
                           check=True)
            best = None
            for _ in range(3):
                out = subprocess.run([args.bench, a, b], env=env, stdout=subprocess.PIPE, check=True).stdout.decode()
                fig = dict(kv.split("=") for kv in out.split())
                if best is None or float(fig["total_ms"]) < float(best["total_ms"]):
                    best = fig
            t = time.perf_counter()
            subprocess.run(["diff", a, b], stdout=subprocess.DEVNULL)
            diff_ms = (time.perf_counter() - t) * 1000
            print("%10d %10s %10s %10s %10s %10s %10.1f %8.2f" % (
                lines, best["load_ms"], best["compare_ms"], best["paint_ms"], best["total_ms"], best["peak_mib"],
                diff_ms, diff_ms / float(best["total_ms"])), flush=True)
            print("%10s scrolling a page: %s ms" % ("", best["scroll_page_ms"]))


if __name__ == "__main__":
    main()
