"""Key kinds and CSV key values, on every road.

- CSV key columns compare by their values: a column enclosed in quotes
  without them, a doubled quote inside read as one; -N takes "" as empty,
  -U's equality follows; the records are written exactly as read.
- g: general numbers (decimals, exponents, inf, nan), compared exactly;
  text that is not a number first, nan last; equal values are duplicates.
- f: ASCII letters folded to one case; other bytes as they are.
- Suffix letters in any order; an unknown or conflicting letter is an
  error naming it, in both languages.

Each table case runs in memory, external (-W 1), from standard input and
as a presorted merge (-M), and is held against the Python model
(tests/model.py) or against exact bytes.
"""

import pytest

from helpers import run_tolvu
from model import Options, general_value
from test_properties import run_all_roads

# ---- the four roads, exact bytes -------------------------------------------


def cut(args, data):
    if "-L" in args:
        n = int(args[args.index("-L") + 1])
        return [data[i:i + n] for i in range(0, len(data), n)]
    return data.splitlines(keepends=True)


def all_roads(tmp_path, args, data, parts=2):
    """Output of each road for one input: in memory, external, standard
    input and the presorted merge of `parts` pieces sorted first."""
    src = tmp_path / "in.dat"
    src.write_bytes(data)
    outs = {}
    for road, extra in (("memory", []), ("external", ["-W", "1"])):
        out = tmp_path / f"{road}.out"
        res = run_tolvu([*args, *extra, "-O", out, src], tmpdir=tmp_path)
        assert res.rc == 0, res.msgs
        outs[road] = out.read_bytes()
    res = run_tolvu(args, stdin=data, tmpdir=tmp_path)
    assert res.rc == 0, res.msgs
    outs["stdin"] = res.out
    lines = cut(args, data)
    sorted_parts = []
    for i in range(parts):
        part = tmp_path / f"part{i}"
        part.write_bytes(b"".join(lines[i::parts]))
        out = tmp_path / f"sorted{i}"
        res = run_tolvu([*args, "-O", out, part], tmpdir=tmp_path)
        assert res.rc == 0, res.msgs
        sorted_parts.append(out)
    out = tmp_path / "merge.out"
    res = run_tolvu([*args, "-M", "-O", out, *sorted_parts], tmpdir=tmp_path)
    assert res.rc == 0, res.msgs
    outs["merge"] = out.read_bytes()
    return outs


def rows(*texts):
    return b"".join(t + b"\n" for t in texts)


