"""Inputs that change or flow while the run reads them.

A regular input file is read up to the size it had when the run measured
it, on every road: what is appended later is never read, and an input
that shrinks fails the run naming it.  The appends and truncations below
are made from the run's own progress callable, at the start of the phase
that reads the file (after the measurement, before the reads): an event
of the run, with no clock involved.

A pipe, a FIFO, a device or a file whose size reads 0 (as those of /proc
do) is a stream, read to its end as it arrives, as standard input is:
alone on the standard-input road (in memory, or spilled to the temporary
file), among other inputs through a copy in the temporary folder that the
run removes.  Every case runs in a fresh interpreter, through the command,
_tolvu.tolvu or the package, with a temporary folder of its own that must
be empty afterwards.
"""

import errno
import json
import os
import random
import signal
import subprocess
import sys
import threading

import pytest

from helpers import engine_env, mounted_tmpfs, run_python, wait_until

SHRANK = "☆ Input file [%s] shrank while it was being read (it held %d bytes when the sort began)!"


def numbered_lines(n, seed, tag=b""):
    r = random.Random(seed)
    return [b"%s%09d %s\n" % (tag, r.randrange(10 ** 9), b"x" * r.randrange(40)) for _ in range(n)]


def layout_records(layout, n, seed, tag=b""):
    """n records of a layout: lines, CSV lines of two columns, or fixed
    records of 16 bytes (sorted whole, each layout sorts them bytewise)."""
    r = random.Random(seed)
    form = {"lines": b"%s%09d %s\n", "csv": b"%s%09d,%s\n", "fixed": b"%s%09d%s"}[layout]
    recs = [form % (tag, r.randrange(10 ** 9), b"x" * r.randrange(6)) for _ in range(n)]
    return [rec.ljust(15, b".") + b"\n" for rec in recs] if layout == "fixed" else recs


def temp_folder(tmp_path):
    folder = tmp_path / "tmp"
    folder.mkdir(exist_ok=True)
    return folder


# ---- files that grow or shrink while the run reads them --------------------

# argv[1]: a JSON file: "inputs", "out", "merge", "kwargs" of the call;
# "phase" at whose first report "path" gets the bytes of the file "append"
# or is cut to "truncate" bytes.  Prints [result code, message, phases].
CHANGING = r"""
import json, os, sys, tolvu
cfg = json.load(open(sys.argv[1]))
changed = []
def change(phase, done, total):
    if phase == cfg["phase"] and not changed:
        changed.append(phase)
        if cfg["append"] is not None:
            with open(cfg["path"], "ab") as f:
                f.write(open(cfg["append"], "rb").read())
        else:
            os.truncate(cfg["path"], cfg["truncate"])
call = tolvu.merge if cfg["merge"] else tolvu.sort
try:
    call(cfg["inputs"], cfg["out"], progress=change, **cfg["kwargs"])
    print(json.dumps([0, "", changed]))
except tolvu.TolvuError as e:
    print(json.dumps([e.returncode, e.message, changed]))
"""

# road: (call keywords, the phase that reads the input, the layout)
CHANGING_ROADS = {
    "in-memory": ({}, "read", "lines"),
    "in-memory-csv-header": ({"csv": True, "header": True}, "read", "csv"),
    "in-memory-fixed": ({"record_length": 16}, "read", "fixed"),
    "external": ({"memory": "1M"}, "split", "lines"),
    "external-csv-header": ({"csv": True, "header": True, "memory": "1M"}, "split", "csv"),
    "external-fixed": ({"record_length": 16, "memory": "1M"}, "split", "fixed"),
    "merge": ({}, "merge", "lines"),
    "merge-fixed": ({"record_length": 16}, "merge", "fixed"),
}


