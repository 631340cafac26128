"""Sort keys end to end: where a key lies in each record layout, how two keys
compare (bytes, numbers, direction, empty CSV columns with -N), which records
count as duplicates under -U, and which records go to the error file.

Each case is run four ways: from an input file in memory, from an input file
through the temporary file (-W 1, the smallest budget, forces the external
road), from standard input, and as an already sorted file through the
presorted merge (-M), which must leave the sorted output exactly as it is.
"""

import random

import pytest

from helpers import run_tolvu, socket_file
from model import Options, sort_files
from test_cli import cli

OK_MSGS = "☆ tolvu start...\n☆ tolvu end.\n".encode()


def sort_file(tmp_path, args, data, name="in.dat"):
    src = tmp_path / name
    src.write_bytes(data)
    out = tmp_path / "out.dat"
    if out.exists():
        out.unlink()
    res = run_tolvu(list(args) + ["-O", "out.dat", name], cwd=tmp_path, tmpdir=tmp_path)
    res.data = out.read_bytes() if out.exists() else None
    return res


def sort_road(tmp_path, road, args, data):
    if road == "stdin":
        return sort_stdin(tmp_path, args, data)
    res = sort_file(tmp_path, (["-W", "1"] if road == "external" else []) + list(args), data)
    if road == "external":
        # The block merge always reports its release time.
        assert b"Memory release took [" in res.msgs
    return res


def sort_stdin(tmp_path, args, data):
    res = run_tolvu(list(args), stdin=data, cwd=tmp_path, tmpdir=tmp_path)
    res.data = res.out
    return res


def check(res, expected, merge=False, warning=b""):
    """Status 0, the banners with only `warning` between them, the output."""
    msgs = res.msgs
    if merge:
        # The block and presorted merges always report their release time.
        lines = msgs.splitlines(keepends=True)
        msgs = b"".join(l for l in lines if b"Memory release took [" not in l)
    expected_msgs = OK_MSGS.replace(b"\n", b"\n" + warning, 1)
    assert (res.rc, msgs) == (0, expected_msgs), res.err.decode(errors="replace")
    assert res.data == expected


