"""One output whatever the threads, the budget or the road: records with
equal keys keep their input order, with or without -S, and -U keeps the
first record of each group.

Every case sorts records of which many have equal keys (lines, fixed-length
records, CSV; one or several keys, -S, -U, -N) on every road, each with 1,
2, 7 and 15 worker threads (TOLVU_THREAD_MIN_BYTES=0 lets these small
inputs start them), through the Python API in one interpreter per case:

- in memory: the input as four files, the budget computed;
- external: the same files under the smallest budget (memory=1), each file
  at least one block of the temporary file, the blocks merged on threads;
- standard input: the input as bytes (sort_bytes), in memory, and, for
  inputs larger than the first chunk of the smallest budget, spilled;
- merge: -M over the four files, each sorted first (by the model).

A verbose run of every road (one thread, counted comparators) shows the
road taken.  Every output and every error file must be the model's
(tests/model.py, or a key function for the large inputs), byte for byte.
The command line is held to the same on the issue's own shape of input.
"""

import json
import random
import subprocess
import sys
from itertools import groupby

import pytest

from helpers import engine_env, fewer_when_sanitized, run_python
from model import Options, sort_files

# Under the sanitizers one thread and several.
THREADS = fewer_when_sanitized([1, 2, 7, 15], [1, 7])
FORCE_THREADS = {"TOLVU_THREAD_MIN_BYTES": "0"}

ROAD_MARK = {
    "memory": "--- In-memory sort started.---",
    "external": "--- Split sort with temporary files started.---",
    "stdin": "Road: standard input",
    "merge": "Road: merge of presorted files.",
}
STDIN_SPILL = "-- Sort with a temporary file started."

# Runs the calls listed in the JSON file argv[1]: each writes its output
# (and error file) where the call says, a verbose one its report to a log.
DRIVER = r"""
import json, logging, sys, warnings
import tolvu

warnings.simplefilter("ignore")  # left-out records are in the error files
for c in json.load(open(sys.argv[1])):
    kw = c["kw"]
    if c["log"]:
        logger = logging.getLogger(c["log"])
        logger.propagate = False
        handler = logging.FileHandler(c["log"], encoding="utf-8")
        logger.addHandler(handler)
        logger.setLevel(logging.INFO)
        kw = dict(kw, verbose=logger)
    if c["call"] == "sort_bytes":
        with open(c["inputs"][0], "rb") as f:
            data = f.read()
        with open(c["out"], "wb") as f:
            f.write(tolvu.sort_bytes(data, **kw))
    else:
        getattr(tolvu, c["call"])(c["inputs"], c["out"], **kw)
    if c["log"]:
        handler.close()
"""


# ---- inputs: many equal keys, records that still differ ----------------


def lines_input(rng, n=4000):
    """Lines "<a-c><x-y><0-4> <number>", and now and then a line of two
    bytes, too short for keys past its first byte."""
    out = []
    for i in range(n):
        if i % 53 == 7:
            out.append(b"%c\n" % rng.choice(b"ab"))
        else:
            out.append(b"%c%c%d %05d\n" % (rng.choice(b"abc"), rng.choice(b"xy"), rng.randrange(5), i))
    return b"".join(out)


def fixed_input(rng, n=5000):
    """Records of 8 bytes "<a-b><0-3><number>"."""
    return b"".join(b"%c%c%06d" % (rng.choice(b"ab"), rng.choice(b"0123"), i) for i in range(n))


def csv_input(rng, n=4000):
    """A header, then rows "<empty or a-c>,<-1..2>,<number>", and now and
    then a row of one column, which lacks the second."""
    out = [b"k,n,id\n"]
    for i in range(n):
        if i % 61 == 5:
            out.append(b"x%d\n" % i)
        else:
            out.append(b"%s,%d,%d\n" % (rng.choice([b"", b"a", b"b", b"c"]), rng.randrange(-1, 3), i))
    return b"".join(out)


LINES, FIXED, CSV = dict(), dict(record_length=8), dict(csv=True, header=True)

CASES = [
    ("lines", lines_input, dict(LINES, keys=["0,1"])),
    ("lines", lines_input, dict(LINES, keys=["0,1"], stable=True)),
    ("lines", lines_input, dict(LINES, keys=["1,1d", "2,1n"], unique=True)),
    ("lines", lines_input, dict(LINES, keys=["2,1nd", "0,2"])),
    ("lines", lines_input, dict(LINES, unique=True)),
    ("fixed", fixed_input, dict(FIXED, keys=["0,1"])),
    ("fixed", fixed_input, dict(FIXED, keys=["1,1nd", "0,1"], unique=True)),
    ("fixed", fixed_input, dict(FIXED, keys=["0,2"], stable=True, unique=True)),
    ("csv", csv_input, dict(CSV, keys=["1"])),
    ("csv", csv_input, dict(CSV, keys=["1"], nulls_last=True, unique=True)),
    ("csv", csv_input, dict(CSV, keys=["2n", "1d"], stable=True)),
    ("csv", csv_input, dict(CSV, keys=["1d"], nulls_last=True)),
]