def run_changing(tmp_path, road, path_index, change):
    """Two inputs of about 500 KB in the layout of road, presorted for -M;
    the second (path_index 1) or first changes at the reading phase's
    start.  Returns (result code, message, the inputs' records, the output
    or None, the header line, the inputs' paths and sizes)."""
    kwargs, phase, layout = CHANGING_ROADS[road]
    header = b"key,text\n" if layout == "csv" else b""
    records, paths, sizes = [], [], []
    for i in range(2):
        recs = layout_records(layout, 30000, seed=i)
        if phase == "merge":
            recs.sort()
        records += recs
        paths.append(tmp_path / ("in%d" % i))
        paths[-1].write_bytes(header + b"".join(recs))
        sizes.append(os.path.getsize(paths[-1]))
    out = tmp_path / "out"
    cfg = {"inputs": [str(p) for p in paths], "out": str(out), "merge": phase == "merge",
           "kwargs": kwargs, "phase": phase, "path": str(paths[path_index]),
           "append": None, "truncate": None, **change}
    (tmp_path / "cfg.json").write_text(json.dumps(cfg))
    res = run_python(CHANGING, tmp_path / "cfg.json", tmpdir=temp_folder(tmp_path))
    assert res.rc == 0, res.err.decode()
    rc, message, changed = json.loads(res.out)
    assert changed == [phase]
    assert os.listdir(tmp_path / "tmp") == []
    got = out.read_bytes() if out.exists() else None
    return rc, message, records, got, header, list(zip(paths, sizes))


@pytest.mark.parametrize("which", [0, 1], ids=["first", "second"])
@pytest.mark.parametrize("road", sorted(CHANGING_ROADS))
def test_a_file_that_grows_is_read_to_its_size_at_the_start(tmp_path, road, which):
    """Twice the input's size is appended, ending without a newline code,
    as a writer still at work leaves it: none of it is read."""
    layout = CHANGING_ROADS[road][2]
    appended = tmp_path / "appended"
    appended.write_bytes(b"".join(layout_records(layout, 60000, seed=9, tag=b"Z")) + b"Zpartial")
    rc, message, records, got, header, _ = run_changing(tmp_path, road, which, {"append": str(appended)})
    assert (rc, message) == (0, "")
    body = got[len(header):]
    assert got[:len(header)] == header
    assert set(body.splitlines(True)) <= set(records)
    assert body == b"".join(sorted(records))


@pytest.mark.parametrize("road", sorted(CHANGING_ROADS))
def test_a_file_that_shrinks_fails_naming_it(tmp_path, road):
    rc, message, _, got, _, inputs = run_changing(tmp_path, road, 1, {"truncate": 100})
    assert rc == 1
    assert message.split("\n")[0] == SHRANK % inputs[1]
    assert got is None


# ---- streams: what the roads give ------------------------------------------

# argv[1]: a JSON object: "entry" (tolvu: _tolvu.tolvu; api: tolvu.sort or,
# with -M, tolvu.merge), "options" (engine options), "kwargs" (the same for
# the package), "inputs", "out".
ENTRY = r"""
import json, sys
cfg = json.loads(sys.argv[1])
if cfg["entry"] == "tolvu":
    import _tolvu
    sys.exit(_tolvu.tolvu(cfg["options"] + ["-O", cfg["out"], "--"] + cfg["inputs"]))
import tolvu
call = tolvu.merge if "-M" in cfg["options"] else tolvu.sort
try:
    call(cfg["inputs"], cfg["out"], **cfg["kwargs"])
except tolvu.TolvuError as e:
    sys.stderr.write(e.message + "\n")
    sys.exit(e.returncode)
"""


class Stream:
    """An input that is a stream, and what it delivers: "fifo" (a named
    FIFO), "pipe" (a pipe's /dev/fd name, as a shell's <(...) gives it),
    "proc" (a file of /proc whose size reads 0), "null" (/dev/null)."""

    def __init__(self, kind, data, tmp_path, name="stream"):
        self.kind, self.data, self.fds, self.writer = kind, data, [], None
        if kind == "fifo":
            self.path = str(tmp_path / name)
            os.mkfifo(self.path)
        elif kind == "pipe":
            r, w = os.pipe()
            self.fds, self.write_end = [r], w
            self.path = "/dev/fd/%d" % r
        elif kind == "proc":
            self.path = "/proc/sys/kernel/ostype"
            self.data = open(self.path, "rb").read()
        else:
            self.path, self.data = "/dev/null", b""

    def start(self):
        """Feeds the stream from a thread of this process once the run has
        started (a FIFO's writer waits in open until the run opens it)."""
        if self.kind == "fifo":
            def write():
                with open(self.path, "wb") as f:
                    f.write(self.data)
        elif self.kind == "pipe":
            os.close(self.fds[0])

            def write():
                with os.fdopen(self.write_end, "wb") as f:
                    f.write(self.data)
        else:
            return
        self.writer = threading.Thread(target=write, daemon=True)
        self.writer.start()

    def finish(self):
        if self.writer is not None and self.writer.is_alive() and self.kind == "fifo":
            # The run never opened it: let the writer's open through.
            os.close(os.open(self.path, os.O_RDONLY | os.O_NONBLOCK))
        if self.writer is not None:
            self.writer.join(timeout=60)


