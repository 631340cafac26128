"""CSV quotes on every road: whole records ordered by their columns' values,
and a quote that an input never closes.

- Without keys (and with -A or -R) every column compares by its value, as a
  quoted -K column does: "b" is b, "a""b" is a"b, "" is empty for -N; when
  the shared columns tie, the record with fewer columns comes first.  -U
  and the order check (--check, is_sorted, -M) follow.  The records are
  written exactly as read.  Held against exact bytes and against a model
  built on Python's csv module, in memory (one thread and several), through
  the temporary file, from standard input in memory and spilled, and as a
  presorted merge.
- A quote that an input never closes makes its last record run to the end
  of the input, which closes it.  The record is kept, the run succeeds and
  says so: one warning line per input with the quote's byte offset from
  the input's start and the bytes from it to the end, in English and
  Japanese; the Python API raises it as a TolvuWarning.
"""

import csv
import io
import random
import subprocess
import sys
import warnings
from functools import cmp_to_key

import pytest

import tolvu
from helpers import engine_env, run_tolvu

START = "☆ tolvu start...\n".encode()
END = "☆ tolvu end.\n".encode()
RELEASE = b"Memory release took ["  # the merges' release-time line
RELEASE_JA = "メモリ解放がかかった[".encode()
LANGS = {"en": None, "ja": "ja_JP.UTF-8"}


def rows(*texts):
    return [t + b"\n" for t in texts]


def engine_msgs(res):
    """The run's lines between its banners, the merges' timing (in either
    language) left out."""
    lines = res.msgs.splitlines(keepends=True)
    assert lines[0] == START and lines[-1] == END, res.err.decode(errors="replace")
    return b"".join(line for line in lines[1:-1] if RELEASE not in line and RELEASE_JA not in line)


def run_roads(tmp_path, args, records, expected):
    """Output and messages of each road for the records (a list of bytes):
    in memory, external (-W 1), standard input, and the presorted merge of
    the two halves of the expected records."""
    data = b"".join(records)
    src = tmp_path / "in.csv"
    src.write_bytes(data)
    got = {}
    for road, extra in (("memory", []), ("external", ["-W", "1"])):
        out = tmp_path / f"{road}.out"
        res = run_tolvu([*args, *extra, "-O", out, src], tmpdir=tmp_path)
        got[road] = (res.rc, engine_msgs(res), out.read_bytes())
    res = run_tolvu(args, stdin=data, tmpdir=tmp_path)
    got["stdin"] = (res.rc, engine_msgs(res), res.out)
    half = len(expected) // 2
    parts = []
    for i, part in enumerate((expected[:half], expected[half:])):
        parts.append(tmp_path / f"part{i}.csv")
        head = expected[:1] if "-H" in args and i == 1 else []
        parts[-1].write_bytes(b"".join(head + part))
    out = tmp_path / "merge.out"
    res = run_tolvu([*args, "-M", "-O", out, *parts], tmpdir=tmp_path)
    got["merge"] = (res.rc, engine_msgs(res), out.read_bytes())
    return got


# ---- whole records by their values: exact bytes -------------------------

