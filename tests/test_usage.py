"""The command line as a user types it, through every entry point: a usage
error is one line naming the option (or key), the value and the reason,
status 2 from the command and a ValueError from the API; a well-formed
command line that fails on the file system is status 1 with the cause
named; options and file names come in any order; -V alone prints the
notices.

The tables run through the command (python -m tolvu), through
_tolvu.tolvu (banners, the message first, result 1) and, where the API has
a keyword for the value, through tolvu.sort and its siblings.
"""

import os

import pytest

import _tolvu
import tolvu
from helpers import VERSION, run_tolvu
from test_cli import TRY, cli

DATA = b"b\na\nc\n"  # six bytes: also records of -L 2 and -L 3
START = "☆ tolvu start...\n".encode()
LANGS = {"en": None, "ja": "ja_JP.UTF-8"}


@pytest.fixture
def ws(tmp_path):
    """A working folder with in.txt and a temporary folder."""
    (tmp_path / "in.txt").write_bytes(DATA)
    (tmp_path / "tmp").mkdir()
    return tmp_path


def command(args, ws, lang="en", stdin=b""):
    return cli(args, stdin=stdin, tmpdir=ws / "tmp", lang=LANGS[lang], cwd=ws)


def with_input(args):
    """The arguments with in.txt after them, unless they name it."""
    return list(args) if "in.txt" in args else [*args, "in.txt"]


def not_digits(n, text, part, value, ja_part):
    return (f"☆ Sort key {n} [{text}]: the {part} [{value}] is not a number (decimal digits only)!",
            f"☆ソートキー{n}[{text}]の{ja_part}[{value}]は数値ではありません（10進数字のみ）！")


def key_too_large(n, text, part, value, ja_part):
    return (f"☆ Sort key {n} [{text}]: the {part} [{value}] is too large (at most 2147483647)!",
            f"☆ソートキー{n}[{text}]の{ja_part}[{value}]は大きすぎます（最大2147483647）！")


def option_too_large(letter, value, bound):
    return (f"☆ Option -{letter} [{value}]: too large (at most {bound} bytes)!",
            f"☆オプション-{letter}[{value}]は大きすぎます（最大{bound}バイト）！")


def empty(letter):
    return (f"☆ Option -{letter}: the value is empty!", f"☆オプション-{letter}の値が空です！")


def unknown_v(text):
    return (f"☆ Unknown option [{text}]: -V takes no value (-Verbose turns on the report)!",
            f"☆不明なオプション[{text}]：-Vは値を取りません（詳細出力は-Verbose）！")


LONG_MAX = "9223372036854775807"
INT_MAX = "2147483647"