EXACT = [
    # Quoted CSV key values.
    pytest.param(["-C", "-K", "1"], rows(b'"b",1', b"a,2"), rows(b"a,2", b'"b",1'),
                 id="csv-quoted-text"),
    pytest.param(["-C", "-K", "1n", "-S"], rows(b'"5",a', b"3,b", b'"-2",c', b'" 10",d'),
                 rows(b'"-2",c', b"3,b", b'"5",a', b'" 10",d'), id="csv-quoted-integer"),
    pytest.param(["-C", "-K", "1", "-S"], rows(b'"a""c",1', b'"a",2', b'"a""",3', b'"a""b",4'),
                 rows(b'"a",2', b'"a""",3', b'"a""b",4', b'"a""c",1'), id="csv-doubled-quote"),
    pytest.param(["-C", "-N", "-K", "1", "-S"], rows(b'"",1', b"b,2", b",3", b'"a",4'),
                 rows(b'"a",4', b"b,2", b'"",1', b",3"), id="csv-quoted-empty-last"),
    pytest.param(["-C", "-N", "-K", "1d", "-S"], rows(b'"",1', b"b,2", b",3", b'"a",4'),
                 rows(b"b,2", b'"a",4', b'"",1', b",3"), id="csv-quoted-empty-last-desc"),
    pytest.param(["-C", "-U", "-K", "1", "-S"], rows(b'"x",1', b"x,2", b'"x""",3', b'x"",4'),
                 rows(b'"x",1', b'"x""",3', b'x"",4'), id="csv-quoted-unique"),
    pytest.param(["-C", "-K", "2g", "-S"], rows(b'a,"1.5"', b"b,1.25", b'c,"-3e1"'),
                 rows(b'c,"-3e1"', b"b,1.25", b'a,"1.5"'), id="csv-quoted-general"),
    # General numbers.
    pytest.param(["-C", "-K", "1g", "-S"],
                 rows(b"3.9", b"12.50", b"12.05", b"1e3", b"-0.5", b"3", b"-1E-1"),
                 rows(b"-0.5", b"-1E-1", b"3", b"3.9", b"12.05", b"12.50", b"1e3"),
                 id="general-decimals"),
    pytest.param(["-C", "-K", "1g", "-S"], rows(b"nan", b"inf", b"x", b"-inf", b"", b"0", b"-"),
                 rows(b"x", b"", b"-", b"-inf", b"0", b"inf", b"nan"), id="general-specials"),
    pytest.param(["-C", "-K", "1gd", "-S"], rows(b"nan", b"inf", b"x", b"-inf", b"0"),
                 rows(b"nan", b"inf", b"0", b"-inf", b"x"), id="general-descending"),
    pytest.param(["-C", "-N", "-K", "1g", "-S"], rows(b"", b"abc", b"2", b"-1"),
                 rows(b"abc", b"-1", b"2", b""), id="general-empty-last"),
    pytest.param(["-C", "-U", "-S", "-K", "1g"], rows(b"1.0", b"1", b"1e0", b"+1.000", b"0", b"-0", b"0e9"),
                 rows(b"0", b"1.0"), id="general-unique"),
    pytest.param(["-C", "-K", "1g", "-S"],
                 rows(b"12345678901234567890.26", b"12345678901234567890.25", b"12345678901234567890.3"),
                 rows(b"12345678901234567890.25", b"12345678901234567890.26", b"12345678901234567890.3"),
                 id="general-exact-long-digits"),
    pytest.param(["-K", "0,6g", "-S"], rows(b" 2.5xy", b"10    ", b"2.50 a", b".25   "),
                 rows(b".25   ", b" 2.5xy", b"2.50 a", b"10    "), id="general-lines"),
    pytest.param(["-L", "4", "-K", "0,3g", "-S"], b"1e1a9  b-.5c1.0d", b"-.5c1.0d9  b1e1a",
                 id="general-fixed"),
    pytest.param(["-C", "-K", "1g", "-S"], rows(b"1e1099511627778", b"1e1099511627777"),
                 rows(b"1e1099511627777", b"1e1099511627778"), id="general-long-exponents"),
    pytest.param(["-C", "-K", "1g", "-U"], rows(b"10e1099511627776", b"1e1099511627778", b"1e1099511627777"),
                 rows(b"10e1099511627776", b"1e1099511627778"), id="general-long-exponents-unique"),
    # Folded case.
    pytest.param(["-C", "-K", "1f", "-S"], rows(b"banana", b"Apple", b"cherry", b"apple", b"_x"),
                 rows(b"_x", b"Apple", b"apple", b"banana", b"cherry"), id="fold"),
    pytest.param(["-C", "-K", "1df", "-S"], rows(b"banana", b"Apple", b"Cherry", b"\xc3\x89t\xc3\xa9"),
                 rows(b"\xc3\x89t\xc3\xa9", b"Cherry", b"banana", b"Apple"), id="fold-descending"),
    pytest.param(["-C", "-U", "-S", "-K", "1f"], rows(b"Oslo", b"OSLO", b'"oslo"', b"lima"),
                 rows(b"lima", b"Oslo"), id="fold-unique-quoted"),
    pytest.param(["-K", "0,3f", "-S"], rows(b"ABCd", b"abC", b"abb"), rows(b"abb", b"ABCd", b"abC"),
                 id="fold-lines"),
    # Letters in any order.
    pytest.param(["-C", "-K", "1dn", "-S"], rows(b"2", b"10", b"1"), rows(b"10", b"2", b"1"),
                 id="direction-before-kind"),
]


@pytest.mark.parametrize("args, data, expected", EXACT)
def test_every_road_gives_the_order(tmp_path, args, data, expected):
    outs = all_roads(tmp_path, args, data)
    for road, out in outs.items():
        assert out == expected, road