def run_entry(entry, options, kwargs, inputs, out, tmpdir, streams=(), lang=None):
    """Runs one sort through the command, _tolvu.tolvu or the package while
    the streams are fed; returns (result code, standard error)."""
    if entry == "command":
        argv = [sys.executable, "-m", "tolvu", *options, "-O", str(out), "--", *inputs]
    else:
        cfg = {"entry": entry, "options": options, "kwargs": kwargs, "inputs": inputs, "out": str(out)}
        argv = [sys.executable, "-c", ENTRY, json.dumps(cfg)]
    fds = [fd for s in streams for fd in s.fds]
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, pass_fds=fds,
                            env=engine_env(lang=lang, tmpdir=tmpdir))
    for s in streams:
        s.start()
    try:
        _, err = proc.communicate(timeout=120)
    finally:
        for s in streams:
            s.finish()
    return proc.returncode, err


def spilling_csv():
    """CSV lines that -W 16M sorts through the temporary file (6 MB)."""
    return b"".join(b"%s,%s" % (rec[:9], rec[9:]) for rec in numbered_lines(160000, seed=5))


# case: (options, package keywords, [(stream kind or None for a file, presorted)],
# standard input data maker)
STREAM_CASES = {
    "alone": ([], {}, ["stream"]),
    "alone-spilled": (["-C", "-W", "16M"], {"csv": True, "memory": "16M"}, ["big-stream"]),
    "among-files": ([], {}, ["file", "stream", "file"]),
    "among-files-external": (["-W", "1"], {"memory": "1M"}, ["file", "stream", "file"]),
    "two-among-files": ([], {}, ["stream", "file", "stream"]),
    "merge-alone": (["-M"], {}, ["stream"]),
    "merge": (["-M"], {}, ["file", "stream"]),
}
STREAM_KINDS = ["fifo", "pipe", "proc", "null"]


def stream_case(case, kind, tmp_path):
    """The inputs of case: (paths, streams, every record in input order)."""
    _, _, parts = STREAM_CASES[case]
    bMerge = case.startswith("merge")
    paths, streams, records = [], [], []
    for i, part in enumerate(parts):
        if part == "big-stream":
            data = spilling_csv()
        else:
            recs = numbered_lines(300, seed=i)
            data = b"".join(sorted(recs) if bMerge else recs)
        if part == "file":
            path = tmp_path / ("in%d.txt" % i)
            path.write_bytes(data)
            paths.append(str(path))
        else:
            s = Stream(kind, data, tmp_path, "stream%d" % i)
            streams.append(s)
            paths.append(s.path)
            data = s.data
        records += data.splitlines(True)
    return paths, streams, records


@pytest.mark.parametrize("entry", ["command", "tolvu", "api"])
@pytest.mark.parametrize("case, kind", [
    (case, kind) for case in sorted(STREAM_CASES) for kind in STREAM_KINDS
    # Only a pipe or FIFO delivers what it is given.
    if case != "alone-spilled" or kind in ("fifo", "pipe")])
def test_streams_are_read_to_their_end(tmp_path, case, kind, entry):
    options, kwargs, _ = STREAM_CASES[case]
    paths, streams, records = stream_case(case, kind, tmp_path)
    out = tmp_path / "out.txt"
    rc, err = run_entry(entry, options, kwargs, paths, out, temp_folder(tmp_path), streams)
    assert rc == 0, err.decode()
    if entry != "tolvu":
        assert err == b""
    assert out.read_bytes() == b"".join(sorted(records))
    assert os.listdir(tmp_path / "tmp") == []


