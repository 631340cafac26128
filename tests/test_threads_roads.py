"""The temporary-file, standard-input and presorted-merge roads on several
worker threads give the single-threaded run's bytes.

Each case sorts the same input with TOLVU_THREADS=1 and with several threads
(TOLVU_THREAD_MIN_BYTES=0 lets small chunks start threads) under the
smallest budget, and compares the outputs and error files byte for byte;
every order is defined: records with equal keys keep their input order, with
or without -S, and -U keeps the first record of each group.
"""

import os
import random
import subprocess
import sys

import pytest

from helpers import RUNNER, engine_env, fewer_when_sanitized, run_tolvu
from test_fastpath import MAKERS

THREADS = [4, 7]
# The final merges walk their thread counts themselves; under the
# sanitizers they take the odd one, which cuts ranges unevenly.
MERGE_THREADS = fewer_when_sanitized(THREADS, [7])
BUDGET = ["-W", "1"]
TEMP_ROAD = b"Memory release took ["  # the block merge's release-time line


def env_for(threads):
    return {"TOLVU_THREADS": str(threads), "TOLVU_THREAD_MIN_BYTES": "0"}


def split_records(data, args, parts):
    """data cut into parts pieces on record boundaries; a CSV header (-H)
    heads every piece, as every file's first line is its header."""
    if "-L" in args:
        n = int(args[args.index("-L") + 1])
        recs = [data[i:i + n] for i in range(0, len(data), n)]
        head = b""
    else:
        recs = data.splitlines(keepends=True)
        head = b""
        if "-H" in args:
            head, recs = recs[0], recs[1:]
    step = len(recs) // parts + 1
    return [head + b"".join(recs[i:i + step]) for i in range(0, len(recs), step)]


def run(tmp_path, tag, argv, threads, stdin=b"", verbose=False):
    tmpdir = tmp_path / ("tmp_" + tag)
    tmpdir.mkdir(exist_ok=True)
    out = tmp_path / ("out_" + tag)
    err = tmp_path / ("err_" + tag)
    extra = ["-Verbose"] if verbose else []
    args = [*extra, *argv[0], "-E", str(err), "-O", str(out), *argv[1]]
    res = run_tolvu(args, stdin=stdin, env=env_for(threads), tmpdir=tmpdir)
    assert res.rc == 0, res.msgs.decode(errors="replace")
    assert list(tmpdir.iterdir()) == []
    return out.read_bytes(), err.read_bytes() if err.exists() else b"", res.msgs


def write_files(tmp_path, pieces, tag="in"):
    paths = []
    for i, piece in enumerate(pieces):
        p = tmp_path / ("%s%02d" % (tag, i))
        p.write_bytes(piece)
        paths.append(str(p))
    return paths


# (data maker, arguments): fixed, lines and CSV, each with a defined order.
CASES = [
    ("var_plain", ["-S"]),
    ("var_plain", ["-R", "-S", "-U"]),
    ("var_plain", ["-U"]),
    ("var_crlf", ["-P", "\\r\\n", "-S"]),
    ("var_keyed", ["-K", "2,4d", "-S", "-U"]),
    ("var_keyed", ["-K", "6,3nd", "-S"]),
    ("var_keyed", ["-K", "8,4", "-S"]),  # short lines go to the error file
    ("fixed_binary", ["-L", "20", "-K", "3,6"]),
    ("fixed_ties", ["-L", "12", "-K", "3,5nd", "-S"]),
    ("fixed_ties", ["-L", "12", "-K", "0,3d", "-S", "-U"]),
    ("csv_table", ["-C", "-H", "-K", "3n", "-S"]),
    ("csv_table", ["-C", "-H", "-K", "3nd", "-N", "-S"]),
    ("csv_table", ["-C", "-H", "-K", "2d", "-S", "-U"]),
    ("csv_table", ["-C", "-H", "-K", "4", "-S"]),
    ("csv_table", ["-C", "-H", "-R", "-N", "-S"]),
]
IDS = [f"{c[0]}{''.join(c[1])}" for c in CASES]


@pytest.mark.sanitized_spread("threads")
@pytest.mark.parametrize("threads", THREADS)
@pytest.mark.parametrize("name,args", CASES, ids=IDS)
def test_blocks_agree_with_one_thread(tmp_path, threads, name, args):
    """Every file is a block of the temporary file, sorted on threads."""
    data = MAKERS[name](random.Random(name))
    paths = write_files(tmp_path, split_records(data, args, 3))
    one = run(tmp_path, "one", ([*BUDGET, *args], paths), 1)
    many = run(tmp_path, "many", ([*BUDGET, *args], paths), threads)
    assert TEMP_ROAD in one[2] and TEMP_ROAD in many[2]
    assert many[:2] == one[:2]
    assert one[0]


