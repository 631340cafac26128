"""Argument vectors a hostile or unlucky user might type, by the thousand:
the command's options and values (the option letters read from the
engine's own usage text) and the API's keywords, with a fixed seed and a
fixed count, on inputs of a few KB.

Each batch runs in an interpreter of its own, one vector after another, and
fails on any exit by a signal, any traceback (an exception the entry point
does not promise), a result other than 0, 1 or 2, any run that reaches the
hang bound of 60 s, and any temporary or aside file left behind.
"""

import json
import random
import re
import sys
from pathlib import Path

import pytest

import _tolvu
from helpers import engine_env, run_python

SEED = 20260728
COMMAND_BATCHES, COMMAND_VECTORS = 6, 500      # 3,000 command lines
API_BATCHES, API_CALLS = 4, 250                # 1,000 calls
HANG_BOUND = 60

INPUTS = ["lines.txt", "data.csv", "fixed.dat", "sorted.txt", "-", "missing.txt", "tmp"]
NUMBERS = ["0", "1", "2", "3", "6", "16", "0x1", "1x", "-1", "+1", " 7", "1e3", "",
           "2147483647", "2147483648", "9223372036854775807", "99999999999999999999"]
VALUES = {
    "W": ["1", "1M", "16M", "64KB", "2g", "0", "0M", "10X", "M", "-5", "0x10", " 2M ", ""],
    "L": NUMBERS,
    "P": ["LF", "CR", "CRLF", "\\n", "\\r\\n", "\\t", "x", ""],
    "D": [",", ";", "||", "\t", " ", " | ", "\\t", "\\\\", "\\", '"', "区", ""],
    "T": ["tmp", ".", "", " ", "missing", "lines.txt"],
    "O": ["out.txt", "out2.txt", "tmp", "-", "", "missing/out.txt", "sorted.txt", "err.txt"],
    "E": ["err.txt", "tmp", "", "out.txt", "lines.txt", "missing/err.txt"],
}
JUNK = ["--", "-", "---", "-?", "-:", "-ä", "--bogus", "-Vx", "-Verbos", "-V", "-Verbose", "x"]


def make_inputs(folder: Path):
    """A few KB of lines, CSV and fixed-length records, and a sorted file."""
    r = random.Random(SEED)
    lines = b"".join(b"%06d %s\n" % (r.randrange(10**6), b"x" * r.randrange(9)) for _ in range(300))
    (folder / "lines.txt").write_bytes(lines)
    (folder / "sorted.txt").write_bytes(b"".join(sorted(lines.splitlines(keepends=True))))
    (folder / "data.csv").write_bytes(b"".join(
        b'%d,"q,%d""\n",%d\n' % (r.randrange(999), r.randrange(99), r.randrange(-50, 50))
        for _ in range(150)))
    (folder / "fixed.dat").write_bytes(bytes(48 + r.randrange(10) for _ in range(3000)))
    (folder / "tmp").mkdir()


def option_letters():
    """The options in the engine's usage synopsis: (flags, value letters)."""
    synopsis = _tolvu.usage().strip("\n").split("\n\n")[0]
    found = re.findall(r"\[-(\w+)( \w+)?\]", synopsis)
    flags = ["-" + name for name, value in found if not value]
    valued = [name for name, value in found if value]
    assert "-C" in flags and "-Verbose" in flags and set(valued) >= set(VALUES) | {"K"}
    return flags, valued


def key_text(r):
    numbers = r.sample(NUMBERS, 2)
    text = r.choice([numbers[0], ",".join(numbers), ",".join(numbers) + "," + r.choice(NUMBERS)])
    return text + "".join(r.choice("adngftxD") for _ in range(r.randrange(3)))


def command_vector(r, flags, valued):
    args = []
    for _ in range(r.randrange(9)):
        kind = r.randrange(10)
        if kind < 3:
            args.append(r.choice(flags + ["--check", "--progress", "--help", "--version"]))
        elif kind < 7:
            letter = r.choice(valued)
            value = key_text(r) if letter == "K" else r.choice(VALUES[letter])
            if r.randrange(4) == 0:
                letter = letter.lower()
            args += ["-" + letter + value] if r.randrange(3) == 0 and value else ["-" + letter, value]
        elif kind < 9:
            args.append(r.choice(INPUTS))
        else:
            args.append(r.choice(JUNK))
    return args


# One vector after another through the command's main(); the number of the
# vector under way is kept in progress.txt for the report.
COMMAND_BATCH = """
import faulthandler, json, sys
from tolvu import _cli
vectors = json.load(open(sys.argv[1]))
faulthandler.enable()
for n, argv in enumerate(vectors):
    with open("progress.txt", "w") as f:
        f.write("%d %r" % (n, argv))
    faulthandler.dump_traceback_later(HANG_BOUND, exit=True)
    rc = _cli.main(argv)
    faulthandler.cancel_dump_traceback_later()
    if rc not in (0, 1, 2):
        raise SystemExit("vector %d %r: result %r" % (n, argv, rc))
"""


def leftovers(folder: Path):
    """Temporary files, standard-input copies and outputs written aside."""
    return sorted(str(p.relative_to(folder)) for p in folder.rglob("*")
                  if re.match(r"\.?tolvu_", p.name))


def run_batch(code, folder: Path, payload):
    (folder / "batch.json").write_text(json.dumps(payload))
    code = code.replace("HANG_BOUND", str(HANG_BOUND))
    res = run_python(code, folder / "batch.json", tmpdir=folder / "tmp", cwd=folder,
                     timeout=HANG_BOUND * 20)
    progress = folder / "progress.txt"
    where = progress.read_text() if progress.exists() else "before the first vector"
    assert res.rc == 0, "%s\nexit %d at vector %s\n%s" % (
        "signal" if res.rc < 0 else "failure", res.rc, where, res.err[-3000:].decode(errors="replace"))
    assert leftovers(folder) == []


