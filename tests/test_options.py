"""Options and argument checking, as a user meets them on the command line.

Every case runs the engine in a fresh interpreter.  Failures are checked on
the whole of standard error after the binding's echo: the start banner, the
message of the option or check, the driver's summary line(s) and the
failure line, in English and (LANG=ja_JP.UTF-8) in Japanese.  What an option
was loaded as is read from the verbose dump of the parameters on standard
output, which -Verbose prints after loading and again after checking.
"""

import os
import random
import re
import subprocess
import sys

import pytest

from helpers import RUNNER, VERSION, Result, engine_env, run_python, run_tolvu

LANGS = {"en": None, "ja": "ja_JP.UTF-8"}

START = "☆ tolvu start...\n"
END = "☆ tolvu end.\n"
SYNTAX = {"en": "☆ Command syntax error!\n", "ja": "☆コマンドの構文は誤りがあります！\n"}
ARGS_FAILED = {
    "en": "☆ Error occurred during argument processing!\n",
    "ja": "☆引数処理中にエラーが発生しました！\n",
}
SORT_FAILED = {"en": "\n☆ Sort failed. \n", "ja": "\n☆ソートは失敗しました。 \n"}

DUMP_BEGIN = "\n==================== ArgsInfo ====================\n"
DUMP_END = "\n================ End ArgsInfo ====================\n\n"

IS_ROOT = hasattr(os, "geteuid") and os.geteuid() == 0


def run(args, lang="en", ws=None, tmpdir=None, **kw):
    """Runs the engine in the folder ws with TMPDIR = tmpdir (default ws)."""
    if tmpdir is None:
        tmpdir = ws
    return run_tolvu(args, lang=LANGS[lang], tmpdir=tmpdir, cwd=ws, **kw)


def run_without_tmpdir(args, ws, lang="en"):
    """Runs the engine with TMPDIR removed from the environment."""
    env = engine_env(lang=LANGS[lang])
    env.pop("TMPDIR", None)
    proc = subprocess.run([sys.executable, "-c", RUNNER, *args], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, env=env, cwd=ws, timeout=300)
    return Result(proc.returncode, proc.stdout, proc.stderr)


def msgs(res):
    return res.msgs.decode()


def dumps(res):
    """The verbose dumps on standard error, each from its first value line
    up to its end line."""
    text = res.err.decode()
    return [part.split(DUMP_END)[0] for part in text.split(DUMP_BEGIN)[1:]]


def dump_text(res):
    """Every verbose dump of the run, whole, without the lines between."""
    return "".join(DUMP_BEGIN + d + DUMP_END for d in dumps(res))


def field(dump, name):
    """The value text of the line "name = value" of a dump."""
    match = re.search(r"^%s *= (.*)$" % re.escape(name), dump, re.M)
    assert match, f"{name} not in dump"
    return match.group(1)


def keys(dump):
    return re.findall(r"^  \[\d+\] cmt=.*$", dump, re.M)


@pytest.fixture
def ws(tmp_path):
    """A working folder with a small line file in.txt."""
    (tmp_path / "in.txt").write_bytes(b"b\na\nc\n")
    return tmp_path


@pytest.fixture(scope="module")
def help_text():
    texts = {}
    for lang in LANGS:
        res = run_tolvu(["--help"], lang=LANGS[lang])
        assert res.rc == 1
        assert msgs(res).startswith(START)
        texts[lang] = msgs(res)[len(START):]
    return texts


def syntax_failure(message, lang, help_text):
    return START + message + SYNTAX[lang] + help_text[lang] + SORT_FAILED[lang]


def check_failure(message, lang):
    return START + message + ARGS_FAILED[lang] + SORT_FAILED[lang]


# ---------------------------------------------------------------------------
# The option scanner


SCANNER_LINES = {
    "illegal": {"en": "tolvu: illegal option -- %s\n", "ja": "tolvu: 不正なオプションです -- %s\n"},
    "value": {"en": "tolvu: option requires an argument -- %s\n",
              "ja": "tolvu: オプションには値が必要です -- %s\n"},
}


@pytest.mark.parametrize("lang", LANGS)
@pytest.mark.parametrize("args, kind, letter", [
    (["-X"], "illegal", "X"),
    (["-C", "-?"], "illegal", "?"),
    (["-C:"], "illegal", ":"),
    (["-S", "--help"], "illegal", "-"),
    (["-SxU"], "illegal", "x"),
    (["-äS"], "illegal", "ä"),      # a whole character, not its first byte
    (["-C", "-K"], "value", "K"),
    (["-o"], "value", "o"),
])
def test_scanner_errors_are_syntax_errors(args, kind, letter, lang, help_text, ws):
    """The scanner's line names the letter it could not take."""
    res = run(args, lang, ws)
    assert res.rc == 1
    line = SCANNER_LINES[kind][lang] % letter
    assert msgs(res) == syntax_failure(line, lang, help_text)
    assert res.out == b""


def test_scanner_error_does_not_end_the_host(ws):
    code = (
        "import _tolvu, sys\n"
        "print(_tolvu.tolvu(['-X']), flush=True)\n"
        "print(_tolvu.tolvu(['-K']), flush=True)\n"
        "print('still here')\n"
    )
    res = run_python(code, tmpdir=ws, cwd=ws)
    assert res.rc == 0
    assert res.out == b"1\n1\nstill here\n"


@pytest.mark.parametrize("args, name, value", [
    (["-cs"], "bCsv", "1"),
    (["-cs"], "bStabilize", "1"),
    (["-CSU"], "bUnique", "1"),
    (["-n", "-h"], "bNullLastOut", "1"),
    (["-n", "-h"], "bHeader", "1"),
    (["-W", "64M"], "totalMemSize", "67108864"),
    (["-W", "64MB"], "totalMemSize", "67108864"),
    (["-W", "1024kb"], "totalMemSize", "1048576"),
    (["-W", "64m"], "totalMemSize", "67108864"),
    (["-W", "512k"], "totalMemSize", "524288"),
    (["-W512K"], "totalMemSize", "524288"),
    (["-W", "1048576"], "totalMemSize", "1048576"),
    (["-W", " 2M "], "totalMemSize", "2097152"),
    (["-W", "1M", "-w", "3K"], "totalMemSize", "3072"),
    # Gigabytes, and sizes above 2 GB, are kept as given.
    (["-W", "2G"], "totalMemSize", "2147483648"),
    (["-W", "8gb"], "totalMemSize", "8589934592"),
    (["-W", "4GB"], "totalMemSize", "4294967296"),
    (["-W", "3g"], "totalMemSize", "3221225472"),
    (["-W", "8192M"], "totalMemSize", "8589934592"),
    (["-W", "5000000000"], "totalMemSize", "5000000000"),
    (["-L", "0"], "recLen", "0"),
    (["-L", "3"], "recLen", "3"),
    (["-R", "-A"], "bRecSort", "2"),
    (["-A", "-R"], "bRecSort", "1"),
    (["-a"], "bRecSort", "1"),
    (["-r"], "bRecSort", "2"),
])
def test_options_load_into_the_parameters(args, name, value, ws):
    # checking may reject some of these (recLen 3 and the 6-byte input pass)
    res = run(["-Verbose", *args, "in.txt"], "en", ws)
    loaded = dumps(res)[0]
    assert field(loaded, name) == value