def case_id(case):
    name, _, kw = case
    flags = "".join("-" + k for k in ("stable", "unique", "nulls_last") if kw.get(k))
    return "%s-K%s%s" % (name, "+".join(kw.get("keys", [])) or "whole", flags)


def model_options(kw):
    return Options(rec_len=kw.get("record_length") or 0, csv=kw.get("csv", False),
                   header=kw.get("header", False), keys=list(kw.get("keys", [])),
                   stable=kw.get("stable", False), unique=kw.get("unique", False),
                   nulls_last=kw.get("nulls_last", False))


def pieces_of(data, kw, parts=4):
    """data cut into parts files on record boundaries, a CSV header line
    heading each (every file's first line is its header)."""
    if kw.get("record_length"):
        n = kw["record_length"]
        head, recs = b"", [data[i:i + n] for i in range(0, len(data), n)]
    else:
        recs = data.splitlines(keepends=True)
        head = b""
        if kw.get("header"):
            head, recs = recs[0], recs[1:]
    step = len(recs) // parts + 1
    return [head + b"".join(recs[i:i + step]) for i in range(0, len(recs), step)]


# ---- running the calls ------------------------------------------------


def run_calls(tmp_path, calls):
    spec = tmp_path / "calls.json"
    spec.write_text(json.dumps(calls))
    tmp = tmp_path / "tmp"
    tmp.mkdir(exist_ok=True)
    res = run_python(DRIVER, spec, tmpdir=tmp, env=FORCE_THREADS)
    assert res.rc == 0, res.err.decode(errors="replace")[-3000:]
    assert list(tmp.iterdir()) == []


def run_every_road(tmp_path, files, whole, presorted, kw):
    """Sorts with the API's keywords kw on the four roads (files in memory
    and through the temporary file, whole as standard input, presorted
    through -M), once verbose and on each of THREADS; checks that each
    verbose run took its road, and returns each road's tags (for read)."""
    roads = {
        "memory": ("sort", files, {}),
        "external": ("sort", files, {"memory": 1}),
        "stdin": ("sort_bytes", [whole], {}),
        "merge": ("merge", presorted, {}),
    }
    calls = []
    for road, (what, inputs, extra) in roads.items():
        calls.append(call(tmp_path, road + "_verbose", what, inputs, dict(kw, **extra), log=True))
        calls += [call(tmp_path, "%s_%d" % (road, t), what, inputs, dict(kw, **extra), threads=t)
                  for t in THREADS]
    run_calls(tmp_path, calls)
    tags = {}
    for road in roads:
        log = read(tmp_path, "log_", road + "_verbose").decode()
        assert ROAD_MARK[road] in log and STDIN_SPILL not in log, road
        tags[road] = ["%s_%s" % (road, t) for t in ["verbose"] + THREADS]
    return tags


def call(tmp_path, tag, what, inputs, kw, threads=None, log=False):
    """One API call: its output, error file and (log) verbose report go to
    files named after tag."""
    kw = dict(kw, error_file=str(tmp_path / ("err_" + tag)))
    if threads is not None:
        kw["threads"] = threads
    return {"call": what, "inputs": [str(p) for p in inputs], "kw": kw,
            "out": str(tmp_path / ("out_" + tag)),
            "log": str(tmp_path / ("log_" + tag)) if log else None}


def read(tmp_path, prefix, tag):
    path = tmp_path / (prefix + tag)
    return path.read_bytes() if path.exists() else b""


def write(tmp_path, name, data):
    path = tmp_path / name
    path.write_bytes(data)
    return path


@pytest.mark.parametrize("name,make,kw", CASES, ids=[case_id(c) for c in CASES])
def test_every_road_and_thread_count_writes_the_model_bytes(tmp_path, name, make, kw):
    data = make(random.Random(case_id((name, make, kw))))
    opts = model_options(kw)
    want = sort_files(opts, [data])
    pieces = pieces_of(data, kw)
    assert sort_files(opts, pieces).output == want.output
    files = [write(tmp_path, "in%d" % i, p) for i, p in enumerate(pieces)]
    whole = write(tmp_path, "whole", data)
    presorted = [write(tmp_path, "sorted%d" % i, sort_files(opts, [p]).output)
                 for i, p in enumerate(pieces)]
    for road, tags in run_every_road(tmp_path, files, whole, presorted, kw).items():
        for tag in tags:
            assert read(tmp_path, "out_", tag) == want.output, tag
        # The records without their keys: the same bytes on any thread
        # count (within one buffer they go from the last to the first).
        errors = {read(tmp_path, "err_", tag) for tag in tags}
        assert len(errors) == 1, road
        # The presorted inputs hold no record without its key.
        want_errors = [] if road == "merge" else want.errors
        assert sorted(errors.pop().splitlines(True)) == sorted(want_errors), road
    # The case holds groups of equal keys whose records differ.
    assert any(len({r.raw for r in g}) > 1 for g in want.groups) or "keys" not in kw


