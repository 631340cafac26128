"""Runs on several worker threads give the single-threaded run's bytes.

Each case sorts the same input with TOLVU_THREADS=1 and with several
threads (TOLVU_THREAD_MIN_BYTES=0 lets these small inputs start threads)
and compares the outputs and error files:

* byte for byte wherever the order is defined: -S, whole-record order, keys
  without ties, -U with -S (the first record of each group in input order);
* otherwise (equal keys without -S) the same records, in an order the plain
  stable sort leaves unchanged.
"""

import random

import pytest

from helpers import run_tolvu
from test_fastpath import CASES, MAKERS, records

THREADS = [4, 7]
# Under the sanitizers each case runs on one of them.
pytestmark = pytest.mark.sanitized_spread("threads")


def sort(tmp_path, name, args, data, threads, hook=True, stdout=False, verbose=False):
    src = tmp_path / "in.dat"
    src.write_bytes(data)
    out = tmp_path / f"{name}.out"
    env = {"TOLVU_THREADS": str(threads)}
    if hook:
        env["TOLVU_THREAD_MIN_BYTES"] = "0"
    extra = (["-Verbose"] if verbose else []) + ([] if stdout else ["-O", str(out)])
    res = run_tolvu([*extra, *args, str(src)], env=env, cwd=tmp_path)
    assert res.rc == 0, res.err
    return res.out if stdout else out.read_bytes()


def check_same(tmp_path, args, one, many, defined):
    if defined:
        assert many == one
        return
    assert records(many, args) == records(one, args)
    stable = [a for a in args if a != "-U"] + ["-S"]
    assert sort(tmp_path, "check", stable, many, 1, verbose=True) == many


def skewed_lines(rng):
    # Mostly short lines, and a group of long ones that sort together: the
    # pieces that reach them hold more bytes than their gathering buffers.
    out = [b"a" + bytes(rng.choice(b"ab") for _ in range(rng.randint(0, 5))) for _ in range(9000)]
    out += [b"z" + bytes(rng.choice(b"xy") for _ in range(3)) + b"q" * 3000 for _ in range(1500)]
    rng.shuffle(out)
    return b"".join(w + b"\n" for w in out)


def csv_quoted(rng):
    # Quoted columns with delimiters and line breaks inside, missing columns.
    rows = [b"id,text,n"]
    for i in range(4000):
        text = rng.choice([b'"x,y"', b'"two\nlines"', b"plain", b'""', b""])
        n = b"%d" % rng.randint(-9, 9)
        rows.append(rng.choice([b"%d,%s,%s" % (i, text, n), b"%d" % i, b"%d,%s" % (i, text)]))
    return b"\n".join(rows) + b"\n"


@pytest.mark.parametrize("threads", THREADS)
@pytest.mark.parametrize("name,args,defined", CASES,
                         ids=[f"{c[0]}{''.join(c[1])}" for c in CASES])
def test_threads_agree_with_one(tmp_path, threads, name, args, defined):
    data = MAKERS[name](random.Random(name))
    one = sort(tmp_path, "one", args, data, 1)
    many = sort(tmp_path, "many", args, data, threads)
    check_same(tmp_path, args, one, many, defined)


# Keys spread over many first bytes: the radix sorts share their first pass
# between the threads, also for -S (stable buckets, reversed for "d").
SPREAD_CASES = [
    ("var_plain", ["-K", "0,3d", "-S"]),
    ("var_plain", ["-K", "0,3", "-S", "-U"]),
    ("var_plain", ["-A", "-S"]),
    ("fixed_binary", ["-L", "20", "-K", "3,6d", "-S", "-U"]),
    ("fixed_binary", ["-L", "20", "-K", "3,6", "-S"]),
]


@pytest.mark.parametrize("threads", THREADS)
@pytest.mark.parametrize("name,args", SPREAD_CASES, ids=[f"{c[0]}{''.join(c[1])}" for c in SPREAD_CASES])
def test_shared_radix_pass(tmp_path, threads, name, args):
    data = MAKERS[name](random.Random(name))
    assert sort(tmp_path, "many", args, data, threads) == sort(tmp_path, "one", args, data, 1)