@pytest.mark.parametrize("args, expected", [
    (["-k", "2,3"], ['  [0] cmt="2,3", pos=0, len=0, type=0, seq=0']),
    (["-K2,3"], ['  [0] cmt="2,3", pos=0, len=0, type=0, seq=0']),
    (["-K", " 2,3d "], ['  [0] cmt="2,3d", pos=0, len=0, type=0, seq=0']),
    (["-K", "1,1", "-k", "0,1d"], ['  [0] cmt="1,1", pos=0, len=0, type=0, seq=0',
                                   '  [1] cmt="0,1d", pos=0, len=0, type=0, seq=0']),
])
def test_keys_accumulate_as_typed(args, expected, ws):
    res = run(["-Verbose", *args, "in.txt"], "en", ws)
    loaded = dumps(res)[0]
    assert keys(loaded) == expected
    assert field(loaded, "keyNums") == str(len(expected))


def test_value_may_begin_with_a_dash(ws):
    res = run(["-Verbose", "-O", "-out", "in.txt"], "en", ws)
    assert res.rc == 0
    assert "  path          = -out\n" in dumps(res)[0]
    assert (ws / "-out").read_bytes() == b"a\nb\nc\n"


@pytest.mark.parametrize("args, files, output", [
    (["in.txt", "-O", "out.txt"], ["in.txt"], "out.txt"),
    (["in.txt", "-Oout.txt", "b.txt", "-C"], ["in.txt", "b.txt"], "out.txt"),
    (["in.txt", "-O", "-", "b.txt"], ["in.txt", "b.txt"], "-"),
    (["--", "-x"], ["-x"], "(null)"),
    (["b.txt", "--", "-O", "x"], ["b.txt", "-O", "x"], "(null)"),
    (["-C", "--", "-", "in.txt", "--"], ["-", "in.txt", "--"], "(null)"),
    (["-", "-O", "o", "in.txt"], ["-", "in.txt"], "o"),
])
def test_options_and_file_names_in_any_order(args, files, output, ws):
    """Options may follow file names, as with the standard tools; after
    "--" every argument is a file name."""
    res = run(["-Verbose", *args], "en", ws)
    loaded = dumps(res)[0]
    assert field(loaded, "inFileNums") == str(len(files))
    assert re.findall(r"^  path *= (.*)$", loaded.split("(arrInFile)")[1], re.M) == files
    assert re.search(r"--- outFile ---\n  path *= (.*)\n", loaded).group(1) == output
    for i, name in enumerate(files, 1):
        assert f"Input file {i}: {name}\n" in msgs(res)


def test_a_file_named_like_an_option_after_the_end_mark(ws):
    (ws / "-O").write_bytes(b"z\ny\n")
    res = run(["in.txt", "-O", "out.txt", "--", "-O"], "en", ws)
    assert (res.rc, res.out) == (0, b"")
    assert (ws / "out.txt").read_bytes() == b"a\nb\nc\ny\nz\n"


def test_minus_alone_is_a_file_name(ws):
    res = run(["-Verbose", "-"], "en", ws)
    assert field(dumps(res)[0], "inFileNums") == "1"
    assert "☆ Failed to stat input file 1 [-]!\n" in msgs(res)


# ---------------------------------------------------------------------------
# Invalid option values


MEMORY_FORM = ("☆ Option -W [%s]: not a memory size (a number of bytes, or of K, M or G)!\n",
               "☆オプション-W[%s]はメモリサイズではありません（バイト数、又はK、M、G単位の数値）！\n")
MEMORY_ZERO = ("☆ Option -W [%s]: the memory size must be at least 1 byte!\n",
               "☆オプション-W[%s]：メモリサイズは1バイト以上にしてください！\n")
RECLEN_FORM = ("☆ Option -L [%s]: not a record length (a number of bytes in decimal digits)!\n",
               "☆オプション-L[%s]はレコード長ではありません（10進数字のバイト数）！\n")
TOO_LARGE = ("☆ Option -%s [%s]: too large (at most %s bytes)!\n",
             "☆オプション-%s[%s]は大きすぎます（最大%sバイト）！\n")
EMPTY = ("☆ Option -%s: the value is empty!\n", "☆オプション-%sの値が空です！\n")


def texts(pair, *values):
    return tuple(text % values for text in pair)


@pytest.mark.parametrize("lang", LANGS)
@pytest.mark.parametrize("args, en, ja", [
    (["-W", ""], *texts(EMPTY, "W")),
    (["-w", " "], *texts(EMPTY, "w")),
    (["-W", "M"], *texts(MEMORY_FORM, "M")),
    (["-W", "12xM"], *texts(MEMORY_FORM, "12xM")),
    (["-W", "64B"], *texts(MEMORY_FORM, "64B")),
    (["-W", "10X"], *texts(MEMORY_FORM, "10X")),
    (["-W", "0x10"], *texts(MEMORY_FORM, "0x10")),
    (["-W", "+5"], *texts(MEMORY_FORM, "+5")),
    (["-W", "1 M"], *texts(MEMORY_FORM, "1 M")),
    (["-W", "0MB"], *texts(MEMORY_ZERO, "0MB")),
    (["-W", "-5"], *texts(MEMORY_FORM, "-5")),
    (["-W", "99999999999999999999"], *texts(TOO_LARGE, "W", "99999999999999999999",
                                            "9223372036854775807")),
    (["-W", "9100000000000000k"], *texts(TOO_LARGE, "W", "9100000000000000k",
                                         "9223372036854775807")),
    (["-W", "0M"], *texts(MEMORY_ZERO, "0M")),
    (["-W", "0m"], *texts(MEMORY_ZERO, "0m")),
    (["-W", "0"], *texts(MEMORY_ZERO, "0")),
    (["-W", "0G"], *texts(MEMORY_ZERO, "0G")),
    (["-W", "0gb"], *texts(MEMORY_ZERO, "0gb")),
    (["-W", "G"], *texts(MEMORY_FORM, "G")),
    (["-W", "GB"], *texts(MEMORY_FORM, "GB")),
    (["-W", "2T"], *texts(MEMORY_FORM, "2T")),
    (["-W", "9000000000G"], *texts(TOO_LARGE, "W", "9000000000G", "9223372036854775807")),
    (["-L", "8a"], *texts(RECLEN_FORM, "8a")),
    (["-L", ""], *texts(EMPTY, "L")),
    (["-L", "-1"], *texts(RECLEN_FORM, "-1")),
    (["-L", "0x10"], *texts(RECLEN_FORM, "0x10")),
    (["-L", "99999999999999999999"], *texts(TOO_LARGE, "L", "99999999999999999999", "2147483647")),
    (["-L", "9223372036854775807"], *texts(TOO_LARGE, "L", "9223372036854775807", "2147483647")),
    (["-l", "2147483648"], *texts(TOO_LARGE, "l", "2147483648", "2147483647")),
    (["-P", ""], *texts(EMPTY, "P")),
    (["-D", ""], *texts(EMPTY, "D")),
    (["-T", ""], *texts(EMPTY, "T")),
    (["-t", "  "], *texts(EMPTY, "t")),
    (["-K", ""], *texts(EMPTY, "K")),
    (["-O", ""], *texts(EMPTY, "O")),
    (["-E", ""], *texts(EMPTY, "E")),
    (["-Vx"], "☆ Unknown option [-Vx]: -V takes no value (-Verbose turns on the report)!\n",
     "☆不明なオプション[-Vx]：-Vは値を取りません（詳細出力は-Verbose）！\n"),
    (["-Verbos"], "☆ Unknown option [-Verbos]: -V takes no value (-Verbose turns on the report)!\n",
     "☆不明なオプション[-Verbos]：-Vは値を取りません（詳細出力は-Verbose）！\n"),
    (["-vERBOSE"], "☆ Unknown option [-vERBOSE]: -V takes no value (-Verbose turns on the report)!\n",
     "☆不明なオプション[-vERBOSE]：-Vは値を取りません（詳細出力は-Verbose）！\n"),
])
def test_invalid_option_values(args, en, ja, lang, help_text, ws):
    res = run(["-K", "1,2", "-K", "2,1", *args, "in.txt"], lang, ws)
    assert res.rc == 1
    assert msgs(res) == syntax_failure(en if lang == "en" else ja, lang, help_text)
    assert res.out == b""