@pytest.mark.parametrize("threads", [4])
@pytest.mark.parametrize("name,args", CASES, ids=IDS)
def test_presorted_merge_agrees_with_one_thread(tmp_path, threads, name, args):
    pieces = split_records(MAKERS[name](random.Random(name)), args, 4)
    paths = write_files(tmp_path, pieces)
    # Each file sorted first, error records left out, then merged.
    sorted_paths = []
    for i, p in enumerate(paths):
        out, _, _ = run(tmp_path, "pre%d" % i, (args, [p]), 1)
        sorted_paths.append(write_files(tmp_path, [out], "sorted%d_" % i)[0])
    one = run(tmp_path, "one", (["-M", *args], sorted_paths), 1)
    many = run(tmp_path, "many", (["-M", *args], sorted_paths), threads)
    assert many[:2] == one[:2]
    assert one[0]


def long_lines(rng, size):
    """Lines of 1 to 40 bytes over a small alphabet, about size bytes."""
    table = bytes(10 if i % 20 == 0 else b"abcdefgh"[i % 8] for i in range(256))
    data = rng.randbytes(size).translate(table)
    return data + b"\n"


def big_fixed(rng, n, reclen):
    return rng.randbytes(n * reclen)


def big_csv(rng, rows):
    keys = [b"%d" % rng.randint(-999, 999) for _ in range(rows)]
    return b"id,n,t\n" + b"".join(b"%d,%s,x%d\n" % (i, k, i % 97) for i, k in enumerate(keys))


# Inputs of several chunks: records cut by a chunk's end, carried to the next.
BIG = [
    ("lines", lambda r: long_lines(r, 13 << 20), ["-S"]),
    ("lines", lambda r: long_lines(r, 13 << 20), ["-K", "0,3", "-S", "-U"]),
    ("fixed", lambda r: big_fixed(r, 700000, 20), ["-L", "20", "-K", "0,2", "-S"]),
    ("csv", lambda r: big_csv(r, 600000), ["-C", "-H", "-K", "2n", "-S"]),
]


@pytest.mark.parametrize("threads", [4])
@pytest.mark.parametrize("name,make,args", BIG, ids=[f"{c[0]}{''.join(c[2])}" for c in BIG])
def test_chunks_of_a_large_file(tmp_path, threads, name, make, args):
    data = make(random.Random(name))
    paths = write_files(tmp_path, [data])
    one = run(tmp_path, "one", ([*BUDGET, *args], paths), 1)
    many = run(tmp_path, "many", ([*BUDGET, *args], paths), threads)
    assert TEMP_ROAD in many[2]
    assert many[:2] == one[:2]


# Chunks of 8 MB and more are read by threads, each its slice of the file;
# a chunk's carried record is then read again from the stream's position.
WIDE_CHUNKS = [
    ("lines", lambda r: long_lines(r, 45 << 20), ["-W", "40M", "-S"]),
    ("fixed", lambda r: big_fixed(r, 1800000, 25), ["-W", "40M", "-L", "25", "-K", "0,3", "-S"]),
]


@pytest.mark.parametrize("name,make,args", WIDE_CHUNKS, ids=[c[0] for c in WIDE_CHUNKS])
def test_chunks_read_on_threads(tmp_path, name, make, args):
    data = make(random.Random(name))
    paths = write_files(tmp_path, [data])
    one = run(tmp_path, "one", (args, paths), 1)
    many = run(tmp_path, "many", (args, paths), 7)
    assert TEMP_ROAD in many[2]
    assert many[:2] == one[:2]
    if name == "fixed":  # stable: equal keys keep input order
        want = sorted((data[i:i + 25] for i in range(0, len(data), 25)), key=lambda r: r[:3])
    else:
        want = sorted(data.splitlines(keepends=True))
    assert one[0] == b"".join(want)


@pytest.mark.parametrize("threads", [7])
@pytest.mark.parametrize("name,make,args", BIG, ids=[f"{c[0]}{''.join(c[2])}" for c in BIG])
def test_standard_input_spilled(tmp_path, threads, name, make, args):
    data = make(random.Random(name))
    one = run(tmp_path, "one", ([*BUDGET, *args], []), 1, stdin=data)
    many = run(tmp_path, "many", ([*BUDGET, *args], []), threads, stdin=data)
    assert len(data) > 12 << 20 or "-C" in args  # past a chunk of the budget
    assert many[:2] == one[:2]
    assert len(one[0]) > 0


