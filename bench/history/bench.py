#!/usr/bin/python3
"""Adding one version to a file's backup archive: `quennick history FILE --zip` against
`zip -m`, each adding version 101 of a 10 MiB file to an archive of 100 versions and
version 2 to an archive of 1. An archive that is rewritten whole at every add costs the
whole history for each new version; one added to in place costs the version. It also
times `quennick history FILE` listing 1,000 versions kept in an archive.

Prints the best of --repeat times and the ratios (large archive / small archive). Every
added version is read back and compared. Run it through run.sh.
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from benchcommon import build_type  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
MIB = 1 << 20


def version(rng, n, size=10 * MIB):
    """Text of about Size bytes, different for every N."""
    words = ["alpha", "beta", "gamma", "delta", "omega", "sigma", "theta", "kappa"]
    lines, total, i = [], 0, 0
    while total < size:
        line = "%08d v%04d %s\n" % (i, n, " ".join(rng.choice(words) for _ in range(8)))
        lines.append(line)
        total += len(line)
        i += 1
    return "".join(lines).encode()[:size]


def name(n):
    return "f Backup (%d).txt" % n


def build(folder, count, rng, size=10 * MIB):
    """A folder with f.txt and its archive of versions 1..count (written by Python's zipfile)."""
    os.makedirs(folder)
    with zipfile.ZipFile(os.path.join(folder, "f Backup (x).txt.zip"), "w", zipfile.ZIP_DEFLATED,
                         compresslevel=1) as z:
        for n in range(1, count + 1):
            z.writestr(name(n), version(rng, n, size))
    with open(os.path.join(folder, "f.txt"), "wb") as f:
        f.write(version(rng, 0, size))


def timed(argv, cwd):
    start = time.perf_counter()
    proc = subprocess.run(argv, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if proc.returncode != 0:
        sys.exit("%s failed (%d): %s" % (" ".join(argv), proc.returncode, proc.stderr.decode(errors="replace")))
    return elapsed


def add_once(tool, quennick, template, work, n, content):
    """Copies the template folder, puts version N beside it and adds it; returns seconds."""
    folder = os.path.join(work, "run")
    shutil.rmtree(folder, ignore_errors=True)
    shutil.copytree(template, folder)
    with open(os.path.join(folder, name(n)), "wb") as f:
        f.write(content)
    if tool == "quennick":
        argv = [quennick, "history", os.path.join(folder, "f.txt"), "--zip"]
    else:
        argv = ["zip", "-q", "-m", "f Backup (x).txt.zip", name(n)]
    seconds = timed(argv, folder)
    with zipfile.ZipFile(os.path.join(folder, "f Backup (x).txt.zip")) as z:
        if z.read(name(n)) != content or z.testzip() is not None:
            sys.exit("%s: version %d does not read back" % (tool, n))
    return seconds


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quennick", default=os.path.join(ROOT, "build/release/src/cli/quennick"))
    parser.add_argument("--work", default=None)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    args.quennick = os.path.abspath(args.quennick)
    print("quennick: %s (%s build)" % (args.quennick, build_type(args.quennick)))
    work = tempfile.mkdtemp(prefix="qn-bench-history-", dir=args.work)
    try:
        rng = random.Random(20261211)
        large, small = os.path.join(work, "large"), os.path.join(work, "small")
        print("building an archive of 100 versions of a 10 MiB file ...", flush=True)
        build(large, 100, rng)
        build(small, 1, rng)
        v101, v2 = version(rng, 101), version(rng, 2)
        times = {}
        for tool in ("quennick", "zip -m"):
            big = min(add_once(tool, args.quennick, large, work, 101, v101) for _ in range(args.repeat))
            little = min(add_once(tool, args.quennick, small, work, 2, v2) for _ in range(args.repeat))
            times[tool] = (big, little)
        print("\nbest of %d; every added version read back byte for byte" % args.repeat)
        print("%-10s %22s %22s %8s" % ("tool", "version 101 to 100 (s)", "version 2 to 1 (s)", "ratio"))
        for tool, (big, little) in times.items():
            print("%-10s %22.3f %22.3f %8.2f" % (tool, big, little, big / little))
        q = times["quennick"]
        z = times["zip -m"]
        print("quennick / zip on the large archive: %.2fx" % (q[0] / z[0]))

        # Listing a history of 1,000 versions kept in the archive.
        many = os.path.join(work, "many")
        build(many, 1000, rng, size=2000)
        listing = min(timed([args.quennick, "history", os.path.join(many, "f.txt")], many) for _ in range(args.repeat))
        print("quennick history listing 1,000 versions: %.3f s" % listing)
        misses = []
        if q[0] > 2 * q[1]:
            misses.append("adding to 100 versions takes %.2fx adding to 1 (target 2)" % (q[0] / q[1]))
        if listing > 0.1:
            misses.append("listing 1,000 versions takes %.3f s (target 0.1)" % listing)
        print("\noutside the targets: " + ("; ".join(misses) if misses else "none"))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