# ---------------------------------------------------------------------------
# -V


@pytest.mark.parametrize("args", [["-Verbose"], ["-verbose"], ["-CVerbose"], ["-Sverbose"]])
def test_verbose_spellings(args, ws):
    res = run([*args, "in.txt"], "en", ws)
    assert res.rc == 0
    assert len(dumps(res)) == 2


@pytest.mark.parametrize("lang, version", [("en", f"\nVersion: {VERSION}\n"), ("ja", f"\nバージョン：{VERSION}\n")])
@pytest.mark.parametrize("args", [
    ["-C", "-V", "", "in.txt"],
    ["-C", "-V", "  ", "in.txt"],
    ["-V", "in.txt"],           # whatever follows -V is not read
    ["-V", "erbose"],
    ["-V", "-X", "-K", "x"],
    ["-CV", "-W", "bad"],
    ["-v"],
])
def test_v_alone_prints_the_notices_and_ends(args, lang, version, ws):
    res = run(args, lang, ws)
    assert res.rc == 0
    assert res.out == b""
    text = msgs(res)
    assert text.startswith(START + version)
    notices = text[len(START + version):].splitlines(keepends=True)
    assert len(notices) == 3          # rights, contact, licence, one line each
    assert "MIT" in notices[2]
    assert "☆" not in text[len(START):]


def test_v_notices_then_next_call_is_clean(ws):
    code = (
        "import _tolvu\n"
        "print(_tolvu.tolvu(['-Verbose', '-V', '']), flush=True)\n"
        "print(_tolvu.tolvu(['-O', 'out.txt', 'in.txt']), flush=True)\n"
    )
    res = run_python(code, tmpdir=ws, cwd=ws)
    assert res.rc == 0
    assert res.out == b"0\n0\n"          # no verbose dump in the second call
    assert (ws / "out.txt").read_bytes() == b"a\nb\nc\n"


# ---------------------------------------------------------------------------
# Verbose lines of the options


@pytest.mark.parametrize("lang", LANGS)
@pytest.mark.parametrize("args, en, ja", [
    (["-C"], "-C\n", None),
    (["-c"], "-c\n", None),
    (["-s", "-U", "-N"], "-s\n-U\n-N\n", None),
    (["-SU"], "-S\n-U\n", None),
    (["-A"], "☆ Sort all records in ascending order\n", "☆全レコードを昇順ソート\n"),
    (["-R"], "☆ Sort all records in descending order\n", "☆全レコードを降順ソート\n"),
    (["-H"], "☆ Treat first line as header\n", "☆先頭の行をヘッダとして扱う\n"),
    (["-W", "2M"], "Buffer size: [2MB]\n", "バッファサイズ：[2MB]\n"),
    (["-W", "1"], "Buffer size: [1MB]\n", "バッファサイズ：[1MB]\n"),
    (["-W", "1025K"], "Buffer size: [2MB]\n", "バッファサイズ：[2MB]\n"),
    (["-W", "8G"], "Buffer size: [8192MB]\n", "バッファサイズ：[8192MB]\n"),
    (["-L", "2"], "Record length: 2\n", "レコード長は: 2\n"),
    (["-P", "\\n"], "Newline code of the input: \\n\n", "入力データの改行コードは: \\n\n"),
    (["-D", ";"], "Column delimiter: ;\n", "ソートの区切りとしてのデリミタは: ;\n"),
    (["-T", "tmp"], "Temporary folder given: tmp/\n", "一時フォルダは: tmp/\n"),
    (["-K", "1,2", "-K", "0,1"], "Sort key 1: 1,2\nSort key 2: 0,1\n", "ソートキー1は:1,2\nソートキー2は:0,1\n"),
    (["-O", "out.txt"], "Output file: out.txt\n", "出力ファイルは: out.txt\n"),
    (["-E", "err.txt"], "Error file: err.txt\n", "エラーファイルは: err.txt\n"),
])
def test_option_verbose_lines(args, en, ja, lang, ws):
    (ws / "tmp").mkdir()
    res = run(["-Verbose", *args, "in.txt"], lang, ws)
    text = msgs(res)
    assert text.startswith(START + (en if lang == "en" or ja is None else ja))


def test_option_before_verbose_prints_nothing(ws):
    res = run(["-C", "-A", "-Verbose", "-S", "in.txt"], "en", ws)
    assert msgs(res).startswith(START + "-S\nInput file 1: in.txt\n")


def test_first_of_a_and_r_wins_and_only_it_is_announced(ws):
    res = run(["-Verbose", "-R", "-A", "in.txt"], "en", ws)
    assert res.rc == 0
    assert msgs(res).startswith(START + "☆ Sort all records in descending order\nInput file 1: ")
    assert res.out.endswith(b"c\nb\na\n")


# ---------------------------------------------------------------------------
# Argument checking: newline code, delimiter, keys


@pytest.mark.parametrize("args, sep_line", [
    ([], 'sep            = "\n" (len=1)'),
    (["-P", "\\n"], 'sep            = "\n" (len=1)'),
    (["-P", "\\r"], 'sep            = "\r" (len=1)'),
    (["-P", "\\r\\n"], 'sep            = "\r\n" (len=2)'),
    (["-L", "2", "-P", "\\r\\n"], 'sep            = "\\r\\n" (len=0)'),
])
def test_newline_codes(args, sep_line, ws):
    res = run(["-Verbose", *args, "in.txt"], "en", ws)
    assert sep_line + "\n" in dumps(res)[1]


