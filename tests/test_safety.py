"""Nothing lost without a word: stopped and failed runs clean up after
themselves, and -O changes only when a run succeeds.

A run catches SIGINT, SIGTERM and SIGHUP, stops at its next chunk, block or
buffer boundary, removes its temporary file and leaves -O as it was; then
SIGTERM and SIGHUP end the process with their usual status and SIGINT
becomes KeyboardInterrupt.  Each signal case runs the engine in a child
interpreter whose progress callable sends the signal from inside the run,
at the first report of the phase under test that finds the temporary file
or the new output file on disk; or, where standard input is held open so
that the run cannot end, the test sends it once the run is in its read.

A regular-file -O is written beside itself and renamed into place at the
end of a successful run, keeping its permission bits and any link to it.
"""

import array
import fcntl
import json
import os
import random
import signal
import stat
import subprocess
import sys
import termios

import pytest

from helpers import engine_env, mounted_tmpfs, run_tolvu, wait_until
from tolvu._progress import PHASES

PHASE = {name: number for number, name in PHASES.items()}

# The child: runs the engine on argv[2:], its messages on standard error as
# they come.  argv[1] is a JSON object.  "host" is how the host handles the
# signals: "python" leaves Python's own handlers (KeyboardInterrupt then
# propagates, and the interpreter ends itself with SIGINT, as an interrupted
# Python program does), "default" puts SIGINT at its default action,
# "handler" notes SIGTERM in a Python handler and prints the result and what
# it noted.  "signal" (or null) is sent by the run's progress callable to its
# own process, at the first report of "phase" that finds a name beginning
# with "prefix" in "folder": the run has reached the phase under test, and
# cannot have ended before it, however fast the machine is.
RUNNER = r"""
import json, os, signal, sys, _tolvu
cfg = json.loads(sys.argv[1])
seen = []
if cfg["host"] == "default":
    signal.signal(signal.SIGINT, signal.SIG_DFL)
elif cfg["host"] == "handler":
    signal.signal(signal.SIGTERM, lambda s, f: seen.append(s))
sent = []

def progress(phase, done, total):
    if sent or not cfg["signal"] or phase != cfg["phase"]:
        return
    if any(n.startswith(cfg["prefix"]) for n in os.listdir(cfg["folder"])):
        sent.append(phase)
        os.kill(os.getpid(), cfg["signal"])

rc = _tolvu.run(sys.argv[2:], quiet=False, echo=True, progress=progress).returncode
if cfg["host"] == "handler":
    print(rc, seen)
    sys.exit(0)
sys.exit(rc)
"""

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


@pytest.fixture(scope="module")
def presorted_inputs(big_input):
    """big_input sorted and dealt out to two files, for -M."""
    lines = sorted(big_input.read_bytes().splitlines(keepends=True))
    paths = [big_input.parent / ("sorted%d.txt" % i) for i in range(2)]
    for i, p in enumerate(paths):
        p.write_bytes(b"".join(lines[i::2]))
    return paths


def new_outputs(folder):
    return [n for n in os.listdir(folder) if n.startswith(".tolvu_")]


def start(args, tmp_path, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, lang=None,
          sig=None, phase=None, folder=None, prefix="tolvu_", host="python"):
    """Starts the engine in a child interpreter (RUNNER); standard error goes
    to a file.  With sig, the run sends it to itself at the first report of
    phase that finds a name beginning with prefix in folder (the temporary
    folder when not given).  Returns the process and the temporary folder."""
    tmpdir = tmp_path / "tmp"
    tmpdir.mkdir(exist_ok=True)
    cfg = {"host": host, "signal": sig, "phase": PHASE.get(phase), "folder": str(folder or tmpdir),
           "prefix": prefix}
    err = open(tmp_path / "stderr", "wb")
    proc = subprocess.Popen(
        [sys.executable, "-c", RUNNER, json.dumps(cfg), *[str(a) for a in args]],
        stdin=stdin,
        stdout=stdout,
        stderr=err,
        env=engine_env(lang=lang, tmpdir=tmpdir),
    )
    err.close()
    return proc, tmpdir


def wait_for(cond, proc):
    """Waits for cond while proc, a run that cannot end by itself (its
    standard input is held open), goes on."""
    wait_until(cond, proc, "the phase under test")


def unread_bytes(pipe):
    """Bytes written into pipe that its reader has not taken yet."""
    count = array.array("i", [0])
    fcntl.ioctl(pipe.fileno(), termios.FIONREAD, count, True)
    return count[0]


def stderr_of(tmp_path):
    return (tmp_path / "stderr").read_bytes()


