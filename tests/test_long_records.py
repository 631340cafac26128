"""Records longer than a chunk, a load or a block buffer.

The external road, standard input and the presorted merge read their input
in pieces.  A record may be far longer than one piece: the reads widen until
the record is whole, so a record is limited by the memory budget (and by
the record limit of 2^31 - 1 bytes, tested last with a lowered limit).  With
the smallest budget (-W 16M) 1 MB is held back, which leaves 15 MB for one
record; the chunks are

  variable   3 * (15 MB / 4)   = 11.25 MB
  CSV keys   15 MB / 2         =  7.5 MB
  fixed      recLen * (15 MB / (recLen + 8))

and a presorted file is read in loads of 1 MB.  Every case runs the engine in
its own interpreter with TMPDIR set to a folder of its own, so that a
temporary file left behind is seen.
"""

import random
import re

import pytest

from helpers import run_tolvu

MB = 1 << 20
BUDGET = ["-W", "16M"]
ROOM = 16 * MB - MB
BLOCKS = re.compile(rb"(?:Number of split blocks: |" + re.escape("分割したブロック数は".encode())
                    + rb")\[(\d+)\]")


def over_budget(size, lang=None):
    if lang:
        text = "☆[%d]バイトのレコードはメモリの上限[%d]バイトに収まりません！\n" % (size, 16 * MB)
    else:
        text = "☆ A record of [%d] bytes does not fit the memory budget of [%d] bytes!\n" % (size, 16 * MB)
    return text.encode()


def sort(args, data, tmp_path, road, lang=None, inputs=()):
    """Runs the engine on data through the road ("file", "stdin"), or on the
    files named by inputs (road "merge"); returns the result and the output
    bytes, and checks that no temporary file is left behind."""
    tmpdir = tmp_path / "tmp"
    tmpdir.mkdir(exist_ok=True)
    out = tmp_path / "out"
    if out.exists():
        out.unlink()
    if road == "merge":
        res = run_tolvu(args + ["-O", "out"] + list(inputs), cwd=tmp_path, tmpdir=tmpdir, lang=lang)
    elif road == "file":
        (tmp_path / "in").write_bytes(data)
        res = run_tolvu(args + ["-O", "out", "in"], cwd=tmp_path, tmpdir=tmpdir, lang=lang)
    else:
        res = run_tolvu(args + ["-O", "out"], stdin=data, cwd=tmp_path, tmpdir=tmpdir, lang=lang)
    assert list(tmpdir.iterdir()) == []
    return res, (out.read_bytes() if out.exists() else None)


def blocks(res):
    m = BLOCKS.search(res.msgs)
    assert m is not None, res.msgs[-2000:]
    return int(m.group(1))


_POOL_RNG = random.Random(99)
POOL = [bytes(_POOL_RNG.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(32)) for _ in range(4096)]


def word(rng, n):
    """Up to 32 random letters (from a fixed pool, so that large inputs are
    made quickly)."""
    return POOL[rng.randrange(len(POOL))][:n]


# ---- long records of the sizes users meet ---------------------------------


@pytest.mark.parametrize("road", ["file", "stdin"])
def test_twelve_one_megabyte_lines(tmp_path, road):
    rng = random.Random(12)
    lines = [word(rng, 16) + b"x" * MB + b"\n" for _ in range(12)]
    res, out = sort(BUDGET + ["-Verbose"], b"".join(lines), tmp_path, road)
    assert res.rc == 0, res.msgs[-500:]
    assert blocks(res) == 2
    assert out == b"".join(sorted(lines))