# layout: (options, the file's bytes, the stream's, the output with the
# stream alone, the output with the file first)
LAYOUT_STREAMS = {
    "fixed": (["-L", "4"], b"bbbbaaaa", b"zzzzyyyy", b"yyyyzzzz", b"aaaabbbbyyyyzzzz"),
    "csv-header": (["-C", "-H"], b"k,v\nb,1\n", b"k,v\nz,2\na,\"3\n\"", b"k,v\na,\"3\n\"\nz,2\n",
                   b"k,v\na,\"3\n\"\nb,1\nz,2\n"),
    "lines-crlf": (["-P", "CRLF"], b"b\r\n", b"c\r\na", b"a\r\nc\r\n", b"a\r\nb\r\nc\r\n"),
}


@pytest.mark.parametrize("alone", [True, False], ids=["alone", "among-files"])
@pytest.mark.parametrize("layout", sorted(LAYOUT_STREAMS))
def test_a_stream_in_each_layout(tmp_path, layout, alone):
    """A stream's records are cut as a file's: its header line (-H) and a
    last record without its newline code included."""
    options, file_data, stream_data, alone_out, mixed_out = LAYOUT_STREAMS[layout]
    (tmp_path / "a").write_bytes(file_data)
    s = Stream("fifo", stream_data, tmp_path)
    inputs = [s.path] if alone else [str(tmp_path / "a"), s.path]
    out = tmp_path / "out"
    rc, err = run_entry("command", options, {}, inputs, out, temp_folder(tmp_path), [s])
    assert (rc, err) == (0, b"")
    assert out.read_bytes() == (alone_out if alone else mixed_out)
    assert os.listdir(tmp_path / "tmp") == []


def test_a_lone_stream_spills_only_past_its_first_chunk(tmp_path):
    """The standard-input road: the verbose report names it, and the blocks
    of a stream larger than a chunk."""
    s = Stream("fifo", spilling_csv(), tmp_path)
    code = "import sys, _tolvu\nsys.exit(_tolvu.tolvu(sys.argv[1:]))\n"
    proc = subprocess.Popen([sys.executable, "-c", code, "-Verbose", "-C", "-W", "16M", "-O",
                             str(tmp_path / "out"), s.path], stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, env=engine_env(tmpdir=temp_folder(tmp_path)))
    s.start()
    _, err = proc.communicate(timeout=120)
    s.finish()
    assert proc.returncode == 0
    assert b"-- Sort with a temporary file started." in err
    assert b"Number of split blocks: [2].\n" in err


# ---- streams and the temporary folder ----------------------------------------

@pytest.mark.parametrize("case, kind, failed", [
    ("alone", "fifo", False),
    ("among-files", "null", False),
    ("merge", "null", False),
    ("among-files", "fifo", True),
    ("merge", "pipe", True),
])
def test_only_a_stream_copied_among_files_needs_the_temporary_folder(tmp_path, case, kind, failed):
    """A stream among other inputs is copied into the temporary folder once
    it brings a byte; alone, or empty, it needs none."""
    options, kwargs, _ = STREAM_CASES[case]
    paths, streams, records = stream_case(case, kind, tmp_path)
    out = tmp_path / "out.txt"
    rc, err = run_entry("command", options, kwargs, paths, out, "/no/such/dir", streams)
    if failed:
        assert (rc, err) == (1, b"\xe2\x98\x86 Temporary folder [/no/such/dir/] does not exist "
                                b"or insufficient permissions!\n")
        assert not out.exists()
    else:
        assert (rc, err) == (0, b"")
        assert out.read_bytes() == b"".join(sorted(records))


@pytest.fixture
def small_folder(tmp_path):
    """A 256 KB file system (tmpfs), or a skip where none can be mounted."""
    yield from mounted_tmpfs(tmp_path / "small", "size=256k")


@pytest.mark.parametrize("lang, text", [
    (None, "☆ Cannot copy input file 2 [%s] into temporary folder [%s/]: No space left on device;"
           " the sort stops and leaves the output file as it was!\n"),
    ("ja_JP.UTF-8", "☆入力ファイル2[%s]を一時フォルダ[%s/]へコピーできません（No space left on device）。"
                    "ソートを中止し、出力ファイルは元のままです！\n"),
])
def test_a_copy_that_does_not_fit_fails_and_is_removed(tmp_path, small_folder, lang, text):
    (tmp_path / "a.txt").write_bytes(b"b\na\n")
    s = Stream("fifo", b"c\n" * 300000, tmp_path)
    out = tmp_path / "out.txt"
    rc, err = run_entry("command", [], {}, [str(tmp_path / "a.txt"), s.path], out, small_folder, [s],
                        lang=lang)
    assert (rc, err.decode()) == (1, text % (s.path, small_folder))
    assert os.listdir(small_folder) == []
    assert not out.exists()


