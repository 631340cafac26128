#!/usr/bin/env python3
"""How soon a stop request ends a run, phase by phase.

    python3 bench/stop_latency.py [--dir SCRATCH] [--size-mb 280]
                                  [--points 0.25,0.5,0.75] [--only NAME|...]
                                  [--threads N] [--repeat 1]

For every road of a sort of about 280 MB (in memory on one thread and on
several, with whole lines, a key, CSV numbers, fixed records, -S; through
the temporary file; -M of presorted files; standard input in memory and
spilled) one run without a signal gives the phases' spans as the engine's
progress reports them; then, for each phase that lasts long enough, a run
gets SIGTERM at each of the points (fractions of the phase's span) and the
time from the signal to the end of the process is measured.  The table
gives the longest of those times per phase, and says when a run was not
in the phase under test any more at the signal ("past the phase"), had
ended before it ("not stopped"), or left an output or a temporary file
behind.

The sort runs in a child interpreter on `_tolvu.run` with a progress
callable; set TOLVU_BUILD_DIR to time a development build.  Wall-clock
figures: a measuring script, not a test.
"""

import argparse
import os
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

MB = 1 << 20
ROOT = Path(__file__).resolve().parent.parent
PHASES = {1: "read", 2: "sort", 3: "write", 4: "split", 5: "merge", 6: "stdin"}
# Phases shorter than this are too short to aim a signal into.
MIN_SPAN = 0.08

# The child: one run, every progress report written to standard error with
# the monotonic clock (the same clock as the parent's on Linux).
CHILD = r"""
import os, sys, time, _tolvu
def report(phase, done, total):
    os.write(2, b"P %d %d %d %.6f\n" % (phase, done, total, time.monotonic()))
stdin = sys.argv[1]
args = sys.argv[2:]
if stdin != "-":
    fd = os.open(stdin, os.O_RDONLY)
    os.dup2(fd, 0)
rc = _tolvu.run(args, quiet=True, progress=report).returncode
os.write(2, b"E %.6f\n" % time.monotonic())
sys.exit(rc)
"""


def child_env(threads):
    env = {k: v for k, v in os.environ.items() if k not in ("LANG", "LC_ALL", "LANGUAGE")}
    build = os.environ.get("TOLVU_BUILD_DIR")
    if build:
        env["PYTHONPATH"] = os.pathsep.join([str(ROOT / "python"), str(Path(build).resolve()),
                                             env.get("PYTHONPATH", "")])
    env["TOLVU_THREADS"] = str(threads)
    return env


# ---------------------------------------------------------------- data ----

# The inputs are bench/run.py's, made by its generators: the same shapes
# as the speed table measures (CSV amounts in column 3, 100-byte records).
sys.path.insert(0, str(Path(__file__).resolve().parent))
from run import gen_csv, gen_fixed, gen_lines, gen_presorted  # noqa: E402


