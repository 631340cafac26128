#!/usr/bin/env python3
"""Benchmark tolvu against the tools a user would reach for instead.

    python3 bench/run.py [--small | --size-mb N] [--dir SCRATCH] [--repeat N]
                         [--only W1,W4] [--scale 256,1024,4096] [--cpus 2]

Generates its data deterministically (seeded) into a scratch folder, keeps it
there for the next run, runs every workload after one warm-up N times and
prints one table: workload, input size, tool, median wall seconds,
throughput, peak memory (max RSS of the tool itself) and the ratio of
tolvu's median to each anchor's, all measured in the same run.  The floor of
every workload is copying the input once (`cp`, or `cat` through a pipe).
Standard-input workloads get their data through a pipe from `cat`.  After
the table it says whether tolvu's output equalled the reference anchor's
byte for byte and which targets tolvu met.  W8 sorts the W3 table by its
amount column as a general number (-K 3g), against GNU sort -g and, when
duckdb is importable, DuckDB ordering by CAST(amount AS DOUBLE).

tolvu runs on all cores and, as "tolvu, 1 thread", with TOLVU_THREADS=1.
The anchors DuckDB, Polars and numpy (`pip install .[bench]`) run where they
are installed, on all cores and, where they have a setting, on one thread.
--scale adds a table of tolvu's seconds per GB for W1 and W3 at the sizes
given (MB), to show how the cost grows with the input.  --cpus N runs every
tool on the first N processors only, to see a small machine: tolvu on all
of them must then be no slower than with one thread.  W9 is W3's sort on the
external road (-W 256M) against DuckDB held to memory_limit 256MB, on all
cores and on 8 and 4 threads (it runs out of memory on many threads).

`python3 -m tolvu` must run: install tolvu, or put a development build on
the path (PYTHONPATH=build/NAME:python).

This is a measuring script, not a test: nothing here is run by CI.
"""

import argparse
import hashlib
import os
import random
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

MB = 1 << 20
SCRATCH = "/tmp/tolvu-bench"  # set from --dir
CPUS = 0  # set from --cpus: every tool runs on the first N processors
GNU_SORT_ENV = {"LC_ALL": "C"}

# ---------------------------------------------------------------- data ----

LETTERS = b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"


def _line_table():
    # Maps a random byte to a letter, or to a newline with probability 1/32,
    # which gives lines of about 32 bytes.
    table = bytearray(256)
    for i in range(256):
        table[i] = 10 if i % 32 == 0 else LETTERS[i % len(LETTERS)]
    return bytes(table)


def gen_lines(path, size, seed):
    rng = random.Random(seed)
    table = _line_table()
    with open(path, "wb") as f:
        written = 0
        while written < size:
            chunk = rng.randbytes(min(8 * MB, size - written)).translate(table)
            f.write(chunk)
            written += len(chunk)
        f.write(b"\n")


def gen_fixed(path, size, seed):
    # The Sort Benchmark's layout: a 10-byte binary key, then 90 bytes.
    rng = random.Random(seed)
    payload = (b"0123456789" * 9)[:88] + b"\r\n"
    count = size // 100
    with open(path, "wb") as f:
        batch = 100_000
        for first in range(0, count, batch):
            n = min(batch, count - first)
            keys = rng.randbytes(10 * n)
            f.write(b"".join(keys[10 * i:10 * i + 10] + payload for i in range(n)))


def gen_csv(path, size, seed):
    rng = random.Random(seed)
    with open(path, "w", newline="") as f:
        f.write("id,name,amount,city,date,note\n")
        written, ident = 0, 0
        cities = ["Oslo", "Kyoto", "Lima", "Reykjavik", "Perth", "Quito", "Accra"]
        while written < size:
            rows = []
            for _ in range(10_000):
                ident += 1
                rows.append(
                    f"{ident},user{rng.randrange(10**6)},{rng.randrange(-10**6, 10**6)},"
                    f"{rng.choice(cities)},2026-{rng.randrange(1, 13):02d}-"
                    f"{rng.randrange(1, 29):02d},n{rng.randrange(10**4)}\n"
                )
            text = "".join(rows)
            f.write(text)
            written += len(text)