def check_stopped(proc, sig, tmp_path, tmpdir):
    rc = proc.wait(timeout=60)
    assert rc == -sig
    msgs = stderr_of(tmp_path)
    if sig == signal.SIGINT:
        assert b"KeyboardInterrupt" in msgs
    assert stopped_line(sig) in msgs
    assert b"\xe2\x98\x86 Sort failed. \n" in msgs
    assert b"tolvu end" not in msgs
    assert os.listdir(tmpdir) == []


@pytest.mark.parametrize("sig", SIGNALS, ids=lambda s: signal.Signals(s).name)
def test_signal_during_split(tmp_path, big_input, sig):
    out = tmp_path / "out.txt"
    out.write_bytes(b"previous output\n")
    proc, tmpdir = start(["-W", "1", "-O", out, big_input], tmp_path, sig=sig, phase="split")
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
            # All that was written has been read: the run waits for more.
            wait_for(lambda: unread_bytes(proc.stdin) == 0, proc)
        proc.send_signal(sig)
        check_stopped(proc, sig, tmp_path, tmpdir)
    finally:
        proc.stdin.close()


def test_stopped_line_in_japanese(tmp_path, big_input):
    proc, tmpdir = start(["-W", "1", big_input], tmp_path, lang="ja_JP.UTF-8", sig=signal.SIGTERM,
                         phase="split")
    assert proc.wait(timeout=60) == -signal.SIGTERM
    msgs = stderr_of(tmp_path)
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


def test_sigint_at_its_default_action_ends_the_process(tmp_path, big_input):
    """A host that left SIGINT at the default action is ended by it, after
    the cleanup, as by SIGTERM."""
    proc, tmpdir = start(["-W", "1", big_input], tmp_path, sig=signal.SIGINT, phase="split",
                         host="default")
    assert proc.wait(timeout=60) == -signal.SIGINT
    assert stopped_line(signal.SIGINT) in stderr_of(tmp_path)
    assert b"KeyboardInterrupt" not in stderr_of(tmp_path)
    assert os.listdir(tmpdir) == []


def test_host_handler_gets_the_signal(tmp_path, big_input):
    """A host that handles SIGTERM itself gets the signal once the stopped
    run has cleaned up, instead of the process ending."""
    proc, tmpdir = start(["-W", "1", big_input], tmp_path, stdout=subprocess.PIPE,
                         sig=signal.SIGTERM, phase="split", host="handler")
    out, _ = proc.communicate(timeout=60)
    assert proc.returncode == 0
    assert out == b"1 [%d]\n" % signal.SIGTERM
    assert stopped_line(signal.SIGTERM) in stderr_of(tmp_path)
    assert os.listdir(tmpdir) == []


@pytest.mark.parametrize("sig", SIGNALS, ids=lambda s: signal.Signals(s).name)
@pytest.mark.parametrize("road", ["external", "presorted", "stdin"])
def test_signal_while_writing_output(tmp_path, big_input, presorted_inputs, road, sig):
    """Stopped while the output is being written: the previous -O stays
    byte for byte and the new file goes."""
    outdir = tmp_path / "outdir"
    outdir.mkdir()
    out = outdir / "out.txt"
    out.write_bytes(b"previous output\n")
    stdin = subprocess.DEVNULL
    if road == "external":
        args = ["-W", "1", "-O", out, big_input]
    elif road == "presorted":
        args = ["-M", "-O", out, *presorted_inputs]
    else:
        args = ["-W", "1", "-O", out]
        stdin = open(big_input, "rb")
    # The first report of the merge that finds the new output beside -O: its
    # start on the roads that open the output first, else its end, after
    # the last byte and before the rename.
    proc, tmpdir = start(args, tmp_path, stdin=stdin, sig=sig, phase="merge", folder=outdir,
                         prefix=".tolvu_")
    check_stopped(proc, sig, tmp_path, tmpdir)
    assert out.read_bytes() == b"previous output\n"
    assert os.listdir(outdir) == ["out.txt"]


LINES = b"".join(b"%06d\n" % ((i * 7919) % 100_000) for i in range(100_000))
SORTED = b"".join(sorted(LINES.splitlines(keepends=True)))

ROADS = {
    "in-memory": lambda inp: ["-O", "OUT", inp],
    "external": lambda inp: ["-W", "1", "-O", "OUT", inp],
    "stdin": lambda inp: ["-O", "OUT"],
    "presorted": lambda inp: ["-M", "-O", "OUT", inp],
}


def road_run(road, inp, out, **kw):
    args = [str(out) if a == "OUT" else a for a in ROADS[road](inp)]
    source = SORTED if road == "presorted" else LINES
    if road == "presorted":
        inp.write_bytes(SORTED)
    return run_tolvu(args, stdin=source if road == "stdin" else b"", **kw)


