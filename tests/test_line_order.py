"""Lines order without their newline code.

A whole-line order (no key, -A, -R), -U's equality of whole lines and the
order check of -M, --check and is_sorted compare a line without the newline
code -P names, as sorted() and the standard sort do: "abc" goes before
"abc<TAB>x" although TAB (0x09) is below LF (0x0A); with LF a CR before it
is part of the line.  The bytes written are the ones read.  Byte-range keys
keep their positions (a key that reaches into the newline code sees it),
fixed-length records (-L) have no newline code, and a CSV record's last
column never held it.

The lines of the road tests hold the bytes that tell the rules apart:
0x00, 0x01, TAB, VT, 0x0E and 0xFF, CR and LF inside lines where -P allows
them, empty lines, lines that begin others (within the first eight bytes
and past them), and a last line without its newline code.  Every road's
output is held to sorted() of the lines without their newline code and to
the test model (tests/model.py): in memory (the packed entries of lines
when the run is not verbose, the plain comparators when it is), through the
temporary file, standard input in memory and spilled, and -M; on one thread
and several (TOLVU_THREAD_MIN_BYTES=0 lets small inputs start them).
"""

import random
import subprocess
import sys
from itertools import groupby

import pytest

from helpers import Result, engine_env, run_python
from model import Options, sort_files
from test_one_output import (STDIN_SPILL, FORCE_THREADS, call, read, run_calls, run_every_road,
                             write)

SEPS = {"LF": b"\n", "CR": b"\r", "CRLF": b"\r\n"}
API_NEWLINE = {"LF": "\n", "CR": "\r", "CRLF": "\r\n"}
THREADS = [1, 2, 7]
ALPHABET = [b"\x00", b"\x01", b"\t", b"a", b"b", b"\x0b", b"\x0e", b"\xff", b"\r", b"\n"]


def cli(args, stdin=b"", tmpdir=None, env=None):
    extra = dict(env or {})
    proc = subprocess.run([sys.executable, "-m", "tolvu", *[str(a) for a in args]], input=stdin,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env=engine_env(tmpdir=tmpdir, extra=extra), timeout=300)
    return Result(proc.returncode, proc.stdout, proc.stderr)


# ---- the lines and their order ------------------------------------------


def tricky_bodies(rng, n, sep):
    """n lines without their newline code (none holds it)."""
    out = []
    for _ in range(n):
        r = rng.random()
        if out and r < 0.3:
            # a line that begins another, or goes on from one
            b = rng.choice(out)
            if rng.random() < 0.4:
                b = b[:rng.randrange(len(b) + 1)]
            else:
                b += rng.choice([b"\x00", b"\x01", b"\t", b"\r", b"\n"])
        elif r < 0.4:
            # past the eight bytes an entry or a tree front holds
            b = b"p" * rng.choice([7, 8, 9, 16, 17, 30])
            b += b"".join(rng.choice(ALPHABET) for _ in range(rng.randrange(3)))
        else:
            b = b"".join(rng.choice(ALPHABET) for _ in range(rng.randrange(13)))
        while sep in b:
            b = b.replace(sep, b"")
        out.append(b)
    out.append(b"abc\t")  # a last line that can lack its newline code
    return out


def ordered(bodies, sep, reverse=False, unique=False, stable=False):
    """What sorted() of the lines without their newline code writes (equal
    lines are the same bytes: stable changes nothing)."""
    lines = sorted(bodies, reverse=reverse)
    if unique:
        lines = [k for k, _ in groupby(lines)]
    return b"".join(b + sep for b in lines)


def model_output(data, sep, reverse=False, unique=False, stable=False):
    opts = Options(newline=sep, whole="R" if reverse else "", unique=unique, stable=stable)
    return sort_files(opts, [data]).output


def pieces(bodies, parts=4):
    step = len(bodies) // parts + 1
    return [bodies[i:i + step] for i in range(0, len(bodies), step)]


# ---- the command line on the examples ---------------------------