# (id, options, input, sorted output); -S wherever equal keys occur, so that
# the expected order is defined.
KEY_CASES = [
    # fixed-length records: start,length keys
    ("fix-two-keys", ["-L", "4", "-K", "0,2", "-K", "2,2d"], b"aa01ab01aa02", b"aa02aa01ab01"),
    ("fix-num-signs-zeros", ["-S", "-L", "3", "-K", "0,3n"], b" 10 -5+07007abc", b" -5abc+07007 10"),
    ("fix-num-bounded", ["-L", "4", "-K", "0,2n"], b"123 13  -12 ", b"-12 123 13  "),
    ("fix-num-blanks", ["-S", "-L", "4", "-K", "0,3n"], b"  42   9 5  ", b"   9  42 5  "),
    ("fix-reverse-whole", ["-L", "2", "-R"], b"abzzab", b"zzabab"),
    ("fix-high-bytes", ["-L", "2", "-A"], b"\xc3\xa9zzAA", b"AAzz\xc3\xa9"),
    ("fix-datetime-is-bytes", ["-L", "7", "-K", "0,7t"], b"2024-112024-09", b"2024-092024-11"),
    ("fix-wins-over-csv", ["-L", "3", "-C", "-K", "0,1"], b"b,1a,2", b"a,2b,1"),
    # variable-length records
    ("var-bytes", ["-K", "0,3"], b"pear\napple\nfig\n", b"apple\nfig\npear\n"),
    ("var-asc-then-num-desc", ["-K", "0,1", "-K", "2,2nd"], b"a 05\nb 10\na 10\nb 02\n",
     b"a 10\na 05\nb 10\nb 02\n"),
    ("var-key-covers-newline", ["-S", "-K", "1,2"], b"zc\nab\nxb\n", b"ab\nxb\nzc\n"),
    ("var-whole-desc", ["-R"], b"b\nab\nc\n", b"c\nb\nab\n"),
    ("var-crlf", ["-P", "\\r\\n", "-K", "0,1"], b"b\rx\r\na\r\n", b"a\r\nb\rx\r\n"),
    ("var-cr", ["-P", "\\r"], b"b\ra\r", b"a\rb\r"),
    # keys without a length: from the start to the end of the record, the
    # newline code left out; empty in a record shorter than the start
    ("var-key-to-the-end", ["-S", "-K", "1,"], b"xb\nab2\nxa\nz\n\n", b"z\n\nxa\nxb\nab2\n"),
    ("var-key-length-0", ["-S", "-K", "0,0"], b"b\na\nab\n", b"a\nab\nb\n"),
    ("var-key-to-the-end-num", ["-K", "0,n"], b"10\n9\n-3\n", b"-3\n9\n10\n"),
    ("var-key-to-the-end-general", ["-S", "-K", "2,gd"], b"a 1e3\nb 999.5\nc\nd -inf\n",
     b"a 1e3\nb 999.5\nd -inf\nc\n"),
    ("var-key-to-the-end-fold", ["-S", "-K", "3,f", "-K", "0,1"], b"b: Ab\na: aB\nc:\na: AA\n",
     b"c:\na: AA\na: aB\nb: Ab\n"),
    ("var-key-to-the-end-crlf", ["-S", "-P", "\\r\\n", "-K", "1,"], b"xb\r\nab\r\r\nya\r\n",
     b"ya\r\nxb\r\nab\r\r\n"),
    ("var-key-to-the-end-unique", ["-S", "-U", "-K", "1,"], b"ab\nxb\nab2\nz\n\n", b"z\nab\nab2\n"),
    ("fix-key-to-the-end", ["-S", "-L", "3", "-K", "1,"], b"zbaab yaa", b"yaaab zba"),
    ("fix-key-to-the-end-num-desc", ["-L", "4", "-K", "1,nd"], b"a  9b 10c -3", b"b 10a  9c -3"),
    ("fix-key-at-the-end-is-empty", ["-S", "-L", "2", "-K", "2,", "-K", "0,1d"], b"abbaac", b"baabac"),
    # CSV: column keys
    ("csv-column", ["-C", "-K", "2"], b"1,b\n2,a\n", b"2,a\n1,b\n"),
    ("csv-num", ["-C", "-K", "2n"], b"x,10\ny,9\nz,-3\nw, 7\n", b"z,-3\nw, 7\ny,9\nx,10\n"),
    ("csv-num-desc", ["-C", "-K", "2nd"], b"x,10\ny,9\nz,-3\nw, 7\n", b"x,10\ny,9\nw, 7\nz,-3\n"),
    ("csv-shorter-first", ["-C", "-K", "1"], b"abc\nab\n", b"ab\nabc\n"),
    ("csv-shorter-last-desc", ["-C", "-K", "1d"], b"ab\nabc\n", b"abc\nab\n"),
    ("csv-quoted-delimiter", ["-C", "-K", "2"], b'"b,x",2\n"a,y",1\n', b'"a,y",1\n"b,x",2\n'),
    ("csv-doubled-quotes", ["-C", "-K", "1"], b'"x""z",1\n"x""a",2\n', b'"x""a",2\n"x""z",1\n'),
    ("csv-newline-in-quotes", ["-C", "-K", "2"], b'"l1\nl2",b\nc,a\n', b'c,a\n"l1\nl2",b\n'),
    ("csv-quoted-number-reads-its-value", ["-S", "-C", "-K", "1n"], b'"5"\n-1\n3\n', b'-1\n3\n"5"\n'),
    ("csv-two-char-delimiter", ["-C", "-D", "||", "-K", "2"], b"a|x||2\nb||1\n", b"b||1\na|x||2\n"),
    ("csv-tab-delimiter", ["-C", "-D", "\\t", "-K", "2"], b"a,z\t2\nb,y\t1\n", b"b,y\t1\na,z\t2\n"),
    # -D as typed: a TAB, blanks, several bytes; \\ is one backslash
    ("csv-literal-tab-delimiter", ["-C", "-D", "\t", "-K", "2"], b"a,z\t2\nb,y\t1\n", b"b,y\t1\na,z\t2\n"),
    ("csv-space-delimiter", ["-C", "-D", " ", "-K", "2n"], b"b 10 x\na 9 y\n", b"a 9 y\nb 10 x\n"),
    ("csv-blank-padded-delimiter", ["-C", "-D", " | ", "-K", "2"], b"a|b | z\nc | y\n | x\n",
     b" | x\nc | y\na|b | z\n"),
    ("csv-character-delimiter", ["-C", "-D", "区", "-K", "2d"], "a区y\nb区z区1\n".encode(),
     "b区z区1\na区y\n".encode()),
    ("csv-backslash-delimiter", ["-C", "-D", "\\\\", "-K", "2"], b"a\\z\nb\\y\n", b"b\\y\na\\z\n"),
    ("csv-backslash-t-delimiter", ["-C", "-D", "\\\\t", "-K", "2"], b"a\\tz\tq\nb\\ty\n",
     b"b\\ty\na\\tz\tq\n"),
    ("csv-delimiter-overlaps-itself", ["-C", "-D", "::", "-K", "2"], b"b:::2\na:::1\n", b"a:::1\nb:::2\n"),
    ("csv-quoted-long-delimiter", ["-C", "-D", " | ", "-K", "2"], b'"a | x" | 2\n"b | y" | 1\n',
     b'"b | y" | 1\n"a | x" | 2\n'),
    ("csv-two-keys-one-column", ["-C", "-K", "2", "-K", "2nd"], b"x,b\ny,a\n", b"y,a\nx,b\n"),
    ("csv-key-order", ["-C", "-K", "3", "-K", "1d"], b"a,x,2\nb,y,1\nc,z,2\n", b"b,y,1\nc,z,2\na,x,2\n"),
    ("csv-whole-fewer-columns-first", ["-C"], b"a,b,c\na,b\nab\n", b"a,b\na,b,c\nab\n"),
    ("csv-whole-desc", ["-C", "-R"], b"a,b\na,b,c\nab\n", b"ab\na,b,c\na,b\n"),
    # CSV: empty key columns
    ("csv-empty-first", ["-C", "-K", "2"], b"1,b\n2,\n3,a\n", b"2,\n3,a\n1,b\n"),
    ("csv-null-last-asc", ["-C", "-N", "-K", "2"], b"1,b\n2,\n3,a\n", b"3,a\n1,b\n2,\n"),
    ("csv-null-last-desc", ["-C", "-N", "-K", "2d"], b"1,b\n2,\n3,a\n", b"1,b\n3,a\n2,\n"),
    ("csv-null-last-num-desc", ["-C", "-N", "-K", "2nd"], b"1,\n2,-1\n3,0\n", b"3,0\n2,-1\n1,\n"),
    ("csv-null-ties-fall-through", ["-C", "-N", "-K", "1d", "-K", "2"], b",b\nx,z\n,a\ny,c\n",
     b"y,c\nx,z\n,a\n,b\n"),
    # -U: duplicates are exactly the records the order finds equal
    ("fix-unique-num", ["-S", "-U", "-L", "3", "-K", "0,3n"], b"007+07 08  7", b"007 08"),
    ("var-unique-num", ["-S", "-U", "-K", "0,3n"], b"007\n+7 \n8  \n", b"007\n8  \n"),
    ("csv-unique-num", ["-S", "-U", "-C", "-K", "1n"], b"007\n+7\n7\n8\n", b"007\n8\n"),
    ("csv-unique-empty-reads-0", ["-S", "-U", "-C", "-K", "1n"], b"0\n\n00\n\n", b"0\n"),
    ("csv-unique-null-last", ["-S", "-U", "-N", "-C", "-K", "1n"], b"0\n\n00\n\n", b"0\n\n"),
    ("csv-unique-null-last-desc", ["-S", "-U", "-N", "-C", "-K", "1d"], b"\nb\n\na\nb\n", b"b\na\n\n"),
    ("csv-unique-whole", ["-U", "-C"], b"a,b\na,b\na,b,\n", b"a,b\na,b,\n"),
]


