#!/usr/bin/env python3
"""Benchmark of the external road far past the budget: seconds per GB and
peak memory of tolvu against GNU sort with the same budget on all cores.

    python3 bench/external_scale.py SCRATCH_DIR [--rows 1g,10g] [--scale 1.0]
                                    [--repeat 1] [--check] [--keep]
                                    [--tools tolvu]

Rows (sizes before --scale):

    1g    1 GB of random lines,  tolvu -W 64M,  sort -S 64M --parallel=16
    10g   10 GB of random lines, tolvu -W 1G,   sort -S 1G --parallel=16
    1g-stdin  the 1 GB row through a pipe

Only the 1g row runs unless --rows names others; --scale shrinks every input
(0.1 makes the 1g row 100 MB) for a quick look on a shared machine.  The
input, the outputs and the temporary files go to SCRATCH_DIR.  Each tool runs
in a child process whose own peak resident memory comes from os.wait4.  Set
TOLVU_BUILD_DIR to time a development build.

Not a test: the full rows take minutes and need up to 5 x 10 GB of disk
(3 x 10 GB with --tools tolvu).
"""

import argparse
import os
import subprocess
import sys
import time
from pathlib import Path

GB = 1 << 30
ROWS = {
    "1g": (1 * GB, "64M", False),
    "10g": (10 * GB, "1G", False),
    "1g-stdin": (1 * GB, "64M", True),
}


def run(cmd, env, stdin_path=None, out_path=None):
    """Wall seconds and peak RSS (MB) of cmd as a child of its own."""
    stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    stdout = open(out_path, "wb") if out_path else subprocess.DEVNULL
    t0 = time.perf_counter()
    proc = subprocess.Popen(cmd, env=env, stdin=stdin, stdout=stdout, stderr=subprocess.PIPE)
    err = proc.stderr.read()
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - t0
    for f in (stdin, stdout):
        if f not in (subprocess.DEVNULL,):
            f.close()
    rc = os.waitstatus_to_exitcode(status)
    if rc != 0:
        sys.stderr.write(err.decode(errors="replace")[-2000:])
        sys.exit("%s failed with result %d" % (cmd[0], rc))
    return wall, usage.ru_maxrss / 1024


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("scratch", type=Path)
    ap.add_argument("--rows", default="1g")
    ap.add_argument("--scale", type=float, default=1.0)
    ap.add_argument("--repeat", type=int, default=1)
    ap.add_argument("--check", action="store_true", help="compare the outputs byte for byte")
    ap.add_argument("--keep", action="store_true", help="keep the inputs")
    ap.add_argument("--tools", default="tolvu,GNU sort",
                    help="which tools run, e.g. tolvu alone where the disk holds one output")
    args = ap.parse_args()
    args.scratch.mkdir(parents=True, exist_ok=True)

    env = dict(os.environ)
    build = env.get("TOLVU_BUILD_DIR")
    if build:
        env["PYTHONPATH"] = str(Path(build).resolve()) + os.pathsep + env.get("PYTHONPATH", "")
    gnu_env = dict(env, LC_ALL="C")

    print("%-10s %-7s %-28s %9s %9s %10s" % ("row", "budget", "tool", "seconds", "s/GB", "peak MB"))
    for name in args.rows.split(","):
        size, budget, bStdin = ROWS[name]
        size = int(size * args.scale)
        src = args.scratch / ("scale_%d.in" % size)
        if not src.exists() or src.stat().st_size < size:
            # In a child of its own: a child's peak memory counts the pages
            # of the process it was spawned from, so this one stays small.
            subprocess.run([sys.executable, "-c",
                            "import sys; sys.path.insert(0, sys.argv[1]); "
                            "from external_1g import generate; "
                            "generate(sys.argv[2], int(sys.argv[3]), 1)",
                            str(Path(__file__).resolve().parent), str(src), str(size)],
                           check=True)
        gb = src.stat().st_size / GB
        out_t = args.scratch / "scale_tolvu.out"
        out_g = args.scratch / "scale_gnu.out"
        tolvu = [sys.executable, "-c", "import sys, _tolvu; sys.exit(_tolvu.tolvu(sys.argv[1:]))",
                 "-W", budget, "-T", str(args.scratch) + "/"]
        gnu = ["sort", "-S", budget, "--parallel=16", "-T", str(args.scratch)]
        if bStdin:
            tools = [("tolvu", tolvu, src, out_t), ("GNU sort", gnu, src, out_g)]
        else:
            tools = [("tolvu", tolvu + ["-O", str(out_t), str(src)], None, None),
                     ("GNU sort", gnu + ["-o", str(out_g), str(src)], None, None)]
        wanted = args.tools.split(",")
        for tool, cmd, stdin_path, out_path in tools:
            if tool not in wanted:
                continue
            best = None
            for _ in range(args.repeat):
                r = run(cmd, gnu_env if tool == "GNU sort" else env, stdin_path, out_path)
                best = r if best is None or r[0] < best[0] else best
            print("%-10s %-7s %-28s %9.2f %9.2f %10.1f" % (name, budget, tool, best[0], best[0] / gb, best[1]))
        if args.check and len(wanted) > 1:
            same = subprocess.run(["cmp", "-s", str(out_t), str(out_g)]).returncode == 0
            print("%-10s outputs %s" % (name, "identical" if same else "DIFFER"))
        out_t.unlink(missing_ok=True)
        out_g.unlink(missing_ok=True)
        if not args.keep:
            src.unlink()


if __name__ == "__main__":
    main()
