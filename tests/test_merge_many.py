"""Merging (-M) more input files than the process may hold open at once,
the header line of -H on the presorted merge, and the merge's order check.

Every run happens in a child interpreter that first sets RLIMIT_NOFILE, so
that "more files than the limit allows" is real: with soft = hard = 64 the
200 inputs below are merged in two passes through the temporary file; with a
soft limit of 64 under a higher hard limit the engine raises the soft limit
for the run and merges in one pass.  Either way the output is the bytes of a
merge in one pass, and the limit is the caller's again afterwards.
"""

import random
import re

import pytest

from helpers import RUNNER as RUNNER_STDIN, run_python

FILES = 200

# Sets the descriptor limit, runs the engine on the remaining arguments and
# reports the limit found afterwards on standard error.
CHILD = (
    "import resource, sys, _tolvu\n"
    "soft, hard = int(sys.argv[1]), int(sys.argv[2])\n"
    "if soft:\n"
    "    resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))\n"
    "rc = _tolvu.tolvu(sys.argv[3:])\n"
    "sys.stderr.write('limit after %d %d\\n' % resource.getrlimit(resource.RLIMIT_NOFILE))\n"
    "sys.exit(rc)\n"
)


def run_limited(args, tmp_path, soft=0, hard=0, lang=None):
    """Runs the engine under the limit (0: the inherited one); asserts that
    no temporary file is left behind."""
    tmpdir = tmp_path / "tmp"
    tmpdir.mkdir(exist_ok=True)
    res = run_python(CHILD, soft, hard, *args, tmpdir=tmpdir, lang=lang)
    assert list(tmpdir.iterdir()) == []
    if soft:
        assert b"limit after %d %d\n" % (soft, hard) in res.err
    return res


# ---- presorted inputs and what merging them gives -----------------------

LAYOUTS = {
    # name: (options, header line or None, record maker, too-short record)
    "lines": ([], None, lambda key, i, j: b"%04d %d.%d\n" % (key, i, j), b"x\n"),
    "fixed": (["-L", "8"], None, lambda key, i, j: b"%03d%05d" % (key, (i * 31 + j) % 100000), None),
    "csv": (["-C"], b"id,key,text\n",
            lambda key, i, j: b'%d.%d,%04d,"t,%d"\n' % (i, j, key, j), b"lonely\n"),
    # Sorted column by column too (every record carries all its columns).
    "csvwhole": (["-C"], None, lambda key, i, j: b'%04d,"t,%d",%d\n' % (key, i, j), None),
}
KEYS = {"lines": ["-K", "0,4"], "fixed": ["-K", "0,3"], "csv": ["-K", "2"]}


def key_of(layout, rec):
    if layout == "csv":
        return rec.split(b",")[1]
    return rec[:4] if layout == "lines" else rec[:3]


def make_inputs(tmp_path, layout, header, short, seed=1):
    """FILES presorted files (a few empty, some with records too short for
    the key); returns their paths and their records in file order."""
    opts, head, make, short_rec = LAYOUTS[layout]
    rnd = random.Random(seed)
    paths, records, shorts = [], [], []
    for i in range(FILES):
        keys = sorted(rnd.randrange(60) for _ in range(rnd.choice([0, 1, 3, 6])))
        recs = [make(k, i, j) for j, k in enumerate(keys)]
        records += recs
        body = list(recs)
        if short and short_rec is not None and rnd.random() < 0.2:
            body.insert(rnd.randrange(len(body) + 1), short_rec)
            shorts.append(short_rec)
        data = b"".join(body)
        if header:
            data = head + data
        p = tmp_path / ("in%03d" % i)
        p.write_bytes(data)
        paths.append(str(p))
    return paths, records, shorts


def expected(layout, records, unique, header, whole=False):
    # Ties in input order; -U keeps the first of each group.
    out = sorted(records, key=(lambda r: r) if whole else (lambda r: key_of(layout, r)))
    if unique:
        seen, kept = set(), []
        for r in out:
            k = r if whole else key_of(layout, r)
            if k not in seen:
                seen.add(k)
                kept.append(r)
        out = kept
    return (LAYOUTS[layout][1] if header else b"") + b"".join(out)