def deep_ties(rng, fixed):
    # First bytes spread over many buckets, the next few from a small
    # alphabet: the buckets of the shared pass are large, are cut again on
    # further key bytes, and still hold equal keys, whose records differ
    # after the key (their input position) so that their order shows.
    out = []
    for i in range(40000):
        key = bytes([48 + rng.randrange(64)]) + bytes(rng.choice(b"ab") for _ in range(rng.randint(0, 4)))
        if fixed:
            out.append((key + b"." * 6)[:6] + b"%014d" % i)
        else:
            out.append(key + b"|%d\n" % i)
    return b"".join(out)


# Large buckets, ties and keys that end inside them: the stable sort of the
# buckets refines them on further key bytes and must keep equal keys in
# input order, both ways.
DEEP_CASES = [
    (True, ["-L", "20", "-K", "0,6", "-S"]),
    (True, ["-L", "20", "-K", "0,6d", "-S"]),
    (True, ["-L", "20", "-K", "0,6", "-S", "-U"]),
    (False, ["-K", "0,4", "-S"]),
    (False, ["-K", "0,4d", "-S"]),
    (False, ["-K", "0,4d", "-S", "-U"]),
    (False, ["-A", "-S"]),
    (False, ["-R", "-S"]),
]


@pytest.mark.parametrize("threads", THREADS)
@pytest.mark.parametrize("fixed,args", DEEP_CASES, ids=["".join(c[1]) for c in DEEP_CASES])
def test_stable_buckets_refined(tmp_path, threads, fixed, args):
    data = deep_ties(random.Random(7), fixed)
    one = sort(tmp_path, "one", args, data, 1)
    assert sort(tmp_path, "many", args, data, threads) == one
    # The verbose run takes the plain comparison sort: the reference order.
    assert sort(tmp_path, "plain", args, data, 1, verbose=True) == one
    # Equal keys in input order: the ids of each key group climb.
    if "-U" not in args and not fixed and "-K" in args:
        last = {}
        for line in one.splitlines():
            key, _, ident = line.rpartition(b"|")
            k = key[:4] if len(key) >= 4 else None
            if k is not None:
                assert last.get(k, -1) < int(ident)
                last[k] = int(ident)


SKEW_CASES = [
    ([], True),
    (["-U"], True),
    (["-R", "-S", "-U"], True),
    (["-K", "0,1", "-S", "-U"], True),
    (["-K", "0,1", "-S"], True),
    (["-K", "0,1"], False),
]


@pytest.mark.parametrize("threads", THREADS)
@pytest.mark.parametrize("args,defined", SKEW_CASES, ids=["".join(c[0]) or "plain" for c in SKEW_CASES])
def test_gather_with_long_records(tmp_path, threads, args, defined):
    data = skewed_lines(random.Random(5))
    one = sort(tmp_path, "one", args, data, 1)
    many = sort(tmp_path, "many", args, data, threads)
    check_same(tmp_path, args, one, many, defined)


def test_standard_output_and_default_threshold(tmp_path):
    """An input past the small-input threshold starts threads without the
    test hook; the output to standard output is the same."""
    data = skewed_lines(random.Random(6))
    assert len(data) > 4 << 20
    one = sort(tmp_path, "one", ["-S"], data, 1, stdout=True)
    assert sort(tmp_path, "many", ["-S"], data, 6, hook=False, stdout=True) == one
    assert sort(tmp_path, "many", ["-S", "-U"], data, 6, hook=False, stdout=True) == \
        sort(tmp_path, "one", ["-S", "-U"], data, 1, stdout=True)


CSV_ARGS = [
    ["-C", "-H", "-K", "3n", "-S"],
    ["-C", "-H", "-K", "2", "-S", "-U"],
    ["-C", "-H", "-K", "2", "-K", "3nd", "-N", "-S"],
    ["-C", "-H", "-R", "-S"],
]


