"""The tolvu command (python -m tolvu): quiet runs, its own options, result
codes, standard input, closed pipes and Ctrl-C."""

import os
import signal
import subprocess
import sys

import pytest

from helpers import Result, engine_env, wait_until

TRY = b"Try 'tolvu --help'.\n"


def cli(args, stdin=b"", tmpdir=None, lang=None, cwd=None):
    proc = subprocess.run([sys.executable, "-m", "tolvu", *[str(a) for a in args]], input=stdin,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=cwd,
                          env=engine_env(lang=lang, tmpdir=tmpdir), timeout=120)
    return Result(proc.returncode, proc.stdout, proc.stderr)


@pytest.fixture
def data(tmp_path):
    path = tmp_path / "in.txt"
    path.write_bytes(b"pear\napple\nfig\n")
    return path


def test_quiet_sort(data, tmp_path):
    assert cli([data], tmpdir=tmp_path) == Result(0, b"apple\nfig\npear\n", b"")
    assert cli(["-O", tmp_path / "o", data], tmpdir=tmp_path) == Result(0, b"", b"")
    assert (tmp_path / "o").read_bytes() == b"apple\nfig\npear\n"


def test_records_left_out_are_reported(tmp_path):
    res = cli(["-K", "1,2"], stdin=b"aaaa\nx\nbbbb\n", tmpdir=tmp_path)
    assert res == Result(0, b"aaaa\nbbbb\n", "☆ Records left out for lack of a sort key: 1 "
                         "(name an error file with -E to keep them).\n".encode())


def test_verbose_report_on_stderr(data, tmp_path):
    res = cli(["-Verbose", "-O", tmp_path / "o", data], tmpdir=tmp_path)
    assert res.rc == 0
    assert res.err.startswith("☆ tolvu start...\n".encode())
    assert b"Number of sorted records:  3\n" in res.err
    assert res.err.endswith("☆ tolvu end.\n".encode())


def test_help_on_stdout():
    res = cli(["--help"])
    assert (res.rc, res.err) == (0, b"")
    assert res.out.startswith(b"Usage: tolvu [OPTION]... [FILE]...\n")
    assert b"  --check " in res.out and b"-K sort_key" in res.out


def test_version_on_stdout():
    res = cli(["--version"])
    assert (res.rc, res.err) == (0, b"")
    assert res.out.startswith(b"tolvu 3.0.0\nCopyright (c) 2026 The tolvu developers\n")


def test_v_alone_prints_the_notices():
    res = cli(["-V"])
    assert (res.rc, res.err) == (0, b"")
    assert res.out.startswith(b"Version: 3.0.0\nCopyright (c) 2026 The tolvu developers\n")
    assert res.out.endswith(b"License: MIT License (see the LICENSE file distributed with tolvu).\n")


def own_text_to(args, sink):
    """Runs the command with standard output on sink: "full" (/dev/full),
    "pipe" (a pipe whose reader is gone) or "closed" (no descriptor 1)."""
    argv = [sys.executable, "-m", "tolvu", *args]
    if sink == "closed":
        argv = ["sh", "-c", 'exec "$@" >&-', "sh", *argv]
        out = None
    elif sink == "full":
        out = open("/dev/full", "wb")
    else:
        reader, out = os.pipe()
        os.close(reader)
    try:
        proc = subprocess.run(argv, stdout=out, stderr=subprocess.PIPE, env=engine_env(),
                              timeout=60)
    finally:
        if sink == "full":
            out.close()
        elif sink == "pipe":
            os.close(out)
    return proc.returncode, proc.stderr


@pytest.mark.parametrize("args", [["--help"], ["--version"], ["-V"], ["-K", "0,1", "--help"]])
@pytest.mark.parametrize("sink, rc, err", [
    ("full", 1, b"tolvu: write error on standard output: No space left on device\n"),
    ("closed", 1, b"tolvu: write error on standard output: Bad file descriptor\n"),
    ("pipe", -signal.SIGPIPE, b""),
], ids=["full", "closed", "pipe"])
def test_own_text_on_a_failing_standard_output(args, sink, rc, err):
    assert own_text_to(args, sink) == (rc, err)


