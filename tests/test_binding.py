"""The Python entry points: _tolvu.tolvu (what it accepts, what it echoes,
and that successive calls in one interpreter each start from clean state)
and _tolvu.partition (one range sorted into pieces at splitters)."""

import os

import pytest

from helpers import ECHO_BANNER, failed_call, run_python, run_tolvu

import _tolvu  # noqa: E402  (after helpers: a development build comes first)
from tolvu import _api  # noqa: E402

START = "☆ tolvu start...\n".encode()
END = "☆ tolvu end.\n".encode()


def echo(*args):
    lines = [b'argv[%d] = "%s"\n' % (i, a) for i, a in enumerate([b"tolvu", *args])]
    return ECHO_BANNER + b"".join(lines) + ECHO_BANNER


CALL_AND_REPORT = """
import _tolvu
try:
    _tolvu.tolvu(%s)
except TypeError as e:
    print("TypeError:", e)
else:
    print("no error")
"""


@pytest.mark.parametrize("call_args", [
    "['-C', 1]",
    "[bytearray(b'-C')]",
    "['a', None, 'b']",
])
def test_items_not_str_or_bytes_raise_before_anything_is_echoed(call_args):
    res = run_python(CALL_AND_REPORT % call_args)
    assert res.rc == 0, res.err
    assert res.out == b"TypeError: All arguments must be str or bytes\n"
    assert res.err == b""


@pytest.mark.parametrize("call_args", [
    "",                 # no argument
    "['a'], ['b']",     # two arguments
    "('a', 'b')",       # a tuple
    "'-C'",             # a string
    "None",
])
def test_anything_but_one_list_is_refused_by_the_parser(call_args):
    res = run_python(CALL_AND_REPORT % call_args)
    assert res.rc == 0, res.err
    assert res.out.startswith(b"TypeError: ")
    assert b"All arguments must be str or bytes" not in res.out
    assert res.err == b""


def test_list_subclass_is_accepted(tmp_path):
    code = (
        "import _tolvu\n"
        "class L(list): pass\n"
        "print(_tolvu.tolvu(L(['--help'])))\n"
    )
    res = run_python(code)
    assert res.out == b"1\n"
    assert res.err.startswith(echo(b"--help") + START)


def test_echo_is_exact_and_precedes_the_driver():
    res = run_tolvu(["--help", "-C", "", "a b"])
    assert res.rc == 1
    assert res.err.startswith(echo(b"--help", b"-C", b"", b"a b") + START)


def test_empty_list_runs_the_driver_with_no_options(tmp_path):
    res = run_tolvu([], stdin=b"b\na\n", tmpdir=tmp_path)
    assert res.err.startswith(echo() + START)
    assert (res.rc, res.out) == (0, b"a\nb\n")
    assert res.msgs == START + END


def test_non_ascii_arguments_reach_the_engine_as_utf8(tmp_path):
    src = tmp_path / "入力.txt"
    src.write_bytes(b"y\nx\n")
    out = tmp_path / "出力.txt"
    res = run_tolvu(["-O", str(out), str(src)], tmpdir=tmp_path)
    assert res.rc == 0, res.msgs
    assert out.read_bytes() == b"x\ny\n"
    assert res.err.startswith(echo(b"-O", str(out).encode(), str(src).encode()))


def test_bytes_items_reach_the_engine_as_they_are(tmp_path):
    src = tmp_path / "in.txt"
    src.write_bytes(b"y\nx\n")
    code = f"import _tolvu; print(_tolvu.tolvu([b'-R', {str(src).encode()!r}]))"
    res = run_python(code, tmpdir=tmp_path)
    assert res.out == b"y\nx\n0\n"
    assert res.err == echo(b"-R", str(src).encode()) + START + END


def test_results_are_python_ints(tmp_path):
    src = tmp_path / "in.txt"
    src.write_bytes(b"b\na\n")
    code = (
        "import _tolvu\n"
        f"r = _tolvu.tolvu(['-O', {str(tmp_path / 'o')!r}, {str(src)!r}])\n"
        "f = _tolvu.tolvu(['--help'])\n"
        "print(type(r).__name__, r, type(f).__name__, f)\n"
    )
    res = run_python(code, tmpdir=tmp_path)
    assert res.out == b"int 0 int 1\n"


