"""The temporary-file, standard-input and presorted-merge roads on several
worker threads give the single-threaded run's bytes.

Each case sorts the same input with TOLVU_THREADS=1 and with several threads
(TOLVU_THREAD_MIN_BYTES=0 lets small chunks start threads) under the
smallest budget, and compares the outputs and error files byte for byte;
every case has a defined order (-S, whole records, -U with -S keeping the
first record of each group in input order).
"""

import random

import pytest

from helpers import run_tolvu
from test_fastpath import MAKERS

THREADS = [4, 7]
BUDGET = ["-W", "1"]
TEMP_ROAD = "メモリ解放がかかった[".encode()  # the block merge's release-time line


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