WHOLE = [
    pytest.param(["-C"], rows(b'"b"', b"a"), rows(b"a", b'"b"'), id="quoted-after-plain"),
    pytest.param(["-C", "-U"], rows(b'"a"', b"a"), rows(b'"a"'), id="unique-keeps-the-first"),
    pytest.param(["-C", "-U"], rows(b"a", b'"a"', b'"a",1', b"a,1", b'a,"1"'),
                 rows(b"a", b'"a",1'), id="unique-by-every-column"),
    pytest.param(["-C", "-R", "-U"], rows(b'"a"', b"b", b"a", b'"b"'), rows(b"b", b'"a"'),
                 id="reverse-unique"),
    pytest.param(["-C", "-A", "-S"], rows(b'"a",2', b"a", b'"a"'), rows(b"a", b'"a"', b'"a",2'),
                 id="fewer-columns-first"),
    pytest.param(["-C", "-R", "-S"], rows(b'"a",2', b"a", b'"a"', b'"b"'),
                 rows(b'"b"', b'"a",2', b"a", b'"a"'), id="reverse-fewer-columns-last"),
    pytest.param(["-C", "-S"], rows(b'"a""c"', b'"a"""', b'"a"', b'"a""b"'),
                 rows(b'"a"', b'"a"""', b'"a""b"', b'"a""c"'), id="doubled-quotes"),
    pytest.param(["-C", "-S"], rows(b'"a,z"', b"a,b", b'"a\nb"'),
                 rows(b"a,b", b'"a\nb"', b'"a,z"'), id="quoted-delimiter-and-newline"),
    pytest.param(["-C", "-S"], rows(b'"prefix_of_nine_a"', b"prefix_of_nine_b", b'"prefix_of_nine_"""'),
                 rows(b'"prefix_of_nine_"""', b'"prefix_of_nine_a"', b"prefix_of_nine_b"),
                 id="long-shared-prefix"),
    pytest.param(["-C", "-N", "-S"], rows(b'"",1', b"b,1", b",2", b'"a",3'),
                 rows(b'"a",3', b"b,1", b'"",1', b",2"), id="quoted-empty-last"),
    pytest.param(["-C", "-N", "-R", "-S"], rows(b'"",1', b"b,1", b",2", b'"a",3'),
                 rows(b"b,1", b'"a",3', b",2", b'"",1'), id="quoted-empty-last-reverse"),
    pytest.param(["-C", "-H"], rows(b'"h"', b'"b"', b"a"), rows(b'"h"', b"a", b'"b"'), id="header"),
]


@pytest.mark.parametrize("args, records, expected", WHOLE)
def test_whole_records_compare_by_value_on_every_road(tmp_path, args, records, expected):
    for road, got in run_roads(tmp_path, args, records, expected).items():
        assert got == (0, b"", b"".join(expected)), road


# (options, input, in order for --check and is_sorted, accepted by -M)
ORDER_CHECKS = [
    (["-C"], b'a\n"b"\n', True, True),
    (["-C"], b'"b"\na\n', False, False),
    (["-C", "-R"], b'"b"\na\n', True, True),
    (["-C", "-U"], b'"a"\na\n', False, True),   # equal by value: a duplicate, which -M drops
    (["-C"], b'"a"\na\n"a",1\n', True, True),
]


@pytest.mark.parametrize("args, data, in_order, merges", ORDER_CHECKS)
def test_order_check_reads_values(tmp_path, args, data, in_order, merges):
    src = tmp_path / "in.csv"
    src.write_bytes(data)
    res = subprocess.run([sys.executable, "-m", "tolvu", "--check", *args, src], capture_output=True,
                         env=engine_env(tmpdir=tmp_path), timeout=120)
    assert res.returncode == (0 if in_order else 1)
    assert tolvu.is_sorted(src, csv=True, unique="-U" in args, reverse="-R" in args) is in_order
    assert run_tolvu([*args, "-M", src], tmpdir=tmp_path).rc == (0 if merges else 1)


def test_command_sorts_quoted_records_by_value(tmp_path):
    for args, data, out in ((["-C"], b'"b"\na\n', b'a\n"b"\n'), (["-C", "-U"], b'"a"\na\n', b'"a"\n')):
        res = subprocess.run([sys.executable, "-m", "tolvu", *args], input=data, capture_output=True,
                             env=engine_env(tmpdir=tmp_path), timeout=120)
        assert (res.returncode, res.stdout, res.stderr) == (0, out, b"")


# ---- whole records by their values: against Python's csv module ---------

# Values with quotes, delimiters and newline codes inside, long shared
# prefixes (past the eight bytes an order number holds) and a byte above
# 127; each is written plain where it can be and quoted now and then.
VALUES = ["", "a", "b", "ab", "a b", "A", "0", "10", "9", 'a"b', 'a"', '"', "a,b", "a\nb", "\xe9",
          "prefix_shared_x", "prefix_shared_", 'prefix_shared_"', "prefix_shared_xy",
          'prefix_shared_x"y']