@pytest.fixture
def small_fs(tmp_path):
    """A 256 KB file system (tmpfs), or a skip where none can be mounted."""
    yield from mounted_tmpfs(tmp_path / "small", "size=256k")


@pytest.mark.parametrize("road", sorted(ROADS))
def test_full_disk_leaves_previous_output(tmp_path, small_fs, road):
    """The output does not fit the file system: the run fails, the previous
    -O is still there, byte for byte, and no new file is left."""
    inp = tmp_path / "in.txt"
    inp.write_bytes(LINES)
    out = small_fs / "out.txt"
    out.write_bytes(b"previous output\n")
    res = road_run(road, inp, out, tmpdir=tmp_path)
    assert res.rc == 1
    assert b"\xe2\x98\x86 Sort failed. \n" in res.msgs
    assert out.read_bytes() == b"previous output\n"
    assert os.listdir(small_fs) == ["out.txt"]
    assert [n for n in os.listdir(tmp_path) if n.startswith("tolvu_")] == []


@pytest.mark.parametrize("road", sorted(ROADS))
def test_output_keeps_permission_bits(tmp_path, road):
    inp = tmp_path / "in.txt"
    inp.write_bytes(LINES)
    out = tmp_path / "out.txt"
    out.write_bytes(b"previous output\n")
    os.chmod(out, 0o640)
    res = road_run(road, inp, out, tmpdir=tmp_path)
    assert res.rc == 0, res.msgs
    assert out.read_bytes() == SORTED
    assert stat.S_IMODE(os.stat(out).st_mode) == 0o640
    assert new_outputs(tmp_path) == []


def test_new_output_gets_umask_mode(tmp_path):
    inp = tmp_path / "in.txt"
    inp.write_bytes(b"b\na\n")
    out = tmp_path / "out.txt"
    code = "import os, sys, _tolvu\nos.umask(0o027)\nsys.exit(_tolvu.tolvu(sys.argv[1:]))\n"
    proc = subprocess.run([sys.executable, "-c", code, "-O", str(out), str(inp)],
                          capture_output=True, env=engine_env(tmpdir=tmp_path))
    assert proc.returncode == 0
    assert out.read_bytes() == b"a\nb\n"
    assert stat.S_IMODE(os.stat(out).st_mode) == 0o640


@pytest.mark.parametrize("road", ["in-memory", "external"])
def test_output_through_a_link_replaces_its_target(tmp_path, road):
    inp = tmp_path / "in.txt"
    inp.write_bytes(LINES)
    real = tmp_path / "data"
    real.mkdir()
    target = real / "target.txt"
    target.write_bytes(b"previous output\n")
    os.chmod(target, 0o604)
    link = tmp_path / "link.txt"
    link.symlink_to(target)
    res = road_run(road, inp, link, tmpdir=tmp_path)
    assert res.rc == 0, res.msgs
    assert link.is_symlink() and os.readlink(link) == str(target)
    assert target.read_bytes() == SORTED
    assert stat.S_IMODE(os.stat(target).st_mode) == 0o604
    assert os.listdir(real) == ["target.txt"]


def test_output_that_is_not_a_regular_file_is_written_in_place(tmp_path):
    """A pipe as -O: written as it is, nothing created beside it."""
    inp = tmp_path / "in.txt"
    inp.write_bytes(b"b\na\n")
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    reader = subprocess.Popen(["cat", str(fifo)], stdout=subprocess.PIPE)
    res = run_tolvu(["-O", fifo, inp], tmpdir=tmp_path)
    got, _ = reader.communicate(timeout=30)
    assert res.rc == 0
    assert got == b"a\nb\n"
    assert sorted(os.listdir(tmp_path)) == ["fifo", "in.txt"]


@pytest.mark.parametrize("road", ["in-memory", "external"])
def test_output_naming_its_input(tmp_path, road):
    inp = tmp_path / "in.txt"
    inp.write_bytes(LINES)
    res = road_run(road, inp, inp, tmpdir=tmp_path)
    assert res.rc == 0, res.msgs
    assert inp.read_bytes() == SORTED
    assert sorted(os.listdir(tmp_path)) == ["in.txt"]


# ---------------------------------------------------------------------------
# Records left out for lack of a key are counted, and said


def dropped_line(n, lang="en"):
    if lang == "en":
        return ("☆ Records left out for lack of a sort key: %d "
                "(name an error file with -E to keep them).\n" % n).encode()
    return ("☆ソートキーが欠けているため出力しなかったレコード：%d件"
            "（残すには-Eでエラーファイルを指定してください）。\n" % n).encode()