# ---- against the model, over layouts and options ---------------------------

DECIMALS = [b"3.9", b"12.50", b"12.05", b"1e3", b"-0.5", b"1000", b"1.0", b"1", b"x1", b"",
            b"inf", b"-INF", b"NaN", b"007", b"-0", b"0.0", b".5", b"5.", b"1e-2", b"0.01",
            b"99999999999999999999.5", b"99999999999999999999.45", b" 42", b"+4.2e1", b"abc"]
WORDS = [b"apple", b"Apple", b"APPLE", b"banana", b"Bananas", b"cherry", b"_under", b"[x]",
         b"Zed", b"zed", b"\xc3\xa9t\xc3\xa9", b"\xc3\x89T\xc3\x89", b"", b"a"]
# Exponents at and past 18 digits, leading zeros, zeros of any sign and
# exponent, values a double cannot tell apart, and the ends of doubles.
EXPONENTS = [b"1e1099511627778", b"1e1099511627777", b"1e0001", b"1e+0001", b"10", b"1e-0001", b"0.1",
             b"0.1000000000000000000001", b"0.09999999999999999999999", b"-0", b"0",
             b"0e999999999999999999", b"-0e-99999999999999999999", b"1e999999999999999999",
             b"0.1e1000000000000000000", b"1e1000000000000000000", b"10e999999999999999999",
             b"2e1000000000000000000", b"1e1999999999999999999", b"0.1e2000000000000000000",
             b"1e2000000000000000000", b"10e1999999999999999999", b"-1e1000000000000000000",
             b"-10e999999999999999999", b"-1e-1000000000000000000", b"-0.01e-999999999999999998",
             b"1e-1000000000000000000000", b"1e400", b"1e401", b"inf", b"-inf", b"1e-400", b"-1e-400",
             b"1e-401", b"9007199254740993", b"9007199254740992", b"9007199254740993.0000000001",
             b"1.7976931348623157e308", b"1.7976931348623159e308", b"4.9e-324", b"2e-324", b"nan", b"x",
             b"1e" + b"9" * 600, b"1e" + b"9" * 599 + b"8", b"-1e" + b"9" * 600, b"0.1e1" + b"0" * 600]
QUOTED = [b'"a"', b"a", b'"b""c"', b'b"c', b'""', b'"A"', b'"5"', b"5", b'"1e1"', b"10",
          b'" 7"', b'"x,y"', b'"ab"c"', b'"zz', b"z"]


def csv_files(columns_a, columns_b, n=40):
    records = []
    for i in range(n):
        a = columns_a[i % len(columns_a)]
        b = columns_b[(i * 7 + 3) % len(columns_b)]
        records.append(b"%d,%s,%s\n" % (i % 5, a, b))
    half = len(records) // 2
    return [b"".join(records[:half]), b"".join(records[half:])]


