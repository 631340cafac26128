"""External road: split into sorted blocks of a temporary file, then merge.

Every case runs twice on the same files: once in memory (no -W, so the
budget is the computed need) and once with -W 1, the smallest budget, which
forces the temporary file.  The smallest budget gives a pool of 16 MiB, so
with BUDGET = 16 MiB and 1 MiB held back:

  variable chunk   3 * (15 MiB / 4)            = 11796480 bytes
  CSV chunk        15 MiB / 2 with keys        =  7864320 bytes
                   15 MiB / 4 without keys     =  3932160 bytes
  fixed chunk      recLen * (15 MiB / (recLen + 8, or + 16 with -S))
  merge buffer     ((15 MiB - outBuf) / blocks / 4) * 3, outBuf 640 KiB with -U

Variable and CSV chunks shrink below these sizes when the records are so
short that their index would not fit beside them; the first megabyte of
each chunk tells how dense they are.  Each input file gives at least one
block, so many small files give many blocks cheaply; crossing a chunk
boundary takes a file larger than a chunk.

The two outputs must agree byte for byte where the order is fully defined
(-S, or no two records with equal keys) and as multisets of lines otherwise.
"""

import random
import re

import pytest

from helpers import run_tolvu

MIB = 1 << 20
BUDGET = 16 * MIB
BASIC = MIB
UNIQUE_OUTBUF = 655360
TEMP_MARK = b"Memory release took ["  # the block merge's release-time line