@pytest.mark.parametrize("lang, text", [
    ("en", "☆ Invalid newline code [x]!\n"),
    ("ja", "☆改行コード[x]は不正です！\n"),
])
@pytest.mark.parametrize("value", ["x", "\\t", "\\n\\r"])
def test_invalid_newline_code(value, lang, text, ws):
    res = run(["-P", value, "in.txt"], lang, ws)
    assert res.rc == 1
    assert msgs(res) == check_failure(text.replace("[x]", f"[{value}]"), lang)


@pytest.mark.parametrize("args, line", [
    (["-C"], 'delimiter      = "," (len=1)'),
    (["-C", "-D", "\\t"], 'delimiter      = "\t" (len=1)'),
    (["-C", "-D", "||"], 'delimiter      = "||" (len=2)'),
    (["-C", "-D", "区"], 'delimiter      = "区" (len=3)'),
    (["-D", ";"], 'delimiter      = ";" (len=0)'),
    ([], 'delimiter      = "(null)" (len=0)'),
])
def test_delimiters(args, line, ws):
    res = run(["-Verbose", *args, "in.txt"], "en", ws)
    assert line + "\n" in dumps(res)[1]


@pytest.mark.parametrize("args, expected, max_pos", [
    (["-K", "1,2"], ['  [0] cmt="1,2", pos=1, len=2, type=1, seq=1'], "3"),
    (["-K", "0,1d", "-K", "2,3n"], ['  [0] cmt="0,1", pos=0, len=1, type=1, seq=2',
                                    '  [1] cmt="2,3", pos=2, len=3, type=2, seq=1'], "5"),
    (["-K", "4,2nd"], ['  [0] cmt="4,2", pos=4, len=2, type=2, seq=2'], "6"),
    (["-K", "4,2dn"], ['  [0] cmt="4,2", pos=4, len=2, type=2, seq=2'], "6"),
    (["-K", "4,2gd"], ['  [0] cmt="4,2", pos=4, len=2, type=4, seq=2'], "6"),
    (["-K", "4,2Df"], ['  [0] cmt="4,2", pos=4, len=2, type=5, seq=2'], "6"),
    (["-K", "4,2tf"], ['  [0] cmt="4,2", pos=4, len=2, type=5, seq=1'], "6"),
    (["-K", "4,2tn"], ['  [0] cmt="4,2", pos=4, len=2, type=3, seq=1'], "6"),
    (["-K", "4,2Ta"], ['  [0] cmt="4,2", pos=4, len=2, type=3, seq=1'], "6"),
    (["-K", "5,"], ['  [0] cmt="5,", pos=5, len=0, type=1, seq=1'], "0"),
    (["-K", "7,1", "-K", "1,9"], ['  [0] cmt="7,1", pos=7, len=1, type=1, seq=1',
                                  '  [1] cmt="1,9", pos=1, len=9, type=1, seq=1'], "10"),
    (["-L", "2", "-K", "0,2"], ['  [0] cmt="0,2", pos=0, len=2, type=1, seq=1'], "2"),
    (["-C", "-K", "2nd"], ['  [0] cmt="2", pos=2, len=0, type=2, seq=2'], "0"),
    (["-C", "-K", "3dn"], ['  [0] cmt="3", pos=3, len=0, type=2, seq=2'], "0"),
    (["-C", "-K", "3dg"], ['  [0] cmt="3", pos=3, len=0, type=4, seq=2'], "0"),
    (["-C", "-K", "3F"], ['  [0] cmt="3", pos=3, len=0, type=5, seq=1'], "0"),
    (["-C", "-K", "1", "-K", "3a"], ['  [0] cmt="1", pos=1, len=0, type=1, seq=1',
                                     '  [1] cmt="3", pos=3, len=0, type=1, seq=1'], "0"),
    # a record length makes the keys byte ranges, even with -C
    (["-C", "-L", "2", "-K", "1,1d"], ['  [0] cmt="1,1", pos=1, len=1, type=1, seq=2'], "2"),
])
def test_keys_are_resolved(args, expected, max_pos, ws):
    res = run(["-Verbose", *args, "in.txt"], "en", ws)
    checked = dumps(res)[1]
    assert keys(checked) == expected
    assert field(checked, "keyMaxPos") == max_pos
    assert field(checked, "bRecSort") == "0"


@pytest.mark.parametrize("args", [["-A", "-K", "3,4"], ["-K", "1,1", "-R", "-K", "x"], []])
def test_whole_record_sort_ignores_keys(args, ws):
    res = run(["-Verbose", *args, "in.txt"], "en", ws)
    checked = dumps(res)[1]
    assert field(checked, "keyNums") == "0"
    assert keys(checked) == []
    assert field(checked, "bRecSort") in ("1", "2")


@pytest.mark.parametrize("lang", LANGS)
def test_no_key_means_whole_records_ascending(lang, ws):
    res = run(["-Verbose", "in.txt"], lang, ws)
    line = {"en": "☆ Sort all records in ascending order\n", "ja": "☆全レコードを昇順ソート\n"}[lang]
    assert line in msgs(res)
    assert field(dumps(res)[1], "bRecSort") == "1"
    assert res.out.endswith(b"a\nb\nc\n")


@pytest.mark.parametrize("lang, byte_key, csv_keys", [
    ("en", "Sort key 1 (Desc): 1,2\nSort key 1 (Desc) start byte: 1\nSort key 1 (Desc) length: 2\n",
     "Sort key 1 (Asc) column: 3\nSort key 2 (Desc) column: 2\n"),
    ("ja", "ソートキー1(Desc)は: 1,2\nソートキー1(Desc)の開始位置は: 1\nソートキー1(Desc)の長さは: 2\n",
     "ソートキー1(Asc)の位置は: 3\nソートキー2(Desc)の位置は: 2\n"),
])
def test_key_verbose_lines(lang, byte_key, csv_keys, ws):
    res = run(["-Verbose", "-K", "1,2nd", "in.txt"], lang, ws)
    assert byte_key in msgs(res)
    res = run(["-Verbose", "-C", "-K", "3", "-K", "2d", "in.txt"], lang, ws)
    assert csv_keys in msgs(res)


PART = {"start": "開始位置", "length": "長さ", "column": "列番号"}
KEY_NOT_DIGITS = ("☆ Sort key {n} [{text}]: the {part} [{value}] is not a number (decimal digits only)!\n",
                  "☆ソートキー{n}[{text}]の{part}[{value}]は数値ではありません（10進数字のみ）！\n")
KEY_TOO_LARGE = ("☆ Sort key {n} [{text}]: the {part} [{value}] is too large (at most 2147483647)!\n",
                 "☆ソートキー{n}[{text}]の{part}[{value}]は大きすぎます（最大2147483647）！\n")
