#!/usr/bin/env python3
"""Benchmark of the memory budget: what the engine does with the machine's
memory when no -W is given, what -W gives above 2 GB, and a cgroup limit.

    python3 bench/memory_budget.py SCRATCH_DIR [--sizes 1,3,8] [--rows lines,w,cgroup]
                                   [--seed 1] [--check] [--keep] [--make-cgroup]
                                   [--roads-w 64M] [--roads-scale 1.0] [--roads NAME,...]

Rows:

  lines   generated lines of each size (GB) sorted without -W: wall seconds,
          seconds per GB and its ratio to the first (smallest) size, the
          peak resident memory of the sort against the MemAvailable at its
          start, and the pool and road the engine chose (from its verbose
          report; every sort runs with -Verbose).
  w       -W 4G and -W 8G: the pool each gives (the verbose report of a
          small standard-input sort, where the pool is -W itself), and a
          sort of the 3 GB file with -W 8G (in memory) with its time.
  cgroup  the 3 GB file under a 2 GB memory cgroup (systemd-run --scope -p
          MemoryMax=2G, or with --make-cgroup a child cgroup made by this
          script under its own one when it may write there): the road, the
          result, and whether the sort was killed.  Skipped with a message
          when neither can be had.
  roads   (only when named) every external road with a small budget
          (--roads-w, 64M), each through a file and through standard input:
          lines whole-record, with a key, -S, -U; 100-byte fixed records
          whole, with key 0,10, and -S; CSV with -K 3n, -S -K 3n and whole
          rows.  Inputs of 1 GB (CSV 768 MB) times --roads-scale, made with
          bench/run.py's generators.  Prints the wall seconds and the peak
          resident memory of each sort against the budget + 16 MB (the
          peak counts the interpreter and the module, about 18 MB).
          --roads picks some of them by name.

The input, the output and the temporary file go to SCRATCH_DIR (the
temporary folder is given with -T); inputs are kept there for the next run
unless --keep is absent and the run ends.  Each sort runs in a child
interpreter; its peak memory is that child's own (os.wait4).  Set
TOLVU_BUILD_DIR to time a development build.

Not a test: the 8 GB row takes minutes and needs about 20 GB of free disk.
"""

import argparse
import os
import random
import re
import shutil
import subprocess
import sys
import time
from pathlib import Path

GB = 1 << 30
CHUNK = 64 << 20

# Bytes 0-5 become newlines (lines of about 43 bytes), the rest letters.
TABLE = bytes((0x0A if b < 6 else 0x61 + b % 26) for b in range(256))

RUNNER = "import sys, _tolvu; sys.exit(_tolvu.tolvu(sys.argv[1:]))"


def generate(path, size, seed):
    """Writes size bytes of random lowercase lines ending in LF."""
    rng = random.Random(seed)
    written = 0
    with open(path, "wb") as f:
        while written < size:
            piece = rng.randbytes(min(CHUNK, size - written)).translate(TABLE)
            f.write(piece)
            written += len(piece)
        f.write(b"\n")


def engine_env():
    env = dict(os.environ)
    env.pop("LANG", None)
    build = env.get("TOLVU_BUILD_DIR")
    if build:
        env["PYTHONPATH"] = str(Path(build).resolve()) + os.pathsep + env.get("PYTHONPATH", "")
    return env


def mem_available():
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1]) * 1024
    return 0


