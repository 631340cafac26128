"""Sorting standard input: in memory when the first read reaches the end,
otherwise chunk by chunk through the temporary file and the block merge.

Every case runs the engine in its own interpreter with standard input
piped and TMPDIR set to a folder of its own, so that a temporary file left
behind is seen.  The chunk sizes below follow from the smallest budget
(-W 16M): 1 MB of the budget is held back, the rest is shared as the
layout needs.
"""

import random
import subprocess
import sys

import pytest

from helpers import RUNNER, engine_env, failed_call, run_python, run_tolvu

MB = 1 << 20
BUDGET = ["-W", "16M"]
ROOM = 16 * MB - MB
CHUNK_VARIABLE = 3 * (ROOM // 4)
CHUNK_CSV_KEYS = ROOM // 2
CHUNK_CSV_WHOLE = ROOM // 4


def chunk_fixed(rec_len, stable=False):
    return rec_len * (ROOM // (rec_len + (16 if stable else 8)))


SPILL_START = b"-- Sort with a temporary file started."
NO_DATA = b"\n-- No data to sort: finished.\n"


def blocks_line(n):
    return b"Number of split blocks: [%d].\n" % n


def sort_stdin(args, data, tmp_path, lang=None):
    """Sorts data from standard input; asserts that no temporary file is left."""
    tmpdir = tmp_path / "tmp"
    tmpdir.mkdir(exist_ok=True)
    res = run_tolvu(args, stdin=data, lang=lang, tmpdir=tmpdir)
    assert list(tmpdir.iterdir()) == []
    return res


def sort_stdin_to_file(args, data, tmp_path, name):
    """As sort_stdin, with the output in the file name under tmp_path;
    returns the result and the file's bytes.  (A file rather than standard
    output keeps large merges fast under PYTHONUNBUFFERED, which leaves the
    C library's standard output without a buffer.)"""
    out = tmp_path / name
    res = sort_stdin(args + ["-O", out], data, tmp_path)
    return res, (out.read_bytes() if out.exists() else None)


def records_sorted(records):
    """Whole-record ascending order: the bytes of each record, newline code
    included, compared as unsigned bytes."""
    return b"".join(sorted(records))


DIGITS = bytes(48 + b % 10 for b in range(256))


def digit_records(n, width, seed, sep=b"\n"):
    """n records of width bytes: random digits, the last byte(s) the newline
    code (sep=b"" for fixed-length records)."""
    body = width - len(sep)
    raw = bytearray(random.Random(seed).randbytes(n * width).translate(DIGITS))
    for i, c in enumerate(sep):
        raw[body + i::width] = bytes([c]) * n
    return [bytes(raw[i:i + width]) for i in range(0, n * width, width)]


def lines(n, seed, width=30):
    """n lines of varying length, so that records cross chunk boundaries."""
    r = random.Random(seed)
    pool = [b"%09d%s\n" % (r.randrange(10 ** 9), b"x" * r.randrange(width)) for _ in range(5000)]
    return r.choices(pool, k=n)


def csv_records(target_size, seed):
    """CSV records with quoted columns holding delimiters, newline codes and
    doubled quotes, about target_size bytes in all."""
    r = random.Random(seed)
    pool = [b'%d,"p,%d""q""\n%s",%d\n' % (r.randrange(10 ** 6), r.randrange(1000),
                                           b"z" * r.randrange(60), r.randrange(100))
            for _ in range(5000)]
    average = sum(map(len, pool)) / len(pool)
    return r.choices(pool, k=int(target_size / average))


# ---- small input: in memory, no temporary file --------------------------

SMALL_CASES = [
    pytest.param([], b"b\nc\na\n", b"a\nb\nc\n", id="lines"),
    pytest.param([], b"b\nc\na", b"a\nb\nc\n", id="lines-no-final-newline"),
    pytest.param(["-P", "\\r\\n"], b"b\r\na\rz", b"a\rz\r\nb\r\n", id="crlf-no-final"),
    pytest.param(["-K", "2,2n"], b"x 10\nx  9\ny-01\n", b"y-01\nx  9\nx 10\n", id="numeric-key"),
    pytest.param(["-C", "-K", "2"], b'1,"b,x"\n2,a\n3,"a\nq"', b'2,a\n3,"a\nq"\n1,"b,x"\n',
                 id="csv-quoted-no-final"),
    pytest.param(["-C", "-H"], b"name,n\nb,1\na,2\n", b"name,n\na,2\nb,1\n", id="csv-header-first"),
    pytest.param(["-C"], b'b,1\na,"open\n', b'a,"open\nb,1\n', id="csv-unclosed-quote-at-end"),
    pytest.param(["-L", "3"], b"ccxaaybbz", b"aaybbzccx", id="fixed"),
    pytest.param(["-U", "-K", "0,1"], b"b1\na1\nb2\na2\n", None, id="unique"),
    pytest.param(["-S", "-K", "0,1"], b"b1\na1\nb2\na2\n", b"a1\na2\nb1\nb2\n", id="stable"),
]


@pytest.mark.parametrize("args,data,expected", SMALL_CASES)
def test_small_input_is_sorted_in_memory(tmp_path, args, data, expected):
    res = sort_stdin(args + ["-Verbose"], data, tmp_path)
    assert res.rc == 0, res.msgs
    assert SPILL_START not in res.err
    if expected is None:  # -U: one record per key; which one is not defined
        body = res.out[-6:]
        assert (body[0:1], body[2:4], body[5:6]) == (b"a", b"\nb", b"\n")
    else:
        assert res.out.endswith(expected)


def test_small_input_to_output_file(tmp_path):
    out = tmp_path / "out.txt"
    res = sort_stdin(["-O", out], b"2\n1\n", tmp_path)
    assert (res.rc, res.out) == (0, b"")
    assert out.read_bytes() == b"1\n2\n"


# ---- -H: the first line is the header line -----------------------------

@pytest.mark.parametrize("args,data,expected", [
    pytest.param(["-C", "-H", "-K", "1"], b"h1,h2\n", b"h1,h2\n", id="header-only"),
    pytest.param(["-C", "-H", "-K", "1"], b"h1,h2", None, id="no-newline"),
    pytest.param(["-C", "-H", "-K", "1"], b"", None, id="empty"),
    pytest.param(["-C", "-H", "-K", "2n", "-U", "-S", "-P", "\\r\\n"], b"h\r\nx,2\r\ny,1\r\nz,2\r\n",
                 b"h\r\ny,1\r\nx,2\r\n", id="crlf-unique"),
    pytest.param(["-L", "2", "-H"], b"zzaa", b"aazz", id="fixed-has-no-header"),
    pytest.param(["-H", "-K", "0,1"], b"zh\nab\n", b"ab\nzh\n", id="lines-have-no-header"),
])
def test_header_line_of_standard_input(tmp_path, args, data, expected):
    res, out = sort_stdin_to_file(args, data, tmp_path, "out.csv")
    if expected is None:
        assert res.rc == 1
        assert "☆ Error occurred while reading CSV file header!\n".encode() in res.msgs
    else:
        assert res.rc == 0, res.msgs
        assert out == expected


def test_header_line_of_spilled_standard_input(tmp_path):
    recs = [b"%07d,%d\n" % (i * 7919 % 1000003, i) for i in range(CHUNK_CSV_KEYS // 9)]
    data = b"key,n\n" + b"".join(recs)
    args = BUDGET + ["-C", "-H", "-K", "1", "-S", "-Verbose"]
    res, out = sort_stdin_to_file(args, data, tmp_path, "out.csv")
    assert res.rc == 0, res.msgs
    assert SPILL_START in res.err
    assert out == b"key,n\n" + b"".join(sorted(recs))


# ---- empty input: an empty sort -----------------------------------------

def test_empty_input_is_an_empty_sort(tmp_path):
    res = sort_stdin([], b"", tmp_path)
    assert (res.rc, res.out) == (0, b"")
    assert res.msgs.endswith(b"\xe2\x98\x86 tolvu end.\n")


def test_empty_input_creates_empty_output_file(tmp_path):
    out = tmp_path / "out.txt"
    out.write_bytes(b"old contents\n")
    res = sort_stdin(["-O", out, "-Verbose"], b"", tmp_path)
    assert res.rc == 0
    assert out.read_bytes() == b""
    assert NO_DATA in res.err


def test_empty_input_leaves_the_caller_running(tmp_path):
    code = (
        "import _tolvu\n"
        "print(_tolvu.tolvu([]), flush=True)\n"
        "print(_tolvu.tolvu([]), flush=True)\n"
        "print('still here')\n"
    )
    proc = run_python(code, stdin=b"", tmpdir=tmp_path)
    assert proc.rc == 0
    assert proc.out == b"0\n0\nstill here\n"


def test_unreadable_standard_input_is_a_failure(tmp_path):
    # A read that fails is not the end of the input: no empty "success".
    code = (
        "import os, _tolvu\n"
        "os.close(0)\n"
        "print(_tolvu.tolvu([]), flush=True)\n"
    )
    proc = run_python(code, tmpdir=tmp_path)
    assert proc.out == b"1\n"
    line = failed_call("☆ Error occurred while reading standard input", "Bad file descriptor", kept=False)
    assert (line + "\n").encode() in proc.err


# ---- fixed-length input that is not a whole number of records ----------

@pytest.mark.parametrize("lang,text", [
    (None, "☆ Invalid input data size [%d]!\n"),
    ("ja_JP.UTF-8", "☆入力データのサイズ[%d]は不正です！\n"),
])
def test_fixed_partial_record_in_memory(tmp_path, lang, text):
    res = sort_stdin(["-L", "3"], b"abcdefg", tmp_path, lang=lang)
    assert res.rc == 1
    assert res.out == b""
    assert (text % 7).encode() in res.msgs


def test_fixed_partial_record_spilled(tmp_path):
    # Two full chunks and a last, incomplete record: never silently dropped.
    size = 2 * chunk_fixed(8) + 5
    data = (b"abcdefgh" * (size // 8 + 1))[:size]
    res = sort_stdin(BUDGET + ["-L", "8"], data, tmp_path)
    assert res.rc == 1
    assert ("☆ Invalid input data size [%d]!\n" % size).encode() in res.msgs
    assert res.out == b""


# ---- spilled input: through the temporary file --------------------------

def test_exactly_one_chunk_is_one_block(tmp_path):
    # 16-byte records fill the variable chunk exactly.
    assert CHUNK_VARIABLE % 16 == 0
    recs = digit_records(CHUNK_VARIABLE // 16, 16, seed=7)
    res = sort_stdin(BUDGET + ["-Verbose"], b"".join(recs), tmp_path)
    assert res.rc == 0, res.msgs[-300:]
    assert SPILL_START in res.err
    assert blocks_line(1) in res.err
    assert res.out.endswith(records_sorted(recs))


def test_input_ending_right_after_a_full_chunk_without_newline(tmp_path):
    # The chunk ends inside the last record, which has no newline code: it
    # is carried over and becomes a block of its own, completed.
    recs = digit_records(CHUNK_VARIABLE // 16, 16, seed=8)
    recs[-1] = recs[-1][:-1] + b"7"
    data = b"".join(recs)
    assert len(data) == CHUNK_VARIABLE
    res, out = sort_stdin_to_file(BUDGET + ["-Verbose"], data, tmp_path, "out.txt")
    assert res.rc == 0, res.msgs[-300:]
    assert blocks_line(2) in res.err
    recs[-1] += b"\n"
    assert out == records_sorted(recs)


@pytest.mark.parametrize("final_newline", [True, False], ids=["newline", "no-final-newline"])
def test_variable_many_chunks(tmp_path, final_newline):
    recs = lines(int(2.3 * CHUNK_VARIABLE / 25), seed=11)
    data = b"".join(recs)
    assert data.count(b"\n") == len(recs)
    if not final_newline:
        data = data[:-1]
    res, out = sort_stdin_to_file(BUDGET + ["-Verbose"], data, tmp_path, "out.txt")
    assert res.rc == 0, res.msgs[-300:]
    assert blocks_line(3) in res.err
    assert out == records_sorted(recs)


@pytest.mark.parametrize("args,chunk", [
    pytest.param(["-C"], CHUNK_CSV_WHOLE, id="csv-whole-record"),
    pytest.param(["-C", "-K", "3n", "-K", "2d", "-S"], CHUNK_CSV_KEYS, id="csv-keys-stable"),
    pytest.param(["-C", "-K", "3n", "-U", "-S"], CHUNK_CSV_KEYS, id="csv-unique-stable"),
])
@pytest.mark.parametrize("final_newline", [True, False], ids=["newline", "no-final-newline"])
def test_csv_spilled_equals_in_memory(tmp_path, args, chunk, final_newline):
    recs = csv_records(int(2.5 * chunk), seed=len(args))
    data = b"".join(recs)
    if not final_newline:
        data = data[:-1]
    in_memory, expected = sort_stdin_to_file(args, data, tmp_path, "in-memory.csv")
    spilled, out = sort_stdin_to_file(BUDGET + args + ["-Verbose"], data, tmp_path, "spilled.csv")
    assert in_memory.rc == 0 and spilled.rc == 0, spilled.msgs[-300:]
    assert SPILL_START in spilled.err
    assert out == expected
    if "-U" not in args:
        assert sorted(out.split(b"\n")) == sorted(data.split(b"\n") + [b""] * (not final_newline))


@pytest.mark.parametrize("text, delimiter", [
    pytest.param(" | ", b" | ", id="blank-padded"),
    pytest.param("\t", b"\t", id="literal-tab"),
    pytest.param("区\\\\", "区\\".encode(), id="character-and-backslash"),
])
def test_csv_literal_delimiter_spilled_equals_in_memory(tmp_path, text, delimiter):
    """A delimiter taken as typed, of several bytes, cuts the same columns
    in every chunk as in one buffer (quoted columns hold it too)."""
    recs = [r.replace(b",", delimiter) for r in csv_records(int(1.3 * CHUNK_CSV_WHOLE), seed=5)]
    data = b"".join(recs)
    args = ["-C", "-D", text]
    in_memory, expected = sort_stdin_to_file(args, data, tmp_path, "in-memory.csv")
    spilled, out = sort_stdin_to_file(BUDGET + args + ["-Verbose"], data, tmp_path, "spilled.csv")
    assert in_memory.rc == 0 and spilled.rc == 0, spilled.msgs[-300:]
    assert SPILL_START in spilled.err
    assert out == expected
    assert sorted(out.split(b"\n")) == sorted(data.split(b"\n"))


@pytest.mark.parametrize("args", [["-L", "64"], ["-L", "64", "-K", "4,3", "-S"]],
                         ids=["whole", "key-stable"])
def test_fixed_many_chunks_equals_in_memory(tmp_path, args):
    # Keys of three digits: many ties, so the stable order is put to the test.
    rec_len = 64
    n = int(2.4 * chunk_fixed(rec_len, "-S" in args)) // rec_len
    recs = digit_records(n, rec_len, seed=3, sep=b"")
    data = b"".join(recs)
    in_memory, expected = sort_stdin_to_file(args, data, tmp_path, "in-memory.dat")
    spilled, out = sort_stdin_to_file(BUDGET + args + ["-Verbose"], data, tmp_path, "spilled.dat")
    assert in_memory.rc == 0 and spilled.rc == 0, spilled.msgs[-300:]
    assert blocks_line(3) in spilled.err
    assert out == expected
    if "-K" not in args:
        assert out == records_sorted(recs)


# ---- failures after spilling --------------------------------------------

def run_removing_folder(args, data, folder, tmpdir):
    """Runs the engine on data from standard input and removes folder once
    the engine is reading, before the first chunk is complete (the options,
    folder checks included, have been checked by then).  Returns the result
    code and standard error."""
    proc = subprocess.Popen(
        [sys.executable, "-c", RUNNER, *[str(a) for a in args]],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        env=engine_env(tmpdir=tmpdir))
    # The pipe holds 64 KiB at most, so when this write returns the engine
    # has taken the rest: it is inside its first read.
    first = CHUNK_CSV_WHOLE - 200000
    proc.stdin.write(data[:first])
    proc.stdin.flush()
    folder.rmdir()
    try:
        proc.stdin.write(data[first:])
        proc.stdin.close()
    except BrokenPipeError:  # the engine stopped reading: it failed
        pass
    err = proc.stderr.read()
    out = proc.stdout.read()
    return proc.wait(timeout=300), out, err


SPILLING_CSV = b"".join(lines(int(1.5 * CHUNK_CSV_WHOLE / 25), seed=2))


def test_output_folder_removed_while_spilling(tmp_path):
    """The output folder exists when the options are checked but is gone by
    the time the merge opens the output: the output message, result 1, and
    the temporary file is removed."""
    outdir = tmp_path / "gone"
    outdir.mkdir()
    tmpdir = tmp_path / "tmp"
    tmpdir.mkdir()
    out_path = outdir / "out.csv"
    rc, out, err = run_removing_folder(["-C", *BUDGET, "-O", out_path], SPILLING_CSV, outdir, tmpdir)
    assert rc == 1
    line = failed_call("☆ Cannot create output file [%s]" % out_path, "No such file or directory")
    assert (line + "\n").encode() in err
    assert list(tmpdir.iterdir()) == []


def test_temporary_folder_removed_before_spilling(tmp_path):
    tmpdir = tmp_path / "tmp"
    tmpdir.mkdir()
    rc, out, err = run_removing_folder(["-C", *BUDGET], SPILLING_CSV, tmpdir, tmpdir)
    assert (rc, out) == (1, b"")
    assert ("☆ Temporary folder [%s/] does not exist or insufficient permissions!\n"
            % tmpdir).encode() in err
    assert not tmpdir.exists()


def test_output_write_failure_after_spilling(tmp_path):
    res = sort_stdin(["-C"] + BUDGET + ["-O", "/dev/full"], SPILLING_CSV, tmp_path)
    assert res.rc == 1
    assert "☆ Error occurred while writing output file [/dev/full]: No space left on device; the sort stops!\n".encode() in res.msgs
    assert "☆ Error occurred during temporary file merge sort!\n".encode() in res.msgs


def test_two_spilled_runs_in_one_process(tmp_path):
    tmpdir = tmp_path / "tmp"
    tmpdir.mkdir()
    (tmp_path / "in.csv").write_bytes(b"".join(csv_records(int(1.5 * CHUNK_CSV_WHOLE), seed=9)))
    code = (
        "import os, sys, _tolvu\n"
        "for _ in range(2):\n"
        "    os.lseek(0, 0, os.SEEK_SET)\n"
        "    rc = _tolvu.tolvu(['-C', '-W', '16M', '-O', 'out.csv'])\n"
        "    print(rc, os.path.getsize('out.csv'), sorted(os.listdir(%r)), file=sys.stderr)\n"
    ) % str(tmpdir)
    with open(tmp_path / "in.csv", "rb") as f:
        proc = subprocess.run([sys.executable, "-c", code], stdin=f, capture_output=True,
                              env=engine_env(tmpdir=tmpdir), cwd=tmp_path)
    size = (tmp_path / "in.csv").stat().st_size
    tail = proc.stderr.decode().splitlines()
    assert [l for l in tail if l.startswith("0 ")] == ["0 %d []" % size] * 2


# ---- spilled without -Verbose: chunks follow the records' density -------
#
# Short records need more bytes of index than of data.  A run that does not
# report its chunks indexes the first chunk in smaller pieces, one block
# each, and reads smaller chunks after it; a record longer than a piece
# widens the piece, and one carried over the first chunk's end keeps the
# first buffer.  Whatever the blocks, the output is the in-memory sort's
# (equal keys in input order: the orders compared are defined).

def short_lines(n, seed):
    """n lines of 2 to 12 bytes with many repeats."""
    r = random.Random(seed)
    pool = [b"%d%s\n" % (r.randrange(10 ** 4), b"k" * r.randrange(8)) for _ in range(3000)]
    return r.choices(pool, k=n)


def short_csv(n, seed):
    """n short CSV records, a third with a quoted newline code."""
    r = random.Random(seed)
    pool = [(b'%d,"q\n%d",%d\n' if i % 3 == 0 else b"%d,%d,%d\n")
            % (r.randrange(1000), r.randrange(100), r.randrange(-500, 500)) for i in range(3000)]
    return r.choices(pool, k=n)


def with_long_record(recs, at, size):
    """recs with a record of size bytes (newline code included) starting
    at byte offset at, or just after it."""
    out, pos = [], 0
    for rec in recs:
        if pos >= at and at >= 0:
            out.append(b"m" * (size - 1) + b"\n")
            at = -1
        out.append(rec)
        pos += len(rec)
    return out


FIRST_CHUNK = CHUNK_VARIABLE
DENSE_LINES = short_lines(int(2.6 * FIRST_CHUNK / 7), seed=21)


@pytest.mark.parametrize("args,recs", [
    pytest.param([], DENSE_LINES, id="lines"),
    pytest.param(["-U"], DENSE_LINES, id="lines-unique"),
    pytest.param(["-S", "-K", "0,2"], DENSE_LINES, id="lines-key-stable"),
    pytest.param(["-U", "-S", "-K", "0,3n"], DENSE_LINES, id="lines-key-unique"),
    pytest.param([], with_long_record(DENSE_LINES, FIRST_CHUNK // 3, 5 * MB),
                 id="record-longer-than-a-piece"),
    pytest.param([], with_long_record(DENSE_LINES, FIRST_CHUNK - 3 * MB // 2, 3 * MB),
                 id="record-across-the-first-chunk-end"),
    pytest.param(["-C", "-S", "-K", "3n"], short_csv(int(2.6 * CHUNK_CSV_KEYS / 12), seed=22),
                 id="csv-key-stable"),
    pytest.param(["-C", "-U", "-S", "-K", "2"], short_csv(int(2.6 * CHUNK_CSV_KEYS / 12), seed=23),
                 id="csv-key-unique"),
    pytest.param(["-C"], short_csv(int(3.6 * CHUNK_CSV_WHOLE / 12), seed=24), id="csv-whole-record"),
])
@pytest.mark.parametrize("final_newline", [True, False], ids=["newline", "no-final-newline"])
def test_dense_records_spilled_equal_in_memory(tmp_path, args, recs, final_newline):
    data = b"".join(recs)
    if not final_newline:
        data = data[:-1]
    in_memory, expected = sort_stdin_to_file(args, data, tmp_path, "in-memory")
    spilled, out = sort_stdin_to_file(BUDGET + args, data, tmp_path, "spilled")
    reported, out_reported = sort_stdin_to_file(BUDGET + args + ["-Verbose"], data, tmp_path, "reported")
    assert in_memory.rc == 0 and spilled.rc == 0 and reported.rc == 0, spilled.msgs[-300:]
    assert SPILL_START in reported.err
    assert out == expected
    assert out_reported == expected
