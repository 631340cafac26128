#!/usr/bin/env python3
"""Benchmark of the external road: sort a generated file of at least 1 GB
of random lines with a 64 MB budget.

    python3 bench/external_1g.py SCRATCH_DIR [--size-mb 1100] [--seed 1]
                                 [--budget 64M] [--check] [--keep]

The input, the output and the temporary file all go to SCRATCH_DIR (the
temporary folder is given with -T).  The sort runs in a child interpreter,
and its peak resident memory is that child's own, from os.wait4 (the
resource.getrusage figures of one child).  Set TOLVU_BUILD_DIR to time a development build.

Not a test: it takes minutes and needs a few GB of free disk.
"""

import argparse
import os
import random
import subprocess
import sys
import time
from pathlib import Path

CHUNK = 64 << 20

# Bytes 0-9 become newlines (lines of 25 bytes on average), the rest letters.
TABLE = bytes(
    (0x0A if b < 10 else 0x61 + b % 26) for b in range(256)
)


def generate(path, size, seed):
    """Writes at least size bytes of random lowercase lines ending in LF."""
    rng = random.Random(seed)
    written = 0
    with open(path, "wb") as f:
        while written < size:
            piece = rng.randbytes(CHUNK).translate(TABLE)
            f.write(piece)
            written += len(piece)
        f.write(b"\n")
    return written + 1


def check_sorted(path):
    """Streams the output and returns the number of lines, failing on the
    first pair out of order (bytes compared as unsigned, like the engine)."""
    prev = None
    n = 0
    with open(path, "rb") as f:
        for line in f:
            if prev is not None and line < prev:
                sys.exit("output out of order at line %d" % (n + 1))
            prev = line
            n += 1
    return n


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("scratch", type=Path)
    ap.add_argument("--size-mb", type=int, default=1100)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--budget", default="64M")
    ap.add_argument("--check", action="store_true", help="verify the output order")
    ap.add_argument("--keep", action="store_true", help="keep input and output")
    ap.add_argument("--generate-only", action="store_true", help=argparse.SUPPRESS)
    args = ap.parse_args()

    args.scratch.mkdir(parents=True, exist_ok=True)
    src = args.scratch / "external_1g.in"
    dst = args.scratch / "external_1g.out"

    if args.generate_only:
        generate(src, args.size_mb << 20, args.seed)
        return

    # Generate in a child of its own: a child's peak memory counts the pages
    # of the process it was spawned from, so this process must stay small.
    t0 = time.perf_counter()
    subprocess.run([sys.executable, __file__, str(args.scratch), "--generate-only",
                    "--size-mb", str(args.size_mb), "--seed", str(args.seed)], check=True)
    size = src.stat().st_size
    print("generated %s: %.1f MB in %.1f s" % (src, size / 1e6, time.perf_counter() - t0))

    env = dict(os.environ)
    build = env.get("TOLVU_BUILD_DIR")
    if build:
        env["PYTHONPATH"] = str(Path(build).resolve()) + os.pathsep + env.get("PYTHONPATH", "")
    cmd = [
        sys.executable, "-c",
        "import sys, _tolvu; sys.exit(_tolvu.tolvu(sys.argv[1:]))",
        "-W", args.budget, "-T", str(args.scratch), "-O", str(dst), str(src),
    ]
    errlog = args.scratch / "external_1g.err"
    t0 = time.perf_counter()
    with open(errlog, "wb") as err:
        proc = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=err)
        _, status, usage = os.wait4(proc.pid, 0)  # this child's own resource use
    wall = time.perf_counter() - t0
    peak_kb = usage.ru_maxrss  # KB on Linux
    rc = os.waitstatus_to_exitcode(status)
    if rc != 0:
        sys.stderr.write(errlog.read_text(errors="replace"))
        sys.exit("sort failed with result %d" % rc)
    errlog.unlink()

    out_size = dst.stat().st_size
    print("sorted with -W %s: %.1f s wall, %.1f MB/s" % (args.budget, wall, size / 1e6 / wall))
    print("peak memory of the sort: %.1f MB" % (peak_kb / 1024))
    print("output: %.1f MB (%s)" % (out_size / 1e6, "same size" if out_size == size else "SIZE DIFFERS"))
    if args.check:
        print("output in order, %d lines" % check_sorted(dst))
    if not args.keep:
        src.unlink()
        dst.unlink()


if __name__ == "__main__":
    main()