def gen_presorted(folder, source, parts):
    # Cuts the lines file into `parts` files and sorts each (bytewise).
    folder.mkdir(exist_ok=True)
    data = source.read_bytes().splitlines(keepends=True)
    paths = []
    for p in range(parts):
        path = folder / f"part{p:02d}.txt"
        path.write_bytes(b"".join(sorted(data[p::parts])))
        paths.append(path)
    return paths


def gen_presorted_many(folder, source, parts):
    # Cuts the lines file into `parts` small sorted files, as a cluster job
    # or a log rotation leaves them.
    folder.mkdir(exist_ok=True)
    for old in folder.glob("p*.txt"):
        old.unlink()
    data = source.read_bytes().splitlines(keepends=True)
    paths = []
    for p in range(parts):
        path = folder / f"p{p:04d}.txt"
        path.write_bytes(b"".join(sorted(data[p::parts])))
        paths.append(path)
    return paths


# More presorted files than `ulimit -n` lets a process hold open at once.
MANY_PARTS = 5000
MANY_ULIMIT = 1024


def under_ulimit(cmd):
    """cmd run with soft and hard descriptor limits of MANY_ULIMIT."""
    return ["sh", "-c", f'ulimit -n {MANY_ULIMIT} && exec "$@"', "sh", *map(str, cmd)]


def ensure(path, size, gen, seed):
    stamp = path.with_suffix(path.suffix + ".ok")
    if path.exists() and stamp.exists() and stamp.read_text() == f"{size} {seed}":
        return
    print(f"generating {path.name} ({size // MB} MB)...", file=sys.stderr)
    gen(path, size, seed)
    stamp.write_text(f"{size} {seed}")


# ------------------------------------------------------------- running ----


def _spawn_env(env):
    full_env = dict(os.environ)
    full_env.pop("LANG", None)
    # The tools run as a user's shell would start them, whatever this
    # script's own interpreter was told.
    full_env.pop("PYTHONUNBUFFERED", None)
    if env:
        full_env.update(env)
    return full_env


# A child's peak RSS starts at its parent's: Linux carries the high-water mark
# of the forking process's memory across exec.  This script holds whole data
# sets while it generates them, so a tool started directly from it would
# report this script's peak, not its own.  Every tool is therefore started by
# a small process that forks it: /usr/bin/time when present, else a fresh
# interpreter whose own footprint (about 10 MB) is then the smallest figure
# the table can show.
RSS_HELPER = (
    "import os, sys\n"
    "pid = os.fork()\n"
    "if pid == 0:\n"
    "    try:\n"
    "        os.execvp(sys.argv[2], sys.argv[2:])\n"
    "    finally:\n"
    "        os._exit(127)\n"
    "_, status, usage = os.wait4(pid, 0)\n"
    "open(sys.argv[1], 'w').write(str(usage.ru_maxrss))\n"
    "sys.exit(os.waitstatus_to_exitcode(status))\n"
)
GNU_TIME = "/usr/bin/time"


def _rss_wrapped(cmd, rss_file):
    if os.access(GNU_TIME, os.X_OK):
        return [GNU_TIME, "-f", "%M", "-o", rss_file, *cmd]
    return [sys.executable, "-c", RSS_HELPER, rss_file, *cmd]


def warm_inputs(cmd, stdin_path):
    """Reads the scratch files a command names into the page cache, so that
    no tool pays for reading the disk because the tool before it (numpy or
    Polars with several GB resident) pushed the input out of the cache."""
    scratch = Path(SCRATCH).resolve()
    for arg in [*cmd, stdin_path]:
        path = Path(str(arg)) if arg is not None and len(str(arg)) < 4096 else None
        if path is None or path.name == "out" or scratch not in path.resolve().parents:
            continue
        if path.is_file():
            with open(path, "rb") as f:
                while f.read(8 * MB):
                    pass