# Every third line is too short for the key at bytes 5..6; every third CSV
# record lacks its third column.
SHORT_LINES = b"".join(b"%04d\n" % i if i % 3 == 0 else b"%04d-%02d\n" % (i, i % 7)
                       for i in range(3000))
KEPT_LINES = sorted((l for l in SHORT_LINES.splitlines(keepends=True) if len(l) > 6),
                    key=lambda l: (l[5:7], l))
SHORT_CSV = b"".join(b"%d,%d\n" % (i, i % 5) if i % 3 == 0 else b"%d,%d,%d\n" % (i, i % 5, i % 11)
                     for i in range(3000))

DROP_ROADS = {
    "in-memory": (["-S", "-K", "5,2"], "file"),
    "external": (["-S", "-W", "1", "-K", "5,2"], "file"),
    "stdin": (["-S", "-K", "5,2"], "stdin"),
    "stdin-spilled": (["-S", "-W", "1", "-K", "5,2"], "stdin-big"),
    "presorted": (["-S", "-M", "-K", "5,2"], "sorted"),
    "csv-in-memory": (["-C", "-K", "3n"], "csv"),
    "csv-external": (["-C", "-W", "1", "-K", "3n"], "csv"),
}


def star_lines(res):
    """The run's lines that begin with the star: banners, warnings, failures
    (the block merge also prints a timing line of its own)."""
    return [l for l in res.msgs.splitlines(keepends=True) if l.startswith(b"\xe2\x98\x86")]


def drop_case(tmp_path, road):
    args, source = DROP_ROADS[road]
    data = SHORT_CSV if source == "csv" else SHORT_LINES
    expected_dropped = 1000
    if source == "sorted":
        data = b"".join(sorted(data.splitlines(keepends=True), key=lambda l: (l[5:7], l)))
    if source == "stdin-big":
        # several chunks of a 1 MB budget
        data = data * 800
        expected_dropped *= 800
    inp = tmp_path / "in.txt"
    inp.write_bytes(data)
    if source.startswith("stdin"):
        return args, data, expected_dropped, []
    return args, b"", expected_dropped, [inp]


@pytest.mark.parametrize("road", sorted(DROP_ROADS))
def test_records_without_keys_are_counted(tmp_path, road):
    args, stdin, dropped, files = drop_case(tmp_path, road)
    res = run_tolvu([*args, *files], stdin=stdin, tmpdir=tmp_path)
    assert res.rc == 0, res.msgs[-2000:]
    assert star_lines(res) == [b"\xe2\x98\x86 tolvu start...\n", dropped_line(dropped),
                               b"\xe2\x98\x86 tolvu end.\n"]
    if road in ("in-memory", "external", "stdin"):
        assert res.out == b"".join(KEPT_LINES)
    else:
        assert len(res.out.splitlines()) == len((stdin or files[0].read_bytes()).splitlines()) - dropped


@pytest.mark.parametrize("road", ["in-memory", "external", "presorted"])
def test_error_file_keeps_them_without_a_warning(tmp_path, road):
    args, stdin, dropped, files = drop_case(tmp_path, road)
    err = tmp_path / "err.txt"
    res = run_tolvu([*args, "-E", err, *files], stdin=stdin, tmpdir=tmp_path)
    assert res.rc == 0
    assert star_lines(res) == [b"\xe2\x98\x86 tolvu start...\n", b"\xe2\x98\x86 tolvu end.\n"]
    assert len(err.read_bytes().splitlines()) == dropped


def test_warning_in_japanese_and_nothing_without_drops(tmp_path):
    inp = tmp_path / "in.txt"
    inp.write_bytes(b"abc\nx\nabd\n")
    res = run_tolvu(["-K", "2,1", inp], lang="ja_JP.UTF-8", tmpdir=tmp_path)
    assert res.rc == 0
    assert res.out == b"abc\nabd\n"
    assert dropped_line(1, "ja") in res.msgs
    res = run_tolvu(["-K", "0,1", inp], tmpdir=tmp_path)
    assert b"Records left out" not in res.err


def test_everything_left_out_still_succeeds(tmp_path):
    """Result code and output as before: an empty output and 0, said."""
    inp = tmp_path / "in.txt"
    inp.write_bytes(b"a\nb\n")
    out = tmp_path / "out.txt"
    res = run_tolvu(["-K", "0,999999", "-O", out, inp], tmpdir=tmp_path)
    assert res.rc == 0
    assert out.read_bytes() == b""
    assert dropped_line(2) in res.msgs