# ---- streams that are not what the run can take ------------------------------

@pytest.mark.parametrize("lang, text", [
    (None, "☆ Invalid size [5] for input file %d!\n"),
    ("ja_JP.UTF-8", "☆入力ファイル%dのサイズ[5]は不正です！\n"),
])
@pytest.mark.parametrize("alone", [True, False], ids=["alone", "among-files"])
def test_a_fixed_length_stream_must_be_whole_records(tmp_path, alone, lang, text):
    (tmp_path / "a.dat").write_bytes(b"zz")
    s = Stream("fifo", b"abcde", tmp_path)
    inputs = [s.path] if alone else [str(tmp_path / "a.dat"), s.path]
    rc, err = run_entry("command", ["-L", "2"], {}, inputs, tmp_path / "out", temp_folder(tmp_path), [s],
                        lang=lang)
    assert (rc, err.decode()) == (1, text % (1 if alone else 2))
    assert os.listdir(tmp_path / "tmp") == []


# ---- stopping a run that waits on a stream -------------------------------------

STOPPABLE = "import sys, _tolvu\nsys.exit(_tolvu.tolvu(sys.argv[1:]))\n"


def start_engine(args, tmp_path):
    return subprocess.Popen([sys.executable, "-c", STOPPABLE, *[str(a) for a in args]],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            env=engine_env(tmpdir=temp_folder(tmp_path)))


def open_writer(fifo, proc):
    """The FIFO's write end, once the run has opened its read end."""
    opened = []

    def writer_opens():
        try:
            opened.append(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
        except OSError as e:
            if e.errno != errno.ENXIO:
                raise
        return bool(opened)

    wait_until(writer_opens, proc, "it opened the FIFO")
    fd = opened[0]
    os.set_blocking(fd, True)
    return os.fdopen(fd, "wb")


def check_stopped(proc, sig, tmp_path, out):
    _, err = proc.communicate(timeout=60)
    assert proc.returncode == -sig
    assert b"\xe2\x98\x86 Sort interrupted by signal %d!\n" % sig in err
    assert os.listdir(tmp_path / "tmp") == []
    assert out.read_bytes() == b"previous output\n"


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGHUP], ids=lambda s: signal.Signals(s).name)
@pytest.mark.parametrize("alone", [True, False], ids=["alone", "among-files"])
def test_a_silent_fifo_does_not_hold_a_stop_off(tmp_path, alone, sig):
    """The FIFO's writer opens it and writes nothing: the run waits for its
    data (copying it, among files) until the signal ends the wait."""
    (tmp_path / "a.txt").write_bytes(b"b\na\n" * 1000)
    out = tmp_path / "out.txt"
    out.write_bytes(b"previous output\n")
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    inputs = [fifo] if alone else [tmp_path / "a.txt", fifo]
    proc = start_engine(["-O", out, *inputs], tmp_path)
    with open_writer(fifo, proc) as writer:
        writer.write(b"z\n" * 1000)
        writer.flush()
        proc.send_signal(sig)
        check_stopped(proc, sig, tmp_path, out)


def bytes_read(proc):
    with open("/proc/%d/io" % proc.pid) as f:
        return int(f.read().split("rchar: ")[1].split("\n")[0])


def test_a_device_without_end_stops_on_a_signal(tmp_path):
    """/dev/zero holds one record that never ends: the run reads on until
    the signal, once it has read far past what its budget could hold."""
    out = tmp_path / "out.txt"
    out.write_bytes(b"previous output\n")
    proc = start_engine(["-W", "16M", "-O", out, "/dev/zero"], tmp_path)
    wait_until(lambda: bytes_read(proc) >= 64 << 20, proc, "it read 64 MB")
    proc.send_signal(signal.SIGTERM)
    check_stopped(proc, signal.SIGTERM, tmp_path, out)