def merge_buffer(blocks, unique=False):
    """Per-block buffer size of the merge under the smallest budget."""
    share = (BUDGET - BASIC - (UNIQUE_OUTBUF if unique else 0)) // blocks
    return (share // 4) * 3


# ---- data generators (seeded) -------------------------------------------


def words(rng, n, lo=1, hi=30, alphabet="abcdefghij"):
    return ["".join(rng.choice(alphabet) for _ in range(rng.randint(lo, hi))) for _ in range(n)]


def lines_data(rng, n, nl=b"\n"):
    return b"".join(w.encode() + nl for w in words(rng, n))


def keyed_lines(rng, n, distinct=True):
    """Lines 'KKKKKKKK payload': 8-byte keys, unique unless told."""
    keys = rng.sample(range(10**8), n) if distinct else [rng.randrange(50) for _ in range(n)]
    return b"".join(b"%08d %s\n" % (k, w.encode()) for k, w in zip(keys, words(rng, n)))


def csv_data(rng, n, quoted=True, empty_keys=False):
    rows = []
    for i in range(n):
        c1 = rng.choice(words(rng, 1, 1, 6))
        c2 = str(rng.randint(-500, 500))
        if empty_keys and rng.random() < 0.2:
            c2 = ""
        c3 = rng.choice(words(rng, 1, 0, 10))
        if quoted and rng.random() < 0.2:
            c3 = '"q,%s\n%s""x"' % (c3, i)  # delimiter, newline and doubled quote inside quotes
        rows.append("%s,%s,%s\n" % (c1, c2, c3))
    return "".join(rows).encode()


def fixed_data(rng, n, reclen, distinct=True):
    out = []
    keys = rng.sample(range(10**6), n) if distinct else [rng.randrange(40) for _ in range(n)]
    for k in keys:
        body = ("%06d" % k + "".join(rng.choice("xyz") for _ in range(reclen - 6)))[:reclen]
        out.append(body.encode())
    return b"".join(out)


# ---- running both roads ---------------------------------------------------


def sort_both(tmp_path, files, args, expect_blocks=None, merged=True, expect_err=()):
    """Sorts files in memory and through the temporary file; returns both
    outputs.  The temporary folder must be empty again after each run."""
    paths = []
    for i, data in enumerate(files):
        p = tmp_path / ("in%03d" % i)
        p.write_bytes(data)
        paths.append(str(p))
    tmpdir = tmp_path / "tmp"
    tmpdir.mkdir()
    outs = []
    for budget in ([], ["-W", "1"]):
        out = tmp_path / ("out_mem" if not budget else "out_ext")
        verbose = ["-Verbose"] if budget and expect_blocks is not None else []
        res = run_tolvu([*args, *budget, *verbose, "-O", str(out), *paths], tmpdir=tmpdir)
        assert res.rc == 0, res.msgs.decode(errors="replace")
        # The block merge always reports its release time; the in-memory road never does.
        assert (TEMP_MARK in res.msgs) == (bool(budget) and merged)
        if expect_blocks is not None and budget:
            found = re.search(rb"Number of split blocks: \[(\d+)\]\.", res.err)
            assert found, "no block count reported"
            blocks = int(found.group(1))
            assert expect_blocks(blocks) if callable(expect_blocks) else blocks == expect_blocks
            for text in expect_err:
                assert text in res.err
        assert list(tmpdir.iterdir()) == []
        outs.append(out.read_bytes())
    return outs


def same_multiset(a, b):
    return sorted(a.splitlines(keepends=True)) == sorted(b.splitlines(keepends=True))


# ---- differential cases ---------------------------------------------------
# (id, files factory, options, exact): exact = byte-for-byte comparison.


def split_lines(blob, *counts):
    """Cuts line data into files of the given numbers of lines (the rest
    goes to a last file), so keys drawn once stay distinct over all files."""
    lines = blob.splitlines(keepends=True)
    files, pos = [], 0
    for c in counts:
        files.append(b"".join(lines[pos:pos + c]))
        pos += c
    files.append(b"".join(lines[pos:]))
    return files


def split_fixed(blob, reclen, *counts):
    recs = [blob[i:i + reclen] for i in range(0, len(blob), reclen)]
    return [b"".join(f) for f in (recs[:counts[0]], recs[counts[0]:])]


def _var_files(rng):
    return [lines_data(rng, 3000), lines_data(rng, 2000), lines_data(rng, 10)]


CASES = [
    ("var-whole", _var_files, [], True),
    ("var-whole-desc", _var_files, ["-R"], True),
    ("var-key-distinct", lambda r: split_lines(keyed_lines(r, 7000), 4000), ["-K", "0,8"], True),
    ("var-key-dups", lambda r: [keyed_lines(r, 4000, False), keyed_lines(r, 3000, False)], ["-K", "0,8"], False),
    ("var-key-dups-stable", lambda r: [keyed_lines(r, 4000, False), keyed_lines(r, 3000, False)],
     ["-S", "-K", "0,8"], True),
    ("var-numeric-desc-stable", lambda r: [keyed_lines(r, 3000, False)] * 3, ["-S", "-K", "0,8nd"], True),
    ("var-unique-stable", lambda r: [keyed_lines(r, 4000, False), keyed_lines(r, 3000, False)],
     ["-U", "-S", "-K", "0,8"], True),
    ("var-unique-whole", lambda r: [lines_data(r, 3000), lines_data(r, 3000)], ["-U"], True),
    ("var-crlf", lambda r: [lines_data(r, 3000, b"\r\n"), lines_data(r, 100, b"\r\n")], ["-P", "\\r\\n"], True),
    ("var-no-final-newline", lambda r: [lines_data(r, 500)[:-1], b"last", lines_data(r, 500)[:-1]], [], True),
    ("csv-key-num-stable", lambda r: [csv_data(r, 3000), csv_data(r, 2000)], ["-C", "-S", "-K", "2n"], True),
    ("csv-key-dups", lambda r: [csv_data(r, 3000), csv_data(r, 2000)], ["-C", "-K", "1"], False),
    ("csv-two-keys-stable", lambda r: [csv_data(r, 3000), csv_data(r, 2000)], ["-C", "-S", "-K", "1d", "-K", "2n"], True),
    ("csv-whole", lambda r: [csv_data(r, 3000), csv_data(r, 2000)], ["-C"], True),
    ("csv-whole-desc", lambda r: [csv_data(r, 3000), csv_data(r, 2000)], ["-C", "-R"], True),
    ("csv-nulllast-stable", lambda r: [csv_data(r, 3000, empty_keys=True)] * 2, ["-C", "-N", "-S", "-K", "2n"], True),
    ("csv-nulllast-desc-unique", lambda r: [csv_data(r, 3000, empty_keys=True)] * 2,
     ["-C", "-N", "-U", "-S", "-K", "2nd"], True),
    ("csv-unique-whole", lambda r: [csv_data(r, 2000)] * 3, ["-C", "-U"], True),
    ("csv-header", lambda r: [b"h1,h2,h3\n" + csv_data(r, 2000), b"x,y,z\n" + csv_data(r, 1000),
                              b"only,a,header\n"], ["-C", "-H", "-S", "-K", "2n"], True),
    ("csv-delimiter", lambda r: [csv_data(r, 2000, quoted=False).replace(b",", b"||")] * 2,
     ["-C", "-D", "||", "-S", "-K", "3"], True),
    ("csv-no-final-newline", lambda r: [csv_data(r, 500)[:-1], b"a,1,b", csv_data(r, 500)[:-1]],
     ["-C", "-S", "-K", "2n"], True),
    ("fixed-key", lambda r: split_fixed(fixed_data(r, 5000, 16), 16, 3000), ["-L", "16", "-K", "0,6"], True),
    ("fixed-key-dups-stable", lambda r: [fixed_data(r, 3000, 16, False)] * 2, ["-L", "16", "-S", "-K", "0,6"], True),
    ("fixed-key-unique-stable", lambda r: [fixed_data(r, 3000, 16, False)] * 2,
     ["-L", "16", "-U", "-S", "-K", "0,6"], True),
    ("fixed-wins-over-csv", lambda r: [fixed_data(r, 1000, 12)] * 2, ["-L", "12", "-C", "-R"], True),
]


def blocks_of(files, args):
    """One block per file that holds a record (a file is far below a chunk)."""
    header = "-H" in args
    return sum(1 for f in files if f and not (header and f.count(b"\n") <= 1))


@pytest.mark.parametrize("name,make,args,exact", CASES, ids=[c[0] for c in CASES])
def test_external_equals_in_memory(tmp_path, name, make, args, exact):
    files = make(random.Random(name))
    mem, ext = sort_both(tmp_path, files, args, expect_blocks=blocks_of(files, args))
    assert mem, "the reference output is empty"
    if exact:
        assert ext == mem
    else:
        assert same_multiset(ext, mem)


def sort_external(tmp_path, files, args, verbose):
    """The external road alone, with or without -Verbose; returns the output."""
    tag = "v" if verbose else "q"
    paths = []
    for i, data in enumerate(files):
        p = tmp_path / ("in%03d" % i)
        p.write_bytes(data)
        paths.append(str(p))
    tmpdir = tmp_path / "tmp"
    tmpdir.mkdir(exist_ok=True)
    out = tmp_path / ("out_" + tag)
    res = run_tolvu([*args, "-W", "1", *(["-Verbose"] if verbose else []), "-O", str(out), *paths],
                    tmpdir=tmpdir)
    assert res.rc == 0, res.msgs.decode(errors="replace")
    assert TEMP_MARK in res.msgs
    assert list(tmpdir.iterdir()) == []
    return out.read_bytes()


EXACT = [c for c in CASES if c[3]]


@pytest.mark.parametrize("name,make,args,exact", EXACT, ids=[c[0] for c in EXACT])
def test_tree_merge_equals_counted_merge(tmp_path, name, make, args, exact):
    """A run that is not verbose merges its blocks through a loser tree; a
    verbose one through the sorted list with its counted comparators.  Both
    give the same bytes wherever the order is defined.  (Without -S the
    blocks themselves may differ: a verbose run sorts them with the plain
    sorts.)"""
    files = make(random.Random(name))
    files = [f for f in files for _ in range(2)]  # more blocks, every key twice
    assert sort_external(tmp_path, files, args, False) == sort_external(tmp_path, files, args, True)


def test_header_of_first_file_only(tmp_path):
    files = [b"H1\n3\n1\n", b"H2\n2\n", b"H3\n0\n"]
    mem, ext = sort_both(tmp_path, files, ["-C", "-H", "-K", "1n"])
    assert ext == mem == b"H1\n0\n1\n2\n3\n"


def test_unique_keeps_earliest_across_blocks(tmp_path):
    # Equal keys in three blocks: with -S the record of the earliest input wins.
    files = [b"k1 first\nk2 first\n", b"k1 second\nk3 second\n", b"k2 third\nk3 third\nk1 third\n"]
    mem, ext = sort_both(tmp_path, files, ["-U", "-S", "-K", "0,2"], expect_blocks=3)
    assert ext == mem == b"k1 first\nk2 first\nk3 second\n"


def test_numeric_unique_with_null_last(tmp_path):
    # An empty key column is never a duplicate of a numeric 0.
    files = [b"a,0\nb,\n", b"c,00\nd,\ne,+0\n"]
    mem, ext = sort_both(tmp_path, files, ["-C", "-N", "-U", "-S", "-K", "2n"], expect_blocks=2)
    assert ext == mem == b"a,0\nb,\n"


# ---- many blocks, chunk boundaries and refills -----------------------------


def test_hundreds_of_blocks(tmp_path):
    rng = random.Random(7)
    files = [keyed_lines(rng, 40, distinct=False) for _ in range(300)]
    mem, ext = sort_both(tmp_path, files, ["-S", "-K", "0,8n"], expect_blocks=300)
    assert ext == mem
    assert len(ext.splitlines()) == 300 * 40


def test_hundreds_of_csv_blocks_with_headers(tmp_path):
    rng = random.Random(8)
    files = [b"name,value,text\n" + csv_data(rng, 30) for _ in range(250)]
    mem, ext = sort_both(tmp_path, files, ["-C", "-H", "-S", "-K", "2n"], expect_blocks=250)
    assert ext == mem
    assert ext.startswith(b"name,value,text\n") and ext.count(b"name,value,text") == 1


def test_records_cross_chunk_boundaries(tmp_path):
    # One variable file of two chunks with records of random length: the
    # record cut by the first chunk's end is read again whole by the second.
    rng = random.Random(9)
    data = lines_data(rng, 800000)
    assert 11796480 < len(data) < 2 * 11796480
    mem, ext = sort_both(tmp_path, [data[:-1]], [], expect_blocks=lambda n: n >= 2)
    assert ext == mem


def test_csv_chunks_without_keys(tmp_path):
    # Whole-record CSV chunks are a quarter of the budget, and every column
    # travels with its record, so the blocks are several times the chunk.
    rng = random.Random(10)
    data = csv_data(rng, 300000)
    assert 3932160 < len(data) < 3 * 3932160
    mem, ext = sort_both(tmp_path, [data], ["-C"], expect_blocks=lambda n: n >= 2)
    assert ext == mem


def test_fixed_chunks_with_stable_sort(tmp_path):
    rng = random.Random(11)
    reclen = 8
    chunk = reclen * ((BUDGET - MIB) // (reclen + 16))
    data = fixed_data(rng, chunk // reclen + 50000, reclen, distinct=False)
    mem, ext = sort_both(tmp_path, [data], ["-L", "8", "-S", "-K", "0,6"], expect_blocks=2)
    assert ext == mem


def _uniform_lines(rng, n, reclen):
    """n distinct lines of exactly reclen bytes, newline included."""
    width = reclen - 1
    return b"".join(("%0*d" % (width, k)).encode() + b"\n" for k in rng.sample(range(10**7), n))


def buffer_line(size):
    """The merge's verbose line with the per-block buffer size."""
    return b"Buffer size of each block is [%d]KB, [%d] bytes.\n" % (size // 1024, size)


def chunk_fit(reclen, index_per_record):
    """Bytes of a variable or CSV chunk of reclen-byte records: the chunk and
    its index share the budget less 1 MiB."""
    return int((BUDGET - MIB) / (1.0 + index_per_record / reclen))


# Index bytes per record: list slot + twice the entry (variable 16 bytes,
# CSV 24 bytes) + for CSV one 8-byte key entry per key.
VAR_INDEX = 8 + 2 * 16
CSV_ONE_KEY_INDEX = 8 + 2 * 24 + 8


def refill_geometry(head, lo, hi, unique=False):
    """(blocks, record length L, records per file) such that the first fill
    of every block ends lo..hi bytes into a record of head + L bytes, with
    each block a few thousand records larger than its buffer and each file
    one chunk; the smallest total data of the candidates."""
    index = VAR_INDEX if head == 4 else CSV_ONE_KEY_INDEX
    best = None
    for blocks in (2, 3, 4, 5):
        bufsize = merge_buffer(blocks, unique)
        for L in range(12, 600):
            n = bufsize // (head + L) + 3000
            if lo <= bufsize % (head + L) <= hi and n * L < chunk_fit(L, index) - 4096:
                if best is None or blocks * n * L < best[0]:
                    best = (blocks * n * L, blocks, L, n)
                break
    return best[1:]


@pytest.mark.parametrize("unique", [False, True])
def test_refill_cuts_inside_length_field(tmp_path, unique):
    # Equal-length lines, one block per file: a block record is 4 + L bytes,
    # so the first fill of a block ends bufsize % (4 + L) bytes into a
    # record, chosen to fall inside its 4-byte length field.
    blocks, reclen, n = refill_geometry(4, 1, 3, unique)
    rng = random.Random(12)
    files = [_uniform_lines(rng, n, reclen) for _ in range(blocks)]
    args = ["-U"] if unique else []
    mem, ext = sort_both(tmp_path, files, args, expect_blocks=blocks,
                         expect_err=[buffer_line(merge_buffer(blocks, unique))])
    assert ext == mem


@pytest.mark.parametrize("cut,lo,hi", [("length-num", 1, 7), ("key-table", 8, 15)])
def test_refill_cuts_inside_csv_header(tmp_path, cut, lo, hi):
    # CSV records with one key carry a 16-byte head: len, num, srtPos, len.
    blocks, reclen, n = refill_geometry(16, lo, hi)
    rng = random.Random(13)
    width = reclen - 3
    files = [b"".join(b"x,%0*d\n" % (width, k) for k in rng.sample(range(10**7), n))
             for _ in range(blocks)]
    mem, ext = sort_both(tmp_path, files, ["-C", "-K", "2"], expect_blocks=blocks,
                         expect_err=[buffer_line(merge_buffer(blocks))])
    assert ext == mem


# ---- empty input and failures ---------------------------------------------


@pytest.mark.parametrize("args,merged", [
    ([], False),
    (["-C"], False),
    (["-L", "4"], True),  # the fixed-length merge runs even without blocks
])
def test_empty_inputs(tmp_path, args, merged):
    mem, ext = sort_both(tmp_path, [b"", b""], args, expect_blocks=0, merged=merged)
    assert ext == mem == b""


def test_output_write_failure(tmp_path):
    src = tmp_path / "in"
    src.write_bytes(lines_data(random.Random(14), 20000))
    tmpdir = tmp_path / "tmp"
    tmpdir.mkdir()
    res = run_tolvu(["-W", "1", "-O", "/dev/full", str(src)], tmpdir=tmpdir)
    assert res.rc == 1
    assert b"\xe2\x98\x86 Error occurred while writing output file [/dev/full]: No space left on device; the sort stops!\n" in res.msgs
    assert b"\xe2\x98\x86 Error occurred during temporary file merge sort!\n" in res.msgs
    assert list(tmpdir.iterdir()) == []