# ---- standard input past its first chunk --------------------------------
#
# The smallest budget's first chunk of standard input is 2 MB of 4-byte
# records, about 8 MB of CSV with a key and 12 MB of lines: inputs just past
# it are spilled.  The model is a stable sort by a key function.


def first_of_groups(records, key):
    return [next(g) for _, g in groupby(records, key)]


def tiny_fixed(rng):
    """Records of 4 bytes, the first of three values: 3 MB."""
    return b"".join(bytes([rng.choice(b"abc")]) + rng.randbytes(3) for _ in range(3 << 18))


def keyed_lines(rng):
    """Lines "<a-c><x-z><number>", 12.5 MB."""
    return b"".join(b"%c%c%07d\n" % (rng.choice(b"abc"), rng.choice(b"xyz"), i)
                    for i in range(1250000))


def numbered_csv(rng):
    """A header, then rows "<number>,<-3..3>,x": 8.5 MB."""
    return b"id,n,t\n" + b"".join(b"%d,%d,x\n" % (i, rng.randint(-3, 3)) for i in range(1000000))


def records_of(data, kw):
    if kw.get("record_length"):
        n = kw["record_length"]
        return b"", [data[i:i + n] for i in range(0, len(data), n)]
    recs = data.splitlines(keepends=True)
    return (recs[0], recs[1:]) if kw.get("header") else (b"", recs)


SPILLED = [
    ("fixed", tiny_fixed, dict(record_length=4, keys=["0,1"]), lambda r: r[:1]),
    ("fixed-U", tiny_fixed, dict(record_length=4, keys=["0,1d"], unique=True), lambda r: -r[0]),
    ("lines", keyed_lines, dict(keys=["1,1", "0,1d"]), lambda r: (r[1], -r[0])),
    ("csv", numbered_csv, dict(csv=True, header=True, keys=["2n"]), lambda r: int(r.split(b",")[1])),
]


@pytest.mark.parametrize("name,make,kw,key", SPILLED, ids=[c[0] for c in SPILLED])
def test_spilled_standard_input_writes_the_model_bytes(tmp_path, name, make, kw, key):
    data = make(random.Random(name))
    head, recs = records_of(data, kw)
    ordered = sorted(recs, key=key)
    want = head + b"".join(first_of_groups(ordered, key) if kw.get("unique") else ordered)
    whole = write(tmp_path, "whole", data)
    small = dict(kw, memory=1)
    calls = [call(tmp_path, "verbose", "sort_bytes", [whole], small, log=True)]
    calls += [call(tmp_path, str(t), "sort_bytes", [whole], small, threads=t) for t in THREADS]
    run_calls(tmp_path, calls)
    assert STDIN_SPILL in read(tmp_path, "log_", "verbose").decode()
    for tag in ["verbose"] + THREADS:
        assert read(tmp_path, "out_", str(tag)) == want, tag


# ---- the command line ---------------------------------------------------


@pytest.mark.parametrize("args", [["-K", "0,1"], ["-K", "0,1", "-U"], ["-K", "0,1", "-S"]])
def test_command_line_writes_one_output_on_any_thread_count(tmp_path, args):
    """The issue's shape: fixed records with a one-byte key of few values,
    external under -W 1M (two chunks), with TOLVU_THREADS set."""
    data = tiny_fixed(random.Random(1))
    src = write(tmp_path, "in.dat", data)
    recs = sorted((data[i:i + 4] for i in range(0, len(data), 4)), key=lambda r: r[:1])
    want = b"".join(first_of_groups(recs, lambda r: r[:1]) if "-U" in args else recs)
    for threads in THREADS:
        env = engine_env(tmpdir=tmp_path, extra=dict(FORCE_THREADS, TOLVU_THREADS=str(threads)))
        proc = subprocess.run([sys.executable, "-m", "tolvu", "-W", "1M", "-L", "4", *args, str(src)],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, timeout=120)
        assert (proc.returncode, proc.stderr) == (0, b""), threads
        assert proc.stdout == want, threads