ROADS = ["memory", "external", "stdin"]


@pytest.mark.parametrize("road", ROADS)
@pytest.mark.parametrize("name,args,data,expected", KEY_CASES, ids=[c[0] for c in KEY_CASES])
def test_key_order(tmp_path, road, name, args, data, expected):
    check(sort_road(tmp_path, road, args, data), expected, merge=road == "external")


@pytest.mark.parametrize("name,args,data,expected", KEY_CASES, ids=[c[0] for c in KEY_CASES])
def test_presorted_merge_keeps_the_order(tmp_path, name, args, data, expected):
    """The merge of presorted files applies the same rules: a file sorted by
    these keys comes out of -M unchanged."""
    check(sort_file(tmp_path, ["-M"] + args, expected), expected, merge=True)


# (id, options, input, output, error file)
ERROR_CASES = [
    ("var-short", ["-K", "2,2"], b"abcd\nA\nxyza\nB\n", b"abcd\nxyza\n", b"A\nB\n"),
    ("var-length-counts-newline", ["-K", "0,5"], b"abcd\nabc\n", b"abcd\n", b"abc\n"),
    ("csv-missing-column", ["-C", "-K", "3"], b"a,b\nc,d,e\nf\n", b"c,d,e\n", b"a,b\nf\n"),
    ("csv-quoted-delimiter-is-data", ["-C", "-K", "2"], b'"a,b"\nc,d\n', b"c,d\n", b'"a,b"\n'),
    ("csv-num-missing-column", ["-C", "-K", "2n"], b"1\n2,5\n3,4\n", b"3,4\n2,5\n", b"1\n"),
    # only a key with a length rejects a record: the one without keeps the
    # short ones, with an empty key
    ("var-short-for-the-length-only", ["-S", "-K", "0,3", "-K", "4,"], b"abc\nb\nabcdz\nabcda\n\n",
     b"abc\nabcda\nabcdz\n", b"b\n\n"),
]


