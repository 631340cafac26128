"""The Python entry point _tolvu.tolvu: what it accepts, what it echoes,
and that successive calls in one interpreter each start from clean state."""

import pytest

from helpers import ECHO_BANNER, run_python, run_tolvu

START = "☆ tolvu start...\n".encode()
END = "☆ tolvu end.\n".encode()


def echo(*args):
    lines = [b'argv[%d] = "%s"\n' % (i, a) for i, a in enumerate([b"tolvu", *args])]
    return ECHO_BANNER + b"".join(lines) + ECHO_BANNER


CALL_AND_REPORT = """
import _tolvu
try:
    _tolvu.tolvu(%s)
except TypeError as e:
    print("TypeError:", e)
else:
    print("no error")
"""


@pytest.mark.parametrize("call_args", [
    "['-C', 1]",
    "[b'bytes']",
    "['a', None, 'b']",
])
def test_non_string_items_raise_before_anything_is_echoed(call_args):
    res = run_python(CALL_AND_REPORT % call_args)
    assert res.rc == 0, res.err
    assert res.out == b"TypeError: All arguments must be strings\n"
    assert res.err == b""


@pytest.mark.parametrize("call_args", [
    "",                 # no argument
    "['a'], ['b']",     # two arguments
    "('a', 'b')",       # a tuple
    "'-C'",             # a string
    "None",
])
def test_anything_but_one_list_is_refused_by_the_parser(call_args):
    res = run_python(CALL_AND_REPORT % call_args)
    assert res.rc == 0, res.err
    assert res.out.startswith(b"TypeError: ")
    assert b"All arguments must be strings" not in res.out
    assert res.err == b""


def test_list_subclass_is_accepted(tmp_path):
    code = (
        "import _tolvu\n"
        "class L(list): pass\n"
        "print(_tolvu.tolvu(L(['--help'])))\n"
    )
    res = run_python(code)
    assert res.out == b"1\n"
    assert res.err.startswith(echo(b"--help") + START)


def test_echo_is_exact_and_precedes_the_driver():
    res = run_tolvu(["--help", "-C", "", "a b"])
    assert res.rc == 1
    assert res.err.startswith(echo(b"--help", b"-C", b"", b"a b") + START)


def test_empty_list_runs_the_driver_with_no_options(tmp_path):
    res = run_tolvu([], stdin=b"b\na\n", tmpdir=tmp_path)
    assert res.err.startswith(echo() + START)
    assert (res.rc, res.out) == (0, b"a\nb\n")
    assert res.msgs == START + END


def test_non_ascii_arguments_reach_the_engine_as_utf8(tmp_path):
    src = tmp_path / "入力.txt"
    src.write_bytes(b"y\nx\n")
    out = tmp_path / "出力.txt"
    res = run_tolvu(["-O", str(out), str(src)], tmpdir=tmp_path)
    assert res.rc == 0, res.msgs
    assert out.read_bytes() == b"x\ny\n"
    assert res.err.startswith(echo(b"-O", str(out).encode(), str(src).encode()))


def test_embedded_nul_ends_the_argument_for_the_engine():
    res = run_python("import _tolvu; print(_tolvu.tolvu(['--help\\x00trailing']))")
    assert res.out == b"1\n"
    assert res.err.startswith(echo(b"--help") + START)


def test_results_are_python_ints(tmp_path):
    src = tmp_path / "in.txt"
    src.write_bytes(b"b\na\n")
    code = (
        "import _tolvu\n"
        f"r = _tolvu.tolvu(['-O', {str(tmp_path / 'o')!r}, {str(src)!r}])\n"
        "f = _tolvu.tolvu(['--help'])\n"
        "print(type(r).__name__, r, type(f).__name__, f)\n"
    )
    res = run_python(code, tmpdir=tmp_path)
    assert res.out == b"int 0 int 1\n"


def test_two_calls_in_one_process_start_clean(tmp_path):
    src = tmp_path / "in.txt"
    src.write_bytes(b"b\na\nc\n")
    out1, out2 = tmp_path / "o1", tmp_path / "o2"
    code = (
        "import _tolvu\n"
        f"print(_tolvu.tolvu(['-Verbose', '-R', '-O', {str(out1)!r}, {str(src)!r}]), flush=True)\n"
        f"print(_tolvu.tolvu(['-O', {str(out2)!r}, {str(src)!r}]), flush=True)\n"
    )
    res = run_python(code, tmpdir=tmp_path)
    assert res.rc == 0, res.err[-2000:]
    # The verbose dump of the first run goes to standard output first.
    assert res.out.endswith(b"0\n0\n")
    assert out1.read_bytes() == b"c\nb\na\n"
    # Neither -Verbose nor -R carries over into the second call.
    assert out2.read_bytes() == b"a\nb\nc\n"
    runs = res.err.split(ECHO_BANNER)
    assert b"Memory pool size is" in runs[2]
    assert runs[4] == START + END