KEY_PAST_RECORD = ("☆ Sort key {n} [{text}]: the key reaches past the {value}-byte record!\n",
                   "☆ソートキー{n}[{text}]は{value}バイトのレコードの外まで及んでいます！\n")
KEY_COLUMN_ZERO = ("☆ Sort key {n} [{text}]: columns are counted from 1!\n",
                   "☆ソートキー{n}[{text}]：列番号は1から数えます！\n")


@pytest.mark.parametrize("lang", LANGS)
@pytest.mark.parametrize("args, message, n, text, part, value", [
    (["-L", "2", "-K", "1,2"], KEY_PAST_RECORD, 1, "1,2", None, 2),
    (["-L", "2", "-K", "0,3"], KEY_PAST_RECORD, 1, "0,3", None, 2),
    (["-L", "2", "-K", "3,"], KEY_PAST_RECORD, 1, "3,", None, 2),
    (["-L", "2", "-K", "0,1", "-K", "2,1d"], KEY_PAST_RECORD, 2, "2,1d", None, 2),
    (["-L", "2", "-K", "0,3", "-K", "-1,1"], KEY_PAST_RECORD, 1, "0,3", None, 2),  # in key order
    (["-K", "-1,3"], KEY_NOT_DIGITS, 1, "-1,3", "start", "-1"),
    (["-K", "0,1", "-K", "2,-1"], KEY_NOT_DIGITS, 2, "2,-1", "length", "-1"),
    (["-K", "0x1,1"], KEY_NOT_DIGITS, 1, "0x1,1", "start", "0x1"),
    (["-K", "1x,5"], KEY_NOT_DIGITS, 1, "1x,5", "start", "1x"),
    (["-K", "1,5,7"], KEY_NOT_DIGITS, 1, "1,5,7", "length", "5,7"),
    (["-K", "1,5,7n"], KEY_NOT_DIGITS, 1, "1,5,7n", "length", "5,7"),
    (["-K", ",5"], KEY_NOT_DIGITS, 1, ",5", "start", ""),
    (["-K", "1, 5"], KEY_NOT_DIGITS, 1, "1, 5", "length", " 5"),
    (["-K", "+1,5"], KEY_NOT_DIGITS, 1, "+1,5", "start", "+1"),
    (["-K", "١,5"], KEY_NOT_DIGITS, 1, "١,5", "start", "١"),    # a digit, but not ASCII
    (["-K", "99999999999,1"], KEY_TOO_LARGE, 1, "99999999999,1", "start", "99999999999"),
    (["-K", "1,99999999999"], KEY_TOO_LARGE, 1, "1,99999999999", "length", "99999999999"),
    (["-K", "2147483648,"], KEY_TOO_LARGE, 1, "2147483648,", "start", "2147483648"),
    (["-K", "0,2147483648d"], KEY_TOO_LARGE, 1, "0,2147483648d", "length", "2147483648"),
    (["-C", "-K", "0"], KEY_COLUMN_ZERO, 1, "0", None, None),
    (["-C", "-K", "00d"], KEY_COLUMN_ZERO, 1, "00d", None, None),
    (["-C", "-K", "1", "-K", "-2"], KEY_NOT_DIGITS, 2, "-2", "column", "-2"),
    (["-C", "-K", "d"], KEY_NOT_DIGITS, 1, "d", "column", ""),
    (["-C", "-K", "0x2"], KEY_NOT_DIGITS, 1, "0x2", "column", "0x2"),
    (["-C", "-K", "4294967297"], KEY_TOO_LARGE, 1, "4294967297", "column", "4294967297"),
    (["-C", "-K", "2147483648n"], KEY_TOO_LARGE, 1, "2147483648n", "column", "2147483648"),
])
def test_invalid_keys(args, message, n, text, part, value, lang, ws):
    """A key number is decimal digits up to 2^31-1, and a key of fixed-length
    records ends inside the record; the message names the key, its text,
    the part at fault and the reason."""
    (ws / "six.dat").write_bytes(b"abcdef")
    res = run([*args, "six.dat"], lang, ws)
    english, japanese = message
    template = english if lang == "en" else japanese
    name = part if lang == "en" or part is None else PART[part]
    assert res.rc == 1
    assert msgs(res) == check_failure(template.format(n=n, text=text, part=name, value=value), lang)


@pytest.mark.parametrize("args, expected", [
    (["-K", "0,0"], '  [0] cmt="0,0", pos=0, len=0, type=1, seq=1'),
    (["-K", "3,00d"], '  [0] cmt="3,00", pos=3, len=0, type=1, seq=2'),
    (["-K", "2147483647,"], '  [0] cmt="2147483647,", pos=2147483647, len=0, type=1, seq=1'),
    (["-K", "0,2147483647"], '  [0] cmt="0,2147483647", pos=0, len=2147483647, type=1, seq=1'),
    (["-C", "-K", "2147483647"], '  [0] cmt="2147483647", pos=2147483647, len=0, type=1, seq=1'),
    (["-L", "2147483647", "-K", "2147483646,1"],
     '  [0] cmt="2147483646,1", pos=2147483646, len=1, type=1, seq=1'),
])
def test_keys_up_to_the_field_bounds(args, expected, ws):
    """A length of 0 is no length (to the end of the record); the largest
    values the fields hold are taken."""
    (ws / "empty.dat").write_bytes(b"")
    res = run(["-Verbose", *args, "empty.dat"], "en", ws)
    assert res.rc == 0
    assert keys(dumps(res)[1]) == [expected]


@pytest.mark.parametrize("lang", LANGS)
@pytest.mark.parametrize("args, text", [
    (["-K", "5"], "5"),
    (["-K", "1,1", "-K", "3nd"], "3nd"),
    (["-C", "-L", "2", "-K", "1"], "1"),
])
def test_byte_key_without_comma(args, text, lang, ws):
    res = run([*args, "in.txt"], lang, ws)
    line = {"en": f"☆ Sort key [{text}] is invalid: a key of lines or fixed-length records is "
                  "start,[length], with a comma!\n",
            "ja": f"ソートキー[{text}]指定不正！\n"}[lang]
    assert res.rc == 1
    assert msgs(res) == check_failure(line, lang)


def test_fixed_length_key_may_end_at_the_record_end(ws):
    (ws / "ten.dat").write_bytes(b"0123456789" * 3)
    res = run(["-Verbose", "-L", "10", "-K", "7,3", "ten.dat"], "en", ws)
    checked = dumps(res)[1]
    assert field(checked, "keyMaxPos") == "10"
    assert field(checked, "totalRecNum") == "3"
    assert field(checked, "bFixVar") == "1"


# ---------------------------------------------------------------------------
# Argument checking: input files


@pytest.mark.parametrize("lang", LANGS)
def test_missing_input_file(lang, ws):
    res = run(["in.txt", "missing.txt"], lang, ws)
    text = {"en": "☆ Failed to stat input file 2 [missing.txt]!\n",
            "ja": "☆入力ファイル2[missing.txt]のstatを参照失敗しました！\n"}[lang]
    assert res.rc == 1
    assert msgs(res) == check_failure(text, lang)