def line_files(values, width, n=40):
    records = [values[i % len(values)].ljust(width) + b"|%d\n" % (i % 4) for i in range(n)]
    return [b"".join(records[:n // 2]), b"".join(records[n // 2:])]


def fixed_files(values, width, n=40):
    records = [values[i % len(values)][:width].ljust(width) + b"%d" % (i % 3) for i in range(n)]
    return [b"".join(records[:n // 2]), b"".join(records[n // 2:])]


# (name, options, files)
MODEL_CASES = [
    ("csv-g", Options(csv=True, keys=["2g"]), csv_files(DECIMALS, WORDS)),
    ("csv-g-desc-stable", Options(csv=True, keys=["2dg"], stable=True), csv_files(DECIMALS, WORDS)),
    ("csv-g-unique", Options(csv=True, keys=["2g"], unique=True), csv_files(DECIMALS, WORDS)),
    ("csv-g-nulls", Options(csv=True, keys=["2gd", "1"], nulls_last=True, stable=True),
     csv_files(DECIMALS, WORDS)),
    ("csv-g-nulls-one-key", Options(csv=True, keys=["2g"], nulls_last=True, stable=True),
     csv_files(DECIMALS, WORDS)),
    ("csv-g-nulls-desc-unique", Options(csv=True, keys=["2gd"], nulls_last=True, unique=True),
     csv_files(DECIMALS + [b'""'], WORDS)),
    ("csv-f", Options(csv=True, keys=["3f"], stable=True), csv_files(DECIMALS, WORDS)),
    ("csv-f-desc-unique", Options(csv=True, keys=["3fd"], unique=True), csv_files(DECIMALS, WORDS)),
    ("csv-f-g", Options(csv=True, keys=["3f", "2g"], stable=True, nulls_last=True),
     csv_files(DECIMALS, WORDS)),
    ("csv-quoted", Options(csv=True, keys=["2"], stable=True), csv_files(QUOTED, WORDS)),
    ("csv-quoted-n", Options(csv=True, keys=["2n"], stable=True), csv_files(QUOTED, WORDS)),
    ("csv-quoted-g-unique", Options(csv=True, keys=["2g"], unique=True), csv_files(QUOTED, DECIMALS)),
    ("csv-quoted-f-nulls", Options(csv=True, keys=["2fd"], nulls_last=True, stable=True),
     csv_files(QUOTED, WORDS)),
    ("csv-quoted-unique", Options(csv=True, keys=["3", "2"], unique=True), csv_files(QUOTED, QUOTED)),
    ("csv-header", Options(csv=True, keys=["2g"], header=True, stable=True),
     [b"id,amount,name\n" + f for f in csv_files(DECIMALS, WORDS)]),
    ("csv-missing-column", Options(csv=True, keys=["4g"], stable=True),
     [b"1,2,3,4.5\n1,2\n1,2,3,-1\n", b"x\n1,2,3,1e1\n"]),
    ("lines-g", Options(keys=["0,26g"], stable=True), line_files(DECIMALS, 26)),
    ("lines-g-unique", Options(keys=["0,26gd"], unique=True), line_files(DECIMALS, 26)),
    ("lines-f", Options(keys=["0,8f"], stable=True), line_files(WORDS, 8)),
    ("lines-f-desc", Options(keys=["0,8df", "9,1n"], stable=True), line_files(WORDS, 8)),
    ("lines-short", Options(keys=["2,30g"], stable=True), [b"1\n22\n3.5 and more text than that\n",
                                                         b"4e1 ..............................\n"]),
    ("fixed-g", Options(rec_len=9, keys=["0,8g"], stable=True), fixed_files(DECIMALS, 8)),
    ("lines-g-exponents", Options(keys=["0,g"], stable=True), line_files(EXPONENTS, 0, n=94)),
    ("lines-g-exponents-unique", Options(keys=["0,gd"], unique=True), line_files(EXPONENTS, 0, n=94)),
    ("csv-g-exponents", Options(csv=True, keys=["2g"], stable=True), csv_files(EXPONENTS, WORDS, n=94)),
    ("csv-g-exponents-unique", Options(csv=True, keys=["2gd", "1"], unique=True),
     csv_files(EXPONENTS, WORDS, n=94)),
    ("fixed-g-exponents", Options(rec_len=31, keys=["0,30g"], stable=True),
     fixed_files([e for e in EXPONENTS if len(e) <= 30], 30, n=80)),
    ("fixed-f-unique", Options(rec_len=9, keys=["0,8f"], unique=True), fixed_files(WORDS, 8)),
]


@pytest.mark.parametrize("name, opts, files", MODEL_CASES, ids=[c[0] for c in MODEL_CASES])
def test_kinds_sort_like_the_model(name, opts, files):
    # run_all_roads: in memory, -W 1, standard input and -M, each with -E,
    # held against the model's records, groups and error records.
    run_all_roads(opts, files)


def test_model_reads_general_numbers_as_the_engine_does():
    # The model's own rules, pinned: the engine is held against them above.
    assert general_value(b" 12.5kg") == general_value(b"12.50")
    assert general_value(b"1e3") == general_value(b"1000")
    assert general_value(b"abc") == general_value(b"") == general_value(b"-") == (0, 0)
    assert general_value(b"-nan") == general_value(b"NAN") == (2, 0)
    assert general_value(b"1e") == general_value(b"1")


# ---- suffix letters ------------------------------------------------------

START = "☆ tolvu start...\n"
ARGS_FAILED = {"en": "☆ Error occurred during argument processing!\n",
               "ja": "☆引数処理中にエラーが発生しました！\n"}
SORT_FAILED = {"en": "\n☆ Sort failed. \n", "ja": "\n☆ソートは失敗しました。 \n"}
LANGS = {"en": None, "ja": "ja_JP.UTF-8"}

UNKNOWN = {"en": "☆ Sort key %d [%s]: unknown suffix letter [%s]!\n",
           "ja": "☆ソートキー%d[%s]の接尾文字[%s]は不明です！\n"}
CONFLICT = {"en": "☆ Sort key %d [%s]: suffix letters [%s] and [%s] cannot be combined!\n",
            "ja": "☆ソートキー%d[%s]の接尾文字[%s]と[%s]は併用できません！\n"}

SUFFIX_ERRORS = [
    (["-C", "-K", "2x"], UNKNOWN, (1, "2x", "x")),
    (["-C", "-K", "1", "-K", "3dq"], UNKNOWN, (2, "3dq", "q")),
    (["-K", "0,3x"], UNKNOWN, (1, "0,3x", "x")),
    (["-K", "0,3Ex"], UNKNOWN, (1, "0,3Ex", "E")),
    (["-C", "-K", "3nf"], CONFLICT, (1, "3nf", "n", "f")),
    (["-C", "-K", "3Fg"], CONFLICT, (1, "3Fg", "F", "g")),
    (["-K", "0,4gn"], CONFLICT, (1, "0,4gn", "g", "n")),
    (["-K", "0,4tg"], CONFLICT, (1, "0,4tg", "t", "g")),
    (["-C", "-K", "2ad"], CONFLICT, (1, "2ad", "a", "d")),
]


@pytest.mark.parametrize("lang", LANGS)
@pytest.mark.parametrize("args, message, values", SUFFIX_ERRORS)
def test_bad_suffix_letters_are_key_errors(tmp_path, lang, args, message, values):
    src = tmp_path / "in.txt"
    src.write_bytes(b"b,1\na,2\n")
    res = run_tolvu([*args, src], lang=LANGS[lang], tmpdir=tmp_path)
    assert res.rc == 1
    assert res.out == b""
    expected = START + message[lang] % values + ARGS_FAILED[lang] + SORT_FAILED[lang]
    assert res.msgs.decode() == expected


@pytest.mark.parametrize("letters", ["gd", "dg", "Dg", "gD"])
def test_letters_combine_in_any_order(tmp_path, letters):
    src = tmp_path / "in.csv"
    src.write_bytes(rows(b"a,1.5", b"b,10", b"c,-2"))
    res = run_tolvu(["-C", "-K", "2" + letters, src], tmpdir=tmp_path)
    assert (res.rc, res.out) == (0, rows(b"b,10", b"a,1.5", b"c,-2"))


@pytest.mark.parametrize("lang, lines", [
    ("en", ["  - g: General numeric comparison (decimals, 1e3, inf, nan)\n",
            "  - f: Ignore case (ASCII letters); not with n or g\n",
            "Suffix letters (optional, in any order, e.g. 3gd):\n",
            "  start_position,[length][letters]\n",
            "  - length: Key length (optional; none or 0: to the end of the record)\n"]),
    ("ja", ["  - g：一般の数値として比較（小数、1e3、inf、nan）\n",
            "  - f：英字の大文字小文字を区別しない（nやgとは併用不可）\n",
            "  開始位置,[長さ][接尾文字]\n",
            "  - 長さ：キーの長さ（省略可。省略または0でレコードの終わりまで）\n"]),
])
def test_help_shows_the_key_letters(lang, lines):
    res = run_tolvu(["--help"], lang=LANGS[lang])
    text = res.msgs.decode()
    for line in lines:
        assert "\t\t\t" + line in text
