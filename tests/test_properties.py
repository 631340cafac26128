"""Property tests: the engine against the pure-Python model of tests/model.py.

Hypothesis draws records and option sets for each layout; every case runs
through the four roads of the engine:

- in memory: the files as named, with the computed budget;
- external: the same files with -W 1, the smallest budget, so that each file
  becomes at least one block of the temporary file and the blocks are merged;
- standard input: the files' bytes joined and piped in (one input: with -H
  its first line is the header line, the other files' header lines records);
- presorted merge: each file sorted by the engine on its own, then -M over
  the sorted parts.

Each road must give the model's records, byte for byte and in the model's
exact order (records with equal keys in input order, with or without -S;
under -U the first of each group), and the model's error-file records.
The examples are derandomized, so a run is reproducible.
"""

import os
import tempfile
from collections import Counter
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import pytest
from hypothesis import HealthCheck, Phase, example, given, settings
from hypothesis import strategies as st

from helpers import run_tolvu
from model import Options, sort_files

# Shrinking a failing case costs many engine runs; it is left to a run with
# TOLVU_PROPS_SHRINK=1 so that a failure in CI stays quick to report.
PHASES = [Phase.explicit, Phase.reuse, Phase.generate]
if os.environ.get("TOLVU_PROPS_SHRINK"):
    PHASES.append(Phase.shrink)

# TOLVU_PROPS_SCALE=10 runs ten times the examples, for a deeper local search
# (0.5, half of them: the sanitized run, whose every engine run is slow);
# TOLVU_PROPS_RANDOM=1 draws fresh examples instead of the fixed sequence.
SCALE = float(os.environ.get("TOLVU_PROPS_SCALE", "1"))
FIXED_SEQUENCE = not os.environ.get("TOLVU_PROPS_RANDOM")


def examples(n):
    return max(1, int(n * SCALE))


PROPERTY_SETTINGS = dict(
    phases=PHASES,
    deadline=None,
    derandomize=FIXED_SEQUENCE,
    database=None,
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large],
)

WORKERS = 8


# ---- matching the engine's bytes against the model ----------------------


def decomposes(data: bytes, pieces) -> bool:
    """Whether data is exactly these pieces, each once, in some order."""
    pieces = list(pieces)
    assert all(pieces), "records are never empty"
    if len(data) != sum(len(p) for p in pieces):
        return False
    left = Counter(pieces)

    def walk(p):
        if p == len(data):
            return True
        for piece in [q for q, n in left.items() if n and data.startswith(q, p)]:
            left[piece] -= 1
            if walk(p + len(piece)):
                return True
            left[piece] += 1
        return False

    return walk(0)


def check_output(road, opts, outcome, out, errors, header=None):
    """The road's output and error-file bytes against the model's outcome."""
    header = outcome.header if header is None else header
    expected = header + b"".join(r.raw for r in outcome.records)
    context = "%s road, args %r\nexpected %r\nactual   %r" % (road, opts.args(), expected, out)
    assert out == expected, context
    assert decomposes(errors, outcome.errors), (
        "%s road, args %r: error file\nexpected records %r\nactual %r"
        % (road, opts.args(), outcome.errors, errors))


# ---- running the roads --------------------------------------------------


def read_or_empty(path: Path) -> bytes:
    """An error file is opened when the first index is built; a run that
    never built one may leave none, which holds no record either."""
    return path.read_bytes() if path.exists() else b""


def ok(res, road):
    assert res.rc == 0, "%s road failed:\n%s" % (road, res.msgs.decode(errors="replace"))
    return res


def balanced(records) -> bool:
    """Whether every record has an even number of quote characters, so that
    reading it back from a sorted file cuts it out again unchanged."""
    return all(r.raw.count(b'"') % 2 == 0 for r in records)