def run_child(argv, prefix=(), stdin=None, stderr_path=None, stdin_path=None):
    """Runs the engine in a child (behind prefix, e.g. systemd-run) with
    stdin's bytes, or the file stdin_path through a pipe, as its standard
    input; returns (exit code, wall seconds, peak RSS bytes, stderr bytes)."""
    cmd = list(prefix) + [sys.executable, "-c", RUNNER] + [str(a) for a in argv]
    err_path = stderr_path or Path(os.devnull)
    t0 = time.perf_counter()
    feeder = None
    with open(err_path, "wb") as err:
        if stdin_path is not None:
            # A pipe, as standard input mostly is: cat feeds it.
            feeder = subprocess.Popen(["cat", str(stdin_path)], stdout=subprocess.PIPE)
            pipe_in = feeder.stdout
        else:
            pipe_in = subprocess.PIPE if stdin is not None else None
        proc = subprocess.Popen(cmd, env=engine_env(), stdin=pipe_in, stdout=subprocess.DEVNULL, stderr=err)
        if feeder is not None:
            feeder.stdout.close()
        elif stdin is not None:
            proc.stdin.write(stdin)
            proc.stdin.close()
        _, status, usage = os.wait4(proc.pid, 0)
        if feeder is not None:
            feeder.wait()
    wall = time.perf_counter() - t0
    text = Path(err_path).read_bytes() if stderr_path else b""
    return os.waitstatus_to_exitcode(status), wall, usage.ru_maxrss * 1024, text


def report(text):
    """The budget line, the pool in KB and the road of a verbose run."""
    budget = re.search(r"Memory budget is [^\n]*", text)
    pool = re.search(r"Memory pool size is \[(\d+)\]KB", text)
    if "--- In-memory sort started." in text:
        road = "in memory"
    elif "--- Split sort with temporary files started." in text:
        road = "temporary file"
    else:
        road = "?"
    return budget.group(0) if budget else "?", int(pool.group(1)) if pool else -1, road


def check_sorted(path):
    prev = None
    n = 0
    with open(path, "rb") as f:
        for line in f:
            if prev is not None and line < prev:
                sys.exit("output out of order at line %d" % (n + 1))
            prev = line
            n += 1
    return n


def input_file(scratch, gb, seed):
    src = scratch / ("lines_%dg.in" % gb)
    if not src.exists() or src.stat().st_size != gb * GB + 1:
        t0 = time.perf_counter()
        # In a child of its own, so that this process stays small.
        subprocess.run([sys.executable, __file__, str(scratch), "--generate", str(gb),
                        "--seed", str(seed)], check=True)
        print("generated %s in %.1f s" % (src, time.perf_counter() - t0), flush=True)
    return src


def sort_row(scratch, src, options=(), prefix=(), check=False):
    """Sorts src with -Verbose (its report names the budget, pool and road;
    the comparison counters it adds cost every size alike)."""
    dst = scratch / "out.txt"
    log = scratch / "sort.err"
    avail = mem_available()
    rc, wall, peak, err = run_child(["-Verbose", *options, "-T", scratch, "-O", dst, src],
                                    prefix=prefix, stderr_path=log)
    text = err.decode(errors="replace")
    if rc != 0:
        sys.stderr.write(text[-3000:])
    ok = rc == 0 and dst.exists() and dst.stat().st_size == src.stat().st_size
    if ok and check:
        check_sorted(dst)
    dst.unlink(missing_ok=True)
    log.unlink(missing_ok=True)
    return rc, wall, peak, avail, ok, report(text)


def row_lines(args, sizes):
    print("\n== lines without -W")
    print("%6s %9s %8s %7s %10s %10s %7s %12s %s" % ("size", "wall s", "s/GB", "vs 1st", "peak MB",
                                                      "avail MB", "peak %", "pool KB", "road"))
    first = None
    for gb in sizes:
        src = input_file(args.scratch, gb, args.seed)
        rc, wall, peak, avail, ok, (_, pool, road) = sort_row(args.scratch, src, check=args.check)
        per_gb = wall / gb
        first = first or per_gb
        print("%5dG %9.1f %8.2f %7.2f %10.0f %10.0f %6.1f%% %12d %s%s" % (
            gb, wall, per_gb, per_gb / first, peak / 2**20, avail / 2**20, 100.0 * peak / avail, pool,
            road, "" if ok else "  FAILED rc=%d" % rc), flush=True)


