"""The in-memory road, end to end: input files that fit the budget are read
into one buffer, indexed, sorted and written to -O or standard output.

Every case runs the engine in a fresh interpreter with its input files in a
temporary folder, and checks the exact output bytes, the error file and the
messages on standard error.
"""

import os
import subprocess
import sys

import pytest

from helpers import RUNNER, engine_env, failed_call, run_python, run_tolvu, socket_file

START = "☆ tolvu start...\n".encode()
END = "☆ tolvu end.\n".encode()
FAILED_EN = "\n☆ Sort failed. \n".encode()
FAILED_JA = "\n☆ソートは失敗しました。 \n".encode()
OK_MSGS = START + END


def sort_files(tmp_path, args, files, out=True, lang=None, env=None):
    """Writes files ({name: bytes}) into tmp_path and runs the engine there
    with args followed by the file names.  With out, the output goes to -O
    out.dat and is returned as result.data; otherwise result.data is what
    reached standard output."""
    for name, data in files.items():
        (tmp_path / name).write_bytes(data)
    full = list(args) + (["-O", "out.dat"] if out else []) + list(files)
    res = run_tolvu(full, lang=lang, tmpdir=tmp_path, cwd=tmp_path, env=env)
    if out:
        outp = tmp_path / "out.dat"
        res.data = outp.read_bytes() if outp.exists() else None
    else:
        res.data = res.out
    return res


def assert_sorted(res, expected):
    assert (res.rc, res.msgs) == (0, OK_MSGS), res.err.decode(errors="replace")
    assert res.data == expected


# ---- each layout, by keys and by whole record -----------------------------

FIXED = b"cc13aa02bb21aa01"  # four records of 4 bytes, no separator
LINES = b"pear 10\napple 3\nfig 200\nbanana 3\n"
CSV = b"3,pear,10\n1,apple,3\n2,fig,200\n4,banana,3\n"

LAYOUT_CASES = [
    # fixed-length records
    ("fix-key", ["-L", "4", "-K", "0,2"], FIXED, None),  # equal keys: checked as a multiset below
    ("fix-key2", ["-L", "4", "-K", "2,2"], FIXED, b"aa01aa02cc13bb21"),
    ("fix-key-desc", ["-L", "4", "-K", "2,2d"], FIXED, b"bb21cc13aa02aa01"),
    ("fix-key-num", ["-L", "4", "-K", "0,2", "-K", "2,2nd"], FIXED, b"aa02aa01bb21cc13"),
    ("fix-all-asc", ["-L", "4", "-A"], FIXED, b"aa01aa02bb21cc13"),
    ("fix-all-desc", ["-L", "4", "-R"], FIXED, b"cc13bb21aa02aa01"),
    ("fix-default-whole", ["-L", "4"], FIXED, b"aa01aa02bb21cc13"),
    # variable-length lines
    ("var-key", ["-K", "0,2"], LINES, b"apple 3\nbanana 3\nfig 200\npear 10\n"),
    ("var-all-asc", ["-A"], LINES, b"apple 3\nbanana 3\nfig 200\npear 10\n"),
    ("var-all-desc", ["-R"], LINES, b"pear 10\nfig 200\nbanana 3\napple 3\n"),
    ("var-default-whole", [], LINES, b"apple 3\nbanana 3\nfig 200\npear 10\n"),
    # CSV records
    ("csv-key", ["-C", "-K", "2"], CSV, b"1,apple,3\n4,banana,3\n2,fig,200\n3,pear,10\n"),
    ("csv-key-num-desc", ["-C", "-K", "3nd", "-K", "1"], CSV,
     b"2,fig,200\n3,pear,10\n1,apple,3\n4,banana,3\n"),
    ("csv-all-asc", ["-C", "-A"], CSV, b"1,apple,3\n2,fig,200\n3,pear,10\n4,banana,3\n"),
    ("csv-all-desc", ["-C", "-R"], CSV, b"4,banana,3\n3,pear,10\n2,fig,200\n1,apple,3\n"),
    ("csv-delim", ["-C", "-D", "||", "-K", "2"], b"1||b|x||9\n2||a||8\n",
     b"2||a||8\n1||b|x||9\n"),
    ("csv-quoted", ["-C", "-K", "2"], b'1,"b,\nz",9\n2,"a",8\n', b'2,"a",8\n1,"b,\nz",9\n'),
]