def measure(cmd, stdin_path=None, out_path=None, env=None):
    """Runs cmd (a list) and returns (wall seconds, max RSS in bytes of the
    tool).  With stdin_path the input arrives through a pipe fed by `cat`, as
    it would from a producer; with out_path standard output goes there.

    Every tool writes a new output file and starts with no dirty pages left
    by the run before it: on ext4, replacing or truncating a file waits for
    the old one's data to reach the disk, which timed the disk's write-back
    of the previous tool instead of this one."""
    full_env = _spawn_env(env)
    (Path(SCRATCH) / "out").unlink(missing_ok=True)
    os.sync()
    warm_inputs(cmd, stdin_path)
    stdout = open(out_path, "wb") if out_path else subprocess.DEVNULL
    rss_file = str(Path(SCRATCH) / "rss.txt")
    t0 = time.perf_counter()
    feeder = None
    stdin = subprocess.DEVNULL
    if stdin_path:
        feeder = subprocess.Popen(["cat", str(stdin_path)], stdout=subprocess.PIPE)
        stdin = feeder.stdout
    pin = None
    if CPUS:
        cpus = sorted(os.sched_getaffinity(0))[:CPUS]
        pin = lambda: os.sched_setaffinity(0, cpus)  # noqa: E731
    proc = subprocess.Popen(_rss_wrapped(cmd, rss_file), stdin=stdin, stdout=stdout,
                            stderr=subprocess.DEVNULL, env=full_env, preexec_fn=pin)
    if feeder:
        feeder.stdout.close()  # the tool holds the pipe now
    rc = proc.wait()
    if feeder:
        feeder.wait()
    wall = time.perf_counter() - t0
    if out_path:
        stdout.close()
    if rc != 0 or (feeder and feeder.returncode != 0):
        raise RuntimeError(f"{cmd!r} failed with {rc}")
    return wall, int(Path(rss_file).read_text().split()[-1]) * 1024


def tolvu_cmd(*args):
    return [sys.executable, "-m", "tolvu", *map(str, args)]


PY_SORT_LINES = (
    "import sys\n"
    "lines = open(sys.argv[1], 'rb').readlines()\n"
    "lines.sort()\n"
    "open(sys.argv[2], 'wb').writelines(lines)\n"
)
PY_SORT_FIXED = (
    "import sys\n"
    "data = open(sys.argv[1], 'rb').read()\n"
    "recs = [data[i:i + 100] for i in range(0, len(data), 100)]\n"
    "recs.sort(key=lambda r: r[:10])\n"
    "open(sys.argv[2], 'wb').write(b''.join(recs))\n"
)
PY_SORT_CSV = (
    "import csv, sys\n"
    "with open(sys.argv[1], newline='') as f:\n"
    "    rows = list(csv.reader(f))\n"
    "head, body = rows[0], rows[1:]\n"
    "body.sort(key=lambda r: int(r[2]))\n"
    "with open(sys.argv[2], 'w', newline='') as f:\n"
    "    w = csv.writer(f, lineterminator='\\n')\n"
    "    w.writerow(head)\n"
    "    w.writerows(body)\n"
)
POLARS_CSV = (
    "import sys, polars as pl\n"
    "pl.read_csv(sys.argv[1]).sort('amount', maintain_order=True).write_csv(sys.argv[2])\n"
)
# Polars reads its thread count from the environment before it starts.
POLARS_ONE = {"POLARS_MAX_THREADS": "1"}
DUCKDB_CSV = (
    "import sys, duckdb\n"
    "con = duckdb.connect()\n"
    "if sys.argv[3] != '0':\n"
    "    con.execute(f'SET threads = {sys.argv[3]}')\n"
    "con.execute(f\"COPY (SELECT * FROM read_csv('{sys.argv[1]}') ORDER BY amount) "
    "TO '{sys.argv[2]}' (HEADER)\")\n"
)
NUMPY_FIXED = (
    "import sys, numpy as np\n"
    "a = np.fromfile(sys.argv[1], dtype=[('k', 'S10'), ('v', 'V90')])\n"
    "a.take(np.argsort(a['k'], kind='stable')).tofile(sys.argv[2])\n"
)
ONE_THREAD = {"TOLVU_THREADS": "1"}
# W9: DuckDB held to the same 256 MB as tolvu, spilling to the same folder.
DUCKDB_CSV_LIMIT = (
    "import sys, duckdb\n"
    "con = duckdb.connect()\n"
    "con.execute(\"SET memory_limit = '256MB'\")\n"
    "if sys.argv[4] != '0':\n"
    "    con.execute(f'SET threads = {sys.argv[4]}')\n"
    "con.execute(f\"SET temp_directory = '{sys.argv[3]}'\")\n"
    "con.execute('SET preserve_insertion_order = true')\n"
    "con.execute(f\"COPY (SELECT * FROM read_csv('{sys.argv[1]}') ORDER BY amount) "
    "TO '{sys.argv[2]}' (HEADER)\")\n"
)