def render(value, rng):
    """The column of a value: plain when it needs no quotes, else (and
    sometimes anyway) enclosed in quotes with its quotes doubled."""
    plain = not any(c in value for c in '",\n')
    if plain and rng.random() < 0.6:
        return value
    return '"' + value.replace('"', '""') + '"'


def make_records(n, seed):
    rng = random.Random(seed)
    records = []
    for _ in range(n):
        values = [rng.choice(VALUES) for _ in range(rng.choice([1, 1, 2, 2, 3, 4]))]
        text = ",".join(render(v, rng) for v in values)
        if text == "":
            text = '""'     # an empty line would be a record of no columns for csv
        records.append((text + "\n").encode("latin-1"))
    return records


def csv_values(records):
    """Each record's values as Python's csv module reads them."""
    text = b"".join(records).decode("latin-1")
    values = list(csv.reader(io.StringIO(text, newline="")))
    assert len(values) == len(records)
    return values


def whole_cmp(a, b, reverse=False, nulls_last=False):
    """Two records' values: column by column, the shorter record first when
    all its columns tie; -R turns both; -N puts an empty value last in
    either direction."""
    d = -1 if reverse else 1
    for x, y in zip(a, b):
        if nulls_last and (x == "") != (y == ""):
            return 1 if x == "" else -1
        if x != y:
            return d if x > y else -d
    return d * ((len(a) > len(b)) - (len(a) < len(b)))


def model_sort(records, reverse=False, unique=False, nulls_last=False, header=False):
    """The records in whole-record order by their csv-module values; equal
    records stay in input order and -U keeps the first of each group."""
    head, body = (records[:1], records[1:]) if header else ([], records)
    items = list(zip(body, csv_values(body)))
    if nulls_last:
        items.sort(key=cmp_to_key(lambda x, y: whole_cmp(x[1], y[1], reverse, True)))
    else:
        items.sort(key=lambda item: item[1], reverse=reverse)   # list order is the rule
    if unique:
        items = [it for i, it in enumerate(items) if i == 0 or items[i - 1][1] != it[1]]
    return head + [rec for rec, _ in items]


OPTIONS = [
    pytest.param({}, id="ascending"),
    pytest.param({"reverse": True}, id="reverse"),
    pytest.param({"unique": True}, id="unique"),
    pytest.param({"reverse": True, "unique": True}, id="reverse-unique"),
    pytest.param({"nulls_last": True}, id="nulls-last"),
    pytest.param({"nulls_last": True, "reverse": True}, id="nulls-last-reverse"),
    pytest.param({"header": True}, id="header"),
]


def road_progress():
    phases = set()
    return phases, lambda phase, done, total: phases.add(phase)


def write_parts(tmp_path, name, parts):
    paths = []
    for i, part in enumerate(parts):
        paths.append(tmp_path / f"{name}{i}.csv")
        paths[-1].write_bytes(b"".join(part))
    return paths