@pytest.mark.parametrize("name,args,data,expected", LAYOUT_CASES, ids=[c[0] for c in LAYOUT_CASES])
def test_layouts(tmp_path, name, args, data, expected):
    res = sort_files(tmp_path, args, {"in.dat": data})
    if expected is None:
        assert (res.rc, res.msgs) == (0, OK_MSGS)
        recs = [res.data[i:i + 4] for i in range(0, len(res.data), 4)]
        assert recs[:2] in ([b"aa02", b"aa01"], [b"aa01", b"aa02"])
        assert recs[2:] == [b"bb21", b"cc13"]
    else:
        assert_sorted(res, expected)


def test_fixed_wins_over_csv(tmp_path):
    # -L makes the records fixed-length even with -C and -H: no header line
    # is cut, no newline code is added, keys are start,length.
    data = b"h,hb,1a,2c,0"
    assert_sorted(sort_files(tmp_path, ["-L", "3", "-C", "-H", "-A"], {"in.dat": data}),
                  b"a,2b,1c,0h,h")
    assert_sorted(sort_files(tmp_path, ["-L", "3", "-C", "-K", "2,1"], {"in.dat": b"a,2b,1c,0"}),
                  b"c,0b,1a,2")


# ---- -S, -U -----------------------------------------------------------------

# Records with equal keys (the first byte) in a known input order.
STABLE_CASES = [
    ("fix", ["-L", "3", "-K", "0,1"], b"b1 a1 b2 a2 b3 a3 ", b"a1 a2 a3 b1 b2 b3 "),
    ("var", ["-K", "0,1"], b"b1\na1\nb2\na2\nb3\na3\n", b"a1\na2\na3\nb1\nb2\nb3\n"),
    ("csv", ["-C", "-K", "1"], b"b,1\na,1\nb,2\na,2\nb,3\na,3\n", b"a,1\na,2\na,3\nb,1\nb,2\nb,3\n"),
]