def test_two_calls_in_one_process_start_clean(tmp_path):
    src = tmp_path / "in.txt"
    src.write_bytes(b"b\na\nc\n")
    out1, out2 = tmp_path / "o1", tmp_path / "o2"
    code = (
        "import _tolvu\n"
        f"print(_tolvu.tolvu(['-Verbose', '-R', '-O', {str(out1)!r}, {str(src)!r}]), flush=True)\n"
        f"print(_tolvu.tolvu(['-O', {str(out2)!r}, {str(src)!r}]), flush=True)\n"
    )
    res = run_python(code, tmpdir=tmp_path)
    assert res.rc == 0, res.err[-2000:]
    # The verbose dump of the first run goes to standard output first.
    assert res.out.endswith(b"0\n0\n")
    assert out1.read_bytes() == b"c\nb\na\n"
    # Neither -Verbose nor -R carries over into the second call.
    assert out2.read_bytes() == b"a\nb\nc\n"
    runs = res.err.split(ECHO_BANNER)
    assert b"Memory pool size is" in runs[2]
    assert runs[4] == START + END


def test_run_returns_its_warning_lines_last(tmp_path):
    # The warnings of a run, and none carried over into the next one.
    code = (
        "import _tolvu\n"
        "for data in (b'a\\n\"b\\n', b'a\\n'):\n"
        "    r = _tolvu.run(['-C'], input=data)\n"
        "    print(len(r), repr(r.warnings), repr(r.messages == r.warnings))\n"
    )
    res = run_python(code, tmpdir=tmp_path)
    assert res.out.decode().splitlines() == [
        "8 '☆ Warning: standard input: the quote opened at byte offset 2 is never closed, so the "
        "last record runs to the end of the input (bytes from the quote on: 3).\\n' True",
        "8 '' True",
    ]


# ---- _tolvu.partition ----------------------------------------------------

def _partition(tmp_path, data, args, splitters, *, start=0, end=None, samples=0):
    """Runs a partition of data[start:end] into len(splitters) + 1 pieces;
    returns (result tuple, piece bytes or None for a piece not created)."""
    path = tmp_path / "in"
    path.write_bytes(data)
    pieces = [str(tmp_path / f"piece{p}") for p in range(len(splitters) + 1)]
    res = _tolvu.partition(args, str(path), start, len(data) if end is None else end,
                           splitters, pieces, samples=samples)
    got = [open(p, "rb").read() if os.path.exists(p) else None for p in pieces]
    return res, got


CSV = (b'3::"x\ny"::b\n'       # a quoted newline inside the key-less column
       b'1::"q""p"::a\n'
       b'2::w::"c\n:"\n'       # a quoted newline in the key column
       b'5::v::\n'              # an empty key
       b'4::"u::t"::b\n')