DUCKDB_LIMITED = (("DuckDB 256MB, all cores", 0), ("DuckDB 256MB, 8 threads", 8),
                  ("DuckDB 256MB, 4 threads", 4))

# W8: the W3 table by its amount column read as a general number (-K 3g).
DUCKDB_CSV_DOUBLE = (
    "import sys, duckdb\n"
    "duckdb.sql(f\"COPY (SELECT * FROM read_csv_auto('{sys.argv[1]}') "
    "ORDER BY CAST(amount AS DOUBLE)) TO '{sys.argv[2]}' (HEADER)\")\n"
)


def have_module(name):
    return subprocess.run([sys.executable, "-c", f"import {name}"],
                          capture_output=True).returncode == 0


def workloads(d, size):
    lines, fixed, csvf = d / "lines.txt", d / "fixed.dat", d / "table.csv"
    out, tmp = d / "out", d / "tmp"
    tmp.mkdir(exist_ok=True)
    ensure(lines, size, gen_lines, 1)
    ensure(fixed, size, gen_fixed, 2)
    ensure(csvf, size, gen_csv, 3)
    csv_body = d / "table_body.csv"
    if not csv_body.exists() or csv_body.stat().st_mtime < csvf.stat().st_mtime:
        with open(csvf, "rb") as src, open(csv_body, "wb") as dst:
            src.readline()
            shutil.copyfileobj(src, dst)
    parts = sorted((d / "parts").glob("part*.txt"))
    stamp = d / "parts.ok"
    if len(parts) != 16 or not stamp.exists() or stamp.read_text() != str(lines.stat().st_size):
        print("generating 16 presorted parts...", file=sys.stderr)
        parts = gen_presorted(d / "parts", lines, 16)
        stamp.write_text(str(lines.stat().st_size))

    many = sorted((d / "many").glob("p*.txt"))
    stamp = d / "many.ok"
    if len(many) != MANY_PARTS or not stamp.exists() or stamp.read_text() != str(lines.stat().st_size):
        print(f"generating {MANY_PARTS} presorted parts...", file=sys.stderr)
        many = gen_presorted_many(d / "many", lines, MANY_PARTS)
        stamp.write_text(str(lines.stat().st_size))

    cp = ("cp (floor)", lambda src: (["cp", str(src), str(out)], None, None, None))
    gnu1 = ["sort", "--parallel=1"]
    W = []
    W.append(("W1", lines, [
        ("tolvu", (tolvu_cmd("-O", out, lines), None, None, None)),
        ("tolvu, 1 thread", (tolvu_cmd("-O", out, lines), None, None, ONE_THREAD)),
        ("GNU sort, 1 thread", (gnu1 + ["-o", str(out), str(lines)], None, None, GNU_SORT_ENV)),
        ("GNU sort, all cores", (["sort", "-o", str(out), str(lines)], None, None, GNU_SORT_ENV)),
        ("Python sorted()", ([sys.executable, "-c", PY_SORT_LINES, str(lines), str(out)], None, None, None)),
        (cp[0], cp[1](lines)),
    ]))
    w2_args = ("-L", 100, "-K", "0,10", "-O", out, fixed)
    w2 = [
        ("tolvu", (tolvu_cmd(*w2_args), None, None, None)),
        ("tolvu, 1 thread", (tolvu_cmd(*w2_args), None, None, ONE_THREAD)),
        ("tolvu -S", (tolvu_cmd("-S", *w2_args), None, None, None)),
        ("tolvu -S, 1 thread", (tolvu_cmd("-S", *w2_args), None, None, ONE_THREAD)),
        ("Python sorted()", ([sys.executable, "-c", PY_SORT_FIXED, str(fixed), str(out)], None, None, None)),
    ]
    if have_module("numpy"):
        w2.append(("numpy stable argsort", ([sys.executable, "-c", NUMPY_FIXED, str(fixed), str(out)],
                                            None, None, None)))
    w2.append((cp[0], cp[1](fixed)))
    W.append(("W2", fixed, w2))
    w3 = [
        ("tolvu", (tolvu_cmd("-C", "-H", "-S", "-K", "3n", "-O", out, csvf), None, None, None)),
        ("tolvu, 1 thread", (tolvu_cmd("-C", "-H", "-S", "-K", "3n", "-O", out, csvf), None, None,
                             ONE_THREAD)),
        ("GNU sort, 1 thread", (gnu1 + ["-s", "-t,", "-k3,3n", "-o", str(out), str(csv_body)],
                                None, None, GNU_SORT_ENV)),
        ("GNU sort, all cores", (["sort", "-s", "-t,", "-k3,3n", "-o", str(out), str(csv_body)],
                                 None, None, GNU_SORT_ENV)),
        ("Python csv+sorted()", ([sys.executable, "-c", PY_SORT_CSV, str(csvf), str(out)], None, None, None)),
    ]
    if have_module("polars"):
        polars = [sys.executable, "-c", POLARS_CSV, str(csvf), str(out)]
        w3.append(("Polars, all cores", (polars, None, None, None)))
        w3.append(("Polars, 1 thread", (polars, None, None, POLARS_ONE)))
    if have_module("duckdb"):
        duck = [sys.executable, "-c", DUCKDB_CSV, str(csvf), str(out)]
        w3.append(("DuckDB, all cores", (duck + ["0"], None, None, None)))
        w3.append(("DuckDB, 1 thread", (duck + ["1"], None, None, None)))
    w3.append((cp[0], cp[1](csvf)))
    W.append(("W3", csvf, w3))
    w8 = [
        ("tolvu", (tolvu_cmd("-C", "-H", "-S", "-K", "3g", "-O", out, csvf), None, None, None)),
        ("GNU sort, 1 thread", (gnu1 + ["-s", "-t,", "-k3,3g", "-o", str(out), str(csv_body)],
                                None, None, GNU_SORT_ENV)),
    ]
    if have_module("duckdb"):
        w8.append(("DuckDB", ([sys.executable, "-c", DUCKDB_CSV_DOUBLE, str(csvf), str(out)],
                              None, None, None)))
    W.append(("W8", csvf, w8))
    W.append(("W4", lines, [
        ("tolvu", (tolvu_cmd("-W", "64M", "-T", f"{tmp}/", "-O", out, lines), None, None, None)),
        ("tolvu, 1 thread", (tolvu_cmd("-W", "64M", "-T", f"{tmp}/", "-O", out, lines), None, None,
                             ONE_THREAD)),
        ("tolvu -S", (tolvu_cmd("-S", "-W", "64M", "-T", f"{tmp}/", "-O", out, lines), None, None, None)),
        ("GNU sort, 1 thread", (gnu1 + ["-S", "64M", "-T", str(tmp), "-o", str(out), str(lines)],
                                None, None, GNU_SORT_ENV)),
        ("GNU sort, all cores", (["sort", "-S", "64M", "-T", str(tmp), "-o", str(out), str(lines)],
                                 None, None, GNU_SORT_ENV)),
        (cp[0], cp[1](lines)),
    ]))
    W.append(("W5", lines, [
        ("tolvu", (tolvu_cmd("-M", "-O", out, *parts), None, None, None)),
        ("GNU sort -m", (["sort", "-m", "-o", str(out), *map(str, parts)], None, None, GNU_SORT_ENV)),
        (cp[0], cp[1](lines)),
    ]))
    W.append(("W7", lines, [
        ("tolvu", (under_ulimit(tolvu_cmd("-M", "-T", f"{tmp}/", "-O", out, *many)), None, None, None)),
        ("GNU sort -m", (under_ulimit(["sort", "-m", "-T", str(tmp), "-o", str(out), *many]),
                         None, None, GNU_SORT_ENV)),
        (cp[0], cp[1](lines)),
    ]))
    W.append(("W6", lines, [
        ("tolvu", (tolvu_cmd(), lines, out, None)),
        ("tolvu -W 64M", (tolvu_cmd("-W", "64M", "-T", f"{tmp}/"), lines, out, None)),
        ("GNU sort, 1 thread", (gnu1, lines, out, GNU_SORT_ENV)),
        ("GNU sort, all cores", (["sort"], lines, out, GNU_SORT_ENV)),
        ("GNU sort -S 64M, all cores", (["sort", "-S", "64M", "-T", str(tmp)], lines, out, GNU_SORT_ENV)),
        ("cat (floor)", (["cat"], lines, out, None)),
    ]))
    # W9: W3's sort on the external road, with a 256 MB budget.
    w9_args = ("-C", "-H", "-S", "-K", "3n", "-W", "256M", "-T", f"{tmp}/", "-O", out, csvf)
    w9 = [
        ("tolvu", (tolvu_cmd(*w9_args), None, None, None)),
        ("tolvu, 1 thread", (tolvu_cmd(*w9_args), None, None, ONE_THREAD)),
        ("GNU sort, all cores", (["sort", "-s", "-t,", "-k3,3n", "-S", "256M", "-T", str(tmp),
                                  "-o", str(out), str(csv_body)], None, None, GNU_SORT_ENV)),
    ]
    if have_module("duckdb"):
        # DuckDB 2 runs out of memory within 256 MB on many threads (on this
        # machine on 8 as well, most of the time); the rows on fewer threads
        # are then the nearest it comes on this budget.
        for tool, threads in DUCKDB_LIMITED:
            w9.append((tool, ([sys.executable, "-c", DUCKDB_CSV_LIMIT, str(csvf), str(out), str(tmp),
                               str(threads)], None, None, None)))
    W.append(("W9", csvf, w9))
    return W


