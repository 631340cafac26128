"""File names and argument texts: any name the operating system accepts
(bytes that are not UTF-8, which Python gives as lone surrogates, bytes and
os.PathLike) works for inputs, -O, -E and -T on every entry point and road,
and messages naming it print its very bytes; a NUL, which no command line
can carry, is refused with ValueError instead of cutting the text short."""

import os
import pathlib
import random
import re
import subprocess
import sys

import pytest

from helpers import ECHO_BANNER, Result, engine_env, run_python, run_tolvu

import tolvu  # noqa: E402  (after helpers: a development build comes first)

# Not UTF-8: os.fsdecode gives "caf\udce9".
CAFE = b"caf\xe9"

START = "☆ tolvu start...\n".encode()
END = "☆ tolvu end.\n".encode()
# The line the external and merge roads print, with how long they took.
RELEASE_TIME = re.compile(rb"Memory release took \[ *\d+\]ms\.\n")


def keyed_lines(count, seed):
    """count lines whose 16-digit keys (-K 0,16) differ, so that the sorted
    order is the one order."""
    keys = random.Random(seed).sample(range(10 ** 15), count)
    return [b"%016d-%03d\n" % (k, k % 997) for k in keys]


# Roads: each the inputs' lines, whether each input is presorted, the options.
ROADS = {
    "in-memory": (2_000, False, []),
    "external": (150_000, False, ["-W", "1M"]),
    "merge": (2_000, True, ["-M"]),
}


def name_case(tmp_path, road):
    """Two inputs, an output, an error file and a temporary folder, every
    name not UTF-8 (as bytes), and the bytes expected in output and error
    file.  The first input holds one record too short for the key."""
    count, presorted, options = ROADS[road]
    base = os.fsencode(tmp_path)
    names = {part: base + b"/" + CAFE + b"." + part
             for part in (b"1.txt", b"2.txt", b"out", b"err", b"tmp")}
    os.mkdir(names[b"tmp"])
    lines = keyed_lines(2 * count, 7)
    halves = [lines[:count], lines[count:]]
    for part, half in zip((b"1.txt", b"2.txt"), halves):
        with open(names[part], "wb") as f:
            f.write(b"".join(sorted(half) if presorted else half))
    with open(names[b"1.txt"], "ab") as f:
        f.write(b"short\n")
    return names, options, b"".join(sorted(lines)), b"short\n"


def command_args(names, options):
    """The command line, names as Python gives a program its arguments
    (str with lone surrogates), which the child's argv holds as the bytes."""
    name = {part: os.fsdecode(path) for part, path in names.items()}
    return [*options, "-K", "0,16", "-O", name[b"out"], "-E", name[b"err"],
            "-T", name[b"tmp"], name[b"1.txt"], name[b"2.txt"]]


# Each runs the case in a child process (bytes arguments as a shell passes
# them) and returns its Result.
TOLVU_BYTES = ("import os, sys, _tolvu\n"
               "sys.exit(_tolvu.tolvu([os.fsencode(a) for a in sys.argv[1:]]))\n")


def by_command(names, options, tmp_path):
    proc = subprocess.run([sys.executable, "-m", "tolvu", *command_args(names, options)],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env=engine_env(tmpdir=tmp_path), timeout=120)
    return Result(proc.returncode, proc.stdout, proc.stderr)


def by_tolvu_str(names, options, tmp_path):
    return run_tolvu(command_args(names, options), tmpdir=tmp_path)


def by_tolvu_bytes(names, options, tmp_path):
    return run_python(TOLVU_BYTES, *command_args(names, options), tmpdir=tmp_path)


ENTRY_POINTS = {"command": by_command, "tolvu-str": by_tolvu_str, "tolvu-bytes": by_tolvu_bytes}


@pytest.mark.parametrize("road", ROADS)
@pytest.mark.parametrize("entry", ENTRY_POINTS)
def test_names_not_utf8_on_the_command_line(tmp_path, road, entry):
    names, options, expected, short = name_case(tmp_path, road)
    res = ENTRY_POINTS[entry](names, options, tmp_path)
    assert res.rc == 0, res.err[-2000:]
    assert RELEASE_TIME.sub(b"", res.msgs) == (b"" if entry == "command" else START + END)
    with open(names[b"out"], "rb") as f:
        assert f.read() == expected
    with open(names[b"err"], "rb") as f:
        assert f.read() == short
    assert os.listdir(names[b"tmp"]) == []