def row_w(args):
    print("\n== -W above 2 GB")
    for w in ("4G", "8G"):
        log = args.scratch / "w.err"
        rc, _, peak, _ = run_child(["-Verbose", "-W", w], stdin=b"b\na\n", stderr_path=log)
        text = log.read_bytes().decode(errors="replace")
        log.unlink()
        pool = re.search(r"Memory pool size is \[(\d+)\]KB", text)
        print("-W %s: pool %s KB (%s), peak %.0f MB, rc %d" % (
            w, pool.group(1) if pool else "?", "as asked" if pool and int(pool.group(1)) * 1024 ==
            int(w[:-1]) * GB else "NOT as asked", peak / 2**20, rc), flush=True)
    src = input_file(args.scratch, 3, args.seed)
    rc, wall, peak, avail, ok, (_, pool, road) = sort_row(args.scratch, src, ["-W", "8G"], check=args.check)
    print("3G with -W 8G: pool %d KB, %s, %.1f s, peak %.0f MB of %.0f MB available%s" % (
        pool, road, wall, peak / 2**20, avail / 2**20,
        "" if ok else "  FAILED rc=%d" % rc), flush=True)


def own_cgroup_dir():
    """A child cgroup folder this process may create, with the name of its
    limit file, or None."""
    try:
        text = Path("/proc/self/cgroup").read_text()
    except OSError:
        return None
    for line in text.splitlines():
        hid, controllers, path = line.split(":", 2)
        if hid == "0" and controllers == "":
            base, leaf = Path("/sys/fs/cgroup" + path), "memory.max"
        elif "memory" in controllers.split(","):
            base, leaf = Path("/sys/fs/cgroup/memory" + path), "memory.limit_in_bytes"
        else:
            continue
        if (base / leaf).exists() or (base / "cgroup.procs").exists():
            if os.access(base, os.W_OK):
                return base / ("tolvu-bench-%d" % os.getpid()), leaf
    return None


def row_cgroup(args):
    print("\n== under a 2 GB memory cgroup")
    probe = subprocess.run(["systemd-run", "--scope", "--quiet", "-p", "MemoryMax=2G", "true"],
                           capture_output=True) if shutil.which("systemd-run") else None
    made = None
    if probe is not None and probe.returncode == 0:
        prefix = ["systemd-run", "--scope", "--quiet", "-p", "MemoryMax=2G"]
        how = "systemd-run --scope -p MemoryMax=2G"
    else:
        found = own_cgroup_dir() if args.make_cgroup else None
        if found is None:
            print("skipped: systemd-run --scope cannot set MemoryMax here%s" % (
                "" if args.make_cgroup else ", and --make-cgroup was not given"
                if own_cgroup_dir() is not None else ", and no writable cgroup is available"))
            return
        made, leaf = found
        try:
            made.mkdir()
            (made / leaf).write_text(str(2 * GB))
        except OSError as e:
            print("skipped: cannot make a cgroup at %s (%s)" % (made, e))
            if made.exists():
                made.rmdir()
            return
        # The child moves itself into the cgroup before it becomes the engine.
        prefix = ["sh", "-c", 'echo $$ > "$0/cgroup.procs" && exec "$@"', str(made)]
        how = "cgroup %s" % made
    try:
        src = input_file(args.scratch, 3, args.seed)
        rc, wall, peak, avail, ok, (budget, pool, road) = sort_row(args.scratch, src, prefix=prefix,
                                                                   check=args.check)
        killed = rc < 0 or rc == 137
        print("%s\n  %s\n  3G: pool %d KB, %s, %.1f s, peak %.0f MB, %s" % (
            how, budget, pool, road, wall, peak / 2**20,
            "KILLED" if killed else ("ok" if ok else "FAILED rc=%d" % rc)), flush=True)
    finally:
        if made is not None:
            try:
                made.rmdir()
            except OSError:
                pass


# name, input kind, options
ROADS = [
    ("lines", "lines", []),
    ("lines -K", "lines", ["-K", "0,8"]),
    ("lines -S", "lines", ["-S"]),
    ("lines -U", "lines", ["-U"]),
    ("fixed", "fixed", ["-L", "100"]),
    ("fixed -K", "fixed", ["-L", "100", "-K", "0,10"]),
    ("fixed -S", "fixed", ["-L", "100", "-S", "-K", "0,10"]),
    ("csv -K 3n", "csv", ["-C", "-H", "-K", "3n"]),
    ("csv -S -K 3n", "csv", ["-C", "-H", "-S", "-K", "3n"]),
    ("csv whole", "csv", ["-C", "-H"]),
]


