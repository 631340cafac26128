"""Nothing lost without a word: runs stopped by a signal clean up after
themselves.

A run catches SIGINT, SIGTERM and SIGHUP, stops at its next chunk, block or
buffer boundary, removes its temporary file and leaves -O as it was; then
SIGTERM and SIGHUP end the process with their usual status and SIGINT
becomes KeyboardInterrupt.  Each case runs the engine in a child
interpreter and sends the signal once the run has reached the phase under
test (seen through the temporary file or a verbose line on standard error).
"""

import os
import random
import signal
import subprocess
import sys
import time

import pytest

from conftest import engine_env

ECHO = b"==== Convert Python Params To C ====\n"

# Lets KeyboardInterrupt propagate: the interpreter then ends itself with
# SIGINT, as an interrupted Python program does.
RUNNER = "import sys, _tolvu\nsys.exit(_tolvu.tolvu(sys.argv[1:]))\n"

SIGNALS = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP]


def stopped_line(sig):
    return b"\xe2\x98\x86 Sort interrupted by signal %d!\n" % sig


@pytest.fixture(scope="module")
def big_input(tmp_path_factory):
    """About 30 MB of unsorted lines: many chunks with -W 1."""
    path = tmp_path_factory.mktemp("big") / "big.txt"
    rng = random.Random(16)
    with open(path, "w") as f:
        for i in range(1_000_000):
            f.write("%020d line %d\n" % (rng.randrange(10**18), i))
    return path


def start(args, tmp_path, stdin=subprocess.DEVNULL, lang=None):
    """Starts the engine in a child interpreter; standard error goes to a
    file so that the test can watch the run's progress."""
    tmpdir = tmp_path / "tmp"
    tmpdir.mkdir(exist_ok=True)
    err = open(tmp_path / "stderr", "wb")
    proc = subprocess.Popen(
        [sys.executable, "-c", RUNNER, *[str(a) for a in args]],
        stdin=stdin,
        stdout=subprocess.DEVNULL,
        stderr=err,
        env=engine_env(lang=lang, tmpdir=tmpdir),
    )
    err.close()
    return proc, tmpdir


def wait_for(cond, proc, timeout=20):
    end = time.monotonic() + timeout
    while not cond():
        assert proc.poll() is None, "the run ended before the phase under test"
        assert time.monotonic() < end, "the run never reached the phase under test"
        time.sleep(0.005)


def stderr_of(tmp_path):
    return (tmp_path / "stderr").read_bytes()


def messages(tmp_path):
    return stderr_of(tmp_path).split(ECHO)[-1]


def check_stopped(proc, sig, tmp_path, tmpdir):
    rc = proc.wait(timeout=30)
    assert rc == -sig
    if sig == signal.SIGINT:
        assert b"KeyboardInterrupt" in stderr_of(tmp_path)
    msgs = messages(tmp_path)
    assert stopped_line(sig) in msgs
    assert b"\xe2\x98\x86 Sort failed. \n" in msgs
    assert b"tolvu end" not in msgs
    assert os.listdir(tmpdir) == []


@pytest.mark.parametrize("sig", SIGNALS, ids=lambda s: signal.Signals(s).name)
def test_signal_during_split(tmp_path, big_input, sig):
    out = tmp_path / "out.txt"
    out.write_bytes(b"previous output\n")
    proc, tmpdir = start(["-W", "1", "-O", out, big_input], tmp_path)
    wait_for(lambda: os.listdir(tmpdir), proc)
    proc.send_signal(sig)
    check_stopped(proc, sig, tmp_path, tmpdir)
    assert out.read_bytes() == b"previous output\n"
    assert sorted(os.listdir(tmp_path)) == ["out.txt", "stderr", "tmp"]


@pytest.mark.parametrize("sig", SIGNALS, ids=lambda s: signal.Signals(s).name)
@pytest.mark.parametrize("spill", [False, True], ids=["in-memory", "spilled"])
def test_signal_while_reading_stdin(tmp_path, sig, spill):
    """Standard input that stays open holds the run in a read: the signal
    ends it there (after a first block was spilled, when the input is
    larger than a chunk)."""
    args = ["-W", "1"] if spill else []
    proc, tmpdir = start(args, tmp_path, stdin=subprocess.PIPE)
    try:
        proc.stdin.write(b"b\na\n" * (4_000_000 if spill else 1000))
        proc.stdin.flush()
        if spill:
            wait_for(lambda: os.listdir(tmpdir), proc)
        else:
            wait_for(lambda: b"tolvu start" in stderr_of(tmp_path), proc)
            time.sleep(0.1)
        proc.send_signal(sig)
        check_stopped(proc, sig, tmp_path, tmpdir)
    finally:
        proc.stdin.close()


def test_stopped_line_in_japanese(tmp_path, big_input):
    proc, tmpdir = start(["-W", "1", big_input], tmp_path, lang="ja_JP.UTF-8")
    wait_for(lambda: os.listdir(tmpdir), proc)
    proc.send_signal(signal.SIGTERM)
    assert proc.wait(timeout=30) == -signal.SIGTERM
    msgs = messages(tmp_path)
    assert "☆シグナル15によりソートが中断されました！\n".encode() in msgs
    assert os.listdir(tmpdir) == []


def test_handlers_restored_after_run(tmp_path):
    """The handlers found are back after the run, and a run that no signal
    stopped leaves nothing for the host to raise."""
    code = (
        "import signal, sys, _tolvu\n"
        "seen = []\n"
        "signal.signal(signal.SIGTERM, lambda s, f: seen.append(s))\n"
        "before = [signal.getsignal(s) for s in (signal.SIGINT, signal.SIGHUP)]\n"
        "rc = _tolvu.tolvu(sys.argv[1:])\n"
        "after = [signal.getsignal(s) for s in (signal.SIGINT, signal.SIGHUP)]\n"
        "assert rc == 0 and before == after, (rc, before, after)\n"
        "signal.raise_signal(signal.SIGTERM)\n"
        "assert seen == [signal.SIGTERM], seen\n"
        "print('ok')\n"
    )
    inp = tmp_path / "in.txt"
    inp.write_bytes(b"b\na\n")
    proc = subprocess.run([sys.executable, "-c", code, str(inp)], capture_output=True,
                          env=engine_env(tmpdir=tmp_path), timeout=60)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout == b"a\nb\nok\n"


def test_host_handler_gets_the_signal(tmp_path, big_input):
    """A host that handles SIGTERM itself gets the signal once the stopped
    run has cleaned up, instead of the process ending."""
    code = (
        "import signal, sys, _tolvu\n"
        "seen = []\n"
        "signal.signal(signal.SIGTERM, lambda s, f: seen.append(s))\n"
        "rc = _tolvu.tolvu(sys.argv[1:])\n"
        "print(rc, seen)\n"
    )
    tmpdir = tmp_path / "tmp"
    tmpdir.mkdir()
    err = open(tmp_path / "stderr", "wb")
    proc = subprocess.Popen([sys.executable, "-c", code, "-W", "1", str(big_input)],
                            stdout=subprocess.PIPE, stderr=err,
                            env=engine_env(tmpdir=tmpdir))
    err.close()
    wait_for(lambda: os.listdir(tmpdir), proc)
    proc.send_signal(signal.SIGTERM)
    out, _ = proc.communicate(timeout=30)
    assert proc.returncode == 0
    assert out == b"1 [%d]\n" % signal.SIGTERM
    assert stopped_line(signal.SIGTERM) in messages(tmp_path)
    assert os.listdir(tmpdir) == []