@pytest.mark.parametrize("name,args,data,expected", STABLE_CASES, ids=[c[0] for c in STABLE_CASES])
def test_stable_keeps_input_order(tmp_path, name, args, data, expected):
    # Many equal-key records, so that a sort that is not stable would show it.
    reps = 200
    res = sort_files(tmp_path, ["-S"] + args, {"in.dat": data * reps})
    groups = [expected[: len(expected) // 2], expected[len(expected) // 2:]]
    assert_sorted(res, b"".join(g * reps for g in groups))


UNIQUE_CASES = [
    ("fix", ["-L", "3", "-K", "0,1"], b"b1 a1 b2 a2 c1 ", b"a1 b1 c1 "),
    ("fix-whole", ["-L", "3"], b"b1 a1 b1 a1 ", b"a1 b1 "),
    ("var", ["-K", "0,1"], b"b1\na1\nb2\na2\nc1\n", b"a1\nb1\nc1\n"),
    ("var-num", ["-K", "0,3n"], b"007x\n7y\n+7z\n8zz\n", b"007x\n8zz\n"),
    ("var-whole", [], b"b\na\nb\na\nab\n", b"a\nab\nb\n"),
    ("csv", ["-C", "-K", "1"], b"b,1\na,1\nb,2\na,2\nc,1\n", b"a,1\nb,1\nc,1\n"),
    ("csv-whole", ["-C"], b"a,b\na,b\na,b,c\na,b\n", b"a,b\na,b,c\n"),
]


@pytest.mark.parametrize("name,args,data,expected", UNIQUE_CASES, ids=[c[0] for c in UNIQUE_CASES])
def test_unique_keeps_first_of_each_group(tmp_path, name, args, data, expected):
    assert_sorted(sort_files(tmp_path, ["-S", "-U"] + args, {"in.dat": data}), expected)


# ---- several files, headers, newline codes ---------------------------------

MULTI_CASES = [
    ("var-missing-final-lf", [], [b"b\na", b"d\nc", b"e"], b"a\nb\nc\nd\ne\n"),
    ("var-empty-between", ["-K", "0,1"], [b"b\n", b"", b"a"], b"a\nb\n"),
    ("crlf", ["-P", "\\r\\n"], [b"b\r\na\nx", b"c\r\n"], b"a\nx\r\nb\r\nc\r\n"),
    ("cr", ["-P", "\\r"], [b"b\ra", b"c\r"], b"a\rb\rc\r"),
    ("csv-missing-final-lf", ["-C", "-K", "2"], [b"1,b\n2,d", b"3,a"], b"3,a\n1,b\n2,d\n"),
    ("csv-header", ["-C", "-H", "-K", "2"], [b"id,k\n1,b\n2,d\n", b"ID,K\n3,a", b"x,y\n4,c\n"],
     b"id,k\n3,a\n1,b\n4,c\n2,d\n"),
    ("csv-header-crlf", ["-C", "-H", "-P", "\\r\\n", "-K", "1"], [b"h\r\nb\r\n", b"H\r\na"],
     b"h\r\na\r\nb\r\n"),
    ("csv-header-only-file", ["-C", "-H", "-K", "1"], [b"h1\nb\n", b"h2\n", b"h3\na\n"],
     b"h1\na\nb\n"),
    ("csv-header-unique", ["-C", "-H", "-U", "-K", "1"], [b"h\nb\na\n", b"h\na\n"], b"h\na\nb\n"),
    ("fixed-several", ["-L", "2"], [b"d1b1", b"a1", b"c1"], b"a1b1c1d1"),
    ("high-bytes", [], [b"\xe9t\nzebra\n", b"\xc3\xa9t\nabc\n\x80"], b"abc\nzebra\n\x80\n\xc3\xa9t\n\xe9t\n"),
    ("high-bytes-key-desc", ["-K", "0,1d"], [b"a\n\xff\n\x7f\n"], b"\xff\n\x7f\na\n"),
]


@pytest.mark.parametrize("name,args,datas,expected", MULTI_CASES, ids=[c[0] for c in MULTI_CASES])
def test_several_files(tmp_path, name, args, datas, expected):
    files = {"in%d.dat" % i: d for i, d in enumerate(datas)}
    assert_sorted(sort_files(tmp_path, args, files), expected)


@pytest.mark.parametrize("out", [True, False], ids=["to-file", "to-stdout"])
def test_output_file_or_stdout(tmp_path, out):
    res = sort_files(tmp_path, ["-K", "0,1"], {"in.dat": b"c\nb\na\n"}, out=out)
    assert_sorted(res, b"a\nb\nc\n")
    assert res.out == (b"" if out else b"a\nb\nc\n")


def test_stdout_is_flushed_before_the_call_returns(tmp_path):
    # Bytes written by the caller after the call must come after the records.
    (tmp_path / "in.txt").write_bytes(b"b\na\n")
    code = ("import os, _tolvu\n"
            "rc = _tolvu.tolvu(['in.txt'])\n"
            "os.write(1, b'after %d\\n' % rc)\n")
    res = run_python(code, tmpdir=tmp_path, cwd=tmp_path)
    assert res.out == b"a\nb\nafter 0\n"


def test_large_output_to_stdout_and_file(tmp_path):
    # Larger than the 640 KB output buffers, records of varied length.
    lines = [b"%07d-%s\n" % ((i * 7919) % 100003, b"x" * (i % 50)) for i in range(40000)]
    data = b"".join(lines)
    expected = b"".join(sorted(lines))
    assert_sorted(sort_files(tmp_path, [], {"in.dat": data}, out=False), expected)
    assert_sorted(sort_files(tmp_path, [], {"in.dat": data}, out=True), expected)


# ---- empty input -------------------------------------------------------------

EMPTY_CASES = [
    ("fixed", ["-L", "4"], [b""], b""),
    ("fixed-two", ["-L", "4", "-K", "0,2"], [b"", b""], b""),
    ("variable", [], [b""], b""),
    ("variable-unique", ["-U"], [b"", b""], b""),
    ("csv", ["-C", "-K", "1"], [b""], b""),
    ("csv-header-only", ["-C", "-H", "-K", "1"], [b"id,name\n"], b"id,name\n"),
    ("csv-header-only-two", ["-C", "-H"], [b"id,name\n", b"ID,NAME\n"], b"id,name\n"),
    ("csv-header-only-unique", ["-C", "-H", "-U", "-K", "2"], [b"id,name\n"], b"id,name\n"),
    ("csv-header-only-stable", ["-C", "-H", "-S", "-K", "2"], [b"id,name\n"], b"id,name\n"),
]


@pytest.mark.parametrize("name,args,datas,expected", EMPTY_CASES, ids=[c[0] for c in EMPTY_CASES])
def test_empty_input_is_an_empty_sort(tmp_path, name, args, datas, expected):
    files = {"in%d.dat" % i: d for i, d in enumerate(datas)}
    for out in (True, False):
        assert_sorted(sort_files(tmp_path, args, files, out=out), expected)


# ---- the error file ----------------------------------------------------------

ERRFILE_CASES = [
    # Records too short for the keys reach the error file in input order.
    ("var", ["-K", "2,2"], [b"abcd\nx\nabc\nyy\nbbbb\n"], b"bbbb\nabc\nabcd\n", b"x\nyy\n"),
    ("var-crlf", ["-P", "\\r\\n", "-K", "1,3"], [b"zzz\r\nq\r\n", b"a"], b"zzz\r\n", b"q\r\na\r\n"),
    ("csv", ["-C", "-K", "3"], [b"1,2,b\n1,2\n3,4,a\n5\n"], b"3,4,a\n1,2,b\n", b"1,2\n5\n"),
    ("csv-header", ["-C", "-H", "-K", "2"], [b"h,h\nx,b\nshort\n", b"h,h\nlast"],
     b"h,h\nx,b\n", b"short\nlast\n"),
    ("none-short", ["-K", "0,1"], [b"b\na\n"], b"a\nb\n", None),
]


@pytest.mark.parametrize("name,args,datas,expected,errdata", ERRFILE_CASES,
                         ids=[c[0] for c in ERRFILE_CASES])
def test_error_file(tmp_path, name, args, datas, expected, errdata):
    files = {"in%d.dat" % i: d for i, d in enumerate(datas)}
    res = sort_files(tmp_path, args + ["-E", "err.dat"], files)
    assert_sorted(res, expected)
    errp = tmp_path / "err.dat"
    if errdata is None:
        assert not errp.exists() or errp.read_bytes() == b""
    else:
        assert errp.read_bytes() == errdata


# ---- failures and messages ----------------------------------------------------

def msg(en, ja, lang):
    return (ja if lang else en).encode()


LANGS = [None, "ja_JP.UTF-8"]


def failure(text_en, text_ja, lang, after=b""):
    return START + msg(text_en, text_ja, lang) + after + (FAILED_JA if lang else FAILED_EN)


def call_failure(what, reason, lang, kept=True):
    """failure() of a failed call, what being its English and Japanese
    beginnings."""
    return failure(failed_call(what[0], reason, kept) + "\n", failed_call(what[1], reason, kept, "ja") + "\n",
                   lang)


# A file that delivers fewer bytes than its size said when the arguments
# were checked: sysfs attributes report a size of one page.
SHORT_FILE = "/sys/devices/system/cpu/online"


@pytest.mark.skipif(not os.path.isfile(SHORT_FILE) or os.path.getsize(SHORT_FILE)
                    <= len(open(SHORT_FILE, "rb").read()), reason="no short sysfs file")
@pytest.mark.parametrize("lang", LANGS, ids=["en", "ja"])
@pytest.mark.parametrize("args", [[], ["-C", "-H"], ["-L", "1"]], ids=["var", "csv-header", "fixed"])
def test_input_shorter_than_its_size(tmp_path, args, lang):
    (tmp_path / "in.dat").write_bytes(b"b\na\n")
    res = run_tolvu(args + ["-O", "out.dat", "in.dat", SHORT_FILE], lang=lang,
                    tmpdir=tmp_path, cwd=tmp_path)
    size = os.path.getsize(SHORT_FILE)
    assert res.rc == 1
    assert res.msgs == failure(
        "☆ Input file [%s] shrank while it was being read (it held %d bytes when the sort began)!\n"
        % (SHORT_FILE, size),
        "☆入力ファイル[%s]は読み込み中に縮みました（ソート開始時は%dバイトでした）！\n" % (SHORT_FILE, size),
        lang)


HEADER_FAIL_CASES = [
    ("empty-file", [b"h\na\n", b""]),
    ("no-newline", [b"h\na\n", b"h,without,newline"]),
    ("crlf-missing", [b"h\na\n"]),  # -P \r\n: the LF-only header has no CR LF
]


@pytest.mark.parametrize("lang", LANGS, ids=["en", "ja"])
@pytest.mark.parametrize("name,datas", HEADER_FAIL_CASES, ids=[c[0] for c in HEADER_FAIL_CASES])
def test_csv_header_not_found(tmp_path, name, datas, lang):
    args = ["-C", "-H", "-K", "1"] + (["-P", "\\r\\n"] if name == "crlf-missing" else [])
    files = {"in%d.dat" % i: d for i, d in enumerate(datas)}
    res = sort_files(tmp_path, args, files, lang=lang)
    assert res.rc == 1
    assert res.msgs == failure("☆ Error occurred while reading CSV file header!\n",
                               "☆CSVファイルのヘッダ読み込み中にエラーが発生しました！\n", lang)


CREATE_CASES = [
    ([], "☆ Cannot create output file [%s]", "☆出力ファイル[%s]は作成できません"),
    (["-U"], "☆ Cannot create output file [%s]", "☆出力ファイル[%s]は作成できません"),
]


@pytest.mark.parametrize("lang", LANGS, ids=["en", "ja"])
@pytest.mark.parametrize("args,en,ja", CREATE_CASES, ids=["plain", "unique"])
def test_output_cannot_be_created(tmp_path, args, en, ja, lang):
    # A socket passes the argument check but cannot be opened for writing.
    socket_file(tmp_path / "outsock")
    (tmp_path / "in.dat").write_bytes(b"b\na\n")
    res = run_tolvu(args + ["-O", "outsock", "in.dat"], lang=lang, tmpdir=tmp_path, cwd=tmp_path)
    assert res.rc == 1
    assert res.msgs == call_failure((en % "outsock", ja % "outsock"), "No such device or address", lang)


WRITE_FAIL = ("☆ Error occurred while writing output file [%s]",
              "☆出力ファイル[%s]の書き込み中にエラーが発生しました")
ERRFILE_WRITE_FAIL = ("☆ Error occurred while writing error file [%s]",
                      "☆エラーファイル[%s]の書き込み中にエラーが発生しました")
FULL = "No space left on device"

FULL_CASES = [
    ("small", [], b"b\na\n"),
    ("unique", ["-U"], b"b\na\nb\n"),
    ("large", [], b"".join(b"%06d\n" % (i * 37 % 999983) for i in range(200000))),
    ("csv-header-only", ["-C", "-H"], b"id,name\n"),
]


@pytest.mark.parametrize("lang", LANGS, ids=["en", "ja"])
@pytest.mark.parametrize("name,args,data", FULL_CASES, ids=[c[0] for c in FULL_CASES])
def test_output_write_failure(tmp_path, name, args, data, lang):
    (tmp_path / "in.dat").write_bytes(data)
    res = run_tolvu(args + ["-O", "/dev/full", "in.dat"], lang=lang, tmpdir=tmp_path, cwd=tmp_path)
    assert res.rc == 1
    assert res.msgs == call_failure((WRITE_FAIL[0] % "/dev/full", WRITE_FAIL[1] % "/dev/full"), FULL, lang,
                                    kept=False)


@pytest.mark.parametrize("lang", LANGS, ids=["en", "ja"])
def test_stdout_write_failure(tmp_path, lang):
    (tmp_path / "in.dat").write_bytes(b"b\na\n")
    with open("/dev/full", "wb") as full:
        proc = subprocess.run([sys.executable, "-c", RUNNER, "in.dat"], stdout=full,
                              stderr=subprocess.PIPE, cwd=tmp_path,
                              env=engine_env(lang=lang, tmpdir=tmp_path))
    assert proc.returncode == 1
    msgs = proc.stderr.split(b"==== Convert Python Params To C ====\n")[2]
    assert msgs == call_failure((WRITE_FAIL[0] % "stdout", WRITE_FAIL[1] % "stdout"), FULL, lang, kept=False)


@pytest.mark.parametrize("lang", LANGS, ids=["en", "ja"])
def test_error_file_write_failure(tmp_path, lang):
    # Short records cannot reach a full error file: the sort fails.
    res = sort_files(tmp_path, ["-K", "1,2", "-E", "/dev/full"], {"in.dat": b"bb\na\ncc\n"}, lang=lang)
    assert res.rc == 1
    assert res.msgs == call_failure((ERRFILE_WRITE_FAIL[0] % "/dev/full", ERRFILE_WRITE_FAIL[1] % "/dev/full"),
                                    FULL, lang)


def test_error_file_on_full_device_unused(tmp_path):
    # Nothing goes to the error file, so nothing is lost.
    res = sort_files(tmp_path, ["-K", "0,1", "-E", "/dev/full"], {"in.dat": b"b\na\n"})
    assert_sorted(res, b"a\nb\n")


# ---- verbose timings ------------------------------------------------------------

VERBOSE_STEPS = {
    # read, sort, output, release
    None: ["Input file [in.dat] has been read.\n", "\nStable sort took [", "Output took [",
           "Memory release took ["],
    "ja_JP.UTF-8": ["入力ファイル[in.dat]の読み込みは完了しました。\n", "\n安定ソートがかかった[",
                    "出力がかかった[", "メモリ解放がかかった["],
}


@pytest.mark.parametrize("lang", LANGS, ids=["en", "ja"])
@pytest.mark.parametrize("stable", [False, True], ids=["plain", "-S"])
def test_verbose_lines(tmp_path, stable, lang):
    # Every sort is the stable one: -S changes nothing, the timing line included.
    args = ["-Verbose"] + (["-S"] if stable else []) + ["-K", "0,1"]
    res = sort_files(tmp_path, args, {"in.dat": b"b\na\n"}, lang=lang)
    assert res.rc == 0 and res.data == b"a\nb\n"
    err = res.msgs.decode()
    pos = [err.find(x) for x in VERBOSE_STEPS[lang]]
    assert -1 not in pos and pos == sorted(pos), err
    assert "Unstable sort" not in err and "不安定ソート" not in err


# ---- the shipped examples ---------------------------------------------------------

def example(name):
    return os.path.join(os.path.dirname(__file__), "..", "examples", name)


def test_examples(tmp_path):
    fixed = open(example("fixed.dat"), "rb").read()
    res = run_tolvu(["-L", "42", "-K", "7,10", "-K", "0,6", "-O", str(tmp_path / "f"), example("fixed.dat")],
                   tmpdir=tmp_path)
    recs = [fixed[i:i + 42] for i in range(0, len(fixed), 42)]
    assert res.rc == 0 and (tmp_path / "f").read_bytes() == b"".join(sorted(recs, key=lambda r: (r[7:17], r[:6])))

    lines = open(example("lines.txt"), "rb").read().splitlines(keepends=True)
    res = run_tolvu(["-R", example("lines.txt")], tmpdir=tmp_path)
    assert res.rc == 0 and res.out == b"".join(sorted(lines, reverse=True))

    csv = open(example("people.csv"), "rb").read().splitlines(keepends=True)
    res = run_tolvu(["-C", "-H", "-S", "-K", "4n", example("people.csv")], tmpdir=tmp_path)
    assert res.rc == 0
    assert res.out == csv[0] + b"".join(sorted(csv[1:], key=lambda r: int(r.split(b",")[3])))