@pytest.mark.parametrize("lang", LANGS)
def test_folder_as_input_file(lang, ws):
    (ws / "sub").mkdir()
    res = run(["in.txt", "sub"], lang, ws)
    text = {"en": "☆ Input file 2 [sub] is a folder, not a file!\n",
            "ja": "☆入力ファイル2[sub]はフォルダです、ファイルではありません！\n"}[lang]
    assert res.rc == 1
    assert msgs(res) == check_failure(text, lang)


@pytest.mark.skipif(IS_ROOT, reason="root reads every file")
@pytest.mark.parametrize("lang", LANGS)
def test_unreadable_input_file(lang, ws):
    (ws / "in.txt").chmod(0)
    res = run(["in.txt"], lang, ws)
    text = {"en": "☆ Input file 1 [in.txt] cannot be read (insufficient permissions)!\n",
            "ja": "☆入力ファイル1[in.txt]は読み込めません（権限不足）！\n"}[lang]
    assert res.rc == 1
    assert msgs(res) == check_failure(text, lang)


@pytest.mark.parametrize("lang, text", [
    ("en", "☆ Invalid size [95] for input file 1!\n"),
    ("ja", "☆入力ファイル1のサイズ[95]は不正です！\n"),
])
def test_fixed_length_size_must_be_a_multiple(lang, text, ws):
    (ws / "odd.dat").write_bytes(b"x" * 95)
    res = run(["-L", "10", "odd.dat"], lang, ws)
    assert res.rc == 1
    assert msgs(res) == check_failure(text, lang)


def test_input_sizes_and_names(ws):
    (ws / "sub").mkdir()
    (ws / "sub" / "two.txt").write_bytes(b"zz\nyy\n")
    res = run(["-Verbose", "in.txt", "sub/two.txt"], "en", ws)
    checked = dumps(res)[1]
    inputs = checked.split("(arrInFile) ---\n")[1].split("\n--- Sort Keys")[0]
    assert inputs == (
        "  [0]\n\n--- InputFile ---\n"
        "  path          = in.txt\n  dir           = (null)\n  fileName      = in.txt\n"
        "  size          = 6\n  outSize       = 0\n  file          = (nil)\n"
        "  outBuf        = (nil)\n  outBufSize    = 0\n  outBufOffset  = 0\n"
        "  unitDataInfo  = (nil)\n"
        "  [1]\n\n--- InputFile ---\n"
        "  path          = sub/two.txt\n  dir           = sub/\n  fileName      = two.txt\n"
        "  size          = 6\n  outSize       = 0\n  file          = (nil)\n"
        "  outBuf        = (nil)\n  outBufSize    = 0\n  outBufOffset  = 0\n"
        "  unitDataInfo  = (nil)\n"
    )
    assert field(checked, "totalFileSize") == "12"


# ---------------------------------------------------------------------------
# Argument checking: output, error and temporary folders


@pytest.mark.parametrize("lang", LANGS)
@pytest.mark.parametrize("option, en, ja", [
    ("-O", "☆ Output folder [nowhere/] does not exist or insufficient permissions!\n",
     "☆出力フォルダ[nowhere/]は存在しません、又は権限不足です！\n"),
    ("-E", "☆ Error folder [nowhere/] does not exist or insufficient permissions!\n",
     "☆エラーフォルダ[nowhere/]は存在しません、又は権限不足です！\n"),
])
def test_missing_output_and_error_folders(option, en, ja, lang, ws):
    res = run([option, "nowhere/x.txt", "in.txt"], lang, ws)
    assert res.rc == 1
    assert msgs(res) == check_failure(en if lang == "en" else ja, lang)
    assert not (ws / "nowhere").exists()


def test_file_as_output_folder(ws):
    res = run(["-O", "in.txt/x", "in.txt"], "en", ws)
    assert msgs(res) == check_failure(
        "☆ Output folder [in.txt/] does not exist or insufficient permissions!\n", "en")


# The temporary folder is looked at only by a run that will write there,
# before it writes anything: the external road before its split, standard
# input at its first spill, a merge in passes before its first pass.  The
# runs below may open at most 40 files at once, so that the 60 inputs of
# "merge-passes" are merged in two passes.
LIMITED_RUNNER = (
    "import resource, sys, _tolvu\n"
    "resource.setrlimit(resource.RLIMIT_NOFILE, (40, 40))\n"
    "sys.exit(_tolvu.tolvu(sys.argv[1:]))\n"
)
TMP_FOLDER_ROADS = {
    # road: (arguments, standard input, the road's failure line or None
    # when it needs no temporary file)
    "in-memory": (["in.txt"], b"", None),
    "stdin-in-memory": ([], b"b\na\nc\n", None),
    "merge": (["-M", "s1.txt", "s2.txt"], b"", None),
    "external": (["-W", "1", "in.txt"], b"", ""),
    "stdin-spilled": (["-C", "-W", "16M"], "spilling", {"en": "☆ Standard input sort failed!\n",
                                                      "ja": "☆標準入力のソートは失敗しました！\n"}),
    "merge-passes": (["-M"] + ["m%02d.txt" % i for i in range(60)], b"",
                     {"en": "☆ File merge sort failed!\n", "ja": "☆ファイルのマージソートは失敗しました！\n"}),
}
TMP_FOLDER_SETTINGS = {
    "-T": (["-T", "nowhere"], None, "nowhere/"),
    "TMPDIR": ([], "/no/such/dir", "/no/such/dir/"),
    "TMPDIR-a-file": ([], "in.txt", "in.txt/"),
}


@pytest.fixture(scope="module")
def spilling_csv():
    """CSV lines that -W 16M sorts through the temporary file (6 MB)."""
    r = random.Random(3)
    return b"".join(b"%09d,%s\n" % (r.randrange(10 ** 9), b"x" * r.randrange(30))
                    for _ in range(250000))


@pytest.mark.parametrize("setting", sorted(TMP_FOLDER_SETTINGS))
@pytest.mark.parametrize("road", sorted(TMP_FOLDER_ROADS))
def test_temporary_folder_is_checked_when_it_will_be_used(road, setting, ws, spilling_csv):
    args, data, failed = TMP_FOLDER_ROADS[road]
    options, tmpdir, folder = TMP_FOLDER_SETTINGS[setting]
    (ws / "s1.txt").write_bytes(b"a\nc\n")
    (ws / "s2.txt").write_bytes(b"b\n")
    for i in range(60):
        (ws / ("m%02d.txt" % i)).write_bytes(b"%02d\n" % i)
    data = spilling_csv if data == "spilling" else data
    lang = "en" if road != "external" or setting != "-T" else "ja"
    res = run_python(LIMITED_RUNNER, *options, "-O", "out.txt", *args, stdin=data,
                     lang=LANGS[lang], tmpdir=tmpdir or ws, cwd=ws)
    if failed is None:
        assert res.rc == 0
        assert [line for line in msgs(res).splitlines(True) if "☆" in line] == [START, END]
        assert (ws / "out.txt").read_bytes() == b"a\nb\nc\n"
        return
    text = {"en": f"☆ Temporary folder [{folder}] does not exist or insufficient permissions!\n",
            "ja": f"☆一時フォルダ[{folder}]は存在しません、又は権限不足です！\n"}[lang]
    assert res.rc == 1
    assert msgs(res) == START + text + (failed and failed[lang]) + SORT_FAILED[lang]
    assert not (ws / "out.txt").exists()