def presorted(tmp_path, name, args, parts):
    """The maker's data cut into parts files, each sorted on one thread."""
    pieces = split_records(MAKERS[name](random.Random(name)), args, parts)
    paths = write_files(tmp_path, pieces)
    out = []
    for i, p in enumerate(paths):
        data, _, _ = run(tmp_path, "pre%d" % i, (args, [p]), 1)
        out.append(data)
    return out


@pytest.mark.parametrize("name,args", CASES, ids=IDS)
def test_presorted_merge_tree_equals_counted_merge(tmp_path, name, args):
    """A run that is not verbose merges presorted files through a loser
    tree, a verbose one through the sorted list with its counted
    comparators: the same bytes, equal records leaving in file order (every
    file given twice, so every record has an equal in another file)."""
    files = presorted(tmp_path, name, args, 3)
    paths = write_files(tmp_path, [f for f in files for _ in range(2)], "sorted")
    quick = run(tmp_path, "quick", (["-M", *args], paths), 4)
    counted = run(tmp_path, "counted", (["-M", *args], paths), 1, verbose=True)
    assert quick[:2] == counted[:2]
    assert quick[0]


def test_presorted_merge_tree_of_long_lines(tmp_path):
    """Records longer than the gathering buffer and than a file's load go
    straight to the output, in order, under a small budget."""
    rng = random.Random(12)
    files = []
    for f in range(3):
        recs = sorted(bytes([97 + rng.randint(0, 3)]) * rng.choice([5, 70000, 1500000])
                      + b"%d" % f for _ in range(6))
        files.append(b"".join(r + b"\n" for r in recs))
    paths = write_files(tmp_path, files, "long")
    for args in ([], ["-U"]):
        quick = run(tmp_path, "quick", (["-M", *BUDGET, *args], paths), 4)
        counted = run(tmp_path, "counted", (["-M", *BUDGET, *args], paths), 1, verbose=True)
        assert quick[0] == counted[0]
        assert sorted(quick[0].splitlines()) == sorted(b"".join(files).splitlines()) or "-U" in args


# ---- the final block merge shared between threads ---------------------------
#
# Inputs of many blocks under the smallest budget; the merge of a regular
# output file is cut into key ranges merged by several threads.  Each case is
# compared with one thread, byte for byte, error file included; many equal
# keys leave every block, and every range, in input order.

def dup_lines(rng, size):
    """Short lines over a small alphabet: many equal lines and equal keys in
    every block, empty lines among them."""
    table = bytes(10 if i % 9 == 0 else b"abc"[i % 3] for i in range(256))
    return rng.randbytes(size).translate(table) + b"\n"


def fixed_few_keys(rng, n, reclen):
    """Fixed records whose first two bytes take few values."""
    return b"".join(b"%02d" % rng.randint(0, 11) + rng.randbytes(reclen - 2) for _ in range(n))


def csv_quoted(rng, rows):
    """A header, then rows with a quoted field holding newlines and a key of
    few values."""
    out = [b"id,text,k\n"]
    for i in range(rows):
        text = b"\n".join(b"w%d" % rng.randint(0, 99) for _ in range(rng.randint(1, 3)))
        out.append(b'%d,"%s",%d\n' % (i, text, rng.randint(0, 40)))
    return b"".join(out)


def long_and_short(rng, size):
    """Mostly short lines, a few of several hundred KB (longer than a merge
    window, shorter than the budget)."""
    parts = []
    total = 0
    while total < size:
        if rng.random() < 0.0004:
            line = bytes([97 + rng.randint(0, 2)]) * rng.randint(200000, 700000)
        else:
            line = bytes(rng.choice(b"abc") for _ in range(rng.randint(0, 6)))
        parts.append(line + b"\n")
        total += len(line) + 1
    return b"".join(parts)


def sorted_lines(rng, size):
    """Lines already in order: every block holds a key range of its own, so
    most ranges are empty in most blocks."""
    return b"".join(sorted(dup_lines(rng, size).splitlines(keepends=True)))