# How the API is handed each name: bytes, the str os.fsdecode gives, a Path.
NAME_FORMS = {"bytes": lambda b: b, "str": os.fsdecode, "path": lambda b: pathlib.Path(os.fsdecode(b))}


@pytest.mark.parametrize("road", ROADS)
@pytest.mark.parametrize("form", NAME_FORMS)
def test_names_not_utf8_through_the_api(tmp_path, monkeypatch, road, form):
    monkeypatch.setenv("TMPDIR", str(tmp_path))
    names, options, expected, short = name_case(tmp_path, road)
    as_form = NAME_FORMS[form]
    call = tolvu.merge if road == "merge" else tolvu.sort
    call([as_form(names[b"1.txt"]), as_form(names[b"2.txt"])], as_form(names[b"out"]),
         keys=["0,16"], memory="1M" if road == "external" else None,
         error_file=as_form(names[b"err"]), temp_dir=as_form(names[b"tmp"]))
    with open(names[b"out"], "rb") as f:
        assert f.read() == expected
    with open(names[b"err"], "rb") as f:
        assert f.read() == short
    assert os.listdir(names[b"tmp"]) == []
    assert tolvu.is_sorted(as_form(names[b"out"]), keys=["0,16"])
    data = b"".join(keyed_lines(100, 3))
    assert tolvu.sort_bytes(data, keys=["0,16"], temp_dir=as_form(names[b"tmp"])) == \
        b"".join(sorted(data.splitlines(keepends=True)))


def test_echo_prints_the_bytes_of_the_name(tmp_path):
    src = os.fsencode(tmp_path) + b"/" + CAFE + b".txt"
    with open(src, "wb") as f:
        f.write(b"b\na\n")
    res = run_tolvu([os.fsdecode(src)], tmpdir=tmp_path)
    assert (res.rc, res.out) == (0, b"a\nb\n")
    assert res.err == (ECHO_BANNER + b'argv[0] = "tolvu"\nargv[1] = "' + src + b'"\n'
                       + ECHO_BANNER + START + END)


# ---- messages naming such a name ----------------------------------------------

def test_command_messages_print_the_bytes_of_the_name(tmp_path):
    base = os.fsencode(tmp_path) + b"/"
    src = base + CAFE + b".txt"
    with open(src, "wb") as f:
        f.write(b"b\na\n")
    cases = [
        ([base + b"missing-" + CAFE], 1,
         "☆ Failed to stat input file 1 [".encode() + base + b"missing-" + CAFE + b"]!\n"),
        (["-O", base + CAFE + b"/out", src], 1,
         "☆ Output folder [".encode() + base + CAFE
         + b"/] does not exist or insufficient permissions!\n"),
        ([b"--bad-" + CAFE, src], 2,
         b"tolvu: unrecognized option '--bad-" + CAFE + b"'\nTry 'tolvu --help'.\n"),
    ]
    for args, rc, err in cases:
        proc = subprocess.run([sys.executable, "-m", "tolvu", *args], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, env=engine_env(tmpdir=tmp_path), timeout=60)
        assert (proc.returncode, proc.stdout, proc.stderr) == (rc, b"", err)


def test_api_messages_give_the_name_as_os_fsdecode_does(tmp_path, monkeypatch):
    monkeypatch.setenv("TMPDIR", str(tmp_path))
    for name in ("LANG", "LC_ALL", "LC_MESSAGES"):
        monkeypatch.delenv(name, raising=False)
    base = os.fsencode(tmp_path) + b"/"
    src = base + CAFE + b".txt"
    with open(src, "wb") as f:
        f.write(b"b\na\n")
    with pytest.raises(FileNotFoundError) as missing:
        tolvu.sort(base + b"missing-" + CAFE)
    assert missing.value.filename == os.fsdecode(base + b"missing-" + CAFE)
    with pytest.raises(tolvu.TolvuError) as failed:
        tolvu.sort(src, base + CAFE + b"/out")
    assert failed.value.message == (f"☆ Output folder [{os.fsdecode(base + CAFE)}/] does not "
                                    "exist or insufficient permissions!")