@pytest.mark.parametrize("threads", THREADS)
@pytest.mark.parametrize("args", CSV_ARGS, ids=["".join(a) for a in CSV_ARGS])
def test_error_file_and_quoted_csv(tmp_path, threads, args):
    data = csv_quoted(random.Random(7))
    one = sort(tmp_path, "one", args + ["-E", "err1"], data, 1)
    many = sort(tmp_path, "many", args + ["-E", "errn"], data, threads)
    assert many == one
    assert (tmp_path / "errn").read_bytes() == (tmp_path / "err1").read_bytes()
    # Whole-record order needs no column, so no row goes to the error file.
    assert ((tmp_path / "err1").stat().st_size > 0) == ("-R" not in args)


def lines_skewed(rng, shared):
    # Lines whose first bytes say little: one long common beginning
    # (shared bytes of it), large groups of equal lines, lines that begin
    # others.  The groups of equal first bytes are far larger than a
    # thread's share and are cut further, or, past a long common beginning,
    # left to the usual index.
    head = b"2024-05-17 " + b"x" * shared
    out = [head + b"%02d:%02d.%d" % (rng.randint(0, 23), rng.randint(0, 59), rng.randint(0, 9))
           for _ in range(5000)]
    out += [head] * 700 + [head[:k] for k in range(len(head))] + [b"same line"] * 900 + [b""] * 300
    rng.shuffle(out)
    return b"".join(w + b"\n" for w in out)


WHOLE_ARGS = [[], ["-R"], ["-S", "-U"], ["-R", "-U"]]


@pytest.mark.parametrize("threads", THREADS)
@pytest.mark.parametrize("shared", [0, 300])
@pytest.mark.parametrize("args", WHOLE_ARGS, ids=["".join(a) or "asc" for a in WHOLE_ARGS])
def test_whole_lines_skewed(tmp_path, threads, shared, args):
    data = lines_skewed(random.Random(shared), shared)
    plain = sort(tmp_path, "plain", args, data, 1, verbose=True)
    assert sort(tmp_path, "one", args, data, 1) == plain
    assert sort(tmp_path, "many", args, data, threads) == plain


def csv_numbers(rng):
    # Every row has its key column: quoted ones, line breaks inside quotes,
    # many equal keys, signs and blanks.
    rows = [b"id,text,n"]
    for i in range(6000):
        text = rng.choice([b'"x,y"', b'"two\nlines"', b"plain", b""])
        n = rng.choice([b"%d" % rng.randint(-9, 9), b'"%d"' % rng.randint(0, 3), b" 4", b"+4", b"x"])
        rows.append(b"%d,%s,%s,%d" % (i, text, n, i % 3))
    return b"\n".join(rows) + b"\n"


NUMBER_ARGS = [["-K", "3n", "-S"], ["-K", "3nd", "-S"], ["-K", "3n", "-S", "-U"],
               ["-K", "3nd", "-S", "-U"]]


@pytest.mark.parametrize("threads", THREADS)
@pytest.mark.parametrize("args", NUMBER_ARGS, ids=["".join(a) for a in NUMBER_ARGS])
def test_csv_numeric_key(tmp_path, threads, args):
    data = csv_numbers(random.Random(9))
    one = sort(tmp_path, "one", ["-C", "-H", *args], data, 1)
    plain = sort(tmp_path, "plain", ["-C", "-H", *args], data, 1, verbose=True)
    assert one == plain
    assert sort(tmp_path, "many", ["-C", "-H", *args], data, threads) == one


def plain_rows(rng, delim=b",", quote_every=0, short_every=0, tail=b"\n"):
    # Rows without quotes, in which the key column is found in one scan; every
    # quote_every-th row has a quoted column and every short_every-th row too
    # few columns, for the general cut; the last row ends with tail.
    rows = [b"id,name,n,city"]
    for i in range(5000):
        cols = [b"%d" % i, b"u%d" % rng.randint(0, 99),
                rng.choice([b"%d" % rng.randint(-50, 50), b" 7", b"+3", b"", b"x", b"-0"]),
                rng.choice([b"Perth", b"", b"Oslo"])]
        if quote_every and i % quote_every == 0:
            cols[rng.choice([1, 2, 3])] = rng.choice([b'"a,b"', b'"12"', b'"l\nm"', b'"q""r"'])
        if short_every and i % short_every == 0:
            cols = cols[:rng.choice([1, 2])]
        rows.append(delim.join(cols))
    return b"\n".join(rows) + tail