def test_bare_output_name_gets_no_folder_test(ws):
    res = run(["-Verbose", "-O", "out.txt", "in.txt"], "en", ws)
    assert res.rc == 0
    assert "Output folder: (null)\nOutput file name: out.txt\n" in msgs(res)
    assert (ws / "out.txt").read_bytes() == b"a\nb\nc\n"


@pytest.mark.parametrize("lang, out_folder, out_name, folder, name", [
    ("en", "Output folder: ", "Output file name: ", "Error folder: ", "Error file name: "),
    ("ja", "出力フォルダ: ", "出力ファイル名: ", "エラーフォルダ: ", "エラーファイル名: "),
])
def test_output_and_error_verbose_lines(lang, out_folder, out_name, folder, name, ws):
    (ws / "o").mkdir()
    res = run(["-Verbose", "-O", "o/out.txt", "-E", "o/err.txt", "in.txt"], lang, ws)
    err_lines = f"{folder}o/\n{name}err.txt\n"
    assert (f"{out_folder}o/\n{out_name}out.txt\n" + err_lines + err_lines) in msgs(res)
    res = run(["-Verbose", "in.txt"], lang, ws)
    assert (f"{out_folder}(null)\n{out_name}(null)\n"
            f"{folder}(null)\n{name}(null)\n") in msgs(res)


@pytest.mark.parametrize("lang, read, used, path", [
    ("en", "Temporary folder: ", "Temporary folder not specified, using system temporary folder ",
     "Temporary file path: "),
    ("ja", "一時フォルダ: ", "一時フォルダは未指定の為、システムの一時フォルダ", "一時パス: "),
])
def test_temporary_folder_from_tmpdir(lang, read, used, path, ws):
    res = run(["-Verbose", "in.txt"], lang, ws)
    assert res.rc == 0
    tail = "].\n" if lang == "en" else "]を使用する。\n"
    assert f"{read}{ws}\n{used}[{ws}/{tail}" in msgs(res)
    assert re.search(r"^%s%s/tolvu_\d+\.tmp\n" % (path, re.escape(str(ws))), msgs(res), re.M)
    assert field(dumps(res)[1], "  dir") == f"{ws}/"


def test_without_tmpdir_the_system_folder_is_used(ws):
    res = run_without_tmpdir(["-Verbose", "in.txt"], ws)
    assert res.rc == 0
    assert ("Temporary folder: (null)\n"
            "Temporary folder not specified, using system temporary folder [/tmp/].\n") in msgs(res)
    assert re.search(r"^Temporary file path: /tmp/tolvu_\d+\.tmp\n", msgs(res), re.M)
    assert res.out.endswith(b"a\nb\nc\n")


def test_empty_tmpdir_gives_the_root_folder(ws):
    res = run(["-Verbose", "in.txt"], "en", ws, tmpdir="")
    assert "Temporary folder not specified, using system temporary folder [/].\n" in msgs(res)
    assert res.rc == 0


def test_t_always_appends_a_slash(ws):
    res = run(["-Verbose", "-T", str(ws) + "/", "in.txt"], "en", ws)
    assert res.rc == 0
    assert f"Temporary folder given: {ws}//\n" in msgs(res)
    # -T given: the checks print nothing of TMPDIR or the system folder.
    assert "Temporary folder: " not in msgs(res)
    assert "Temporary folder not specified" not in msgs(res)
    assert re.search(r"^Temporary file path: %s//tolvu_\d+\.tmp\n" % re.escape(str(ws)), msgs(res), re.M)


def test_tmpdir_is_kept_across_runs(ws):
    code = (
        "import _tolvu, os\n"
        "a = _tolvu.tolvu(['-Verbose', '-O', 'a.txt', 'in.txt'])\n"
        "b = _tolvu.tolvu(['-Verbose', '-O', 'b.txt', 'in.txt'])\n"
        "print(a, b, os.environ['TMPDIR'], flush=True)\n"
    )
    res = run_python(code, tmpdir=ws, cwd=ws)
    assert res.rc == 0
    assert res.out.decode().endswith(f"0 0 {ws}\n")
    used = f"Temporary folder not specified, using system temporary folder [{ws}/].\n"
    assert res.err.decode().count(used) == 2


# ---------------------------------------------------------------------------
# Files that must not be the same


@pytest.mark.parametrize("lang", LANGS)
@pytest.mark.parametrize("err_path", ["in.txt", "./in.txt", "link.txt", "hard.txt"])
def test_error_file_may_not_be_an_input(err_path, lang, ws):
    (ws / "other.txt").write_bytes(b"q\n")
    os.symlink("in.txt", ws / "link.txt")
    os.link(ws / "in.txt", ws / "hard.txt")
    res = run(["-K", "0,5", "-E", err_path, "other.txt", "in.txt"], lang, ws)
    text = {"en": f"☆ Error file (-E) [{err_path}] is input file 2 [in.txt]; it would be overwritten!\n",
            "ja": f"☆エラーファイル(-E)[{err_path}]は入力ファイル2[in.txt]と同じです、上書きされてしまいます！\n"}[lang]
    assert res.rc == 1
    assert msgs(res) == check_failure(text, lang)
    assert (ws / "in.txt").read_bytes() == b"b\na\nc\n"


@pytest.mark.parametrize("lang", LANGS)
@pytest.mark.parametrize("out_path", ["in.txt", "./in.txt"])
def test_merge_output_may_not_be_an_input(out_path, lang, ws):
    (ws / "in.txt").write_bytes(b"a\nc\n")
    (ws / "b.txt").write_bytes(b"b\n")
    res = run(["-M", "-O", out_path, "b.txt", "in.txt"], lang, ws)
    text = {"en": f"☆ Output file [{out_path}] is input file 2 [in.txt]; merging (-M) would overwrite it!\n",
            "ja": f"☆出力ファイル[{out_path}]は入力ファイル2[in.txt]と同じです、マージ(-M)で上書きされてしまいます！\n"}[lang]
    assert res.rc == 1
    assert msgs(res) == check_failure(text, lang)
    assert (ws / "in.txt").read_bytes() == b"a\nc\n"


def test_output_may_be_an_input_without_merge(ws):
    res = run(["-O", "in.txt", "in.txt"], "en", ws)
    assert res.rc == 0
    assert (ws / "in.txt").read_bytes() == b"a\nb\nc\n"