# (arguments, English line, Japanese line): one line naming the option or
# key, the value as typed and the reason.
USAGE_ERRORS = [
    (["-K", "0x1,1"], *not_digits(1, "0x1,1", "start", "0x1", "開始位置")),
    (["-K", "1x,5"], *not_digits(1, "1x,5", "start", "1x", "開始位置")),
    (["-K", "1,5,7"], *not_digits(1, "1,5,7", "length", "5,7", "長さ")),
    (["-K", "0,1", "-K", "2147483648,1"],
     *key_too_large(2, "2147483648,1", "start", "2147483648", "開始位置")),
    (["-K", "1,2147483648d"], *key_too_large(1, "1,2147483648d", "length", "2147483648", "長さ")),
    (["-C", "-K", "2147483648"], *key_too_large(1, "2147483648", "column", "2147483648", "列番号")),
    (["-C", "-K", "0n"], "☆ Sort key 1 [0n]: columns are counted from 1!",
     "☆ソートキー1[0n]：列番号は1から数えます！"),
    (["-L", "2", "-K", "0,3"], "☆ Sort key 1 [0,3]: the key reaches past the 2-byte record!",
     "☆ソートキー1[0,3]は2バイトのレコードの外まで及んでいます！"),
    (["-L", LONG_MAX], *option_too_large("L", LONG_MAX, INT_MAX)),
    (["-L", "1e3"], "☆ Option -L [1e3]: not a record length (a number of bytes in decimal digits)!",
     "☆オプション-L[1e3]はレコード長ではありません（10進数字のバイト数）！"),
    (["-W", "10X"], "☆ Option -W [10X]: not a memory size (a number of bytes, or of K, M or G)!",
     "☆オプション-W[10X]はメモリサイズではありません（バイト数、又はK、M、G単位の数値）！"),
    (["-w", "99999999999999999999"], *option_too_large("w", "99999999999999999999", LONG_MAX)),
    (["-W", "0k"], "☆ Option -W [0k]: the memory size must be at least 1 byte!",
     "☆オプション-W[0k]：メモリサイズは1バイト以上にしてください！"),
    (["-T", ""], *empty("T")),
    (["-C", "-D", ""], *empty("D")),
    (["-O", " "], *empty("O")),
    (["-C", "-D", 'a"b'], '☆ Option -D [a"b]: the delimiter cannot hold the quote character (")!',
     '☆オプション-D[a"b]：デリミタに引用符（"）は使えません！'),
    (["-Vx"], *unknown_v("-Vx")),
    (["-Verbos"], *unknown_v("-Verbos")),
    (["-SVERBOSE"], *unknown_v("-VERBOSE")),
    (["-X"], "tolvu: illegal option -- X", "tolvu: 不正なオプションです -- X"),
    (["in.txt", "-K"], "tolvu: option requires an argument -- K",
     "tolvu: オプションには値が必要です -- K"),
    # after a file name the options are read all the same
    (["in.txt", "-W", "10X"],
     "☆ Option -W [10X]: not a memory size (a number of bytes, or of K, M or G)!",
     "☆オプション-W[10X]はメモリサイズではありません（バイト数、又はK、M、G単位の数値）！"),
]


@pytest.mark.parametrize("lang", LANGS)
@pytest.mark.parametrize("args, en, ja", USAGE_ERRORS)
def test_usage_error_of_the_command(ws, args, en, ja, lang):
    res = command(with_input(args), ws, lang)
    line = (en if lang == "en" else ja).encode() + b"\n"
    assert (res.rc, res.out, res.err) == (2, b"", line + TRY)
    assert sorted(os.listdir(ws)) == ["in.txt", "tmp"]


@pytest.mark.parametrize("args, en, ja", USAGE_ERRORS)
def test_usage_error_of_the_engine_entry_point(ws, args, en, ja):
    """_tolvu.tolvu keeps its banners and its result 1 for a failure; the
    line comes first."""
    res = run_tolvu(with_input(args), tmpdir=ws / "tmp", cwd=ws)
    assert (res.rc, res.out) == (1, b"")
    assert res.msgs.startswith(START + en.encode() + b"\n")


def api_calls(path):
    """Each public call of the API on path, as (name, call taking keywords)."""
    return {
        "sort": lambda **kw: tolvu.sort(path, **kw),
        "merge": lambda **kw: tolvu.merge(path, **kw),
        "is_sorted": lambda **kw: tolvu.is_sorted(path, **kw),
        "sort_bytes": lambda **kw: tolvu.sort_bytes(DATA, **kw),
    }