QUICK_CASES = [
    ("plain", {}, ["-K", "3n"]),
    ("first-column", {}, ["-K", "1nd"]),
    ("last-column", {}, ["-K", "4n"]),
    ("some-quoted", {"quote_every": 7}, ["-K", "3n"]),
    ("some-quoted-unique", {"quote_every": 5}, ["-K", "3n", "-U"]),
    ("no-final-newline", {"tail": b""}, ["-K", "3n"]),
    ("semicolons", {"delim": b";"}, ["-D", ";", "-K", "3n"]),
    ("short-rows", {"short_every": 11}, ["-K", "3n", "-E", "err"]),
    ("text-key", {"short_every": 13}, ["-K", "3", "-E", "err"]),
    ("empty-last", {}, ["-N", "-K", "3n"]),
    ("two-keys-short-rows", {"short_every": 11}, ["-K", "3n", "-K", "4", "-E", "err"]),
]


@pytest.mark.parametrize("threads", THREADS)
@pytest.mark.parametrize("name,make,args", QUICK_CASES, ids=[c[0] for c in QUICK_CASES])
def test_csv_numeric_key_plain_rows(tmp_path, threads, name, make, args):
    """Rows without quotes, mixed with ones that need the general cut: the
    same bytes and error file as the usual road, on one thread and on
    several."""
    data = plain_rows(random.Random(13), **make)
    args = ["-C", "-H", "-S", *args]
    outs = []
    for tag, t, verbose in (("plain", 1, True), ("one", 1, False), ("many", threads, False)):
        out = sort(tmp_path, tag, args, data, t, verbose=verbose)
        err = (tmp_path / "err").read_bytes() if "-E" in args else b""
        outs.append((out, err))
    assert outs[1] == outs[0]
    assert outs[2] == outs[0]
    assert b"Oslo" in outs[0][0]
    assert "-E" not in args or outs[0][1]


# Text keys, several keys and whole rows of rows that all hold their key
# columns; equal keys and a key in most rows alike.
CSV_KEY_ARGS = [["-K", "2", "-S"], ["-K", "2d", "-K", "3n", "-S", "-U"], ["-N", "-K", "2", "-S"],
                ["-K", "4", "-K", "2f", "-U"], ["-S"], ["-R", "-U"], ["-N", "-R", "-S"]]


@pytest.mark.parametrize("threads", THREADS)
@pytest.mark.parametrize("args", CSV_KEY_ARGS, ids=["".join(a) for a in CSV_KEY_ARGS])
def test_csv_text_keys_and_rows(tmp_path, threads, args):
    data = csv_numbers(random.Random(10))
    plain_args = ["-C", "-H", *args] + ([] if "-S" in args or "-U" not in args else ["-S"])
    plain = sort(tmp_path, "plain", plain_args, data, 1, verbose=True)
    assert sort(tmp_path, "one", ["-C", "-H", *args], data, 1) == plain
    assert sort(tmp_path, "many", ["-C", "-H", *args], data, threads) == plain


SHORT_LINE_ARGS = [["-K", "2,3", "-S"], ["-K", "2,3d", "-U"], ["-K", "1,2n", "-K", "0,4", "-S"]]


@pytest.mark.parametrize("threads", THREADS)
@pytest.mark.parametrize("args", SHORT_LINE_ARGS, ids=["".join(a) for a in SHORT_LINE_ARGS])
def test_error_file_of_short_lines(tmp_path, threads, args):
    rng = random.Random(8)
    data = b"".join(bytes(rng.choice(b"abc") for _ in range(rng.randint(0, 6))) + b"\n"
                    for _ in range(6000))
    args = args + ["-E", "err"]
    one = sort(tmp_path, "one", args, data, 1)
    err_one = (tmp_path / "err").read_bytes()
    many = sort(tmp_path, "many", args, data, threads)
    assert many == one
    assert (tmp_path / "err").read_bytes() == err_one
    assert err_one


def test_unusable_thread_setting_is_the_default(tmp_path):
    data = MAKERS["var_plain"](random.Random(9))
    one = sort(tmp_path, "one", ["-S"], data, 1)
    for value in ["0", "x", "-3"]:
        assert sort(tmp_path, "bad", ["-S"], data, value) == one