def test_a_name_no_file_can_have_is_refused_before_the_run(tmp_path):
    # A lone surrogate outside the range os.fsdecode makes stands for no byte.
    with pytest.raises(UnicodeEncodeError):
        tolvu.sort(str(tmp_path / "in.txt"), str(tmp_path / "out\ud800"))
    assert os.listdir(tmp_path) == []


# ---- NUL ---------------------------------------------------------------------

@pytest.fixture
def lines(tmp_path):
    path = tmp_path / "in.txt"
    path.write_bytes(b"b\na\n")
    return path


@pytest.mark.parametrize("call, message", [
    pytest.param(lambda p: tolvu.sort(p, p.parent / "x\x00.sorted"),
                 "embedded null byte in output: '{dir}/x\\x00.sorted'", id="output"),
    pytest.param(lambda p: tolvu.sort(p, p.parent / "o", keys=["0,1\x00zz"]),
                 "embedded null byte in key text: '0,1\\x00zz'", id="key"),
    pytest.param(lambda p: tolvu.sort([p, str(p) + "\x00x"], p.parent / "o"),
                 "embedded null byte in input: '{dir}/in.txt\\x00x'", id="input"),
    pytest.param(lambda p: tolvu.merge(os.fsencode(p) + b"\x00", p.parent / "o"),
                 "embedded null byte in input: '{dir}/in.txt\\x00'", id="input-bytes"),
    pytest.param(lambda p: tolvu.sort(p, p.parent / "o", error_file=b"e\x00"),
                 "embedded null byte in error_file: 'e\\x00'", id="error-file"),
    pytest.param(lambda p: tolvu.sort(p, p.parent / "o", temp_dir=str(p.parent) + "\x00"),
                 "embedded null byte in temp_dir: '{dir}\\x00'", id="temp-dir"),
    pytest.param(lambda p: tolvu.sort(p, p.parent / "o", csv=True, delimiter="\x00"),
                 "embedded null byte in delimiter: '\\x00'", id="delimiter"),
    pytest.param(lambda p: tolvu.is_sorted(p, keys=["\x00"]),
                 "embedded null byte in key text: '\\x00'", id="is-sorted-key"),
    pytest.param(lambda p: tolvu.sort_bytes(b"b\na\n", temp_dir="t\x00"),
                 "embedded null byte in temp_dir: 't\\x00'", id="sort-bytes-temp-dir"),
])
def test_nul_in_an_api_argument_is_a_value_error(lines, call, message):
    with pytest.raises(ValueError) as info:
        call(lines)
    assert str(info.value) == message.format(dir=lines.parent)
    assert os.listdir(lines.parent) == ["in.txt"]


CALL_WITH_NUL = """
import _tolvu
try:
    _tolvu.%s(%s)
except ValueError as e:
    print("ValueError:", e)
"""


@pytest.mark.parametrize("function", ["tolvu", "run"])
@pytest.mark.parametrize("items, message", [
    ("['--help\\x00trailing']", b"argument 1: '--help\\x00trailing'"),
    ("['-K', '0,1\\x00zz', 'in.txt']", b"argument 2: '0,1\\x00zz'"),
    ("[b'-O', b'x\\x00.sorted', b'in.txt']", b"argument 2: b'x\\x00.sorted'"),
], ids=["first", "key", "bytes"])
def test_nul_in_a_binding_argument_is_a_value_error(tmp_path, function, items, message):
    (tmp_path / "in.txt").write_bytes(b"b\na\n")
    res = run_python(CALL_WITH_NUL % (function, items), cwd=tmp_path, tmpdir=tmp_path)
    assert res == Result(0, b"ValueError: embedded null byte in " + message + b"\n", b"")
    assert os.listdir(tmp_path) == ["in.txt"]