# (keywords, the ValueError's text, 2 when it is the engine's TolvuError)
API_USAGE_ERRORS = [
    ({"keys": ["0x1,1"]}, not_digits(1, "0x1,1", "start", "0x1", "")[0], 2),
    ({"keys": ["1,5,7"]}, not_digits(1, "1,5,7", "length", "5,7", "")[0], 2),
    ({"keys": [tolvu.Key(2**31)]}, key_too_large(1, "2147483648,", "start", "2147483648", "")[0], 2),
    ({"keys": [tolvu.Key(0, 2**31, descending=True)]},
     key_too_large(1, "0,2147483648d", "length", "2147483648", "")[0], 2),
    ({"csv": True, "keys": [tolvu.Key(column=2**40)]},
     key_too_large(1, "1099511627776", "column", "1099511627776", "")[0], 2),
    ({"record_length": 2, "keys": ["0,3"]}, "☆ Sort key 1 [0,3]: the key reaches past the 2-byte record!", 2),
    ({"record_length": 2**31}, option_too_large("L", "2147483648", INT_MAX)[0], 2),
    ({"memory": 2**63}, option_too_large("W", "9223372036854775808", LONG_MAX)[0], 2),
    ({"memory": "10X"}, "☆ Option -W [10X]: not a memory size (a number of bytes, or of K, M or G)!", 2),
    ({"memory": 0}, "☆ Option -W [0]: the memory size must be at least 1 byte!", 2),
    ({"csv": True, "delimiter": '"'}, '☆ Option -D ["]: the delimiter cannot hold the quote character (")!', 2),
    ({"threads": 2**63}, "threads must be 1 to 2147483647, not 9223372036854775808", None),
    ({"threads": 2**31}, "threads must be 1 to 2147483647, not 2147483648", None),
    ({"temp_dir": ""}, "temp_dir must not be empty", None),
    ({"csv": True, "delimiter": ""}, "delimiter must not be empty", None),
]


@pytest.mark.parametrize("call", ["sort", "merge", "is_sorted", "sort_bytes"])
@pytest.mark.parametrize("kwargs, text, returncode", API_USAGE_ERRORS)
def test_usage_error_of_the_api_is_a_value_error(tmp_path, monkeypatch, call, kwargs, text, returncode):
    monkeypatch.delenv("LANG", raising=False)
    monkeypatch.delenv("LC_ALL", raising=False)
    path = tmp_path / "in.txt"
    path.write_bytes(DATA)
    with pytest.raises(ValueError) as info:
        api_calls(path)[call](**kwargs)
    assert str(info.value) == text
    if returncode is not None:
        assert isinstance(info.value, tolvu.TolvuError)
        assert (info.value.message, info.value.returncode) == (text, returncode)


# ---- a well-formed command line that fails on the file system ------------

FOLDER_TARGETS = [
    (["-O", "sub"], "☆ Output file [sub] is a folder, not a file!",
     "☆出力ファイル[sub]はフォルダです、ファイルではありません！"),
    (["-O", "sub/"], "☆ Output file [sub/] is a folder, not a file!",
     "☆出力ファイル[sub/]はフォルダです、ファイルではありません！"),
    (["-E", "sub"], "☆ Error file [sub] is a folder, not a file!",
     "☆エラーファイル[sub]はフォルダです、ファイルではありません！"),
    (["-M", "-O", "sub"], "☆ Output file [sub] is a folder, not a file!",
     "☆出力ファイル[sub]はフォルダです、ファイルではありません！"),
]


@pytest.mark.parametrize("lang", LANGS)
@pytest.mark.parametrize("args, en, ja", FOLDER_TARGETS)
def test_output_naming_a_folder_says_so(ws, args, en, ja, lang):
    (ws / "sub").mkdir()
    res = command(with_input(args), ws, lang)
    line = (en if lang == "en" else ja).encode() + b"\n"
    assert (res.rc, res.out, res.err) == (1, b"", line)
    assert os.listdir(ws / "sub") == []
    res = run_tolvu(with_input(args), tmpdir=ws / "tmp", cwd=ws)
    assert (res.rc, res.out) == (1, b"")
    assert res.msgs.startswith(START + en.encode() + b"\n")


@pytest.mark.parametrize("keyword", ["output", "error_file"])
def test_output_naming_a_folder_is_no_value_error_in_the_api(tmp_path, monkeypatch, keyword):
    monkeypatch.delenv("LANG", raising=False)
    monkeypatch.delenv("LC_ALL", raising=False)
    (tmp_path / "in.txt").write_bytes(DATA)
    kwargs = {"output": tmp_path / "o", keyword: tmp_path}
    with pytest.raises(tolvu.TolvuError) as info:
        tolvu.sort(tmp_path / "in.txt", **kwargs)
    what = "Output file" if keyword == "output" else "Error file"
    assert info.value.message == f"☆ {what} [{tmp_path}] is a folder, not a file!"
    assert info.value.returncode == 1
    assert not isinstance(info.value, ValueError)