@pytest.mark.parametrize("lang", LANGS)
@pytest.mark.parametrize("out_path, err_path, existing", [
    ("out.txt", "./out.txt", False),
    ("out.txt", "out.txt", True),
    ("o/../out.txt", "out.txt", False),
])
def test_error_file_may_not_be_the_output(out_path, err_path, existing, lang, ws):
    (ws / "o").mkdir()
    if existing:
        (ws / "out.txt").write_bytes(b"old\n")
    res = run(["-O", out_path, "-E", err_path, "in.txt"], lang, ws)
    text = {"en": f"☆ Error file (-E) [{err_path}] is the output file (-O) [{out_path}]!\n",
            "ja": f"☆エラーファイル(-E)[{err_path}]は出力ファイル(-O)[{out_path}]と同じです！\n"}[lang]
    assert res.rc == 1
    assert msgs(res) == check_failure(text, lang)


def test_devices_are_not_input_files_to_protect(ws):
    res = run(["-E", "/dev/null", "-M", "-O", "/dev/null", "/dev/null"], "en", ws)
    assert "Error file" not in msgs(res) and "Output file [" not in msgs(res)


# ---------------------------------------------------------------------------
# The verbose dump


def file_block(title, path="(null)", dir="(null)", name="(null)", size=0):
    return (f"\n--- {title} ---\n"
            f"  path          = {path}\n  dir           = {dir}\n  fileName      = {name}\n"
            f"  size          = {size}\n  outSize       = 0\n  file          = (nil)\n"
            f"  outBuf        = (nil)\n  outBufSize    = 0\n  outBufOffset  = 0\n"
            f"  unitDataInfo  = (nil)\n")


def test_dump_exact_format(ws):
    (ws / "o").mkdir()
    res = run(["-Verbose", "-S", "-W", "32M", "-K", "0,1d", "-O", "o/out.txt", "in.txt"], "en", ws)
    assert res.rc == 0
    values = ("bMerge          = 0\nbCsv            = 0\nbMemory         = {mem}\n"
              "bFixVar         = {fv}\nbStabilize      = 1\nbUnique         = 0\n"
              "recLen          = 0\nmaxRecLen       = 0\nmaxCsvNum       = 0\n"
              "totalMemSize    = 33554432\ninFileNums      = 1\ntotalFileSize   = {size}\n"
              "totalRecNum     = 0\nbRecSort        = 0\nkeyNums         = 1\n"
              "keyMaxPos       = {maxpos}\n")
    tmp = f"{ws}/"
    m = re.search(r"tolvu_(\d+)\.tmp", res.err.decode())
    assert m
    tmp_path = f"{tmp}tolvu_{m.group(1)}.tmp"
    loaded = (DUMP_BEGIN
              + values.format(mem=0, fv=0, size=0, maxpos=0)
              + file_block("tmpFile") + file_block("outFile", "o/out.txt") + file_block("errFile")
              + "\n--- Input Files (arrInFile) ---\n  [0]\n" + file_block("InputFile", "in.txt")
              + "\n--- Sort Keys (arrSortKey) ---\n"
              + '  [0] cmt="0,1d", pos=0, len=0, type=0, seq=0\n'
              + "\n--- CSV / Variable settings ---\n"
              + 'sep            = "(null)" (len=0)\ndelimiter      = "(null)" (len=0)\n'
              + "bHeader        = 0\n" + 'header         = "(null)" (len=0)\n'
              + "quote          = '\"'\nbNullLastOut   = 0\n" + DUMP_END)
    checked = (DUMP_BEGIN
               + values.format(mem=0, fv=2, size=6, maxpos=1)
               + file_block("tmpFile", tmp_path, tmp, f"tolvu_{m.group(1)}.tmp")
               + file_block("outFile", "o/out.txt", "o/", "out.txt") + file_block("errFile")
               + "\n--- Input Files (arrInFile) ---\n  [0]\n"
               + file_block("InputFile", "in.txt", "(null)", "in.txt", 6)
               + "\n--- Sort Keys (arrSortKey) ---\n"
               + '  [0] cmt="0,1", pos=0, len=1, type=1, seq=2\n'
               + "\n--- CSV / Variable settings ---\n"
               + 'sep            = "\n" (len=1)\ndelimiter      = "(null)" (len=0)\n'
               + "bHeader        = 0\n" + 'header         = "(null)" (len=0)\n'
               + "quote          = '\"'\nbNullLastOut   = 0\n" + DUMP_END)
    assert dump_text(res) == loaded + checked
    assert res.out == b""
    assert (ws / "o" / "out.txt").read_bytes() == b"c\nb\na\n"


def test_dump_is_on_standard_error_only(ws):
    """Sorted records on standard output stay apart from the dump."""
    res = run(["-Verbose", "-C", "-D", "\\t", "in.txt"], "en", ws)
    assert res.rc == 0
    assert res.out == b"a\nb\nc\n"
    assert res.err.decode().count(DUMP_BEGIN) == 2
    assert 'delimiter      = "\t" (len=1)\n' in dumps(res)[1]
    # each dump comes right after the verbose line that announces its phase
    err = res.err.decode()
    assert err.index(DUMP_BEGIN) < err.index("--- Argument loading completed.---")


def test_dump_without_verbose_is_absent(ws):
    res = run(["-K", "0,1", "in.txt"], "en", ws)
    assert res.out == b"a\nb\nc\n"
    assert msgs(res) == START + END


# ---------------------------------------------------------------------------
# Release: runs in a row start clean


def test_runs_in_a_row_start_clean(ws):
    code = (
        "import _tolvu\n"
        "r = [_tolvu.tolvu(['-K', '1,1', '-K', '0,1', '-W', 'bad', 'in.txt']),\n"
        "     _tolvu.tolvu(['-A', '-K', '0,1', '-K', '1,1', '-K', '2,1', '-O', 'a.txt', 'in.txt']),\n"
        "     _tolvu.tolvu(['-Verbose', '-P', 'x', 'in.txt']),\n"
        "     _tolvu.tolvu(['-Verbose', 'in.txt'])]\n"
        "print(r, flush=True)\n"
    )
    res = run_python(code, tmpdir=ws, cwd=ws)
    assert res.rc == 0
    out = res.out.decode()
    # the records may reach standard output after the print, when the C
    # library's buffer is flushed at exit
    assert "[1, 0, 1, 0]\n" in out
    assert out.count("a\nb\nc\n") == 1
    err = res.err.decode()
    assert err.count(DUMP_BEGIN) == 3  # the third run stops after loading
    last = err.split(DUMP_BEGIN)[-2]   # loaded dump of the fourth run
    assert "keyNums         = 0\n" in last
    assert "--- Sort Keys (arrSortKey) ---\n  NULL\n" in last
    assert file_block("outFile") in last
    assert "totalMemSize    = 0\n" in last
    assert (ws / "a.txt").read_bytes() == b"a\nb\nc\n"