CASES = [
    # layout, extra options, header, short records (-E)
    pytest.param("lines", ["-S"], False, False, id="lines-S"),
    pytest.param("lines", ["-U"], False, False, id="lines-U"),
    pytest.param("lines", ["-S", "-U"], False, True, id="lines-SU-E"),
    pytest.param("lines", ["-A", "-U"], False, False, id="lines-whole-record"),
    pytest.param("fixed", ["-S"], False, False, id="fixed-S"),
    pytest.param("fixed", ["-U"], False, False, id="fixed-U"),
    pytest.param("csv", ["-S"], True, False, id="csv-H-S"),
    pytest.param("csv", ["-U"], True, True, id="csv-H-U-E"),
    pytest.param("csv", [], False, True, id="csv-E"),
    pytest.param("csvwhole", ["-A", "-U"], False, False, id="csv-whole-record"),
]


@pytest.mark.parametrize("layout,extra,header,short", CASES)
def test_many_inputs_merge_like_one_pass(tmp_path, layout, extra, header, short):
    paths, records, shorts = make_inputs(tmp_path, layout, header, short)
    whole = "-A" in extra
    opts = LAYOUTS[layout][0] + ([] if whole else KEYS[layout]) + extra + (["-H"] if header else [])
    outputs = {}
    for name, soft, hard in [("one", 0, 0), ("raised", 64, 4096), ("passes", 64, 64)]:
        out, err = tmp_path / ("out_" + name), tmp_path / ("err_" + name)
        args = ["-M", "-Verbose"] + opts + (["-E", str(err)] if short else []) + ["-O", str(out)]
        res = run_limited(args + paths, tmp_path, soft, hard)
        assert res.rc == 0, res.msgs.decode()
        passes = re.search(rb"Merge passes: \[(\d)\] \(\[200\] input files, at most \[(\d+)\] open at once\)",
                           res.err)
        assert passes, res.err[-2000:]
        assert passes.group(1) == (b"2" if name == "passes" else b"1")
        outputs[name] = (out.read_bytes(), err.read_bytes() if short else b"")
    assert outputs["one"] == outputs["raised"] == outputs["passes"]
    assert outputs["one"][0] == expected(layout, records, "-U" in extra, header, whole)
    assert sorted(outputs["one"][1].splitlines()) == sorted(r.rstrip(b"\n") for r in shorts)
    if header:
        assert outputs["one"][0].count(b"id,key,text\n") == 1


def test_many_inputs_to_standard_output(tmp_path):
    paths, records, _ = make_inputs(tmp_path, "lines", False, False, seed=2)
    res = run_limited(["-M", "-K", "0,4", "-S"] + paths, tmp_path, 64, 64)
    assert res.rc == 0, res.msgs.decode()
    assert res.out == expected("lines", records, False, False)


@pytest.mark.parametrize("lang,text", [
    (None, "Merge passes: [2] ([200] input files, at most ["),
    ("ja_JP.UTF-8", "マージのパス数は[2]です（入力ファイル[200]個、同時に開くのは最大["),
])
def test_verbose_reports_the_passes(tmp_path, lang, text):
    paths, _, _ = make_inputs(tmp_path, "lines", False, False, seed=3)
    res = run_limited(["-M", "-Verbose", "-O", str(tmp_path / "out")] + paths, tmp_path, 64, 64, lang=lang)
    assert res.rc == 0
    assert text.encode() in res.err


@pytest.mark.parametrize("road", [[], ["-W", "1"]], ids=["in-memory", "external"])
@pytest.mark.parametrize("layout", ["lines", "csv"])
def test_other_roads_take_any_number_of_files(tmp_path, road, layout):
    paths, records, _ = make_inputs(tmp_path, layout, layout == "csv", False, seed=4)
    out = tmp_path / "out"
    opts = LAYOUTS[layout][0] + KEYS[layout] + ["-S"] + (["-H"] if layout == "csv" else [])
    res = run_limited(road + opts + ["-O", str(out)] + paths, tmp_path, 32, 32)
    assert res.rc == 0, res.msgs.decode()
    assert out.read_bytes() == expected(layout, records, False, layout == "csv")