@pytest.mark.parametrize("options", OPTIONS)
def test_whole_records_sort_like_the_csv_module(tmp_path, monkeypatch, options):
    header = options.get("header", False)
    records = make_records(3000, seed=len(OPTIONS) + len(options))
    head = [b'"h1",h2\n'] if header else []
    thirds = [head + records[i::3] for i in range(3)]
    kw = dict(csv=True, stable=True, **options)
    # The files one after another are the input order.
    expected = b"".join(model_sort(head + [r for part in thirds for r in part[len(head):]], **options))
    files = write_parts(tmp_path, "in", thirds)
    monkeypatch.setenv("TOLVU_THREAD_MIN_BYTES", "0")

    for name, extra, phase in (("memory-1", dict(threads=1), "sort"), ("memory-4", dict(threads=4), "sort"),
                               ("external", dict(memory="1M", threads=4), "split")):
        phases, progress = road_progress()
        tolvu.sort(files, tmp_path / name, progress=progress, **kw, **extra)
        assert phase in phases, name
        assert (tmp_path / name).read_bytes() == expected, name

    phases, progress = road_progress()
    assert tolvu.sort_bytes(b"".join(head + records), progress=progress, threads=4, **kw) == \
        b"".join(model_sort(head + records, **options))
    assert "sort" in phases

    # Each third sorted by the model is in order, and their merge is the sort.
    sorted_parts = write_parts(tmp_path, "sorted", [model_sort(part, **options) for part in thirds])
    for path in sorted_parts:
        assert tolvu.is_sorted(path, **kw)
    tolvu.merge(sorted_parts, tmp_path / "merged", **kw)
    assert (tmp_path / "merged").read_bytes() == expected
    # Its first and last records swapped, a sorted third is out of order.
    broken = model_sort(thirds[0], **options)
    first, last = len(head), len(broken) - 1
    assert csv_values([broken[first]]) != csv_values([broken[last]])
    broken[first], broken[last] = broken[last], broken[first]
    (tmp_path / "broken.csv").write_bytes(b"".join(broken))
    assert not tolvu.is_sorted(tmp_path / "broken.csv", **kw)


@pytest.mark.parametrize("options", [pytest.param({}, id="ascending"),
                                     pytest.param({"reverse": True, "unique": True}, id="reverse-unique")])
def test_large_whole_record_sorts_like_the_csv_module(tmp_path, options):
    # Over one chunk of the smallest budget: the file road splits it into
    # several blocks, and standard input spills.
    records = make_records(260000, seed=5)
    data = b"".join(records)
    assert len(data) > 4 * 2 ** 20
    expected = b"".join(model_sort(records, **options))
    src = tmp_path / "in.csv"
    src.write_bytes(data)
    kw = dict(csv=True, stable=True, threads=4, **options)
    phases, progress = road_progress()
    tolvu.sort(src, tmp_path / "ext.out", memory="1M", progress=progress, **kw)
    assert (tmp_path / "ext.out").read_bytes() == expected
    assert {"split", "merge"} <= phases
    phases, progress = road_progress()
    assert tolvu.sort_bytes(data, memory="16M", progress=progress, **kw) == expected
    assert {"stdin", "merge"} <= phases and "sort" not in phases
    tolvu.sort(src, tmp_path / "mem.out", **kw)
    assert (tmp_path / "mem.out").read_bytes() == expected


# ---- a quote that an input never closes ---------------------------------

OPEN_QUOTE = {
    "en": "☆ Warning: %s: the quote opened at byte offset %d is never closed, so the last record runs "
          "to the end of the input (bytes from the quote on: %d).\n",
    "ja": "☆警告：%s：バイトオフセット%dで開いた引用符が閉じられていないため、最後のレコードが"
          "入力の終わりまで続きます（引用符からのバイト数：%d）。\n",
}
STDIN_NAME = {"en": "standard input", "ja": "標準入力"}


def open_quote(data, header=False):
    """(offset, bytes to the end) of the quote that the input leaves open,
    or None: quotes counted outside and inside quoted stretches, a doubled
    quote inside one standing for a quote character."""
    start = data.index(b"\n") + 1 if header else 0
    inside, opened, prev = False, None, -2
    for i in range(start, len(data)):
        if data[i] == ord('"'):
            if not inside and prev != i - 1:
                opened = i
            inside, prev = not inside, i
    return (opened, len(data) - opened) if inside else None


def warning(lang, name, data, header=False):
    at, rest = open_quote(data, header)
    return (OPEN_QUOTE[lang] % (STDIN_NAME[lang] if name is None else name, at, rest)).encode()