# (data, args, splitters, pieces; None: not created).  The records of each
# piece are those that order before its splitter, equal keys after it.
PARTITIONS = {
    "lines": (b"d1\na1\ne1\nc1\na2\nzz", ["-K", "0,1", "-S"], [b"c\n", b"e\n"],
              [b"a1\na2\n", b"c1\nd1\n", b"e1\nzz\n"]),
    "lines-crlf-splitter-without-newline": (
        b"b\r\na\r\nc\r\n", ["-P", "CRLF"], [b"b"], [b"a\r\n", b"b\r\nc\r\n"]),
    "equal-keys-after-their-splitter": (
        b"b2\na1\nb1\nc1\nb3\n", ["-K", "0,1", "-S"], [b"b9\n"],
        [b"a1\n", b"b2\nb1\nb3\nc1\n"]),
    "unique-keeps-the-first": (
        b"b2\na1\nb1\na3\nc1\n", ["-K", "0,1", "-S", "-U"], [b"b0\n"],
        [b"a1\n", b"b2\nc1\n"]),
    "reverse": (b"a\nc\nb\nd\n", ["-R"], [b"c\n", b"b\n"],
                [b"d\n", b"c\n", b"b\na\n"]),
    "empty-pieces-are-not-created": (
        b"a\nb\n", ["-K", "0,1"], [b"x\n", b"y\n"], [b"a\nb\n", None, None]),
    "fixed": (b"b2a1b1c0", ["-L", "2", "-K", "0,1", "-S"], [b"b0"], [b"a1", b"b2b1c0"]),
    "fixed-numeric": (b"10 90511", ["-L", "2", "-K", "0,2n"], [b"10"], [b"05 9", b"1011"]),
    "csv": (CSV, ["-C", "-D", "::", "-K", "3", "-S"], [b'0::"b\n"::b\n'],
            [b'5::v::\n1::"q""p"::a\n', b'3::"x\ny"::b\n4::"u::t"::b\n2::w::"c\n:"\n']),
    "csv-nulls-last": (CSV, ["-C", "-D", "::", "-K", "3", "-S", "-N"], [b"0::0::c\n"],
                       [b'1::"q""p"::a\n3::"x\ny"::b\n4::"u::t"::b\n',
                        b'2::w::"c\n:"\n5::v::\n']),
}


@pytest.mark.parametrize("name", sorted(PARTITIONS))
def test_partition_writes_each_record_to_the_piece_of_its_key_range(tmp_path, name):
    data, args, splitters, expected = PARTITIONS[name]
    (rc, messages, kind, dropped, counts, samples), got = _partition(tmp_path, data, args,
                                                                     splitters)
    assert (rc, messages, kind, dropped) == (0, "", 0, 0)
    assert got == expected
    assert counts == [len(_records(p, args)) if p else 0 for p in expected]
    # The pieces one after another are the sort of the range.
    whole = _tolvu.run(args, input=data).output
    assert b"".join(p or b"" for p in got) == whole


def _records(piece, args):
    if "-L" in args:
        n = int(args[args.index("-L") + 1])
        return [piece[j:j + n] for j in range(0, len(piece), n)]
    sep = b"\r\n" if "CRLF" in args else b"\n"
    return _tolvu.record_ends(piece, sep, "-C" in args)


def test_partition_of_a_byte_range_completes_its_last_record(tmp_path):
    data = b"skip\nd\nb\nc"
    (rc, _, _, _, counts, _), got = _partition(tmp_path, data, [], [b"c\n"], start=5)
    assert (rc, counts, got) == (0, [1, 2], [b"b\n", b"c\nd\n"])


def test_partition_samples_are_evenly_spaced_records(tmp_path):
    data = b"".join(b"%02d\n" % (i * 7 % 20) for i in range(20))
    path = tmp_path / "in"
    path.write_bytes(data)
    # Sorted: 00 01 ... 19; the middle record of each of four shares.
    res, _ = _partition(tmp_path, data, ["-K", "0,2n"], [], samples=4)
    assert res[5] == [b"02\n", b"07\n", b"12\n", b"17\n"]
    # Without pieces the range is only indexed: input order.
    res = _tolvu.partition([], str(path), 0, len(data), [], None, samples=2)
    assert res == (0, "", 0, 0, [0], [b"%02d\n" % (5 * 7 % 20), b"%02d\n" % (15 * 7 % 20)])
    assert _tolvu.partition([], str(path), 0, 0, [], None, samples=3)[5] == []


def test_partition_sends_records_without_a_key_to_the_error_file(tmp_path):
    err = tmp_path / "err"
    data = b"abc\na\nabd\nx\n"
    (rc, messages, _, dropped, counts, _), got = _partition(
        tmp_path, data, ["-K", "2,1", "-E", str(err)], [b"abd\n"])
    assert (rc, messages, dropped, counts) == (0, "", 2, [1, 1])
    assert got == [b"abc\n", b"abd\n"]
    assert sorted(err.read_bytes().splitlines()) == [b"a", b"x"]