# ---- -H on the presorted merge ------------------------------------------

def test_header_comes_from_the_first_file_even_without_records(tmp_path):
    a = tmp_path / "a"
    a.write_bytes(b"first,head\n")
    b = tmp_path / "b"
    b.write_bytes(b"second,head\nx,2\ny,3\n")
    c = tmp_path / "c"
    c.write_bytes(b"third,head\nw,1\nz,4")
    out = tmp_path / "out"
    res = run_limited(["-M", "-C", "-H", "-K", "2n", "-O", str(out), str(a), str(b), str(c)], tmp_path)
    assert res.rc == 0, res.msgs.decode()
    assert out.read_bytes() == b"first,head\nw,1\nx,2\ny,3\nz,4\n"


@pytest.mark.parametrize("data", [b"", b"no newline code"])
def test_input_without_header_line_fails(tmp_path, data):
    # As on the other roads: an empty file, or a first line without its
    # newline code, has no header line.
    a = tmp_path / "a"
    a.write_bytes(b"h\nx\n")
    b = tmp_path / "b"
    b.write_bytes(data)
    res = run_limited(["-M", "-C", "-H", "-O", str(tmp_path / "out"), str(a), str(b)], tmp_path)
    assert res.rc == 1
    assert b"\xe2\x98\x86 Error occurred while reading CSV file header!\n" in res.msgs


# ---- the order check -----------------------------------------------------

NOT_SORTED = {
    None: "☆ Input file [%s] is not sorted: record %d sorts before the record above it!\n",
    "ja_JP.UTF-8": "☆入力ファイル[%s]はソートされていません：%d件目のレコードが直前のレコードより前に並びます！\n",
}
MERGE_FAILED = {None: "☆ File merge sort failed!\n", "ja_JP.UTF-8": "☆ファイルのマージソートは失敗しました！\n"}


@pytest.mark.parametrize("lang", [None, "ja_JP.UTF-8"])
@pytest.mark.parametrize("opts,good,bad,recno", [
    (["-K", "0,1"], b"a1\nb1\n", b"a2\nc2\nb2\nd2\n", 3),
    (["-K", "0,1", "-U", "-S"], b"a1\n", b"a2\na3\nb2\na4\n", 4),
    (["-R"], b"b\na\n", b"c\nb\nd\n", 3),
    (["-L", "2", "-K", "0,1"], b"a1b1", b"a2c2b2", 3),
    (["-C", "-H", "-K", "2n"], b"h\nx,1\n", b"h\nx,5\nx,10\nx,9\n", 3),
    (["-C", "-K", "2", "-N"], b"x,a\nx,\n", b"x,\nx,b\n", 2),
])
def test_record_out_of_order_fails_the_merge(tmp_path, lang, opts, good, bad, recno):
    a, b = tmp_path / "good", tmp_path / "bad"
    a.write_bytes(good)
    b.write_bytes(bad)
    out = tmp_path / "out"
    res = run_limited(["-M"] + opts + ["-O", str(out), str(a), str(b)], tmp_path, lang=lang)
    assert res.rc == 1
    assert (NOT_SORTED[lang] % (b, recno)).encode() in res.msgs
    assert MERGE_FAILED[lang].encode() in res.msgs