@pytest.mark.parametrize("road", ROADS)
@pytest.mark.parametrize("name,args,data,expected,errdata", ERROR_CASES,
                         ids=[c[0] for c in ERROR_CASES])
def test_error_file(tmp_path, road, name, args, data, expected, errdata):
    res = sort_road(tmp_path, road, args + ["-E", "err.txt"], data)
    check(res, expected, merge=road == "external")
    assert (tmp_path / "err.txt").read_bytes() == errdata


@pytest.mark.parametrize("name,args,data,expected,errdata", ERROR_CASES,
                         ids=[c[0] for c in ERROR_CASES])
def test_short_records_dropped_without_error_file(tmp_path, name, args, data, expected, errdata):
    """Left out, and said: one warning line with their number."""
    res = sort_file(tmp_path, args, data)
    warning = ("☆ Records left out for lack of a sort key: %d "
               "(name an error file with -E to keep them).\n" % len(errdata.splitlines())).encode()
    expected_msgs = "☆ tolvu start...\n".encode() + warning + "☆ tolvu end.\n".encode()
    assert (res.rc, res.msgs) == (0, expected_msgs), res.err.decode(errors="replace")
    assert res.data == expected
    assert sorted(p.name for p in tmp_path.iterdir()) == ["in.dat", "out.dat"]


def test_no_error_file_when_nothing_is_short(tmp_path):
    """The error file is opened when the index is built, and holds nothing
    when every record has its keys."""
    check(sort_file(tmp_path, ["-C", "-K", "1", "-E", "err.txt"], b"b\na\n"), b"a\nb\n")
    assert (tmp_path / "err.txt").read_bytes() == b""


@pytest.mark.parametrize("lang,text", [
    (None, "☆ Cannot create error file [errsock]: No such device or address; the sort stops!\n"),
    ("ja_JP.UTF-8", "☆エラーファイル[errsock]は作成できません（No such device or address）。ソートを中止します！\n"),
])
@pytest.mark.parametrize("args", [["-K", "0,1"], ["-C", "-K", "1"]], ids=["var", "csv"])
def test_error_file_cannot_be_created(tmp_path, lang, text, args):
    """A socket where the error file should be: the index cannot open it."""
    socket_file(tmp_path / "errsock")
    (tmp_path / "in.dat").write_bytes(b"b\na\n")
    res = run_tolvu(args + ["-E", "errsock", "in.dat"], cwd=tmp_path, tmpdir=tmp_path, lang=lang)
    assert res.rc == 1
    assert res.out == b""
    assert text.encode() in res.msgs


def test_csv_open_quote_at_the_end_of_a_large_input(tmp_path):
    """Through the temporary file, with the input cut into several chunks,
    the bytes after the last boundary of the last chunk are still a record."""
    keys = list(range(900000))
    rows = [b"%07d,x\n" % k for k in reversed(keys)]
    tail = b'"open,1\nrest\n'
    data = b"".join(rows) + tail
    expected = tail + b"".join(sorted(rows))
    res = sort_file(tmp_path, ["-W", "1", "-C", "-K", "1"], data)
    warning = ("☆ Warning: in.dat: the quote opened at byte offset %d is never closed, so the last "
               "record runs to the end of the input (bytes from the quote on: %d).\n"
               % (len(data) - len(tail), len(tail))).encode()
    check(res, expected, merge=True, warning=warning)


# ---- keys without a length on every road, one thread and many --------------

REACH_ALPHABET = b"0123456789 -.eaB"


def reach_data(rec_len, seed, n=12000):
    """n records over digits, signs, points, blanks and letters: fixed of
    rec_len bytes, or lines of 0 to 10 bytes, many shorter than the keys'
    starts."""
    rng = random.Random(seed)
    if rec_len:
        return bytes(rng.choice(REACH_ALPHABET) for _ in range(rec_len * n))
    return b"".join(bytes(rng.choice(REACH_ALPHABET) for _ in range(rng.randint(0, 10))) + b"\n"
                    for _ in range(n))