# The anchor whose output tolvu's must equal byte for byte, per workload, and
# whether tolvu's first line (the CSV header) is left out of the comparison.
REFERENCE = {
    "W1": ("GNU sort, 1 thread", False),
    "W2": ("Python sorted()", False),
    "W3": ("GNU sort, 1 thread", True),
    "W4": ("GNU sort, 1 thread", False),
    "W5": ("GNU sort -m", False),
    "W6": ("GNU sort, 1 thread", False),
    "W7": ("GNU sort -m", False),
    "W8": ("GNU sort, 1 thread", True),
    "W9": ("GNU sort, all cores", True),
}


def digest(path, skip_first_line=False):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        if skip_first_line:
            f.readline()
        for block in iter(lambda: f.read(8 * MB), b""):
            h.update(block)
    return h.hexdigest()


def check_targets(name, rows, mb):
    """Lines saying whether tolvu met its targets in this workload."""
    wall = {r[2]: r[3] for r in rows}
    rss = {r[2]: r[5] for r in rows}
    t = wall["tolvu"]
    out = []

    def verdict(text, ok):
        out.append(f"{name}: {text}: {'met' if ok else 'NOT met'}")

    if name in ("W1", "W3", "W6"):
        g1 = wall["GNU sort, 1 thread"]
        verdict(f"time <= 0.5 x GNU sort 1 thread ({t:.3f} vs {0.5 * g1:.3f} s)", t <= 0.5 * g1)
        if "GNU sort, all cores" in wall:
            ga = wall["GNU sort, all cores"]
            verdict(f"time <= GNU sort all cores ({t:.3f} vs {ga:.3f} s)", t <= ga)
    if name == "W2":
        cp = wall["cp (floor)"]
        verdict(f"time <= 3 x cp ({t:.3f} vs {3 * cp:.3f} s)", t <= 3 * cp)
        if "Python sorted()" in wall:
            py = wall["Python sorted()"]
            verdict(f"time <= Python sorted() / 10 ({t:.3f} vs {py / 10:.3f} s)", t <= py / 10)
        if "numpy stable argsort" in wall:
            n = wall["numpy stable argsort"]
            verdict(f"time <= 0.3 x numpy ({t:.3f} vs {0.3 * n:.3f} s)", t <= 0.3 * n)
        s = wall["tolvu -S"]
        verdict(f"-S time <= 1.3 x without ({s:.3f} vs {1.3 * t:.3f} s)", s <= 1.3 * t)
    if name == "W1" and "GNU sort, all cores" in wall:
        ga = wall["GNU sort, all cores"]
        verdict(f"time <= 0.5 x GNU sort all cores ({t:.3f} vs {0.5 * ga:.3f} s)", t <= 0.5 * ga)
    if name == "W3":
        for tool, factor in (("DuckDB, all cores", 0.7), ("Polars, all cores", 0.5)):
            if tool in wall:
                verdict(f"time <= {factor} x {tool} ({t:.3f} vs {factor * wall[tool]:.3f} s)",
                        t <= factor * wall[tool])
        if "DuckDB, 1 thread" in wall:
            t1, d1 = wall["tolvu, 1 thread"], wall["DuckDB, 1 thread"]
            verdict(f"1 thread <= 0.5 x DuckDB 1 thread ({t1:.3f} vs {0.5 * d1:.3f} s)", t1 <= 0.5 * d1)
    if name == "W4":
        g = wall["GNU sort, all cores"]
        verdict(f"time <= 0.5 x GNU sort -S 64M all cores ({t:.3f} vs {0.5 * g:.3f} s)", t <= 0.5 * g)
    if name == "W5":
        g = wall["GNU sort -m"]
        verdict(f"time <= 0.7 x GNU sort -m ({t:.3f} vs {0.7 * g:.3f} s)", t <= 0.7 * g)
    if name == "W6":
        g = wall["GNU sort, all cores"]
        verdict(f"time <= 0.5 x GNU sort all cores, same pipe ({t:.3f} vs {0.5 * g:.3f} s)", t <= 0.5 * g)
        w, g = wall["tolvu -W 64M"], wall["GNU sort -S 64M, all cores"]
        verdict(f"-W 64M time <= 0.5 x GNU sort -S 64M all cores ({w:.3f} vs {0.5 * g:.3f} s)",
                w <= 0.5 * g)
    for duck, _ in DUCKDB_LIMITED:
        if name == "W9" and duck in wall:
            d = wall[duck]
            verdict(f"time <= 0.7 x {duck} ({t:.3f} vs {0.7 * d:.3f} s)", t <= 0.7 * d)
    if CPUS and "tolvu, 1 thread" in wall:
        t1 = wall["tolvu, 1 thread"]
        verdict(f"on {CPUS} cores, all threads <= 1 thread ({t:.3f} vs {t1:.3f} s)", t <= t1)
    if name == "W7":
        g = wall["GNU sort -m"]
        verdict(f"time <= GNU sort -m, {MANY_PARTS} files under ulimit -n {MANY_ULIMIT} "
                f"({t:.3f} vs {g:.3f} s)", t <= g)
    if name in ("W4", "W6", "W9"):
        tool, budget = {"W4": ("tolvu", 64), "W6": ("tolvu -W 64M", 64), "W9": ("tolvu", 256)}[name]
        limit = budget + 16
        verdict(f"{tool} max RSS <= budget + 16 MB ({rss[tool]:.0f} vs {limit} MB)", rss[tool] <= limit)
    if name not in ("W4", "W5", "W7", "W9"):
        limit = 1.35 * mb + 32
        verdict(f"max RSS <= 1.35 x input + 32 MB ({rss['tolvu']:.0f} vs {limit:.0f} MB)",
                rss["tolvu"] <= limit)
    return out