@pytest.mark.sanitized_spread("batch", per_case=2)
@pytest.mark.parametrize("batch", range(COMMAND_BATCHES))
def test_command_line_fuzz(tmp_path, batch):
    make_inputs(tmp_path)
    flags, valued = option_letters()
    r = random.Random(SEED * 100 + batch)
    vectors = [command_vector(r, flags, valued) for _ in range(COMMAND_VECTORS)]
    run_batch(COMMAND_BATCH, tmp_path, vectors)


# ---- the API's keywords -----------------------------------------------------

# Calls described in JSON: (function, inputs, output, keywords); a value
# {"key": [...]} is a tolvu.Key, {"bytes": "..."} a bytes text.  What the API
# promises for a wrong call: TypeError, ValueError (TolvuError's usage
# errors among them), TolvuError, FileNotFoundError.
API_BATCH = """
import faulthandler, json, sys, warnings
import tolvu
warnings.simplefilter("ignore", tolvu.TolvuWarning)
PROMISED = (TypeError, ValueError, tolvu.TolvuError, FileNotFoundError)

def value(v):
    if isinstance(v, dict) and "key" in v:
        try:
            return tolvu.Key(*v["key"][0], **v["key"][1])
        except (TypeError, ValueError):
            return v["key"][0]
    if isinstance(v, dict) and "bytes" in v:
        return v["bytes"].encode()
    if isinstance(v, list):
        return [value(x) for x in v]
    return v

calls = json.load(open(sys.argv[1]))
faulthandler.enable()
for n, (name, inputs, output, kwargs) in enumerate(calls):
    with open("progress.txt", "w") as f:
        f.write("%d %r" % (n, (name, inputs, output, kwargs)))
    kwargs = {k: value(v) for k, v in kwargs.items()}
    faulthandler.dump_traceback_later(HANG_BOUND, exit=True)
    try:
        if name == "sort_bytes":
            tolvu.sort_bytes(value(inputs), **kwargs)
        elif name == "is_sorted":
            tolvu.is_sorted(value(inputs), **kwargs)
        else:
            getattr(tolvu, name)(value(inputs), output, **kwargs)
    except PROMISED:
        pass
    faulthandler.cancel_dump_traceback_later()
"""

INTS = [0, 1, 2, 3, 6, -1, 2**31 - 1, 2**31, 2**63, 2**64, -2**63]
ODD = [True, "4", 1.5, None, {"bytes": "x"}, [1]]   # of a type the keyword does not take


def some(r, values):
    """Mostly one of values, now and then a value of the wrong type."""
    return r.choice(ODD) if r.randrange(8) == 0 else r.choice(values)


API_VALUES = {
    "keys": lambda r: [some(r, [key_text(r), "", " ", "0,1", "2n",
                                {"key": [[r.choice(INTS), r.choice(INTS + [None])], {}]},
                                {"key": [[], {"column": r.choice(INTS)}]}])
                       for _ in range(r.randrange(3))],
    "csv": lambda r: some(r, [True, True, False]),
    "header": lambda r: some(r, [True, False]),
    "delimiter": lambda r: some(r, VALUES["D"] + ["\x00"]),
    "newline": lambda r: some(r, ["\n", "\r\n", "\r", "LF", "CRLF", "CR", "\t", ""]),
    "record_length": lambda r: some(r, INTS),
    "stable": lambda r: some(r, [True, False]),
    "unique": lambda r: some(r, [True, False]),
    "reverse": lambda r: some(r, [True, False]),
    "nulls_last": lambda r: some(r, [True, False]),
    "memory": lambda r: some(r, INTS + ["64M", "1K", "10X", "", " 2M", "9" * 30]),
    "temp_dir": lambda r: some(r, ["tmp", "tmp", "", "missing", "lines.txt"]),
    "error_file": lambda r: some(r, ["err.txt", "", "tmp", "lines.txt"]),
    "threads": lambda r: some(r, INTS + [4, 300]),
    "verbose": lambda r: some(r, [False, False, False, True]),
    "progress": lambda r: some(r, [False, True]),
}
API_INPUTS = ["lines.txt", "data.csv", "fixed.dat", "sorted.txt", "sorted.txt", "-R",
              ["lines.txt", "sorted.txt"], "missing.txt", "tmp", "", [], 7]


def api_call(r):
    name = r.choice(["sort", "merge", "is_sorted", "sort_bytes"])
    inputs = {"bytes": "b\na\n" * r.randrange(200)} if name == "sort_bytes" else r.choice(API_INPUTS)
    output = r.choice([None, None, "out.txt", "tmp", "", "-O"])
    kwargs = {k: make(r) for k, make in API_VALUES.items() if r.randrange(4) == 0}
    if ("delimiter" in kwargs or "header" in kwargs) and r.randrange(8) != 0:
        kwargs["csv"] = True
    return name, inputs, output, kwargs


@pytest.mark.sanitized_spread("batch", per_case=2)
@pytest.mark.parametrize("batch", range(API_BATCHES))
def test_api_keyword_fuzz(tmp_path, batch):
    make_inputs(tmp_path)
    (tmp_path / "-R").write_bytes(b"b\na\n")
    r = random.Random(SEED * 1000 + batch)
    run_batch(API_BATCH, tmp_path, [api_call(r) for _ in range(API_CALLS)])