def quoted_field(rng, size):
    """A quoted CSV column of about size bytes holding newlines, delimiters
    and doubled quotes."""
    piece = b'ab\ncd,""e\r\n'
    return b'"' + piece * (size // len(piece)) + b'"'


def csv_rows(rng, n, big_at=None, big=None):
    """Rows 'key,payload,tail' with distinct integer keys; the row at index
    big_at carries the column big."""
    keys = rng.sample(range(10**6), n)
    rows = []
    for i, k in enumerate(keys):
        col = big if i == big_at else word(rng, 32) + word(rng, rng.randint(1, 32))
        rows.append(b"%d,%s,%s\n" % (k, col, word(rng, 3)))
    return rows, keys


@pytest.mark.parametrize("road", ["file", "stdin"])
def test_csv_with_a_quoted_five_megabyte_field(tmp_path, road):
    rng = random.Random(5)
    # About 3.5 MB of rows before the long one: it starts in the first
    # chunk and ends in the second.
    rows, keys = csv_rows(rng, 100000, big_at=50000, big=quoted_field(rng, 5 * MB))
    res, out = sort(BUDGET + ["-Verbose", "-C", "-K", "1n"], b"".join(rows), tmp_path, road)
    assert res.rc == 0, res.msgs[-500:]
    assert blocks(res) >= 2
    assert out == b"".join(r for _, r in sorted(zip(keys, rows)))


# ---- longer than a whole chunk, with -U and -E -----------------------------


def variable_case(rng, extra):
    """Short keyed lines, duplicates among them, lines too short for the key
    (-K 0,6), and one line of 13 MB: longer than a chunk, within the room."""
    recs = [b"%06d %s\n" % (rng.randrange(999999), word(rng, rng.randint(0, 20))) for _ in range(100000)]
    recs += recs[:2000]                      # exact duplicates
    short = [b"%d\n" % rng.randrange(1000) for _ in range(300)]
    long_rec = b"999999" + b"L" * (13 * MB) + b"\n"
    data = recs[:60000] + short[:150] + [long_rec] + recs[60000:] + short[150:]
    return data, recs + [long_rec], short, ["-K", "0,6"]


def csv_case(rng, extra):
    """CSV rows keyed on column 3, some lacking it, duplicates, and one row
    whose quoted column 2 is 13 MB of text with newlines inside."""
    recs = [b"%s,%s,%06d\n" % (word(rng, 3), word(rng, rng.randint(0, 9)), rng.randrange(999999))
            for _ in range(100000)]
    recs += recs[:2000]
    short = [b"%s,%s\n" % (word(rng, 2), word(rng, 2)) for _ in range(300)]
    long_rec = b"zz," + quoted_field(rng, 13 * MB) + b",999999\n"
    data = recs[:60000] + short[:150] + [long_rec] + recs[60000:] + short[150:]
    return data, recs + [long_rec], short, ["-C", "-K", "3"]


def keyed_order(layout, recs, unique):
    """Expected output: stable by key (keys are the 6 digits), first copy of
    each key under -U."""
    def key(r):
        return r[:6] if layout == "variable" else r.rsplit(b",", 1)[1]
    out, seen = [], set()
    for r in sorted(recs, key=key):
        if unique:
            if key(r) in seen:
                continue
            seen.add(key(r))
        out.append(r)
    return b"".join(out)


@pytest.mark.parametrize("road", ["file", "stdin"])
@pytest.mark.parametrize("layout", ["variable", "csv"])
@pytest.mark.parametrize("flags", [[], ["-U"], ["-E", "err"]], ids=["plain", "U", "E"])
def test_record_longer_than_a_chunk(tmp_path, road, layout, flags):
    rng = random.Random(13)
    data, kept, short, keys = (variable_case if layout == "variable" else csv_case)(rng, flags)
    res, out = sort(BUDGET + ["-S"] + keys + flags, b"".join(data), tmp_path, road)
    assert res.rc == 0, res.msgs[-500:]
    assert out == keyed_order(layout, kept, "-U" in flags)
    if "-E" in flags:
        assert sorted((tmp_path / "err").read_bytes().splitlines(True)) == sorted(short)


@pytest.mark.parametrize("road", ["file", "stdin"])
def test_record_of_exactly_the_room(tmp_path, road):
    """The longest record there is room for: 15 MB with its newline code."""
    rec = b"m" * (ROOM - 1) + b"\n"
    data = b"b\n" * 10 + rec + b"a\n" * 10
    res, out = sort(BUDGET, data, tmp_path, road)
    assert res.rc == 0, res.msgs[-500:]
    assert out == b"a\n" * 10 + b"b\n" * 10 + rec


@pytest.mark.parametrize("road", ["file", "stdin", "merge"])
@pytest.mark.parametrize("lang", [None, "ja_JP.UTF-8"])
def test_record_over_the_budget_fails(tmp_path, road, lang):
    size = 20 * MB + 1
    data = b"b\n" * 10 + b"a" * (size - 1) + b"\n" + b"a\n"
    if road == "merge":
        (tmp_path / "in").write_bytes(data)
        res, out = sort(BUDGET + ["-M"], b"", tmp_path, "merge", lang=lang, inputs=["in"])
    else:
        res, out = sort(BUDGET, data, tmp_path, road, lang=lang)
    assert res.rc == 1
    assert over_budget(size, lang) in res.msgs


def test_csv_record_over_the_budget_counts_quoted_newlines(tmp_path):
    """The size named is the whole quoted record, newlines inside included."""
    rec = b'1,' + quoted_field(random.Random(0), 17 * MB) + b"\n"
    res, out = sort(BUDGET + ["-C", "-K", "1"], b"2,x\n" * 5 + rec + b"0,y\n", tmp_path, "file")
    assert res.rc == 1
    assert over_budget(len(rec)) in res.msgs


# ---- fixed-length records across chunks ------------------------------------


@pytest.mark.parametrize("road", ["file", "stdin", "merge"])
@pytest.mark.parametrize("flags", [[], ["-U"]], ids=["plain", "U"])
def test_fixed_records_above_the_old_tail_limit(tmp_path, road, flags):
    """Records of 700000 bytes: 22 to a chunk, 30 of them, some duplicated."""
    rec_len = 700000
    rng = random.Random(7)
    recs = [b"%06d" % rng.randrange(10**6) + word(rng, 10) * (rec_len // 10 - 1) + b"0123"
            for _ in range(26)]
    recs += recs[:4]
    recs = [r[:rec_len] for r in recs]
    args = BUDGET + ["-L", str(rec_len), "-K", "0,6", "-S"] + flags
    expected = keyed_order("variable", recs, "-U" in flags)
    if road == "merge":
        ordered = sorted(recs, key=lambda r: r[:6])
        (tmp_path / "a").write_bytes(b"".join(ordered[0::2]))
        (tmp_path / "b").write_bytes(b"".join(ordered[1::2]))
        res, out = sort(args + ["-M"], b"", tmp_path, "merge", inputs=["a", "b"])
        expected = keyed_order("variable", ordered[0::2] + ordered[1::2], "-U" in flags)
    else:
        res, out = sort(args, b"".join(recs), tmp_path, road)
    assert res.rc == 0, res.msgs[-500:]
    assert out == expected


# ---- presorted merge: records longer than a load ---------------------------


@pytest.mark.parametrize("layout", ["variable", "csv"])
@pytest.mark.parametrize("flags", [[], ["-U"], ["-E", "err"]], ids=["plain", "U", "E"])
def test_presorted_records_longer_than_a_load(tmp_path, layout, flags):
    """Files of short records with records of 1.5 to 3 MB among them, so
    that long records cross loads and the file buffers grow."""
    rng = random.Random(21)
    files, kept, short = [], [], []
    for f in range(3):
        recs = []
        for i in range(3000):
            k = rng.randrange(10**6)
            if layout == "variable":
                body = b"L" * rng.randint(3 * MB // 2, 3 * MB) if i % 1000 == 500 else word(rng, 5)
                recs.append(b"%06d %s\n" % (k, body))
            else:
                body = quoted_field(rng, rng.randint(3 * MB // 2, 3 * MB)) if i % 1000 == 500 else word(rng, 5)
                recs.append(b"a,%s,%06d\n" % (body, k))
        recs += recs[:50]
        key = (lambda r: r[:6]) if layout == "variable" else (lambda r: r.rsplit(b",", 1)[1])
        recs.sort(key=key)
        bad = [b"%d\n" % f if layout == "variable" else b"x,%d\n" % f for _ in range(3)]
        data = recs[:1000] + bad + recs[1000:]
        (tmp_path / ("in%d" % f)).write_bytes(b"".join(data))
        files.append("in%d" % f)
        kept += recs
        short += bad
    keys = ["-K", "0,6"] if layout == "variable" else ["-C", "-K", "3"]
    res, out = sort(BUDGET + ["-M", "-S"] + keys + flags, b"", tmp_path, "merge", inputs=files)
    assert res.rc == 0, res.msgs[-500:]
    assert out == keyed_order(layout, kept, "-U" in flags)
    if "-E" in flags:
        assert sorted((tmp_path / "err").read_bytes().splitlines(True)) == sorted(short)


# ---- the record limit -------------------------------------------------------

# A line or CSV record holds at most 2^31 - 1 bytes on every road, its
# newline code included.  TOLVU_RECORD_MAX, read as each run starts, lowers
# the limit so that records of a kilobyte reach it: the rule and its message
# are those of the real limit.
LIMIT = 1000
HEAD = b"".join(b"%05d\n" % i for i in range(2000))  # sorted, for the merge
LIMIT_ROADS = {"memory": [], "external": ["-W", "1K"], "stdin": [], "merge": ["-M"]}
STREAMED = ("stdin", "spill")


def too_long(name, at, length, lang=None):
    if lang:
        text = "☆%sのバイトオフセット%dのレコードは%dバイトで、レコードの上限（%dバイト）を超えています！\n" % (
            name, at, length, LIMIT)
    else:
        text = "☆ The record at byte offset %d of %s is %d bytes long, longer than a record may be (%d bytes)!\n" % (
            at, name, length, LIMIT)
    return text.encode()


def limit_run(tmp_path, road, args, data, lang=None, threads="1"):
    """The run of data on road under the lowered limit: (result, output)."""
    (tmp_path / "tmp").mkdir(exist_ok=True)
    (tmp_path / "in").write_bytes(data)
    (tmp_path / "out").write_bytes(b"earlier\n")
    env = {"TOLVU_RECORD_MAX": str(LIMIT), "TOLVU_THREADS": threads, "TOLVU_THREAD_MIN_BYTES": "0"}
    inputs = [] if road in STREAMED else ["in"]
    road_args = ["-Verbose", "-W", "1"] if road == "spill" else LIMIT_ROADS[road]
    res = run_tolvu([*args, *road_args, "-O", "out", *inputs], stdin=data if road in STREAMED else b"",
                    cwd=tmp_path, tmpdir=tmp_path / "tmp", lang=lang, env=env)
    assert list((tmp_path / "tmp").iterdir()) == []
    return res, (tmp_path / "out").read_bytes()


# (options, the record after HEAD, its length as the run holds it: an
# unclosed quote's record runs to the end and gets the newline code)
LONG_RECORDS = [
    pytest.param([], b"z" * LIMIT + b"\n", LIMIT + 1, id="line"),
    pytest.param(["-C", "-K", "1"], b'z,"' + b"x" * LIMIT, LIMIT + 4, id="csv-open-quote"),
]


@pytest.mark.parametrize("threads", ["1", "4"])
@pytest.mark.parametrize("road", sorted(LIMIT_ROADS))
@pytest.mark.parametrize("args, record, length", LONG_RECORDS)
def test_record_over_the_limit_names_its_input_and_offset(tmp_path, road, args, record, length, threads):
    res, out = limit_run(tmp_path, road, args, HEAD + record, threads=threads)
    assert res.rc == 1
    name = "standard input" if road == "stdin" else "in"
    assert too_long(name, len(HEAD), length) in res.msgs
    assert out == b"earlier\n"


@pytest.mark.parametrize("threads", ["1", "4"])
def test_record_over_the_limit_after_standard_input_spilled(tmp_path, threads):
    """Past the first chunk of standard input (12 MB of lines at the
    smallest budget) the offset counts every byte read before it."""
    head = b"".join(b"%07d\n" % i for i in range(1600000))
    res, out = limit_run(tmp_path, "spill", [], head + b"z" * LIMIT + b"\n", threads=threads)
    assert res.rc == 1
    assert b"-- Sort with a temporary file started." in res.msgs
    assert too_long("standard input", len(head), LIMIT + 1) in res.msgs
    assert out == b"earlier\n"


@pytest.mark.parametrize("lang", [None, "ja_JP.UTF-8"])
def test_record_over_the_limit_in_both_languages(tmp_path, lang):
    res, _ = limit_run(tmp_path, "memory", [], HEAD + b"z" * LIMIT + b"\n", lang=lang)
    assert res.rc == 1
    assert too_long("in", len(HEAD), LIMIT + 1, lang) in res.msgs


@pytest.mark.parametrize("road", sorted(LIMIT_ROADS))
def test_record_of_exactly_the_limit_is_sorted(tmp_path, road):
    record = b"z" * (LIMIT - 1) + b"\n"
    res, out = limit_run(tmp_path, road, [], HEAD + record)
    assert res.rc == 0, res.msgs[-1000:]
    assert out == HEAD + record


def test_record_over_the_limit_through_the_api(tmp_path, monkeypatch):
    import tolvu
    monkeypatch.setenv("TOLVU_RECORD_MAX", str(LIMIT))
    src = tmp_path / "in.txt"
    src.write_bytes(HEAD + b"z" * LIMIT + b"\n")
    with pytest.raises(tolvu.TolvuError) as info:
        tolvu.sort(src, tmp_path / "out.txt")
    assert info.value.returncode == 1
    assert info.value.message == too_long(str(src), len(HEAD), LIMIT + 1).decode().rstrip("\n")
    with pytest.raises(tolvu.TolvuError) as info:
        tolvu.sort_bytes(HEAD + b"z" * LIMIT + b"\n")
    assert info.value.message == (too_long("standard input", len(HEAD), LIMIT + 1).decode()
                                  + "☆ Standard input sort failed!")