EXAMPLES = [
    ([], b"abc\tx\nabc\n", b"abc\nabc\tx\n"),
    (["-A"], b"abc\tx\nabc\n", b"abc\nabc\tx\n"),
    (["-R"], b"abc\nabc\tx\n", b"abc\tx\nabc\n"),
    (["-P", "CR"], b"abc\tx\rabc\r", b"abc\rabc\tx\r"),
    (["-P", "CR"], b"abc\nx\rabc\r", b"abc\rabc\nx\r"),
    (["-P", "CRLF"], b"abc\tx\r\nabc\r\n", b"abc\r\nabc\tx\r\n"),
    (["-P", "CRLF"], b"abc\rx\r\nabc\r\n", b"abc\r\nabc\rx\r\n"),
    # with LF a CR before it is part of the line
    ([], b"ab\r\nab\n", b"ab\nab\r\n"),
    ([], b"ab\x0e\nab\r\n", b"ab\r\nab\x0e\n"),
    # a line that begins another: before a 0x00, a 0x01 and an empty line
    ([], b"abc\x00\nabc\n\x01\n\n", b"\n\x01\nabc\nabc\x00\n"),
    # the last line without its newline code gets it, as before
    ([], b"abc\tx\nabc", b"abc\nabc\tx\n"),
    (["-U"], b"abc\nabc\tx\nabc\n", b"abc\nabc\tx\n"),
    (["-U", "-P", "CRLF"], b"a\r\na\rb\r\na", b"a\r\na\rb\r\n"),
    (["-S"], b"abc\tx\nabc\n", b"abc\nabc\tx\n"),
    # a key without a length ends before the newline code ...
    (["-K", "0,"], b"abc\tx\nabc\n", b"abc\nabc\tx\n"),
    (["-K", "1,0"], b"xabc\tx\nyabc\n", b"yabc\nxabc\tx\n"),
    # ... one that reaches into it sees it (TAB before LF)
    (["-K", "0,4"], b"abc\nabc\tx\n", b"abc\tx\nabc\n"),
    # fixed-length records have no newline code
    (["-L", "4"], b"abc\nabc\t", b"abc\tabc\n"),
    # a CSV record's last column is compared without the newline code
    (["-C"], b"a,b\ta\na,b\n", b"a,b\na,b\ta\n"),
    (["-C", "-R"], b"a,b\na,b\ta\n", b"a,b\ta\na,b\n"),
    (["-C", "-P", "CRLF"], b"a,b\ta\r\na,b\r\n", b"a,b\r\na,b\ta\r\n"),
    (["-C", "-K", "2"], b"x,b\ta\ny,b\n", b"y,b\nx,b\ta\n"),
]


@pytest.mark.sanitized_spread("road")
@pytest.mark.parametrize("road", ["stdin", "memory", "external"])
@pytest.mark.parametrize("args,data,want", EXAMPLES, ids=[" ".join(e[0]) + repr(e[1]) for e in EXAMPLES])
def test_command_line_examples(tmp_path, road, args, data, want):
    src = tmp_path / "in"
    src.write_bytes(data)
    budget = ["-W", "1M"] if road == "external" else []
    inputs = [] if road == "stdin" else [src]
    res = cli([*budget, *args, *inputs], stdin=data if not inputs else b"", tmpdir=tmp_path)
    assert res == Result(0, want, b"")
    # the order check agrees with the sort
    assert cli(["--check", *args], stdin=want, tmpdir=tmp_path) == Result(0, b"", b"")


# ---- every road, every thread count, through the API --------------------

ROAD_CASES = [(name, dict(reverse=r == "R", unique=u == "U", stable=st == "S")) for name in SEPS
              for r, u, st in ["...", "R..", ".U.", "RUS"]]


def road_id(case):
    name, kw = case
    return name + "".join("-" + k for k, v in kw.items() if v)


@pytest.mark.parametrize("name,kw", ROAD_CASES, ids=[road_id(c) for c in ROAD_CASES])
def test_every_road_writes_sorted_lines(tmp_path, name, kw):
    sep = SEPS[name]
    bodies = tricky_bodies(random.Random(road_id((name, kw))), 6000, sep)
    data = b"".join(b + sep for b in bodies)[:-len(sep)]  # the last line without its code
    want = ordered(bodies, sep, **kw)
    assert model_output(data, sep, **kw) == want
    assert len(set(bodies)) < len(bodies) and b"" in bodies

    opts = dict(kw, newline=API_NEWLINE[name])
    parts = pieces(bodies)
    files = [write(tmp_path, "in%d" % i, b"".join(b + sep for b in p))
             for i, p in enumerate(parts)]
    whole = write(tmp_path, "whole", data)
    presorted = [write(tmp_path, "sorted%d" % i, ordered(p, sep, **kw)) for i, p in enumerate(parts)]
    for road, tags in run_every_road(tmp_path, files, whole, presorted, opts).items():
        for tag in tags:
            assert read(tmp_path, "out_", tag) == want, tag


def spilled_bodies(rng, sep):
    """About 13 MB of lines, past the first chunk of standard input under
    the smallest budget: the tricky lines among many plain ones."""
    plain = [b"%c%07d" % (rng.choice(b"ab"), rng.randrange(10 ** 7)) for _ in range(1400000)]
    bodies = plain + tricky_bodies(rng, 20000, sep)
    rng.shuffle(bodies)
    return bodies