# (id, options, input, output): the record that opens the quote runs to
# the end of its input and sorts as one record.
OPEN_CASES = [
    pytest.param(["-C", "-K", "1"], b'z,"open\ny,2\nx,3\n', b'z,"open\ny,2\nx,3\n', id="all-one-record"),
    pytest.param(["-C", "-K", "1"], b'b\n"a,1\nc\n', b'"a,1\nc\nb\n', id="first-column"),
    pytest.param(["-C", "-K", "1"], b'b\n"a,1', b'"a,1\nb\n', id="no-final-newline"),
    pytest.param(["-C", "-K", "1"], b'b,1\na,"open\nc,2', b'a,"open\nc,2\nb,1\n', id="second-column"),
    pytest.param(["-C", "-K", "1"], b'a,"p""q",1\nb,"c""d\n', b'a,"p""q",1\nb,"c""d\n',
                 id="doubled-quotes-inside"),
    pytest.param(["-C", "-H", "-K", "1"], b'h1,"h2\nb,1\na,"x\n', b'h1,"h2\na,"x\nb,1\n', id="header"),
    pytest.param(["-C"], b'"', b'"\n', id="a-lone-quote"),
    # Whatever its size: a megabyte from the quote on, past a chunk of -W 1.
    pytest.param(["-C", "-K", "1"], b'b\n"a,1\n' + b"x" * (1 << 20) + b"\n",
                 b'"a,1\n' + b"x" * (1 << 20) + b"\nb\n", id="a-megabyte-long"),
]
ROADS = {"memory": [], "external": ["-W", "1"]}


@pytest.mark.parametrize("lang", LANGS)
@pytest.mark.parametrize("road", ["memory", "external", "stdin"])
@pytest.mark.parametrize("args, data, expected", OPEN_CASES)
def test_open_quote_runs_to_the_end_with_a_warning(tmp_path, lang, road, args, data, expected):
    src = tmp_path / "in.csv"
    src.write_bytes(data)
    if road == "stdin":
        res = run_tolvu(args, stdin=data, lang=LANGS[lang], tmpdir=tmp_path)
        out, name = res.out, None
    else:
        res = run_tolvu([*args, *ROADS[road], "-O", "out.csv", "in.csv"], lang=LANGS[lang],
                        tmpdir=tmp_path, cwd=tmp_path)
        out, name = (tmp_path / "out.csv").read_bytes(), "in.csv"
    assert (res.rc, engine_msgs(res), out) == (0, warning(lang, name, data, "-H" in args), expected)


def test_long_open_quote_in_a_presorted_merge(tmp_path):
    """The presorted merge holds the last record of an input to no size
    either: it runs to the end of its file, with the warning."""
    files = {"a.csv": b"a,1\nc,1\n", "b.csv": b'b,1\nd,"' + b"x" * (1 << 20) + b"\ny\n"}
    for name, data in files.items():
        (tmp_path / name).write_bytes(data)
    res = run_tolvu(["-C", "-K", "1", "-M", "-O", "out.csv", *files], tmpdir=tmp_path, cwd=tmp_path)
    assert (res.rc, engine_msgs(res)) == (0, warning("en", "b.csv", files["b.csv"]))
    assert (tmp_path / "out.csv").read_bytes() == b"a,1\nb,1\nc,1\n" + files["b.csv"][4:]


@pytest.mark.parametrize("threads", ["1", "4"])
@pytest.mark.parametrize("road", ["memory", "external", "merge"])
def test_each_input_has_its_own_warning(tmp_path, road, threads):
    # Every input file stands alone: a quote it opens ends with it, and each
    # one that leaves a quote open has its own line, in command-line order.
    files = {"a.csv": b'a,1\nc,"2\n', "b.csv": b"b,1\n", "c.csv": b'd,1\ne,"x""\n'}
    for name, data in files.items():
        (tmp_path / name).write_bytes(data)
    extra = {"memory": [], "external": ["-W", "1"], "merge": ["-M"]}[road]
    res = run_tolvu(["-C", "-K", "1", *extra, "-O", "out.csv", *files], tmpdir=tmp_path, cwd=tmp_path,
                    env={"TOLVU_THREADS": threads, "TOLVU_THREAD_MIN_BYTES": "0"})
    assert engine_msgs(res) == warning("en", "a.csv", files["a.csv"]) + warning("en", "c.csv", files["c.csv"])
    assert (tmp_path / "out.csv").read_bytes() == b'a,1\nb,1\nc,"2\nd,1\ne,"x""\n'