# (args, splitters, start, end, message, failure kind); the input is
# b"b\na\n" with pieces for the splitters.
PARTITION_FAILURES = [
    (["-K", "0,1", "--", "other"], [], 0, 4,
     "☆ A partition takes no input file, -O, -M, -H or -V: it reads the range it is given!", 2),
    (["-O", "out"], [], 0, 4,
     "☆ A partition takes no input file, -O, -M, -H or -V: it reads the range it is given!", 2),
    (["-C", "-H"], [], 0, 4,
     "☆ A partition takes no input file, -O, -M, -H or -V: it reads the range it is given!", 2),
    (["-P", "XY"], [], 0, 4, "☆ Invalid newline code [XY]!", 2),
    ([], [b"c\n", b"b\n"], 0, 4, "☆ Splitter 1 orders after splitter 2!", 1),
    ([], [b"b\nc\n"], 0, 4, "☆ Splitter 1 is not one record with the sort keys!", 1),
    (["-K", "3,1"], [b"abcd\n", b"ab\n"], 0, 4,
     "☆ Splitter 2 is not one record with the sort keys!", 1),
    (["-L", "2"], [b"abc"], 0, 4, "☆ Splitter 1 is not one record with the sort keys!", 1),
    (["-L", "3"], [], 0, 4, "☆ Invalid size [4] for a range of input file [{in}]!", 1),
    ([], [], 2, 9, failed_call("☆ Cannot read bytes [2] to [9] of input file [{in}]", "the file ended early",
                               kept=False), 1),
]


@pytest.mark.parametrize("args, splitters, start, end, message, kind", PARTITION_FAILURES)
def test_partition_failures_raise_the_engine_message(tmp_path, args, splitters, start, end,
                                                     message, kind):
    path = tmp_path / "in"
    path.write_bytes(b"b\na\n")
    pieces = [str(tmp_path / f"piece{p}") for p in range(len(splitters) + 1)]
    with pytest.raises(_api.TolvuError) as info:
        _api._partition(args, str(path), start, end, splitters, pieces)
    assert info.value.message == message.format(**{"in": path})
    assert info.value.returncode == (2 if kind == 2 else 1)
    assert not [p for p in pieces if os.path.exists(p)]


def test_partition_of_a_csv_range_with_an_open_quote_at_its_end_fails(tmp_path):
    path = tmp_path / "in"
    path.write_bytes(b'b,1\na,"x\nz,1\n')
    with pytest.raises(_api.TolvuError) as info:
        _api._partition(["-C"], str(path), 0, 13, [], [str(tmp_path / "p")])
    assert info.value.message == (f"☆ The last record of {path} opens a quote that never"
                                  " closes: it cannot be sorted in parts")


def test_partition_that_cannot_create_a_piece_leaves_none(tmp_path):
    path = tmp_path / "in"
    path.write_bytes(b"b\na\n")
    pieces = [str(tmp_path / "p0"), str(tmp_path / "missing" / "p1")]
    with pytest.raises(_api.TolvuError) as info:
        _api._partition([], str(path), 0, 4, [b"b\n"], pieces)
    assert info.value.message == failed_call(f"☆ Cannot create piece file [{pieces[1]}]",
                                             "No such file or directory", kept=False)
    assert not os.path.exists(pieces[0])


@pytest.mark.parametrize("splitters, pieces, start, end, error, text", [
    ([b"a\n"], ["p0"], 0, 1, ValueError,
     "pieces must be a list of one path more than there are splitters, or None"),
    (["a\n"], ["p0", "p1"], 0, 1, TypeError, "splitters must be a list of bytes"),
    (b"a\n", ["p0", "p1"], 0, 1, TypeError, "splitters must be a list of bytes"),
    ([], ["p0"], 3, 1, ValueError, "start and end must give a range: 0 <= start <= end"),
    ([], ["p0"], -1, 1, ValueError, "start and end must give a range: 0 <= start <= end"),
])
def test_partition_call_errors_raise_before_the_engine_runs(tmp_path, splitters, pieces, start,
                                                            end, error, text):
    with pytest.raises(error, match=text.replace("(", r"\(").replace(")", r"\)")):
        _tolvu.partition([], str(tmp_path / "in"), start, end, splitters,
                         [str(tmp_path / p) for p in pieces])