@pytest.mark.parametrize("name", list(SEPS))
def test_spilled_standard_input_writes_sorted_lines(tmp_path, name):
    sep = SEPS[name]
    bodies = spilled_bodies(random.Random(name), sep)
    data = b"".join(b + sep for b in bodies)
    whole = write(tmp_path, "whole", data)
    want = ordered(bodies, sep)
    opts = dict(newline=API_NEWLINE[name], memory=1)
    calls = [call(tmp_path, "verbose", "sort_bytes", [whole], opts, log=True)]
    calls += [call(tmp_path, str(t), "sort_bytes", [whole], opts, threads=t) for t in [1, 7]]
    calls += [call(tmp_path, "unique", "sort_bytes", [whole], dict(opts, unique=True), threads=7)]
    run_calls(tmp_path, calls)
    assert STDIN_SPILL in read(tmp_path, "log_", "verbose").decode()
    for tag in ["verbose", "1", "7"]:
        assert read(tmp_path, "out_", tag) == want, tag
    assert read(tmp_path, "out_", "unique") == ordered(bodies, sep, unique=True)
    # the command line through a pipe, on several threads
    args = ["-W", "1M", *(["-P", name] if name != "LF" else [])]
    res = cli(args, stdin=data, tmpdir=tmp_path, env=dict(FORCE_THREADS, TOLVU_THREADS="7"))
    assert (res.rc, res.err) == (0, b"")
    assert res.out == want


@pytest.mark.parametrize("name,args", [("LF", []), ("CR", ["-R"]), ("CRLF", []), ("CRLF", ["-U"])])
def test_block_merge_on_threads_writes_sorted_lines(tmp_path, name, args):
    """A file of many blocks under the smallest budget: the final merge cut
    into ranges merged by several threads (one thread with -U, whose
    keeper compares neighbours), their loser trees' cached prefixes and the
    ranges' splitters all reading lines without their newline code."""
    sep = SEPS[name]
    bodies = tricky_bodies(random.Random(name + "".join(args)), 400000, sep)
    src = write(tmp_path, "in", b"".join(b + sep for b in bodies))
    want = ordered(bodies, sep, reverse="-R" in args, unique="-U" in args)
    for threads in [1, 7]:
        res = cli(["-W", "1", "-P", name, *args, src], tmpdir=tmp_path,
                  env=dict(FORCE_THREADS, TOLVU_THREADS=str(threads)))
        assert (res.rc, res.err) == (0, b""), threads
        assert res.out == want, threads


# ---- the order check: -M, --check, is_sorted ----------------------------

# Runs is_sorted on the files of argv[2:] with the newline argv[1] and
# prints the answer; then merge, printing its error message, if any.
CHECKER = r"""
import sys, warnings
import tolvu

newline = {"LF": "\n", "CR": "\r", "CRLF": "\r\n"}[sys.argv[1]]
print(tolvu.is_sorted(sys.argv[2:], newline=newline))
try:
    tolvu.merge(sys.argv[2:], sys.argv[2] + ".out", newline=newline)
    print("merged")
except tolvu.TolvuError as e:
    print(e.message)
"""


@pytest.mark.parametrize("name", list(SEPS))
def test_order_check_reads_lines_without_their_newline_code(tmp_path, name):
    sep = SEPS[name]
    good = write(tmp_path, "good", b"abc" + sep + b"abc\tx" + sep + b"abd" + sep)
    bad = write(tmp_path, "bad", b"abc\tx" + sep + b"abc" + sep)
    args = ["-P", name] if name != "LF" else []

    assert cli(["--check", *args, good], tmpdir=tmp_path) == Result(0, b"", b"")
    res = cli(["--check", *args, bad], tmpdir=tmp_path)
    assert res == Result(1, b"", b"tolvu: record 2 is out of order: abc\n")
    res = cli(["-M", *args, good, good], tmpdir=tmp_path)
    assert res == Result(0, b"abc" + sep + b"abc" + sep + b"abc\tx" + sep + b"abc\tx" + sep
                         + b"abd" + sep + b"abd" + sep, b"")
    res = cli(["-M", *args, bad], tmpdir=tmp_path)
    assert res.rc == 1 and b"is not sorted: record 2 sorts before the record above it" in res.err
    for budget in [[], ["-W", "1M"]]:  # standard input in memory, and read in chunks
        res = cli(["-M", *budget, *args], stdin=good.read_bytes(), tmpdir=tmp_path)
        assert res == Result(0, good.read_bytes(), b"")
        res = cli(["-M", *budget, *args], stdin=bad.read_bytes(), tmpdir=tmp_path)
        assert res.rc == 1 and b"[standard input] is not sorted: record 2 sorts before" in res.err

    res = run_python(CHECKER, name, good, tmpdir=tmp_path)
    assert (res.rc, res.out) == (0, b"True\nmerged\n")
    assert (tmp_path / "good.out").read_bytes() == good.read_bytes()
    res = run_python(CHECKER, name, bad, tmpdir=tmp_path)
    assert res.rc == 0 and res.out.startswith(b"False\n")
    assert b"is not sorted: record 2 sorts before the record above it" in res.out