# ---- options and file names in any order ---------------------------------

ANY_ORDER = [
    (["in.txt", "-O", "out.txt"], b"", {"out.txt": b"a\nb\nc\n"}),
    (["in.txt", "-R"], b"c\nb\na\n", {}),
    (["-K", "0,1", "in.txt", "-Oout.txt", "-R", "two.txt"], b"", {"out.txt": b"z\nc\nb\na\n"}),
    (["in.txt", "-O", "out.txt", "--", "-O"], b"", {"out.txt": b"a\nb\nc\ny\n"}),
    (["--", "-R", "-O"], b"a\nb\ny\n", {}),
    (["-R", "--", "-O", "--", "-R"], b"y\ny\nb\na\n", {}),
]
# "-" is standard input for the command (the engine's own entry point takes
# it as a file name).
ANY_ORDER_WITH_STDIN = [
    (["in.txt", "-"], b"a\nb\nc\nq\n", {}),
    (["-", "-R", "in.txt"], b"q\nc\nb\na\n", {}),
]


@pytest.mark.parametrize("entry, args, out, files",
                         [("command", *case) for case in ANY_ORDER + ANY_ORDER_WITH_STDIN]
                         + [("engine", *case) for case in ANY_ORDER])
def test_options_and_file_names_in_any_order(ws, entry, args, out, files):
    """As with the standard tools; "--" ends the options, so that a file
    named -O (or -R, or --) can still be sorted."""
    (ws / "two.txt").write_bytes(b"z\n")
    (ws / "-O").write_bytes(b"y\n")
    (ws / "-R").write_bytes(b"a\nb\n")
    (ws / "--").write_bytes(b"y\n")
    if entry == "command":
        res = command(args, ws, stdin=b"q\n")
        assert (res.rc, res.err) == (0, b"")
    else:
        res = run_tolvu(args, tmpdir=ws / "tmp", cwd=ws)
        assert res.rc == 0, res.msgs
    assert res.out == out
    for name, data in files.items():
        assert (ws / name).read_bytes() == data


@pytest.mark.parametrize("call, expected", [
    (lambda: tolvu.sort("-R", "-O"), None),
    (lambda: tolvu.merge(["-R", "--"], "-O"), None),
    (lambda: tolvu.is_sorted(["-R", "--"]), True),
    (lambda: tolvu.is_sorted("--"), True),
])
def test_api_inputs_and_outputs_that_begin_with_a_dash(tmp_path, monkeypatch, call, expected):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "-R").write_bytes(b"b\nc\n")
    (tmp_path / "--").write_bytes(b"d\n")
    assert call() == expected
    if expected is None:
        assert (tmp_path / "-O").read_bytes().startswith(b"b\nc\n")


# ---- -V --------------------------------------------------------------------

@pytest.fixture(scope="module")
def notices():
    text = _tolvu.notices().lstrip("\n").encode()
    assert text.startswith(f"Version: {VERSION}\n".encode())
    return text


@pytest.mark.parametrize("args", [
    ["-V"],
    ["-V", "in.txt"],          # the input is not read: nothing follows -V
    ["in.txt", "-V"],
    ["-V", "erbose"],
    ["-V", "-X", "--bogus"],
    ["-C", "-V", "missing.txt"],
    ["-SV"],
    ["-v", "-"],
])
def test_v_alone_prints_the_notices_whatever_follows(ws, notices, args):
    res = command(args, ws, stdin=b"q\n")
    assert (res.rc, res.out, res.err) == (0, notices, b"")


@pytest.mark.parametrize("args", [["-Verbose", "in.txt"], ["in.txt", "-verbose"], ["-CVerbose", "in.txt"]])
def test_verbose_spellings_stay(ws, args):
    res = command(args, ws)
    assert (res.rc, res.out) == (0, b"a\nb\nc\n")
    assert res.err.startswith(START) and b"Number of sorted records:  3\n" in res.err