# Orders defined by the options: -S, or a key that is the whole record.
REACH_CASES = [
    Options(keys=["0,"], unique=True),
    Options(keys=["2,"], stable=True),
    Options(keys=["1,n"], stable=True),
    Options(keys=["0,g"], stable=True, unique=True),
    Options(keys=["3,fd", "0,1"], stable=True),
    Options(keys=["0,2", "3,0d"], stable=True),  # the empty lines go to -E
    Options(rec_len=6, keys=["0,"]),
    Options(rec_len=6, keys=["2,nd"], stable=True),
    Options(rec_len=6, keys=["1,g"], stable=True, unique=True),
]


def cut_records(data, opts):
    if opts.rec_len:
        return [data[i:i + opts.rec_len] for i in range(0, len(data), opts.rec_len)]
    return data.splitlines(keepends=True)


def run_reach(tmp_path, tag, args, inputs, threads, stdin=b""):
    out, err = tmp_path / ("out_" + tag), tmp_path / ("err_" + tag)
    env = {"TOLVU_THREADS": str(threads), "TOLVU_THREAD_MIN_BYTES": "0"}
    res = run_tolvu([*args, "-E", err, "-O", out, *inputs], stdin=stdin, env=env, tmpdir=tmp_path)
    return res, out.read_bytes() if out.exists() else b"", err.read_bytes() if err.exists() else b""


@pytest.mark.parametrize("opts", REACH_CASES, ids=[" ".join(o.args()) for o in REACH_CASES])
def test_key_without_length_on_every_road(tmp_path, opts):
    """In memory (the packed and radix sorts among them), through the
    temporary file, from standard input, each on one thread and on seven;
    the presorted merge and its order check; -U's duplicates; --check."""
    data = reach_data(opts.rec_len, " ".join(opts.args()))
    outcome = sort_files(opts, [data])
    expected, errors = outcome.output, sorted(outcome.errors)
    assert errors or "0,2" not in opts.keys
    src = tmp_path / "in.dat"
    src.write_bytes(data)
    args = opts.args()
    for threads in (1, 7):
        for road, extra, inputs, stdin in (("memory", [], [src], b""), ("external", ["-W", "1"], [src], b""),
                                           ("stdin", [], [], data)):
            res, out, err = run_reach(tmp_path, road, [*extra, *args], inputs, threads, stdin)
            assert res.rc == 0, res.msgs.decode(errors="replace")
            assert (road, threads, out) == (road, threads, expected)
            assert sorted(cut_records(err, opts)) == errors, (road, threads)

    # Three pieces, each sorted as the model sorts it, merged: equal keys
    # in the order of the pieces.
    pieces = []
    for i in range(3):
        piece = b"".join(cut_records(data, opts)[i::3])
        pieces.append(tmp_path / ("piece%d" % i))
        pieces[-1].write_bytes(sort_files(opts, [piece]).output)
    merged = sort_files(opts, [p.read_bytes() for p in pieces]).output
    res, out, _ = run_reach(tmp_path, "merge", ["-M", *args], pieces, 7)
    assert (res.rc, out) == (0, merged), res.msgs.decode(errors="replace")
    # The merge checks the order by the same keys: the sorted records
    # reversed are out of order.
    backwards = tmp_path / "backwards"
    backwards.write_bytes(b"".join(reversed(cut_records(expected, opts))))
    res, _, _ = run_reach(tmp_path, "unsorted", ["-M", *args], [backwards], 7)
    assert res.rc == 1 and b"is not sorted" in res.msgs
    check = [a for a in args if a not in ("-S", "-U")]
    assert cli(["--check", *check, tmp_path / "out_merge"], tmpdir=tmp_path).rc == 0
    assert cli(["--check", *check, backwards], tmpdir=tmp_path).rc == 1


def test_key_without_length_of_spilled_standard_input(tmp_path):
    """Standard input past its first chunk, sorted in blocks and merged."""
    rng = random.Random(5)
    table = bytes(10 if i % 12 == 0 else b"abcdefgh"[i % 8] for i in range(256))
    data = rng.randbytes(13 << 20).translate(table) + b"\n"
    lines = data.splitlines(keepends=True)
    expected = b"".join(sorted(lines, key=lambda r: r[2:-1]))
    for threads in (1, 7):
        res, out, err = run_reach(tmp_path, "stdin", ["-W", "1", "-S", "-K", "2,"], [], threads, data)
        assert res.rc == 0, res.msgs.decode(errors="replace")
        assert b"Memory release took [" in res.msgs
        assert (out, err) == (expected, b"")