def run_all_roads(opts: Options, files):
    outcome = sort_files(opts, files)
    with tempfile.TemporaryDirectory(prefix="tolvu_props_") as work:
        work = Path(work)
        tmp = work / "tmp"
        tmp.mkdir()
        paths = []
        for i, data in enumerate(files):
            paths.append(work / ("in%d" % i))
            paths[-1].write_bytes(data)
        args = opts.args()

        def run(name, extra, inputs, stdin=b""):
            out, err = work / ("out_" + name), work / ("err_" + name)
            res = run_tolvu([*args, *extra, "-E", err, "-O", out, *inputs], stdin=stdin, tmpdir=tmp)
            return res, out, err

        with ThreadPoolExecutor(WORKERS) as pool:
            memory = pool.submit(run, "memory", [], paths)
            external = pool.submit(run, "external", ["-W", "1"], paths)
            stdin = pool.submit(
                lambda: run_tolvu([*args, "-E", work / "err_stdin"], stdin=b"".join(files), tmpdir=tmp))
            parts = [pool.submit(run, "part%d" % i, [], [p]) for i, p in enumerate(paths)]

            for road, job in (("memory", memory), ("external", external)):
                res, out, err = job.result()
                ok(res, road)
                assert res.out == b""
                check_output(road, opts, outcome, out.read_bytes(), read_or_empty(err))

            res = ok(stdin.result(), "stdin")
            piped = sort_files(opts, [b"".join(files)])
            check_output("stdin", opts, piped, res.out, read_or_empty(work / "err_stdin"))

            part_results = [job.result() for job in parts]
        assert list(tmp.iterdir()) == [], "a temporary file was left behind"

        # The presorted merge reads its inputs back as records, which only
        # works when every sorted record cuts out again as it was.
        if not balanced(r for group in outcome.groups for r in group):
            return
        sorted_parts, part_errors = [], b""
        for i, (res, out, err) in enumerate(part_results):
            ok(res, "part %d" % i)
            data = out.read_bytes()
            head = sort_files(opts, [files[i]]).header
            assert data.startswith(head)
            sorted_parts.append(work / ("sorted%d" % i))
            sorted_parts[-1].write_bytes(data)
            part_errors += read_or_empty(err)
        # Each sorted part keeps its header line; the merge writes the first
        # one once.
        out, err = work / "out_merge", work / "err_merge"
        res = ok(run_tolvu([*args, "-M", "-E", err, "-O", out, *sorted_parts], tmpdir=tmp), "merge")
        check_output("merge", opts, outcome, out.read_bytes(), part_errors + read_or_empty(err))
        assert list(tmp.iterdir()) == []


# ---- generators ---------------------------------------------------------

NEWLINES = st.sampled_from([b"\n", b"\r", b"\r\n"])
DIRECTION_SUFFIXES = ["", "", "a", "d", "D", "n", "nd", "na", "N", "nD", "t", "td", "tn", "dn", "tnd",
                      "g", "gd", "Dg", "G", "f", "fd", "dF", "tf", "af"]
WHOLE = st.sampled_from(["", "", "", "", "", "", "A", "R", "RA"])
# Numbers whose digits overflow a 64-bit value, or sit at its ends.
BIG_NUMBERS = [b"99999999999999999999", b"18446744073709551617", b"-9223372036854775808",
               b"9223372036854775807", b"+0009"]


def byte_strings(alphabet: bytes, max_size, min_size=0):
    return st.lists(st.sampled_from(sorted(set(alphabet))), min_size=min_size, max_size=max_size).map(bytes)


def numbers(max_digits):
    """Digits behind blanks and signs, sometimes more than 64 bits hold."""
    return st.tuples(st.sampled_from([b"", b"", b" ", b"-", b"+", b"  -", b"\t+"]),
                     byte_strings(b"0123456789", max_digits, min_size=1)).map(b"".join)


def decimals(max_digits):
    """Decimal and floating-point texts: fractions, exponents, inf, nan,
    leading zeros, and near misses that are not numbers."""
    digits = byte_strings(b"0123456789", max_digits)
    plain = st.tuples(st.sampled_from([b"", b"", b" ", b"-", b"+", b"\t-"]), digits,
                      st.sampled_from([b"", b".", b"."]), digits,
                      st.sampled_from([b"", b"", b"e3", b"E-2", b"e+0", b"e", b"x"])).map(b"".join)
    return st.one_of(plain, st.sampled_from([b"inf", b"-Infinity", b"NaN", b"-nan", b".", b"-", b"0.0",
                                             b"1e400", b"00012.500"]))