@pytest.mark.parametrize("args, line", [
    (["--bogus"], b"tolvu: unrecognized option '--bogus'\n"),
    (["-X"], b"tolvu: illegal option -- X\n"),
    (["-CX"], b"tolvu: illegal option -- X\n"),
    (["-K", "5"], b"\xe2\x98\x86 Sort key [5] is invalid: a key of lines or fixed-length records is "
                  b"start,[length], with a comma!\n"),
    (["-K", "0,2", "-K", "-1,2"],
     "☆ Sort key 2 [-1,2]: the start [-1] is not a number (decimal digits only)!\n".encode()),
    (["-W", "12x"],
     "☆ Option -W [12x]: not a memory size (a number of bytes, or of K, M or G)!\n".encode()),
    (["-P", "TAB"], "☆ Invalid newline code [TAB]!\n".encode()),
    (["-L", "8a"],
     "☆ Option -L [8a]: not a record length (a number of bytes in decimal digits)!\n".encode()),
    (["-K", "0,3x"], "☆ Sort key 1 [0,3x]: unknown suffix letter [x]!\n".encode()),
    (["-K", "0,3gn"], "☆ Sort key 1 [0,3gn]: suffix letters [g] and [n] cannot be combined!\n".encode()),
])
def test_usage_error_is_one_line_and_status_2(data, tmp_path, args, line):
    res = cli([*args, data], tmpdir=tmp_path)
    assert res == Result(2, b"", line + TRY)


def test_missing_value_is_a_usage_error(tmp_path):
    res = cli(["-K"], tmpdir=tmp_path)
    assert res == Result(2, b"", b"tolvu: option requires an argument -- K\n" + TRY)


def test_failed_sort_is_status_1(tmp_path):
    res = cli([tmp_path / "missing"], tmpdir=tmp_path)
    assert res == Result(1, b"", b"\xe2\x98\x86 Failed to stat input file 1 [%s]!\n" % str(tmp_path / "missing").encode())


def test_failed_sort_in_japanese(tmp_path):
    res = cli(["-O", "/nonexistent/o", tmp_path], tmpdir=tmp_path, lang="ja_JP.UTF-8")
    assert res.rc == 1
    assert res.err == ("☆入力ファイル1[%s]はフォルダです、ファイルではありません！\n" % tmp_path).encode()


@pytest.mark.parametrize("args", [[], ["-"]])
def test_standard_input(tmp_path, args):
    assert cli(args, stdin=b"b\na\n", tmpdir=tmp_path) == Result(0, b"a\nb\n", b"")


def test_dash_among_files(data, tmp_path):
    res = cli([data, "-"], stdin=b"banana\n", tmpdir=tmp_path)
    assert res == Result(0, b"apple\nbanana\nfig\npear\n", b"")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["in.txt"]


@pytest.mark.parametrize("budget", [[], ["-W", "1"]], ids=["in memory", "external"])
@pytest.mark.parametrize("names, want", [
    (["-", "-"], b"y\nz\n"),
    (["-", "-", "-"], b"y\nz\n"),
    (["IN", "-", "-"], b"apple\nfig\npear\ny\nz\n"),
    (["-", "IN", "-"], b"apple\nfig\npear\ny\nz\n"),
    # A file named twice is two inputs; standard input is read once.
    (["IN", "-", "IN", "-"], b"apple\napple\nfig\nfig\npear\npear\ny\nz\n"),
])
def test_standard_input_named_twice_is_read_once(data, tmp_path, budget, names, want):
    args = [*budget, *[data if n == "IN" else n for n in names]]
    assert cli(args, stdin=b"z\ny\n", tmpdir=tmp_path) == Result(0, want, b"")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["in.txt"]


@pytest.mark.parametrize("names", [["-", "-"], ["SORTED", "-", "-"], ["-", "SORTED", "-"]])
def test_standard_input_named_twice_is_merged_once(tmp_path, names):
    presorted = tmp_path / "sorted.txt"
    presorted.write_bytes(b"b\nd\n")
    args = ["-M", *[presorted if n == "SORTED" else n for n in names]]
    want = b"a\nc\n" if "SORTED" not in names else b"a\nb\nc\nd\n"
    assert cli(args, stdin=b"a\nc\n", tmpdir=tmp_path) == Result(0, want, b"")


@pytest.mark.parametrize("code, sep", [
    ("LF", b"\n"), ("CR", b"\r"), ("CRLF", b"\r\n"), ("crlf", b"\r\n"),
    ("\\n", b"\n"), ("\\r", b"\r"), ("\\r\\n", b"\r\n"),
])
def test_newline_names_and_escapes(tmp_path, code, sep):
    res = cli(["-P", code], stdin=sep.join([b"b", b"c", b"a", b""]), tmpdir=tmp_path)
    assert res == Result(0, sep.join([b"a", b"b", b"c", b""]), b"")


@pytest.mark.parametrize("size", ["64M", "512K", "64MB", "1024KB", "16777216"])
def test_memory_units(data, tmp_path, size):
    assert cli(["-W", size, data], tmpdir=tmp_path) == Result(0, b"apple\nfig\npear\n", b"")


