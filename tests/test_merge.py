"""Merging presorted input files (-M).

The main property: cut an input into parts, sort each part with tolvu, merge
the sorted parts with -M, and the result is what one sort of the whole input
gives, byte for byte: records with equal keys keep their input order in
both, with or without -S.
"""

import random

import pytest

from helpers import run_tolvu

MB = 1 << 20
ALPHA = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"


# ---- input generators: lists of records (bytes, newline code included) ----

def lines(n, seed, sep=b"\n", keys=40, minlen=0, maxlen=60):
    """Variable-length records: a 4-byte key field (blank-padded number,
    few distinct values so keys repeat), then a random payload."""
    rnd = random.Random(seed)
    out = []
    for _ in range(n):
        key = b"%4d" % rnd.randrange(-5, keys)
        body = "".join(rnd.choice(ALPHA) for _ in range(rnd.randint(minlen, maxlen)))
        out.append(key + b" " + body.encode() + sep)
    return out


def fixed(n, seed, reclen=12):
    rnd = random.Random(seed)
    return [("%03d" % rnd.randrange(50) + "".join(rnd.choice(ALPHA) for _ in range(reclen - 3))).encode()
            for _ in range(n)]


def csv_records(n, seed, empty=False):
    """CSV records: id, a numeric column, a quoted text column that may hold
    the delimiter, a doubled quote or a newline code, and a short column that
    is sometimes empty."""
    rnd = random.Random(seed)
    out = []
    for i in range(n):
        num = str(rnd.randrange(-20, 60))
        text = "".join(rnd.choice("abcxyz") for _ in range(rnd.randint(0, 8)))
        roll = rnd.random()
        if roll < 0.15:
            text = '"%s,%s"' % (text, text)
        elif roll < 0.25:
            text = '"%s\n%s"' % (text, text)
        elif roll < 0.3:
            text = '"%s""q"' % text
        short = "" if empty and rnd.random() < 0.3 else rnd.choice(["k", "kk", "m", "0", "7", "007"])
        out.append(("r%d,%s,%s,%s\n" % (i, num, text, short)).encode())
    return out


# ---- helpers -------------------------------------------------------------

def write(path, data):
    path.write_bytes(data)
    return str(path)


def sort_to(tmp_path, name, opts, data):
    """Sorts data with opts into a new file; returns the sorted bytes."""
    src = write(tmp_path / (name + ".in"), data)
    dst = tmp_path / (name + ".sorted")
    r = run_tolvu(opts + ["-O", str(dst), src])
    assert r.rc == 0, r.msgs.decode()
    return dst.read_bytes()


def merge(tmp_path, opts, paths, name="merged"):
    dst = tmp_path / name
    r = run_tolvu(["-M"] + opts + ["-O", str(dst)] + [str(p) for p in paths])
    assert r.rc == 0, r.msgs.decode()
    return dst.read_bytes(), r