@pytest.mark.parametrize("how", ["command", "api"])
def test_open_quote_after_a_spilled_input(tmp_path, how):
    # Standard input over one chunk of whole records: the quote is in its
    # last chunk.  The open column has no closing quote, so its value is its
    # bytes, and '"' sorts first.
    body = b"".join(b"%07d,x\n" % k for k in range(450000, 0, -1))
    data = body + b'"open,1\nrest\n'
    expected = b'"open,1\nrest\n' + b"".join(sorted(body.splitlines(keepends=True)))
    if how == "command":
        res = run_tolvu(["-C", "-W", "1"], stdin=data, tmpdir=tmp_path)
        assert RELEASE in res.msgs  # the block merge ran
        assert (res.rc, engine_msgs(res), res.out) == (0, warning("en", None, data), expected)
        return
    phases, progress = road_progress()
    with pytest.warns(tolvu.TolvuWarning) as caught:
        assert tolvu.sort_bytes(data, csv=True, memory="16M", progress=progress) == expected
    assert "merge" in phases
    assert [str(w.message) for w in caught] == [warning("en", None, data).decode().rstrip("\n")]


# (call, whether it names the input: sort_bytes reads standard input)
API_CALLS = [
    pytest.param(lambda src, out: tolvu.sort(src, out, csv=True, keys=["1"]), True, id="sort"),
    pytest.param(lambda src, out: tolvu.sort(src, out, csv=True, keys=["1"], memory="1M"), True,
                 id="sort-external"),
    pytest.param(lambda src, out: tolvu.merge(src, out, csv=True, keys=["1"]), True, id="merge"),
    pytest.param(lambda src, out: tolvu.is_sorted(src, csv=True, keys=["1"]), True, id="is_sorted"),
    pytest.param(lambda src, out: out.write_bytes(tolvu.sort_bytes(src.read_bytes(), csv=True, keys=["1"])),
                 False, id="sort_bytes"),
]


@pytest.mark.parametrize("lang", LANGS)
@pytest.mark.parametrize("call, named", API_CALLS)
def test_open_quote_is_a_tolvu_warning(tmp_path, monkeypatch, lang, call, named):
    monkeypatch.setenv("TMPDIR", str(tmp_path))
    monkeypatch.delenv("LC_ALL", raising=False)
    monkeypatch.delenv("LC_MESSAGES", raising=False)
    if LANGS[lang]:
        monkeypatch.setenv("LANG", LANGS[lang])
    else:
        monkeypatch.delenv("LANG", raising=False)
    data = b'a,1\nb,"open\nc,2\n'
    src = tmp_path / "in.csv"
    src.write_bytes(data)
    with pytest.warns(tolvu.TolvuWarning) as caught:
        call(src, tmp_path / "out.csv")
    expected = warning(lang, str(src) if named else None, data).decode().rstrip("\n")
    assert [str(w.message) for w in caught] == [expected]
    assert caught[0].filename == __file__


def test_the_command_warns_once(tmp_path):
    res = subprocess.run([sys.executable, "-m", "tolvu", "-C", "-K", "1"], input=b'z,"open\ny,2\nx,3\n',
                         capture_output=True, env=engine_env(tmpdir=tmp_path), timeout=120)
    assert (res.returncode, res.stdout, res.stderr) == (0, b'z,"open\ny,2\nx,3\n',
                                                       warning("en", None, b'z,"open\ny,2\nx,3\n'))


def test_closed_quotes_give_no_warning(tmp_path):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert tolvu.sort_bytes(b'b,"x\n""y"""\na,""\n', csv=True) == b'a,""\nb,"x\n""y"""\n'
