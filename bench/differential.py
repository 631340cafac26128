#!/usr/bin/env python3
"""Differential run of two builds of tolvu over generated cases.

    python3 bench/differential.py BUILD_A BUILD_B [--jobs 8] [--seed 1]
                                  [--only SUBSTRING] [--keep DIR]

BUILD is a development build folder (build/NAME of a worktree, made by
scripts/dev_build.sh); the worktree's python/ goes on the path beside it.
Every case runs `python3 -m tolvu` once on each build, in folders of the
same name, and the two runs must agree byte for byte: the result code,
standard output, the -O output file, the -E error file and standard error
(-Verbose's times, clock counts, dates, addresses and temporary names
masked, as they differ from run to run of one build).

The cases cover every layout (-L fixed records, lines with LF, CR and CRLF,
CSV with a header, quoted values and rejected records), keys of every type
(byte, n, g, f, t, descending, several), whole records, -R, -U and -S, and
every road: a file in memory, a file through the temporary file (-W 1M,
several blocks, on one thread and on eight: the range merge), standard input
in memory and spilled (-W 1M through a pipe), -M over 2 to 300 presorted
files (with a low descriptor limit, the merge in passes; -M over an input
out of order), and -Verbose on a share of them.  Exit status 0 when every
case agrees, 1 otherwise (the differing cases are listed).

This is a checking script for changes of shape, not a test of the suite.
"""

import argparse
import concurrent.futures
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

LETTERS = b"abcdeABCDE01234 xyz"


def gen_word(r, lo, hi):
    return bytes(r.choice(LETTERS) for _ in range(r.randint(lo, hi)))


def gen_number(r):
    return r.choice([b"%d" % r.randint(-999, 999), b"%d" % r.randint(0, 9), b"  %d" % r.randint(-5, 5),
                     b"%.2f" % r.uniform(-50, 50), b"1e3", b"-0", b"nan", b"inf", b"", b"x7"])


def gen_line(r):
    """A line whose fields sit at byte positions the keys name."""
    return (gen_word(r, 4, 4) + b"|" + gen_number(r).ljust(6)[:6] + b"|" + gen_word(r, 0, 20))


def gen_fixed(r):
    rec = gen_word(r, 4, 4) + (b"%5d" % r.randint(-999, 9999))[:5] + r.choice([b"\n", b"\r", b"z", b"\0"])
    return rec + gen_word(r, 2, 2)  # 12 bytes


def csv_value(r, quoted_newlines):
    v = r.choice([gen_word(r, 0, 6), gen_number(r), b'"' + gen_word(r, 0, 4) + b',x"',
                  b'"a""b"', b'""', b""])
    if quoted_newlines and r.random() < 0.05:
        v = b'"' + gen_word(r, 0, 3) + b"\nq" + b'"'
    return v


def gen_csv(r, quoted_newlines):
    return b",".join([b"%d" % r.randint(0, 50)] + [csv_value(r, quoted_newlines) for _ in range(3)])


# layout name -> (options, record maker, separator, header line)
LAYOUTS = {
    "lf": ([], gen_line, b"\n", None),
    "cr": (["-P", "CR"], gen_line, b"\r", None),
    "crlf": (["-P", "CRLF"], gen_line, b"\r\n", None),
    "fixed": (["-L", "12"], gen_fixed, b"", None),
    "csv": (["-C", "-H"], lambda r: gen_csv(r, False), b"\n", b"id,name,amount,note\n"),
}

KEYS = {
    "lf": [[], ["-K", "0,4"], ["-K", "5,6n"], ["-K", "5,6g"], ["-K", "0,4f", "-K", "5,6nd"],
           ["-K", "12,"], ["-K", "0,2t", "-K", "2,2d"]],
    "fixed": [[], ["-K", "0,4"], ["-K", "4,5n"], ["-K", "4,5g", "-K", "0,2d"], ["-K", "9,3f"]],
    "csv": [[], ["-K", "2"], ["-K", "1n"], ["-K", "3g"], ["-K", "2f", "-K", "1nd"], ["-N", "-K", "4"],
            ["-K", "4d", "-K", "3"]],
}
KEYS["cr"] = KEYS["crlf"] = KEYS["lf"][:4]