def test_large_file_read_in_slices(tmp_path):
    """Files of 8 MB or more are read by the threads in slices."""
    rng = random.Random(10)
    data = rng.randbytes(94_400 * 100)
    args = ["-L", "100", "-K", "0,10", "-S"]
    one = sort(tmp_path, "one", args, data, 1, hook=False)
    assert sort(tmp_path, "many", args, data, 5, hook=False) == one
    assert len(one) == len(data)


def quoted_rows(rng, n, first, newline=b"\n"):
    out = []
    for i in range(n):
        text = rng.choice([b'"x,y"', b'"two\nlines"', b"plain", b'""', b"", b'"a""b"', b'"q\nr\ns,"'])
        out.append(b"%d,%s,%d" % (first + i, text, rng.randint(-9, 9)))
    return b"id,t,n" + newline + newline.join(out) + newline


@pytest.mark.parametrize("threads", THREADS)
@pytest.mark.parametrize("args", [["-K", "3n", "-S"], ["-K", "2", "-S", "-U"], ["-R", "-S"],
                                  ["-K", "1n", "-K", "2", "-S"]],
                         ids=["num", "text-unique", "whole", "two-keys"])
def test_csv_cut_across_files_and_open_quotes(tmp_path, threads, args):
    """Several CSV files, quoted line breaks and delimiters, and a file that
    ends inside an open quote: the record ends with its file on any number
    of threads."""
    rng = random.Random(11)
    parts = [quoted_rows(rng, 3000, 0), quoted_rows(rng, 2000, 5000) + b'9,"open quote\n1,2,3\n',
             quoted_rows(rng, 2500, 9000)]
    names = []
    for i, part in enumerate(parts):
        (tmp_path / f"f{i}.csv").write_bytes(part)
        names.append(str(tmp_path / f"f{i}.csv"))
    outs, errs = [], []
    for t in (1, threads):
        out, err = tmp_path / f"out{t}", tmp_path / f"err{t}"
        res = run_tolvu(["-C", "-H", *args, "-E", str(err), "-O", str(out), *names],
                        env={"TOLVU_THREADS": str(t), "TOLVU_THREAD_MIN_BYTES": "0"})
        assert res.rc == 0, res.err
        outs.append(out.read_bytes())
        errs.append(err.read_bytes())
    assert outs[1] == outs[0]
    assert errs[1] == errs[0]
    assert b'9,"open quote\n1,2,3\n' in outs[0] + errs[0]


@pytest.mark.parametrize("threads", THREADS)
def test_csv_crlf_quoted(tmp_path, threads):
    data = quoted_rows(random.Random(12), 4000, 0, newline=b"\r\n")
    args = ["-C", "-H", "-P", "\\r\\n", "-K", "3n", "-S"]
    assert sort(tmp_path, "many", args, data, threads) == sort(tmp_path, "one", args, data, 1)


def fixed_deep(rng, n):
    # 24-byte records, a 14-byte key at 2: long stretches shared by many
    # keys (more bytes than one sort entry holds), then a tail from a small
    # alphabet with zero and high bytes, so that equal keys are common; the
    # record's number after the key shows the input order of equal keys.
    out = []
    for i in range(n):
        head = rng.choice([b"xxxxxxxxx", b"xxxxxxxxy", b"yxxxxxxxx", b"\x00" * 9, b"\xff" * 9])
        tail = bytes(rng.choice(b"a\x00\xff") for _ in range(5))
        out.append(rng.choice([b"AB", b"\x00\xff"]) + head + tail + b"%08d" % i)
    return b"".join(out)