MERGE_BIG = [
    ("dup", lambda r: dup_lines(r, 6 << 20), []),
    ("dup", lambda r: dup_lines(r, 6 << 20), ["-S"]),
    ("dup", lambda r: dup_lines(r, 6 << 20), ["-R"]),
    ("dup", lambda r: dup_lines(r, 6 << 20), ["-K", "0,2"]),
    ("dup", lambda r: dup_lines(r, 6 << 20), ["-K", "1,2d", "-S"]),
    ("dup", lambda r: dup_lines(r, 6 << 20), ["-K", "0,1", "-U"]),
    ("dup", lambda r: dup_lines(r, 6 << 20), ["-U", "-S", "-R"]),
    ("many", lambda r: dup_lines(r, 16 << 20), ["-K", "0,3"]),
    ("sorted", lambda r: sorted_lines(r, 6 << 20), ["-K", "0,3"]),
    ("sorted", lambda r: sorted_lines(r, 6 << 20)[::-1], ["-S"]),
    ("fixed", lambda r: fixed_few_keys(r, 300000, 16), ["-L", "16", "-K", "0,2"]),
    ("fixed", lambda r: fixed_few_keys(r, 300000, 16), ["-L", "16", "-K", "0,2n", "-S"]),
    ("fixed", lambda r: fixed_few_keys(r, 300000, 16), ["-L", "16"]),
    ("csv", lambda r: csv_quoted(r, 200000), ["-C", "-H", "-K", "3n"]),
    ("csv", lambda r: csv_quoted(r, 200000), ["-C", "-H", "-K", "3n", "-S"]),
    ("csv", lambda r: csv_quoted(r, 200000), ["-C", "-H", "-R"]),
    ("csv", lambda r: csv_quoted(r, 200000), ["-C", "-H", "-K", "2", "-U", "-S"]),
]
MERGE_IDS = [f"{c[0]}{''.join(c[2])}" for c in MERGE_BIG]


@pytest.mark.parametrize("name,make,args", MERGE_BIG, ids=MERGE_IDS)
def test_final_merge_on_threads(tmp_path, name, make, args):
    data = make(random.Random(name + "".join(args)))
    paths = write_files(tmp_path, [data])
    one = run(tmp_path, "one", ([*BUDGET, *args], paths), 1)
    assert TEMP_ROAD in one[2]
    for threads in MERGE_THREADS:
        many = run(tmp_path, "many%d" % threads, ([*BUDGET, *args], paths), threads)
        assert many[:2] == one[:2]
    assert one[0]


# Standard input is chunked by what each thread count can hold; the output
# is the same, equal keys included.
STDIN_PICK = [0, 1, 2, 3, 5, 14, 15]


@pytest.mark.parametrize("name,make,args", [MERGE_BIG[i] for i in STDIN_PICK],
                         ids=[MERGE_IDS[i] for i in STDIN_PICK])
def test_final_merge_of_standard_input(tmp_path, name, make, args):
    data = make(random.Random(name + "".join(args)))
    one = run(tmp_path, "one", ([*BUDGET, *args], []), 1, stdin=data)
    for threads in MERGE_THREADS:
        many = run(tmp_path, "many%d" % threads, ([*BUDGET, *args], []), threads, stdin=data)
        assert many[:2] == one[:2]
    assert one[0]


@pytest.mark.parametrize("args", [[], ["-S"], ["-U"]])
def test_final_merge_of_records_longer_than_its_windows(tmp_path, args):
    data = long_and_short(random.Random(5), 20 << 20)
    paths = write_files(tmp_path, [data])
    budget = ["-W", "8M"]
    one = run(tmp_path, "one", ([*budget, *args], paths), 1)
    assert TEMP_ROAD in one[2]
    for threads in MERGE_THREADS:
        many = run(tmp_path, "many%d" % threads, ([*budget, *args], paths), threads)
        assert many[:2] == one[:2]
    if not args:
        assert one[0] == b"".join(sorted(data.splitlines(keepends=True)))


@pytest.mark.parametrize("mode", ["new", "offset", "append"])
def test_final_merge_to_a_standard_output_file(tmp_path, mode):
    """Standard output on a regular file: written at the stream's own
    offset, after what the file held before it (or through the one-threaded
    merge when the file is open for appending)."""
    data = dup_lines(random.Random(mode), 6 << 20)
    paths = write_files(tmp_path, [data])
    expected = run(tmp_path, "one", ([*BUDGET, "-S"], paths), 1)[0]
    lead = b"" if mode == "new" else b"kept before the output\n"
    target = tmp_path / "stdout"
    target.write_bytes(lead)
    tmpdir = tmp_path / "tmp_stdout"
    tmpdir.mkdir()
    flags = os.O_WRONLY | (os.O_APPEND if mode == "append" else 0)
    fd = os.open(target, flags)
    os.lseek(fd, len(lead), os.SEEK_SET)
    try:
        proc = subprocess.run([sys.executable, "-c", RUNNER, *BUDGET, "-S", *paths], stdout=fd,
                              stderr=subprocess.PIPE, env=engine_env(tmpdir=tmpdir, extra=env_for(4)))
    finally:
        os.close(fd)
    assert proc.returncode == 0, proc.stderr.decode(errors="replace")
    assert list(tmpdir.iterdir()) == []
    assert target.read_bytes() == lead + expected