FLAGS = [[], ["-U"], ["-R", "-U", "-S"], ["-S"]]


def records(r, layout, n):
    make = LAYOUTS[layout][1]
    pool = [make(r) for _ in range(max(8, n // 6))]
    # Many equal records (and equal keys), for -U and the ties.
    return [r.choice(pool) if r.random() < 0.5 else make(r) for _ in range(n)]


def join(layout, recs, head=True):
    _, _, sep, header = LAYOUTS[layout]
    body = b"".join(x + sep for x in recs)
    return (header if head and header else b"") + body


class Build:
    def __init__(self, build):
        self.build = Path(build).resolve()
        self.python = self.build.parents[1] / "python"
        if not (self.python / "tolvu").is_dir():
            sys.exit(f"differential: no python/tolvu beside {self.build}")

    def run(self, args, cwd, env=None, stdin=None, ulimit=None):
        e = dict(os.environ)
        # The memory the host has free changes from run to run, and with it
        # the budget that -Verbose reports: both builds see the same figure.
        meminfo = Path(cwd) / "data" / "meminfo"
        e["TOLVU_MEMINFO"] = str(meminfo)
        e["TOLVU_CGROUP_MEMORY_MAX"] = str(meminfo.with_name("cgroup"))
        for k in ("LANG", "LC_ALL", "LC_MESSAGES", "TOLVU_THREADS"):
            e.pop(k, None)
        e["PYTHONPATH"] = f"{self.build}:{self.python}"
        e["TOLVU_THREAD_MIN_BYTES"] = "0"
        e.update(env or {})
        cmd = [sys.executable, "-m", "tolvu", *args]
        if ulimit:
            cmd = ["bash", "-c", f'ulimit -n {ulimit}; exec "$@"', "tolvu", *cmd]
        inp = open(stdin, "rb") if stdin else subprocess.DEVNULL
        try:
            p = subprocess.run(cmd, cwd=cwd, env=e, stdin=inp, capture_output=True, timeout=600)
        finally:
            if stdin:
                inp.close()
        return p


MASKS = [
    (re.compile(rb"0x[0-9a-fA-F]+"), b"0xADDR"),
    (re.compile(rb"\[\s*\d+\]ms"), b"[T]ms"),
    (re.compile(rb"\[\s*\d+(\.\d+)?\]s"), b"[T]s"),
    (re.compile(rb"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d"), b"DATE"),
    (re.compile(rb"finish=.*"), b"finish=CLOCK"),
    (re.compile(rb"tolvu_\d+"), b"tolvu_N"),
    (re.compile(rb"\d+(\.\d+)? ?(ms|s)\b"), b"T"),
]


def mask(b):
    for rx, to in MASKS:
        b = rx.sub(to, b)
    return b


def read(p):
    return p.read_bytes() if p.exists() else None


class Case:
    def __init__(self, name, args, stdin=None, env=None, ulimit=None):
        self.name, self.args, self.stdin, self.env, self.ulimit = name, args, stdin, env, ulimit


def make_cases(r):
    """The generated cases, over the inputs of write_data."""
    cases = []
    for layout in LAYOUTS:
        opts = LAYOUTS[layout][0]
        for ki, keys in enumerate(KEYS[layout]):
            for fi, flags in enumerate(FLAGS):
                base = opts + keys + flags
                tag = f"{layout}-k{ki}-f{fi}"
                big = f"data/{layout}-big"
                small = f"data/{layout}-small"
                for t in ("1", "8"):
                    env = {"TOLVU_THREADS": t}
                    cases.append(Case(f"{tag}-mem-small-t{t}", base + ["-O", "out", small], env=env))
                    cases.append(Case(f"{tag}-mem-t{t}", base + ["-O", "out", big], env=env))
                    cases.append(Case(f"{tag}-ext-t{t}", base + ["-W", "1M", "-T", "tmp/", "-O", "out", big],
                                      env=env))
                    cases.append(Case(f"{tag}-ext-stdout-t{t}", base + ["-W", "1M", "-T", "tmp/", big],
                                      env=env))
                    cases.append(Case(f"{tag}-stdin-t{t}", base, stdin=big, env=env))
                    cases.append(Case(f"{tag}-stdin-spill-t{t}", base + ["-W", "1M", "-T", "tmp/"],
                                      stdin=big, env=env))
                    rev = "-R" in flags
                    for k in (2, 17):
                        parts = [f"data/{layout}-k{ki}-r{rev}-m{k}-{i}" for i in range(k)]
                        merge = opts + keys + flags + ["-M"]
                        cases.append(Case(f"{tag}-M{k}-t{t}", merge + ["-O", "out", *parts], env=env))
                    parts = [f"data/{layout}-k{ki}-r{rev}-m300-{i}" for i in range(300)]
                    merge = opts + keys + flags + ["-M"]
                    cases.append(Case(f"{tag}-M300-t{t}", merge + ["-T", "tmp/", "-O", "out", *parts], env=env))
                    cases.append(Case(f"{tag}-M300-passes-t{t}", merge + ["-T", "tmp/", "-O", "out", *parts],
                                      env=env, ulimit=40))
                    cases.append(Case(f"{tag}-M300-passes-W-t{t}",
                                      merge + ["-W", "1M", "-T", "tmp/", "-O", "out", *parts],
                                      env=env, ulimit=40))
    # -Verbose on a share of the cases, the messages in Japanese on a few.
    for c in list(cases):
        if r.random() < 0.12:
            cases.append(Case(c.name + "-verbose", ["-Verbose"] + c.args, c.stdin, c.env, c.ulimit))
        if r.random() < 0.03:
            env = dict(c.env or {}, LANG="ja_JP.UTF-8")
            cases.append(Case(c.name + "-ja", c.args, c.stdin, env, c.ulimit))
    # An input out of order for -M, and CSV records the builder rejects.
    for layout in LAYOUTS:
        opts = LAYOUTS[layout][0]
        for k in (2, 300):
            parts = [f"data/{layout}-unsorted-{i}" for i in range(k)]
            cases.append(Case(f"{layout}-M{k}-unsorted", opts + ["-M", "-T", "tmp/", "-O", "out", *parts]))
            cases.append(Case(f"{layout}-M{k}-unsorted-passes", opts + ["-M", "-T", "tmp/", "-O", "out", *parts],
                              ulimit=40))
    for t in ("1", "8"):
        for extra in ([], ["-W", "1M", "-T", "tmp/"], ["-U", "-K", "2"], ["-Verbose", "-U", "-W", "1M", "-T", "tmp/"]):
            cases.append(Case(f"csv-quoted-{'-'.join(extra) or 'plain'}-t{t}",
                              ["-C", "-H", "-E", "err", "-O", "out", *extra, "data/csv-quoted"],
                              env={"TOLVU_THREADS": t}))
            cases.append(Case(f"csv-quoted-stdin-{'-'.join(extra) or 'plain'}-t{t}",
                              ["-C", "-H", "-E", "err", *extra], stdin="data/csv-quoted",
                              env={"TOLVU_THREADS": t}))
    return cases


def write_data(r, d, sorter):
    """Inputs of every case; presorted parts made by sorting with `sorter`
    (one of the builds) and dealing the sorted records out at random, which
    keeps every part sorted."""
    (d / "data").mkdir(parents=True, exist_ok=True)
    (d / "data" / "meminfo").write_text("MemTotal: 16000000 kB\nMemAvailable: 8000000 kB\n")
    (d / "data" / "cgroup").write_text("max\n")
    recs = {}
    for layout in LAYOUTS:
        recs[layout] = records(r, layout, 120000)
        (d / "data" / f"{layout}-big").write_bytes(join(layout, recs[layout]))
        (d / "data" / f"{layout}-small").write_bytes(join(layout, recs[layout][:300]))
        rr = list(recs[layout][:3000])
        for k in (2, 300):
            for i in range(k):
                (d / "data" / f"{layout}-unsorted-{i}").write_bytes(join(layout, rr[i::k]))
    quoted = [gen_csv(r, True) for _ in range(60000)]
    # A quote left open: a record the builder cannot end (the error file).
    quoted.insert(30000, b'7,"open')
    (d / "data" / "csv-quoted").write_bytes(LAYOUTS["csv"][3] + b"".join(x + b"\n" for x in quoted))

    jobs = []
    for layout in LAYOUTS:
        for ki, keys in enumerate(KEYS[layout]):
            for rev in (False, True):
                jobs.append((layout, ki, keys, rev))

    def presort(job):
        layout, ki, keys, rev = job
        opts = LAYOUTS[layout][0]
        src = d / "data" / f"{layout}-big"
        outp = d / "data" / f"sorted-{layout}-k{ki}-r{rev}"
        p = sorter.run([*opts, *keys, *(["-R"] if rev else []), "-O", str(outp), str(src)], cwd=d)
        if p.returncode != 0:
            raise RuntimeError(f"presort {job}: {p.stderr.decode(errors='replace')}")
        data = outp.read_bytes()
        sep, header = LAYOUTS[layout][2], LAYOUTS[layout][3]
        if header:
            data = data[len(header):]
        if layout == "fixed":
            srt = [data[i:i + 12] for i in range(0, len(data), 12)]
        else:
            srt = data.split(sep)[:-1]
        rng = random.Random(f"{layout}-{ki}-{rev}")
        for k in (2, 17, 300):
            buckets = [[] for _ in range(k)]
            for x in srt:
                buckets[rng.randrange(k)].append(x)
            for i, b in enumerate(buckets):
                (d / "data" / f"{layout}-k{ki}-r{rev}-m{k}-{i}").write_bytes(join(layout, b))

    with concurrent.futures.ThreadPoolExecutor(8) as ex:
        list(ex.map(presort, jobs))


def run_case(a, b, root, c):
    outs = []
    for build, side in ((a, "a"), (b, "b")):
        cwd = root / side / c.name
        cwd.mkdir(parents=True, exist_ok=True)
        (cwd / "tmp").mkdir(exist_ok=True)
        data = cwd / "data"
        if not data.exists():
            data.symlink_to(root / "data")
        p = build.run(c.args, cwd, c.env, stdin=(root / c.stdin) if c.stdin else None, ulimit=c.ulimit)
        outs.append((p.returncode, p.stdout, mask(p.stderr), read(cwd / "out"), read(cwd / "err")))
        shutil.rmtree(cwd)
    return c, outs


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("build_a")
    ap.add_argument("build_b")
    ap.add_argument("--jobs", type=int, default=8)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--only", default="", help="run only the cases whose name holds this")
    ap.add_argument("--keep", help="scratch folder to use and keep (default: a temporary one)")
    args = ap.parse_args()
    a, b = Build(args.build_a), Build(args.build_b)
    r = random.Random(args.seed)
    root = Path(args.keep or tempfile.mkdtemp(prefix="tolvu-diff-"))
    root.mkdir(parents=True, exist_ok=True)
    if not (root / "data" / "done").exists():
        write_data(r, root, a)
        (root / "data" / "done").write_text("1")
    cases = [c for c in make_cases(random.Random(args.seed)) if args.only in c.name]
    bad = []
    counts = {}
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as ex:
        for c, (oa, ob) in ex.map(lambda c: run_case(a, b, root, c), cases):
            counts[oa[0]] = counts.get(oa[0], 0) + 1
            if oa != ob:
                what = [n for n, x, y in zip(("status", "stdout", "stderr", "output", "errors"), oa, ob) if x != y]
                bad.append((c.name, what))
                print(f"DIFFERENT {c.name}: {', '.join(what)}", file=sys.stderr)
    if not args.keep:
        shutil.rmtree(root)
    codes = ", ".join(f"{n} with status {k}" for k, n in sorted(counts.items()))
    print(f"{len(cases)} cases ({codes}): {len(bad)} different")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