def test_check(data, tmp_path):
    res = cli(["--check", data], tmpdir=tmp_path)
    assert res == Result(1, b"", b"tolvu: record 2 is out of order: apple\n")
    (tmp_path / "s").write_bytes(b"apple\nfig\nfig\n")
    assert cli(["--check", tmp_path / "s"], tmpdir=tmp_path) == Result(0, b"", b"")
    res = cli(["--check", "-U", tmp_path / "s"], tmpdir=tmp_path)
    assert res == Result(1, b"", b"tolvu: record 3 is out of order: fig\n")
    assert cli(["--check", "-R"], stdin=b"b\na\n", tmpdir=tmp_path) == Result(0, b"", b"")


@pytest.mark.parametrize("args", [[], ["-W", "1M"], ["-W", "1"], ["-L", "4", "-W", "1M"],
                                  ["-C", "-K", "2n", "-U", "-W", "1M"]])
def test_check_of_empty_input_is_in_order(tmp_path, args):
    empty = tmp_path / "empty"
    empty.write_bytes(b"")
    for inputs in ([empty], [empty, empty], []):
        assert cli(["--check", *args, *inputs], tmpdir=tmp_path) == Result(0, b"", b""), inputs


def test_progress_option_is_silent_on_a_short_run(data, tmp_path):
    assert cli(["--progress", data], tmpdir=tmp_path) == Result(0, b"apple\nfig\npear\n", b"")


def test_without_tmpdir_the_system_folder_serves(data):
    assert cli([data]) == Result(0, b"apple\nfig\npear\n", b"")


@pytest.fixture
def big(tmp_path):
    import random
    text = random.Random(4).randbytes(8_000_000).hex().encode()
    path = tmp_path / "big.txt"
    path.write_bytes(b"".join(text[i:i + 16] + b"\n" for i in range(0, len(text), 16)))
    return path


@pytest.mark.parametrize("options", [[], ["-W", "16M"]])
def test_closed_pipe_ends_quietly(big, tmp_path, options):
    proc = subprocess.Popen([sys.executable, "-m", "tolvu", *options, str(big)],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            env=engine_env(tmpdir=tmp_path))
    first = proc.stdout.readline()
    proc.stdout.close()
    err = proc.stderr.read()
    rc = proc.wait(timeout=60)
    assert len(first) == 17
    assert err == b""
    assert rc == -signal.SIGPIPE
    assert sorted(p.name for p in tmp_path.iterdir()) == ["big.txt"]


# ---- Ctrl-C ---------------------------------------------------------------------

# Ctrl-C from inside the run, at the merge's first report that finds the
# temporary file: the run cannot have ended before it.
API_SORT = """
import os, signal, sys, tolvu

def progress(phase, done, total):
    if phase == "merge" and not sent and any(
            name.startswith("tolvu_") for name in os.listdir(os.environ["TMPDIR"])):
        sent.append(phase)
        os.kill(os.getpid(), signal.SIGINT)

sent = []
try:
    tolvu.sort(sys.argv[1], sys.argv[2], memory="16M", progress=progress)
except KeyboardInterrupt:
    sys.exit(3)
"""


def wait_for_the_temporary_file(proc, folder):
    """Waits until the run, which cannot end by itself (its standard input
    is held open), has put a block in its temporary file."""
    wait_until(lambda: any(p.name.startswith("tolvu_") for p in folder.iterdir()), proc,
               "its temporary file appeared")


@pytest.mark.parametrize("how", ["command", "api"])
def test_ctrl_c_stops_the_run_and_removes_the_temporary_file(big, tmp_path, how):
    work = tmp_path / "work"
    work.mkdir()
    env = engine_env(tmpdir=work)
    if how == "command":
        # More standard input than the budget holds, and the pipe left open:
        # Ctrl-C while the run waits for the rest, after its first block.
        argv = [sys.executable, "-m", "tolvu", "-W", "16M", "-O", str(tmp_path / "o")]
        proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=env)
        proc.stdin.write(big.read_bytes())
        proc.stdin.flush()
        wait_for_the_temporary_file(proc, work)
        proc.send_signal(signal.SIGINT)
    else:
        argv = [sys.executable, "-c", API_SORT, str(big), str(tmp_path / "o")]
        proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    _, err = proc.communicate(timeout=60)
    assert list(work.iterdir()) == []
    # nor a partly written output
    assert sorted(p.name for p in tmp_path.iterdir()) == ["big.txt", "work"]
    if how == "command":
        assert (proc.returncode, err) == (-signal.SIGINT, b"")
    else:
        assert (proc.returncode, err) == (3, b"")