def main():
    global SCRATCH, CPUS
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--small", action="store_true", help="32 MB inputs instead of 1 GB")
    ap.add_argument("--size-mb", type=int, help="input size in MB (overrides --small)")
    ap.add_argument("--dir", default=SCRATCH, help="scratch folder for data and outputs")
    ap.add_argument("--repeat", type=int, default=3, help="timed runs per tool after the warm-up")
    ap.add_argument("--no-warmup", action="store_true",
                    help="no untimed first run (for large inputs already in the page cache)")
    ap.add_argument("--only", default="", help="comma-separated workloads, e.g. W1,W4")
    ap.add_argument("--scale", default="", help="sizes in MB for the scaling table, e.g. 256,1024,4096")
    ap.add_argument("--skip", action="append", default=[],
                    help="a tool to leave out (repeatable), e.g. --skip 'Python csv+sorted()'")
    ap.add_argument("--cpus", type=int, default=0,
                    help="run every tool on the first N processors only, e.g. 2 for a small machine")
    args = ap.parse_args()

    size = (args.size_mb or (32 if args.small else 1024)) * MB
    d = Path(args.dir)
    d.mkdir(parents=True, exist_ok=True)
    SCRATCH = str(d)
    CPUS = args.cpus
    only = {w.strip() for w in args.only.split(",") if w.strip()}
    skip = set(args.skip)
    if subprocess.run([sys.executable, "-c", "import _tolvu"], capture_output=True).returncode:
        sys.exit("bench: cannot run `python3 -m tolvu` (install tolvu or set PYTHONPATH)")

    rows, notes = [], []
    for name, src, tools in workloads(d, size):
        if only and name not in only:
            continue
        mb = src.stat().st_size / MB
        here = []
        sums = {}
        ref_tool, skip_header = REFERENCE[name]
        for tool, (cmd, stdin_path, out_path, env) in tools:
            if tool in skip:
                continue
            try:
                if not args.no_warmup:
                    measure(cmd, stdin_path, out_path, env)
                runs = [measure(cmd, stdin_path, out_path, env) for _ in range(args.repeat)]
            except RuntimeError as e:
                # An anchor that cannot do the job (DuckDB out of memory
                # under a budget, say) is a finding, not a broken run.
                if tool == "tolvu":
                    raise
                notes.append(f"{name}: {tool} failed, exit status {str(e).rsplit(' ', 1)[-1]}")
                print(f"{name} {tool}: failed", file=sys.stderr)
                continue
            wall = statistics.median(r[0] for r in runs)
            rss = max(r[1] for r in runs)
            here.append([name, f"{mb:.0f}", tool, wall, mb / wall, rss / MB])
            print(f"{name} {tool}: {wall:.3f}s", file=sys.stderr)
            if tool in ("tolvu", ref_tool):
                sums[tool] = digest(d / "out", skip_header and tool == "tolvu")
        for row in here:
            row.append(here[0][3] / row[3] if row[2] != "tolvu" else None)
        if ref_tool in sums:
            ok = sums.get("tolvu") == sums[ref_tool]
            notes.append(f"{name}: output identical to {ref_tool}'s: {'yes' if ok else 'NO'}")
        try:
            notes.extend(check_targets(name, here, mb))
        except KeyError as e:
            notes.append(f"{name}: targets not checked, {e} was left out")
        rows.extend(here)

    scale_rows = scaling(d, args.scale, args.repeat, not args.no_warmup) if args.scale else []

    header = ["workload", "MB", "tool", "median s", "MB/s", "max RSS MB", "tolvu/this"]
    if CPUS:
        print(f"Every tool ran on {CPUS} processors.\n")
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    for w, mb, tool, wall, rate, rss, ratio in rows:
        ratio_text = "" if ratio is None else f"{ratio:.2f}"
        print(f"| {w} | {mb} | {tool} | {wall:.3f} | {rate:.0f} | {rss:.0f} | {ratio_text} |")
    print()
    for line in notes:
        print(line)
    if scale_rows:
        print()
        print("| workload | MB | tolvu median s | s per GB | max RSS MB |")
        print("|---|---|---|---|---|")
        for w, mb, wall, rss in scale_rows:
            print(f"| {w} | {mb:.0f} | {wall:.3f} | {wall / (mb / 1024):.3f} | {rss:.0f} |")


def scaling(d, sizes_text, repeat, warmup=True):
    """tolvu on all cores over W1 and W3 inputs of each size (MB)."""
    rows = []
    out = d / "out"
    for mb in [int(x) for x in sizes_text.split(",") if x.strip()]:
        lines, csvf = d / f"lines-{mb}.txt", d / f"table-{mb}.csv"
        ensure(lines, mb * MB, gen_lines, 1)
        ensure(csvf, mb * MB, gen_csv, 3)
        for name, cmd in (("W1", tolvu_cmd("-O", out, lines)),
                          ("W3", tolvu_cmd("-C", "-H", "-S", "-K", "3n", "-O", out, csvf))):
            if warmup:
                measure(cmd)
            runs = [measure(cmd) for _ in range(repeat)]
            wall = statistics.median(r[0] for r in runs)
            size = (lines if name == "W1" else csvf).stat().st_size / MB
            rows.append((name, size, wall, max(r[1] for r in runs) / MB))
            print(f"scale {name} {mb} MB: {wall:.3f}s", file=sys.stderr)
    return rows


if __name__ == "__main__":
    main()