# -M promises the order of standard input too: it is checked as a presorted
# file is, in memory and, past the smallest budget's first chunk (2 MB of
# 4-byte records), chunk by chunk, and named as standard input, also where
# the command line copied it to stand among files.
STDIN_NAME = {None: "standard input", "ja_JP.UTF-8": "標準入力"}
# Runs _tolvu.run on the arguments with standard input as its input bytes.
RUN_WITH_INPUT = (
    "import sys, _tolvu\n"
    "r = _tolvu.run(sys.argv[1:], input=sys.stdin.buffer.read())\n"
    "sys.stderr.write(r.messages)\n"
    "sys.exit(r.returncode)\n"
)
# The first record of the second chunk sorts before the last of the first.
CHUNK_RECS = 524288
SPILLED = b"".join(b"%04d" % (i // 200) for i in range(CHUNK_RECS)) + b"0000" * 400000


@pytest.mark.parametrize("lang", [None, "ja_JP.UTF-8"])
@pytest.mark.parametrize("entry", ["tolvu", "run", "command", "command - -", "command among files"])
@pytest.mark.parametrize("opts,bad,recno", [
    (["-K", "0,1"], b"a2\nc2\nb2\nd2\n", 3),
    (["-K", "0,1", "-U"], b"a1\na2\nb1\na3\n", 4),
    (["-R"], b"c\nb\nd\n", 3),
    (["-L", "2", "-K", "0,1"], b"a2c2b2", 3),
    (["-C", "-H", "-K", "2n"], b"h\nx,5\nx,10\nx,9\n", 3),
    (["-W", "1", "-L", "4", "-K", "0,4"], SPILLED, CHUNK_RECS + 1),
], ids=["keys", "unique", "reverse", "fixed", "csv", "spilled"])
def test_standard_input_out_of_order_fails_the_merge(tmp_path, lang, entry, opts, bad, recno):
    from test_cli import cli
    tmpdir = tmp_path / "tmp"
    tmpdir.mkdir()
    if entry == "tolvu":
        res = run_python(RUNNER_STDIN, "-M", *opts, stdin=bad, tmpdir=tmpdir, lang=lang)
    elif entry == "run":
        res = run_python(RUN_WITH_INPUT, "-M", *opts, stdin=bad, tmpdir=tmpdir, lang=lang)
    else:
        names = {"command": ["-"], "command - -": ["-", "-"], "command among files": []}[entry]
        if not names:
            good = tmp_path / "good"
            good.write_bytes(b"h\n" if "-H" in opts else b"")
            names = [good, "-"]
        # A merge among files writes as it goes: -O is left as it was.
        out = tmp_path / "out"
        res = cli(["-M", *opts, "-O", out, *names], stdin=bad, tmpdir=tmpdir, lang=lang)
        assert not out.exists()
    assert res.rc == 1
    failure = NOT_SORTED[lang] % (STDIN_NAME[lang], recno) + MERGE_FAILED[lang]
    assert failure.encode() in res.err
    if entry.startswith("command"):
        assert (res.out, res.err) == (b"", failure.encode())
    assert list(tmpdir.iterdir()) == []


@pytest.mark.parametrize("opts,rec", [(["-K", "0,7n"], b"%07d\n"), (["-L", "8", "-K", "0,7"], b"%07d|")])
def test_record_out_of_order_across_loads(tmp_path, opts, rec):
    # 131072 records of 8 bytes fill the first 1 MB load exactly: the first
    # record of the second load is the one that breaks the order.
    recs = [rec % i for i in range(200000)]
    recs[131072] = rec % 5
    a = tmp_path / "a"
    a.write_bytes(b"".join(recs))
    res = run_limited(["-M"] + opts + ["-O", str(tmp_path / "out"), str(a)], tmp_path)
    assert res.rc == 1
    assert (NOT_SORTED[None] % (a, 131073)).encode() in res.msgs


@pytest.mark.parametrize("hard", [64, 4096], ids=["passes", "raised"])
def test_record_out_of_order_in_a_later_group(tmp_path, hard):
    paths, _, _ = make_inputs(tmp_path, "lines", False, False, seed=5)
    with open(paths[150], "wb") as f:
        f.write(b"0030 a\n0040 b\n0000 late\n")
    recno = 3
    # The temporary file goes and the limit is the caller's again (both
    # checked by run_limited) on this failure too.
    res = run_limited(["-M", "-K", "0,4", "-O", str(tmp_path / "out")] + paths, tmp_path, 64, hard)
    assert res.rc == 1
    assert (NOT_SORTED[None] % (paths[150], recno)).encode() in res.msgs


def test_equal_records_are_in_order(tmp_path):
    a = tmp_path / "a"
    a.write_bytes(b"k1\nk2\nk1\n")
    out = tmp_path / "out"
    res = run_limited(["-M", "-K", "0,1", "-O", str(out), str(a)], tmp_path)
    assert res.rc == 0, res.msgs.decode()
    assert out.read_bytes() == b"k1\nk2\nk1\n"