@st.composite
def some(draw, elements, max_size=32):
    """A list of records: now and then none at all, mostly a few dozen,
    many of them repeats from a small pool so that keys and whole records
    come in groups."""
    if draw(st.sampled_from(range(12))) == 11:
        return []
    pool = draw(st.lists(elements, min_size=1, max_size=5))
    return draw(st.lists(st.one_of(elements, st.sampled_from(pool)), min_size=3, max_size=max_size))


@st.composite
def file_split(draw, records, newline):
    """The records cut into one to four files, in order; some files (even
    in the middle) lose their final newline code, some are empty."""
    nfiles = draw(st.integers(1, 4))
    places = st.sampled_from(range(len(records) + 1))
    cuts = sorted(draw(st.lists(places, min_size=nfiles - 1, max_size=nfiles - 1)))
    bounds = [0, *cuts, len(records)]
    files = []
    for a, b in zip(bounds, bounds[1:]):
        data = b"".join(r + newline for r in records[a:b])
        if data and newline and draw(st.integers(0, 3)) == 0:
            data = data[:-len(newline)]
        files.append(data)
    return files


@st.composite
def common_flags(draw):
    return dict(
        whole=draw(WHOLE),
        stable=draw(st.booleans()),
        unique=draw(st.integers(0, 2)) == 0,
        nulls_last=draw(st.integers(0, 3)) == 0,
    )


@st.composite
def lines_cases(draw):
    newline = draw(NEWLINES)
    others = b"\r\n".replace(newline, b"") if len(newline) == 1 else b"\r\n"
    body = st.one_of(byte_strings(b"0123 +-abAB\xe9\t\x00\x01" + others, 9), numbers(22),
                     st.sampled_from(BIG_NUMBERS), decimals(8))
    records = draw(some(body))
    keys = []
    for _ in range(draw(st.integers(0, 3))):
        start = draw(st.integers(0, 6))
        length = draw(st.sampled_from([0, 1, 1, 2, 2, 3, 4, 6, 22]))
        keys.append("%d,%d%s" % (start, length, draw(st.sampled_from(DIRECTION_SUFFIXES))))
    opts = Options(newline=newline, keys=keys, **draw(common_flags()))
    return opts, draw(file_split(records, newline))


@st.composite
def fixed_cases(draw):
    rec_len = draw(st.integers(1, 8))
    alphabet = draw(st.sampled_from([b"0123 +-ab\n\r\"\xff", b"01 -a", b"0.1e-aA "]))
    records = draw(some(byte_strings(alphabet, rec_len, min_size=rec_len)))
    keys = []
    for _ in range(draw(st.integers(0, 3))):
        start = draw(st.integers(0, rec_len - 1))
        length = draw(st.integers(0, rec_len - start))
        keys.append("%d,%d%s" % (start, length, draw(st.sampled_from(DIRECTION_SUFFIXES))))
    # -L wins over -C: the records stay fixed-length and the keys byte ranges.
    opts = Options(rec_len=rec_len, csv=draw(st.integers(0, 4)) == 0, keys=keys,
                   newline=draw(NEWLINES), **draw(common_flags()))
    return opts, draw(file_split(records, b""))


DELIMITERS = [",", ",", ";", "||", "\\t", "::", ":=:", "\t", " ", " | ", "\\\\"]


@st.composite
def csv_field(draw, delimiter: bytes, newline: bytes, stray_quotes: bool):
    others = b"\r\n".replace(newline, b"") if len(newline) == 1 else b"\r\n"
    plain = b"01 -+abA\xe9" + others + delimiter[:1] + (b'"' if stray_quotes else b"")
    kind = draw(st.integers(0, 9))
    if kind < 6:
        return draw(byte_strings(plain, 3))
    if kind < 8:
        # A quoted column holding delimiters, newline codes and doubled quotes.
        parts = draw(st.lists(st.sampled_from([b"x", b"X", b"1", b".5", delimiter, newline, b'""', b" "]),
                              max_size=4))
        return b'"' + b"".join(parts) + b'"'
    if kind == 8:
        return draw(decimals(6))
    return draw(st.one_of(numbers(21), st.sampled_from(BIG_NUMBERS)))