def roads_input(scratch, kind, scale):
    """The input of one kind (generated once per size, kept for the next run)."""
    size = int((768 if kind == "csv" else 1024) * scale) << 20
    path = scratch / ("roads_%s_%d.in" % (kind, size))
    if not path.exists():
        t0 = time.perf_counter()
        # In a child of its own: a child started later by this process
        # counts this process's peak as its own peak memory.
        code = ("import sys; from pathlib import Path; sys.path.insert(0, sys.argv[1]); import run; "
                "run.gen_%s(Path(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]))" % kind)
        subprocess.run([sys.executable, "-c", code, str(Path(__file__).resolve().parent), str(path), str(size),
                        str({"lines": 1, "fixed": 2, "csv": 3}[kind])], check=True)
        print("generated %s in %.1f s" % (path, time.perf_counter() - t0), flush=True)
    return path


def parse_size(text):
    units = {"K": 1 << 10, "M": 1 << 20, "G": 1 << 30}
    return int(text[:-1]) * units[text[-1].upper()] if text[-1].upper() in units else int(text)


def row_roads(args):
    budget = parse_size(args.roads_w)
    limit = budget + (16 << 20)
    names = args.roads.split(",") if args.roads else None
    print("\n== external roads with -W %s (limit: budget + 16 MB = %.0f MB)" % (args.roads_w, limit / 2**20))
    print("%-14s %-6s %9s %9s %8s" % ("road", "input", "wall s", "peak MB", ""))
    tmp = args.scratch / "tmp"
    tmp.mkdir(exist_ok=True)
    dst = args.scratch / "out.txt"
    for name, kind, options in ROADS:
        if names is not None and name not in names:
            continue
        src = roads_input(args.scratch, kind, args.roads_scale)
        for through in ("file", "stdin"):
            argv = ["-W", args.roads_w, *options, "-T", "%s/" % tmp, "-O", dst]
            rc, wall, peak, _ = run_child(argv + ([src] if through == "file" else []),
                                          stdin_path=src if through == "stdin" else None)
            dst.unlink(missing_ok=True)
            print("%-14s %-6s %9.1f %9.1f %8s%s" % (name, through, wall, peak / 2**20,
                                                    "ok" if peak <= limit else "OVER",
                                                    "" if rc == 0 else "  FAILED rc=%d" % rc), flush=True)
    if not args.keep:
        for p in args.scratch.glob("roads_*.in"):
            p.unlink()


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("scratch", type=Path)
    ap.add_argument("--sizes", default="1,3,8", help="GB sizes of the lines row")
    ap.add_argument("--rows", default="lines,w,cgroup")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--check", action="store_true", help="verify the output order")
    ap.add_argument("--keep", action="store_true", help="keep the generated inputs")
    ap.add_argument("--make-cgroup", action="store_true",
                    help="without systemd-run, make a child of this process's own cgroup")
    ap.add_argument("--roads-w", default="64M", help="the budget of the roads row")
    ap.add_argument("--roads-scale", type=float, default=1.0, help="input size factor of the roads row")
    ap.add_argument("--roads", help="the roads row's runs to make, by name (default: all)")
    ap.add_argument("--generate", type=int, help=argparse.SUPPRESS)
    args = ap.parse_args()
    args.scratch.mkdir(parents=True, exist_ok=True)

    if args.generate is not None:
        generate(args.scratch / ("lines_%dg.in" % args.generate), args.generate * GB, args.seed)
        return

    rows = args.rows.split(",")
    print("MemAvailable at start: %.0f MB" % (mem_available() / 2**20))
    if "lines" in rows:
        row_lines(args, [int(s) for s in args.sizes.split(",")])
    if "w" in rows:
        row_w(args)
    if "cgroup" in rows:
        row_cgroup(args)
    if "roads" in rows:
        row_roads(args)
    if not args.keep:
        for p in args.scratch.glob("lines_*g.in"):
            p.unlink()


if __name__ == "__main__":
    main()