def split(records, parts):
    """Cuts a record list into `parts` contiguous pieces of uneven size."""
    n = len(records)
    cuts = sorted({0, n} | {n * k // parts + k for k in range(1, parts)})
    return [records[a:b] for a, b in zip(cuts, cuts[1:])]


def check_sort_then_merge(tmp_path, opts, records, parts, exact, unit=None):
    """Sorting the parts and merging them equals sorting the whole."""
    whole = sort_to(tmp_path, "whole", opts, b"".join(records))
    sorted_parts = []
    for i, piece in enumerate(split(records, parts)):
        sort_to(tmp_path, "part%d" % i, opts, b"".join(piece))
        sorted_parts.append(tmp_path / ("part%d.sorted" % i))
    merged, _ = merge(tmp_path, opts, sorted_parts)
    assert_same(merged, whole, exact, unit)


def chop(data, unit):
    if unit is None:
        return sorted(data.splitlines(keepends=True))
    return sorted(data[i:i + unit] for i in range(0, len(data), unit))


def assert_same(merged, whole, exact, unit=None):
    assert len(merged) == len(whole)
    if exact:
        assert merged == whole
    else:
        assert chop(merged, unit) == chop(whole, unit)


# ---- sort the parts, merge, compare with one sort -------------------------

VARIABLE_CASES = [
    # opts, exact
    ([], True),                                  # whole record ascending
    (["-R"], True),
    (["-K", "0,4"], True),
    (["-K", "0,4", "-S"], True),
    (["-K", "0,4n", "-S"], True),
    (["-K", "0,4nd", "-K", "5,3", "-S"], True),
    (["-K", "0,4", "-U", "-S"], True),
    (["-K", "0,4n", "-U", "-S"], True),
    (["-A", "-U"], True),
]


@pytest.mark.parametrize("opts,exact", VARIABLE_CASES)
def test_variable_parts_merge_like_one_sort(tmp_path, opts, exact):
    recs = lines(600, seed=1)
    recs += recs[:50]          # whole-record duplicates too
    random.Random(2).shuffle(recs)
    check_sort_then_merge(tmp_path, opts, recs, parts=4, exact=exact)


@pytest.mark.parametrize("opts,exact", [
    (["-P", "\\r\\n", "-K", "0,4", "-S"], True),
    (["-P", "\\r\\n", "-U", "-R"], True),
    (["-P", "\\r", "-K", "0,4n", "-S", "-U"], True),
])
def test_other_newline_codes(tmp_path, opts, exact):
    sep = b"\r\n" if "\\r\\n" in opts else b"\r"
    recs = lines(400, seed=3, sep=sep)
    check_sort_then_merge(tmp_path, opts, recs, parts=3, exact=exact)


@pytest.mark.parametrize("opts,exact", [
    (["-L", "12"], True),
    (["-L", "12", "-R"], True),
    (["-L", "12", "-K", "0,3"], True),
    (["-L", "12", "-K", "0,3n", "-S"], True),
    (["-L", "12", "-K", "0,3d", "-K", "3,2", "-S"], True),
    (["-L", "12", "-K", "0,3", "-U", "-S"], True),
    (["-L", "12", "-A", "-U"], True),
    (["-L", "12", "-C", "-K", "0,3", "-S"], True),   # -L wins over -C
])
def test_fixed_parts_merge_like_one_sort(tmp_path, opts, exact):
    recs = fixed(700, seed=4)
    recs += recs[:40]
    random.Random(5).shuffle(recs)
    check_sort_then_merge(tmp_path, opts, recs, parts=4, exact=exact, unit=12)


CSV_CASES = [
    (["-C"], True),                               # whole record by columns
    (["-C", "-R"], True),
    (["-C", "-K", "2n"], True),
    (["-C", "-K", "2n", "-S"], True),
    (["-C", "-K", "3", "-K", "2nd", "-S"], True),
    (["-C", "-K", "4", "-S", "-U"], True),
    (["-C", "-K", "4n", "-S", "-U"], True),       # 7 and 007 are duplicates
    (["-C", "-K", "4", "-N", "-S"], True),
    (["-C", "-K", "4d", "-N", "-S"], True),
    (["-C", "-K", "4n", "-N", "-S", "-U"], True), # empty never duplicates 0
    (["-C", "-D", "||", "-K", "2", "-S"], True),
]


@pytest.mark.parametrize("opts,exact", CSV_CASES)
def test_csv_parts_merge_like_one_sort(tmp_path, opts, exact):
    recs = csv_records(500, seed=6, empty="-N" in opts)
    if "||" in opts:
        recs = [r.replace(b",", b"||") for r in recs]
    random.Random(7).shuffle(recs)
    check_sort_then_merge(tmp_path, opts, recs, parts=3, exact=exact)


def test_csv_header_lines_are_written_once(tmp_path):
    # Each part is sorted with its header kept on top; merged with -H the
    # first file's header line is written once and the others are dropped,
    # as a sort of the parts together gives.
    header = b"Id,Num,Text,Short\n"
    opts = ["-C", "-H", "-K", "1", "-S"]
    recs = csv_records(300, seed=8)
    paths, pieces = [], []
    for i, piece in enumerate(split(recs, 3)):
        pieces.append(header + b"".join(piece))
        out = sort_to(tmp_path, "part%d" % i, opts, pieces[-1])
        assert out.startswith(header)
        paths.append(tmp_path / ("part%d.sorted" % i))
    merged, _ = merge(tmp_path, opts, paths)
    expect = sort_to(tmp_path, "whole", opts, header + b"".join(recs))
    assert merged == expect
    assert merged.startswith(header) and merged.count(b"Id,") == 1


# ---- loads, buffers, file ends -------------------------------------------

def test_large_files_cross_load_boundaries(tmp_path):
    # Two parts of ~1.6 MB each: read in several 1 MB loads, records cut at
    # every load end.
    recs = lines(30000, seed=9, maxlen=200)
    check_sort_then_merge(tmp_path, ["-K", "0,4", "-S"], recs, parts=2, exact=True)


def test_large_csv_files_with_quoted_newlines(tmp_path):
    recs = []
    for k in range(15):
        recs += csv_records(9000, seed=10 + k)
    assert len(b"".join(recs)) > 2 * MB
    check_sort_then_merge(tmp_path, ["-C", "-K", "2n", "-S"], recs, parts=2, exact=True)


def test_large_fixed_files_under_unique(tmp_path):
    recs = fixed(200000, seed=11, reclen=12)
    check_sort_then_merge(tmp_path, ["-L", "12", "-K", "0,3", "-S", "-U"], recs, parts=2,
                          exact=True, unit=12)


@pytest.mark.parametrize("opts,sep", [
    (["-K", "0,4", "-S"], b"\n"),
    (["-P", "\\r\\n", "-S"], b"\r\n"),
    (["-C", "-K", "2n", "-S"], b"\n"),
])
def test_file_without_final_newline_gets_it(tmp_path, opts, sep):
    if "-C" in opts:
        a, b = b"x,1\ny,5\n", b"z,2\nw,9"
    else:
        a, b = b"   1 a" + sep + b"   5 b" + sep, b"   2 c" + sep + b"   9 d"
    pa, pb = write(tmp_path / "a", a), write(tmp_path / "b", b)
    merged, _ = merge(tmp_path, opts, [pb, pa])
    # The last record is completed, and never runs into the next file.
    assert merged == sort_to(tmp_path, "whole", opts, a + b + sep)
    assert merged.endswith(sep) and merged.count(sep) == 4


def test_unterminated_quote_at_file_end_is_the_last_record(tmp_path):
    pa = write(tmp_path / "a", b'a,1\nb,"open\n')
    pb = write(tmp_path / "b", b"c,2\n")
    merged, _ = merge(tmp_path, ["-C", "-K", "1"], [pa, pb])
    assert merged == b'a,1\nb,"open\nc,2\n'


@pytest.mark.parametrize("opts,data,unit", [
    (["-K", "0,4", "-S"], b"".join(sorted(lines(50, seed=12))), None),
    (["-C", "-K", "2", "-S"], b"a,1\nb,2\nc,3\n", None),
    (["-L", "12", "-K", "0,3", "-S"], b"".join(sorted(fixed(50, seed=13))), 12),
])
def test_empty_files_among_others_are_skipped(tmp_path, opts, data, unit):
    e1, e2 = write(tmp_path / "e1", b""), write(tmp_path / "e2", b"")
    full = write(tmp_path / "full", data)
    merged, _ = merge(tmp_path, opts, [e1, full, e2])
    assert merged == data


@pytest.mark.parametrize("opts", [[], ["-C"], ["-L", "8"], ["-U"]])
def test_only_empty_files_give_empty_output(tmp_path, opts):
    e1, e2 = write(tmp_path / "e1", b""), write(tmp_path / "e2", b"")
    merged, r = merge(tmp_path, opts, [e1, e2])
    assert merged == b""


@pytest.mark.parametrize("opts,expect", [
    (["-K", "0,1"], b"a1\na2\nb1\nb2\nb3\nc1\n"),
    (["-K", "0,1", "-U"], b"a1\nb1\nc1\n"),
    (["-U"], b"a1\na2\nb1\nb2\nb3\nc1\n"),
])
def test_one_input_file_is_copied_in_order(tmp_path, opts, expect):
    p = write(tmp_path / "one", b"a1\na2\nb1\nb2\nb3\nc1\n")
    merged, _ = merge(tmp_path, opts, [p])
    assert merged == expect


def test_stable_ties_go_by_file_order(tmp_path):
    a = write(tmp_path / "a", b"k A1\nk A2\nm A3\n")
    b = write(tmp_path / "b", b"k B1\nm B2\n")
    c = write(tmp_path / "c", b"j C1\nk C2\n")
    merged, _ = merge(tmp_path, ["-K", "0,1", "-S"], [a, b, c])
    assert merged == b"j C1\nk A1\nk A2\nk B1\nk C2\nm A3\nm B2\n"
    merged, _ = merge(tmp_path, ["-K", "0,1", "-S", "-U"], [c, b, a], name="u")
    assert merged == b"j C1\nk C2\nm B2\n"


def test_whole_record_prefix_shorter_first_and_last(tmp_path):
    a = write(tmp_path / "a", b"ab\nabc\n")
    b = write(tmp_path / "b", b"abb\nabd\n")
    merged, _ = merge(tmp_path, ["-A"], [a, b])
    assert merged == b"ab\nabb\nabc\nabd\n"
    a = write(tmp_path / "a", b"abd\nabc\nab\n")
    b = write(tmp_path / "b", b"abb\nab\n")
    merged, _ = merge(tmp_path, ["-R", "-U"], [a, b])
    assert merged == b"abd\nabc\nabb\nab\n"


def test_csv_whole_record_common_columns_decide_first(tmp_path):
    a = write(tmp_path / "a", b"a,1,2\na,b\n")
    b = write(tmp_path / "b", b"a,9\na,b,c\n")
    merged, _ = merge(tmp_path, ["-C"], [a, b])
    assert merged == b"a,1,2\na,9\na,b\na,b,c\n"


@pytest.mark.parametrize("opts", [
    ["-K", "0,4", "-S"],
    ["-K", "0,4", "-S", "-U"],
    ["-C", "-K", "1", "-S"],
    ["-C", "-K", "1", "-S", "-U"],
])
def test_record_longer_than_the_buffers(tmp_path, opts):
    # A record of 1.2 MB: longer than the file buffer and the -U output
    # buffer.  Its file's buffer grows; under -U it goes straight out.
    # Its key 99 is its own, so -U keeps the first copy and drops the second.
    long_rec = b"  99 " + b"x" * (1200 * 1024) + b"\n"
    recs = lines(3000, seed=14)
    if "-C" in opts:
        long_rec = long_rec.replace(b" ", b",", 3)
        recs = [r[:4] + b"," + r[5:] for r in recs]
    recs.insert(1500, long_rec)
    recs.insert(2900, long_rec)
    whole = sort_to(tmp_path, "check", opts, b"".join(recs))
    assert whole.count(long_rec) == (1 if "-U" in opts else 2)
    check_sort_then_merge(tmp_path, opts, recs, parts=3, exact=True)


def test_fixed_record_longer_than_the_buffers(tmp_path):
    reclen = 1100000
    rnd = random.Random(15)
    recs = []
    for _ in range(6):
        body = bytes(rnd.choice(b"xyz") for _ in range(20)) * reclen
        recs.append(bytes([rnd.choice(b"abc")]) * 3 + body[:reclen - 3])
    recs.append(recs[0])
    for opts in (["-L", str(reclen), "-K", "0,3", "-S"], ["-L", str(reclen), "-A", "-U"]):
        check_sort_then_merge(tmp_path, opts, recs, parts=3, exact=True, unit=reclen)


def test_short_records_go_to_the_error_file(tmp_path):
    a = write(tmp_path / "a", b"ab\n   1 a\n   4 d\n")
    b = write(tmp_path / "b", b"   2 b\nxy\n   3 c\n")
    err = tmp_path / "err"
    merged, _ = merge(tmp_path, ["-K", "0,4", "-E", str(err)], [a, b])
    assert merged == b"   1 a\n   2 b\n   3 c\n   4 d\n"
    assert sorted(err.read_bytes().splitlines()) == [b"ab", b"xy"]


def test_file_whose_first_load_is_all_short_records(tmp_path):
    # The first load of b indexes nothing (every record is too short); it is
    # loaded again before it takes part.
    short = b"x\n" * 700000          # 1.4 MB of records below the key length
    a = write(tmp_path / "a", b"   2 a\n   5 a\n")
    b = write(tmp_path / "b", short + b"   1 b\n   3 b\n")
    merged, _ = merge(tmp_path, ["-K", "0,4", "-S"], [a, b])
    assert merged == b"   1 b\n   2 a\n   3 b\n   5 a\n"


# ---- output to standard output, failures, messages ------------------------

def test_merge_to_standard_output(tmp_path):
    a = write(tmp_path / "a", b"1\n3\n")
    b = write(tmp_path / "b", b"2\n")
    r = run_tolvu(["-M", a, b])
    assert r.rc == 0 and r.out == b"1\n2\n3\n"
    assert b"Memory release took [" in r.msgs


@pytest.mark.parametrize("opts,stdin,expect", [
    (["-K", "0,1"], b"a2\na1\nb1\n", b"a2\na1\nb1\n"),
    (["-K", "0,1", "-S", "-U"], b"a2\na1\nb1\n", b"a2\nb1\n"),
    (["-K", "0,2", "-E", "/dev/null"], b"a2\n\nb1\n", b"a2\nb1\n"),  # the empty line has no key
])
def test_without_input_files_standard_input_is_the_one_input(opts, stdin, expect):
    r = run_tolvu(["-M"] + opts, stdin=stdin)
    assert r.rc == 0 and r.out == expect


@pytest.mark.parametrize("lang,text", [
    (None, "☆ Error occurred while writing output file [/dev/full]: No space left on device; the sort stops!\n"),
    ("ja_JP.UTF-8",
     "☆出力ファイル[/dev/full]の書き込み中にエラーが発生しました（No space left on device）。ソートを中止します！\n"),
])
@pytest.mark.parametrize("opts", [[], ["-U"], ["-C", "-K", "1"], ["-L", "7"]])
def test_output_write_failure_fails_the_merge(tmp_path, lang, text, opts):
    data = b"".join(b"%06d\n" % i for i in range(200000))
    a = write(tmp_path / "a", data)
    r = run_tolvu(["-M"] + opts + ["-O", "/dev/full", a], lang=lang)
    assert r.rc == 1
    assert text.encode() in r.msgs


@pytest.mark.parametrize("lang,lines", [
    (None, ["Output buffer size is [640]KB.\n", "Input files: 2  file 1 merged - ",
            "Input files: 2  file 2 merged - "]),
    ("ja_JP.UTF-8", ["出力バッファサイズは[640]KBです。\n", "総ブロック数:2  完成ブロック番号：1 - ",
                     "総ブロック数:2  完成ブロック番号：2 - "]),
])
def test_verbose_reports_each_finished_file(tmp_path, lang, lines):
    a = write(tmp_path / "a", b"1\n3\n")
    b = write(tmp_path / "b", b"2\n")
    r = run_tolvu(["-Verbose", "-M", "-U", "-O", str(tmp_path / "o"), a, b], lang=lang)
    assert r.rc == 0
    for line in lines:
        assert line.encode() in r.msgs


def test_two_merges_in_one_process(tmp_path):
    from helpers import run_python
    a = write(tmp_path / "a", b"1\n3\n")
    b = write(tmp_path / "b", b"2\n")
    code = (
        "import _tolvu\n"
        "for o in ('o1', 'o2'):\n"
        "    assert _tolvu.tolvu(['-M', '-U', '-O', %r + '/' + o, %r, %r]) == 0\n"
    ) % (str(tmp_path), a, b)
    r = run_python(code)
    assert r.rc == 0, r.err.decode()
    assert (tmp_path / "o1").read_bytes() == (tmp_path / "o2").read_bytes() == b"1\n2\n3\n"