# Header lines: found by a plain search for the newline code, quotes or not.
HEADERS = [b"h%d,name", b'"h%d",x', b'h%d"odd', b""]


@st.composite
def csv_cases(draw, stray_quotes=False):
    newline = draw(NEWLINES)
    delim_text = draw(st.sampled_from(DELIMITERS))
    delimiter = Options(csv=True, delimiter=delim_text).delimiter_bytes
    fld = csv_field(delimiter, newline, stray_quotes)
    records = draw(some(st.lists(fld, min_size=1, max_size=4).map(delimiter.join), max_size=25))
    keys = []
    for _ in range(draw(st.integers(0, 3))):
        column = draw(st.sampled_from([1, 1, 2, 2, 3, 4]))
        keys.append("%d%s" % (column, draw(st.sampled_from(DIRECTION_SUFFIXES))))
    header = draw(st.integers(0, 2)) == 0
    opts = Options(csv=True, newline=newline, delimiter=delim_text, keys=keys, header=header,
                   **draw(common_flags()))
    files = draw(file_split(records, newline))
    if header:
        head = draw(st.sampled_from(HEADERS))
        files = [(head.replace(b"%d", b"%d" % i) if head else b"") + newline + data
                 for i, data in enumerate(files)]
    return opts, files


# ---- the properties -----------------------------------------------------

# Numbers past 64 bits, whose value wraps: 2**64 reads as 0, 2**64 + 5 as 5,
# 2**63 as the most negative value, and -(2**64 - 1) as 1.
WRAPPING = [b"18446744073709551616", b"5", b"18446744073709551621", b"9223372036854775808",
            b"-18446744073709551615", b" -3", b"99999999999999999999", b"0"]


@settings(max_examples=examples(50), **PROPERTY_SETTINGS)
@given(lines_cases())
@example((Options(keys=["0,22n"], stable=True), [b"".join(n.ljust(21) + b"\n" for n in WRAPPING)]))
def test_lines_sort_like_the_model(case):
    run_all_roads(*case)


@settings(max_examples=examples(40), **PROPERTY_SETTINGS)
@given(fixed_cases())
def test_fixed_length_records_sort_like_the_model(case):
    run_all_roads(*case)


@settings(max_examples=examples(50), **PROPERTY_SETTINGS)
@given(csv_cases())
@example((Options(csv=True, keys=["2nd"], unique=True, nulls_last=True),
          [b"".join(b"r%d,%s\n" % (i, n) for i, n in enumerate(WRAPPING + [b"", b"-0"]))]))
def test_csv_sorts_like_the_model(case):
    run_all_roads(*case)


@settings(max_examples=examples(30), **PROPERTY_SETTINGS)
@given(csv_cases(stray_quotes=True))
def test_csv_with_stray_quotes_sorts_like_the_model(case):
    run_all_roads(*case)


# ---- faults the properties found, pinned as small cases -----------------

@pytest.mark.parametrize("budget", [pytest.param([], id="memory"),
                                    pytest.param(["-W", "1"], id="external")])
def test_open_quote_ends_with_its_file(tmp_path, budget):
    # The first file's only record opens a quote that never closes: it ends
    # with its file (newline code completed) and, lacking column 2, goes to
    # the error file; the second file's record is sorted on its own.
    first, second = tmp_path / "a.csv", tmp_path / "b.csv"
    first.write_bytes(b'"x\n')
    second.write_bytes(b"a,1\n")
    out, err = tmp_path / "out.csv", tmp_path / "err.csv"
    res = run_tolvu(["-C", "-K", "2", *budget, "-E", err, "-O", out, first, second], tmpdir=tmp_path)
    assert res.rc == 0, res.msgs
    assert (out.read_bytes(), err.read_bytes()) == (b"a,1\n", b'"x\n')