# Fixed-length records sorted by their bytes (one key, or whole records):
# one packed entry per record, sorted on the threads.  -S runs are also
# compared with the plain stable sort of a verbose run.
FIXED_CASES = [
    (["-L", "24", "-K", "2,14", "-S"], True),
    (["-L", "24", "-K", "2,14d", "-S"], True),
    (["-L", "24", "-K", "2,14", "-S", "-U"], True),
    (["-L", "24", "-K", "2,14d", "-S", "-U"], True),
    (["-L", "24", "-K", "9,7", "-S"], True),
    (["-L", "24", "-K", "11,5d", "-S"], True),
    (["-L", "24", "-K", "23,1", "-S"], True),
    (["-L", "24", "-K", "0,24", "-S", "-U"], True),
    (["-L", "24", "-A"], True),
    (["-L", "24", "-R", "-S"], True),
    (["-L", "24", "-R", "-U"], True),
    (["-L", "24", "-K", "2,14"], False),
    (["-L", "24", "-K", "2,14d", "-U"], False),
]


@pytest.mark.parametrize("threads", THREADS)
@pytest.mark.parametrize("count", [1, 2, 4001])
@pytest.mark.parametrize("args,defined", FIXED_CASES, ids=["".join(c[0]) for c in FIXED_CASES])
def test_fixed_records_packed(tmp_path, threads, count, args, defined):
    data = fixed_deep(random.Random(count), count)
    one = sort(tmp_path, "one", args, data, 1)
    many = sort(tmp_path, "many", args, data, threads)
    check_same(tmp_path, args, one, many, defined)
    if "-S" in args:
        assert sort(tmp_path, "plain", args, data, 1, verbose=True) == one


def test_fixed_records_packed_long_equal_records(tmp_path):
    # Records of 1000 bytes that agree over most of their bytes or all of
    # them: the sort compares what its entries cannot hold.
    rng = random.Random(13)
    recs = [b"p" * 990 + bytes(rng.choice(b"ab") for _ in range(3)) + b"%07d" % (i % 50)
            for i in range(3001)]
    data = b"".join(recs)
    for args, want in ((["-L", "1000", "-A"], sorted(recs)),
                       (["-L", "1000", "-R", "-U"], sorted(set(recs), reverse=True)),
                       (["-L", "1000", "-K", "0,993", "-S"], sorted(recs, key=lambda r: r[:993]))):
        for t in (1, 6):
            assert sort(tmp_path, f"t{t}", args, data, t) == b"".join(want)


def test_fixed_records_packed_equal_keys_in_input_order(tmp_path):
    # Every key one of two values: each group is the input's records of
    # that key, in input order, on one thread and on several.
    rng = random.Random(11)
    recs = [rng.choice([b"k1", b"k2"]) + b"%06d" % i for i in range(5003)]
    data = b"".join(recs)
    want = b"".join(sorted(recs, key=lambda r: r[:2]))
    for args in (["-L", "8", "-K", "0,2", "-S"], ["-L", "8", "-K", "0,2"]):
        for t in (1, 3, 7):
            assert sort(tmp_path, f"t{t}", args, data, t) == want
    want_desc = b"".join(sorted(recs, key=lambda r: r[:2], reverse=True))
    assert sort(tmp_path, "d", ["-L", "8", "-K", "0,2d", "-S"], data, 7) == want_desc
    firsts = b"".join(next(r for r in recs if r[:2] == k) for k in (b"k1", b"k2"))
    assert sort(tmp_path, "u", ["-L", "8", "-K", "0,2", "-S", "-U"], data, 7) == firsts


def test_fixed_records_packed_several_files(tmp_path):
    # Two input files lie one after the other in the buffer; the record
    # numbers of the second continue those of the first.
    rng = random.Random(12)
    a = b"".join(rng.choice([b"q", b"r"]) + b"a%04d" % i for i in range(2001))
    b = b"".join(rng.choice([b"q", b"r"]) + b"b%04d" % i for i in range(1999))
    (tmp_path / "a.dat").write_bytes(a)
    (tmp_path / "b.dat").write_bytes(b)
    recs = [(a + b)[i:i + 6] for i in range(0, len(a + b), 6)]
    want = b"".join(sorted(recs, key=lambda r: r[:1]))
    for t in (1, 5):
        out = tmp_path / f"o{t}"
        res = run_tolvu(["-L", "6", "-K", "0,1", "-S", "-O", str(out), "a.dat", "b.dat"], cwd=tmp_path,
                        env={"TOLVU_THREADS": str(t), "TOLVU_THREAD_MIN_BYTES": "0"})
        assert res.rc == 0, res.err
        assert out.read_bytes() == want