def ensure_data(folder, size):
    folder.mkdir(parents=True, exist_ok=True)
    stamp = folder / "stamp"
    if stamp.exists() and stamp.read_text() == str(size):
        return
    print("generating %d MB inputs in %s ..." % (size // MB, folder), file=sys.stderr)
    gen_lines(folder / "lines.txt", size, 27)
    gen_csv(folder / "table.csv", size, 28)
    gen_fixed(folder / "fixed.dat", size, 29)
    gen_presorted(folder / "sorted", folder / "lines.txt", 4)
    stamp.write_text(str(size))


def cases(folder, threads):
    """(name, threads, stdin or "-", engine arguments after -O)."""
    lines, csv, fixed = str(folder / "lines.txt"), str(folder / "table.csv"), str(folder / "fixed.dat")
    sorted_parts = [str(folder / "sorted" / ("part%02d.txt" % p)) for p in range(4)]
    out = []
    for t in (1, threads):
        tag = "%d thr" % t
        out += [
            ("lines, " + tag, t, "-", [lines]),
            ("lines -K 0,6, " + tag, t, "-", ["-K", "0,6", lines]),
            ("lines -S, " + tag, t, "-", ["-S", lines]),
            ("csv -K 3n, " + tag, t, "-", ["-C", "-H", "-K", "3n", csv]),
            ("fixed -K 0,10, " + tag, t, "-", ["-L", "100", "-K", "0,10", fixed]),
            ("external -W 64M, " + tag, t, "-", ["-W", "64M", lines]),
            ("external -W 16M, " + tag, t, "-", ["-W", "16M", lines]),
            ("external csv -W 64M, " + tag, t, "-", ["-W", "64M", "-C", "-H", "-K", "3n", csv]),
            ("-M 4 files, " + tag, t, "-", ["-M"] + sorted_parts),
            ("stdin, " + tag, t, lines, []),
            ("stdin -W 64M, " + tag, t, lines, ["-W", "64M"]),
        ]
    return out


# ------------------------------------------------------------- running ----


class Run:
    """One child run; its progress reports are collected as they come."""

    def __init__(self, args, threads, stdin, work):
        self.out = work / "out"
        self.tmp = work / "tmp"
        self.tmp.mkdir(exist_ok=True)
        env = child_env(threads)
        env["TMPDIR"] = str(self.tmp)
        self.reports = []  # (phase, done, total, time)
        self.ended = None  # when the run returned, if it did
        self.cond = threading.Condition()
        self.proc = subprocess.Popen(
            [sys.executable, "-c", CHILD, stdin, "-O", str(self.out), *args],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stderr:
            if line.startswith(b"E "):
                self.ended = float(line.split()[1])
            if line.startswith(b"P "):
                p, d, t, s = line.split()[1:]
                with self.cond:
                    self.reports.append((int(p), int(d), int(t), float(s)))
                    self.cond.notify_all()
        with self.cond:
            self.cond.notify_all()

    def wait_phase(self, phase):
        """The time the phase reported first, or None if the run ended first."""
        with self.cond:
            while True:
                for r in self.reports:
                    if r[0] == phase:
                        return r[3]
                if self.proc.poll() is not None and not self.reader.is_alive():
                    return None
                self.cond.wait(0.01)

    def finish(self):
        rc = self.proc.wait()
        self.reader.join()
        return rc


def spans(reports, end):
    """{phase: (start, end)} from the reports of an uninterrupted run."""
    out = {}
    order = []
    for p, _, _, s in reports:
        if p not in out:
            order.append(p)
            out[p] = [s, s]
        out[p][1] = s
    for a, b in zip(order, order[1:]):
        out[a][1] = out[b][0]
    if order:
        out[order[-1]][1] = end
    return {p: tuple(v) for p, v in out.items()}


def clean(work):
    for p in [work / "out"] + list((work / "tmp").iterdir()):
        if p.exists():
            p.unlink()


def measure(case, work, points):
    name, threads, stdin, args = case
    clean(work)
    run = Run(args, threads, stdin, work)
    rc = run.finish()
    if rc != 0 or run.ended is None:
        return [(name, "-", "-", "-", "run failed (%d)" % rc)]
    total = spans(run.reports, run.ended)
    rows = []
    for phase, (s, e) in total.items():
        span = e - s
        if span < MIN_SPAN:
            rows.append((name, PHASES.get(phase, phase), "%.2f" % span, "-", "too short"))
            continue
        worst, notes = 0.0, set()
        for f in points:
            clean(work)
            run = Run(args, threads, stdin, work)
            t0 = run.wait_phase(phase)
            if t0 is None:
                notes.add("phase not seen")
                run.finish()
                continue
            time.sleep(max(0.0, t0 + f * span - time.monotonic()))
            sent = time.monotonic()
            run.proc.send_signal(signal.SIGTERM)
            rc = run.finish()
            took = time.monotonic() - sent
            later = [r for r in run.reports if r[3] < sent and r[0] != phase and r[3] > t0]
            if later:
                notes.add("past the phase")
            if rc != -signal.SIGTERM or run.ended is not None:
                notes.add("not stopped (%d)" % rc)
            if (work / "out").exists() or list((work / "tmp").iterdir()):
                notes.add("left files")
            worst = max(worst, took)
        rows.append((name, PHASES.get(phase, phase), "%.2f" % span, "%.3f" % worst,
                     ", ".join(sorted(notes))))
    return rows


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--dir", default="/tmp/tolvu-stop-bench")
    ap.add_argument("--size-mb", type=int, default=280)
    ap.add_argument("--points", default="0.25,0.5,0.75")
    ap.add_argument("--only", default="", help="name prefixes, separated by '|'")
    ap.add_argument("--threads", type=int, default=min(8, len(os.sched_getaffinity(0))))
    args = ap.parse_args()
    folder = Path(args.dir)
    ensure_data(folder / "data", args.size_mb * MB)
    work = folder / "work"
    work.mkdir(exist_ok=True)
    (work / "tmp").mkdir(exist_ok=True)
    points = [float(x) for x in args.points.split(",")]
    only = [x.strip() for x in args.only.split("|") if x.strip()]
    print("%-28s %-6s %8s %10s" % ("road", "phase", "span s", "stop s"))
    for case in cases(folder / "data", args.threads):
        if only and not any(case[0].startswith(o) for o in only):
            continue
        for row in measure(case, work, points):
            print("%-28s %-6s %8s %10s  %s" % row)
            sys.stdout.flush()
    clean(work)


if __name__ == "__main__":
    main()
