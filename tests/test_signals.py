"""Every signal that would end a run, and a progress callable that raises:
the run stops as Ctrl-C stops it, with its temporary file removed and -O
left as it was.

SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF and SIGXCPU are the
run's while they are at their default action: the run cleans up, then the
process ends by the signal.  A host that handles one of them (a handler of
its own, faulthandler) or ignores it keeps it, and the run goes on.  SIGXFSZ
never ends the process: a write past the file size limit fails the run with
"File too large".  The command's copy of standard input (for - among other
inputs) has no name in the temporary folder, so nothing of it is ever left.

Each case runs in a child interpreter and sends the signal on an event of
the run: from its progress callable as the phase under test begins, or,
for _tolvu.tolvu, once the run has taken the first bytes of its standard
input.
"""

import array
import fcntl
import os
import random
import re
import resource
import signal
import subprocess
import sys
import termios

import pytest

from helpers import engine_env, mounted_tmpfs, wait_until
import tolvu

STOPS = [signal.SIGQUIT, signal.SIGUSR1, signal.SIGUSR2, signal.SIGALRM, signal.SIGVTALRM,
         signal.SIGPROF, signal.SIGXCPU]

PREVIOUS = b"previous output\n"

def signal_id(sig):
    return signal.Signals(sig).name


def stopped_line(sig):
    return b"\xe2\x98\x86 Sort interrupted by signal %d!\n" % sig


def file_size_line(case, work):
    """The one line that reports a write past the file size limit: the file
    that reached it first (the temporary file of the split, else -O), the
    limit as the reason, and -O left as it was."""
    if case == "split":
        what = "temporary file"
        name = re.escape(str(work / "tmp") + "/tolvu_") + r"\d+" + re.escape(".tmp")
    else:
        what = "output file"
        name = re.escape(str(work / "outdir" / "out.txt"))
    return re.compile((re.escape("☆ Error occurred while writing %s [" % what) + name + re.escape(
        "]: File too large (the file size limit of the process, ulimit -f);"
        " the sort stops and leaves the output file as it was!")).encode())


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    """2 MB of unsorted lines, and the same lines sorted (for -M)."""
    folder = tmp_path_factory.mktemp("inputs")
    rng = random.Random(28)
    lines = [b"%019d\n" % rng.randrange(10**19) for _ in range(100_000)]
    (folder / "in.txt").write_bytes(b"".join(lines))
    (folder / "sorted.txt").write_bytes(b"".join(sorted(lines)))
    return folder


@pytest.fixture
def work(tmp_path):
    """The run's temporary folder and the folder of its -O, which holds an
    earlier output."""
    (tmp_path / "tmp").mkdir()
    (tmp_path / "outdir").mkdir()
    (tmp_path / "outdir" / "out.txt").write_bytes(PREVIOUS)
    return tmp_path


def assert_cleaned(work):
    """Nothing left of the run: no temporary file, no output beside -O, -O
    as it was."""
    assert os.listdir(work / "tmp") == []
    assert os.listdir(work / "outdir") == ["out.txt"]
    assert (work / "outdir" / "out.txt").read_bytes() == PREVIOUS


# The phases under test, each on a road that has it: the command's
# arguments and the API's call (src, sorted_, out and p are the child's).
CASES = {
    "read": (["-O", "{out}", "{src}"], "tolvu.sort(src, out, progress=p, verbose=True)"),
    "sort": (["-O", "{out}", "{src}"], "tolvu.sort(src, out, progress=p, verbose=True)"),
    "write": (["-O", "{out}", "{src}"], "tolvu.sort(src, out, progress=p, verbose=True)"),
    "split": (["-W", "1", "-O", "{out}", "{src}"],
              "tolvu.sort(src, out, memory='1M', progress=p, verbose=True)"),
    "merge": (["-W", "1", "-O", "{out}", "{src}"],
              "tolvu.sort(src, out, memory='1M', progress=p, verbose=True)"),
    "merge-presorted": (["-M", "-O", "{out}", "{sorted}"],
                        "tolvu.merge(sorted_, out, progress=p, verbose=True)"),
    "stdin": (["-O", "{out}"],
              "data = tolvu.sort_bytes(open(src, 'rb').read(), progress=p, verbose=True); "
              "open(out, 'wb').write(data)"),
}

# The command with its progress bar replaced by a callable that sends the
# signal as the phase begins.
COMMAND = """
import os, sys
from tolvu import _cli, _progress
phase, sig = sys.argv[1], int(sys.argv[2])
def update(self, p, done, total):
    if _progress.PHASES[p] == phase:
        os.kill(os.getpid(), sig)
_progress.ProgressBar.update = update
sys.exit(_cli.main(["--progress", *sys.argv[3:]]))
"""

API = """
import os, sys, tolvu
phase, sig, src, sorted_, out = sys.argv[1], int(sys.argv[2]), *sys.argv[3:6]
def p(name, done, total):
    if name == phase:
        os.kill(os.getpid(), sig)
try:
    %s
except tolvu.TolvuError as error:
    print(error.returncode, error.message)
"""


def child(code, argv, work, stdin=subprocess.DEVNULL, fsize=None):
    """Starts a child interpreter in work, with work/tmp as its temporary
    folder, threads for small inputs, no core files and, when given, a file
    size limit."""
    def limits():
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        if fsize is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (fsize, resource.RLIM_INFINITY))

    return subprocess.Popen(
        [sys.executable, "-c", code, *[str(a) for a in argv]], stdin=stdin, stdout=subprocess.PIPE,
        stderr=subprocess.PIPE, cwd=work, preexec_fn=limits,
        env=engine_env(tmpdir=work / "tmp", extra={"TOLVU_THREAD_MIN_BYTES": "0"}))


def run_case(entry, case, sig, files, work, fsize=None):
    """Runs a case through the command or the API; (result code, standard
    output, standard error)."""
    phase = "merge" if case == "merge-presorted" else case
    args, call = CASES[case]
    out = work / "outdir" / "out.txt"
    names = {"out": out, "src": files / "in.txt", "sorted": files / "sorted.txt"}
    stdin = open(files / "in.txt", "rb") if case == "stdin" else subprocess.DEVNULL
    if entry == "command":
        # -Verbose: the engine's report on standard error as it goes
        proc = child(COMMAND, [phase, sig, "-Verbose", *[a.format(**names) for a in args]], work,
                     stdin, fsize)
    else:
        proc = child(API % call, [phase, sig, names["src"], names["sorted"], out], work,
                     fsize=fsize)
    got, err = proc.communicate(timeout=120)
    if stdin is not subprocess.DEVNULL:
        stdin.close()
    return proc.returncode, got, err


@pytest.mark.parametrize("sig", STOPS, ids=signal_id)
@pytest.mark.parametrize("case", sorted(CASES))
@pytest.mark.parametrize("entry", ["command", "api"])
def test_stop_signal_cleans_up_then_ends_the_process(files, work, entry, case, sig):
    rc, _, err = run_case(entry, case, sig, files, work)
    assert rc == -sig, err[-2000:]
    # the engine's report, echoed as it goes: the run saw the signal
    assert stopped_line(sig) in err
    assert b"Traceback" not in err
    assert_cleaned(work)


# A host that handles the signal itself, or ignores it, keeps it; the run
# goes on to its end and the host's handler is called.
HOST = """
import faulthandler, os, signal, sys, tolvu
sig, host, src, out = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
seen = []
if host == "handler":
    signal.signal(sig, lambda s, f: seen.append(s))
elif host == "ignored":
    signal.signal(sig, signal.SIG_IGN)
else:
    log = open("faulthandler.log", "w")
    faulthandler.register(sig, file=log)
def progress(phase, done, total):
    if phase in ("split", "merge"):
        os.kill(os.getpid(), sig)
tolvu.sort(src, out, memory="1M", progress=progress)
print(sorted(set(seen)))
"""


@pytest.mark.parametrize("sig", STOPS, ids=signal_id)
@pytest.mark.parametrize("host", ["handler", "ignored", "faulthandler"])
def test_a_signal_the_host_handles_or_ignores_is_left_to_it(files, work, host, sig):
    out = work / "outdir" / "out.txt"
    proc = child(HOST, [sig, host, files / "in.txt", out], work)
    got, err = proc.communicate(timeout=120)
    assert proc.returncode == 0, err[-2000:]
    assert got == (b"[%d]\n" % sig if host == "handler" else b"[]\n")
    if host == "faulthandler":
        assert b"Current thread" in (work / "faulthandler.log").read_bytes()
    assert out.read_bytes() == (files / "sorted.txt").read_bytes()
    assert os.listdir(work / "tmp") == []
    assert os.listdir(work / "outdir") == ["out.txt"]


# _tolvu.tolvu holds the interpreter lock for the whole run, so a host's
# handler runs once the run has returned.
BINDING = """
import signal, sys, _tolvu
sig, host = int(sys.argv[1]), sys.argv[2]
seen = []
if host == "handler":
    signal.signal(sig, lambda s, f: seen.append(s))
rc = _tolvu.tolvu(sys.argv[3:])
print(rc, seen)
"""


def wait_until_read(pipe, proc):
    """Waits until the child has taken everything written to pipe: its run
    has started and waits for more."""
    count = array.array("i", [1])

    def drained():
        fcntl.ioctl(pipe.fileno(), termios.FIONREAD, count)
        return count[0] == 0

    wait_until(drained, proc, "it took all its input")


@pytest.mark.parametrize("sig", STOPS, ids=signal_id)
@pytest.mark.parametrize("host", ["default", "handler"])
def test_binding_takes_only_a_signal_at_its_default_action(work, host, sig):
    out = work / "outdir" / "out.txt"
    proc = child(BINDING, [sig, host, "-O", out], work, stdin=subprocess.PIPE)
    proc.stdin.write(b"b\na\n" * 1000)
    proc.stdin.flush()
    wait_until_read(proc.stdin, proc)
    proc.send_signal(sig)
    got, err = proc.communicate(b"c\n" if host == "handler" else b"", timeout=120)
    if host == "default":
        assert proc.returncode == -sig
        assert stopped_line(sig) in err
        assert_cleaned(work)
    else:
        assert (proc.returncode, got) == (0, b"0 [%d]\n" % sig)
        assert out.read_bytes() == b"a\n" * 1000 + b"b\n" * 1000 + b"c\n"
        assert os.listdir(work / "tmp") == []


# ---- SIGXFSZ: a write past the file size limit fails the run -------------

# 256 KB: below every file the cases write (2 MB).
FSIZE = 256 * 1024


@pytest.mark.parametrize("entry, case", [
    ("command", "split"), ("command", "write"), ("command", "merge-presorted"),
    ("command", "stdin"), ("api", "split"), ("api", "write"), ("api", "merge-presorted"),
])
def test_file_size_limit_fails_the_run_with_file_too_large(files, work, entry, case):
    # signal 0 sends nothing: SIGXFSZ comes from the limit
    rc, got, err = run_case(entry, case, 0, files, work, fsize=FSIZE)
    said = err if entry == "command" else got
    if entry == "command":
        assert rc == 1
    else:
        assert rc == 0 and got.startswith(b"1 ")
    # One report of the limit, in the line of the write that met it.
    assert len(file_size_line(case, work).findall(said)) == 1, said[-2000:]
    assert said.count(b"File too large") == 1
    assert b"Traceback" not in err
    assert_cleaned(work)


@pytest.mark.parametrize("case", ["split", "write"])
def test_sigxfsz_alone_does_not_end_the_run(files, work, case):
    rc, _, err = run_case("command", case, signal.SIGXFSZ, files, work)
    assert rc == 0
    assert b"\xe2\x98\x86 tolvu end" in err and b"File too large" not in err
    out = work / "outdir" / "out.txt"
    assert out.read_bytes() == (files / "sorted.txt").read_bytes()
    assert os.listdir(work / "tmp") == []


# ---- the command's copy of standard input ---------------------------------

@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGHUP, signal.SIGUSR1], ids=signal_id)
def test_signal_during_a_sort_with_standard_input_among_inputs(files, work, sig):
    out = work / "outdir" / "out.txt"
    stdin = open(files / "in.txt", "rb")
    proc = child(COMMAND, ["split", sig, "-W", "1", "-O", out, "-", files / "sorted.txt"], work,
                 stdin=stdin)
    _, err = proc.communicate(timeout=120)
    stdin.close()
    assert (proc.returncode, err) == (-sig, b"")
    assert_cleaned(work)


@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGTERM, signal.SIGHUP], ids=signal_id)
def test_signal_during_the_copy_of_standard_input(files, work, sig):
    out = work / "outdir" / "out.txt"
    proc = child("import sys, tolvu._cli as c; sys.exit(c.main())",
                 ["-O", out, "-", files / "sorted.txt"], work, stdin=subprocess.PIPE)
    proc.stdin.write(b"b\na\n" * 1000)
    proc.stdin.flush()
    wait_until_read(proc.stdin, proc)
    proc.send_signal(sig)
    _, err = proc.communicate(timeout=120)
    assert (proc.returncode, err) == (-sig, b"")
    assert_cleaned(work)


@pytest.fixture
def small_folder(tmp_path):
    """A 64 KB file system (tmpfs), or a skip where none can be mounted."""
    yield from mounted_tmpfs(tmp_path / "small", "size=64k")


@pytest.mark.parametrize("trouble, reason", [
    ("missing", "No such file or directory"),
    ("a file", "Not a directory"),
    ("full", "No space left on device"),
    ("size limit", "File too large"),
])
def test_copy_of_standard_input_that_fails(files, work, request, trouble, reason):
    folder = work / "tmp"
    fsize = None
    if trouble == "missing":
        folder = work / "missing"
    elif trouble == "a file":
        folder = files / "in.txt"
    elif trouble == "full":
        folder = request.getfixturevalue("small_folder")
    else:
        fsize = FSIZE
    def limit():
        if fsize is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (fsize, fsize))

    proc = subprocess.run(
        [sys.executable, "-m", "tolvu", "-", files / "sorted.txt"], input=b"b\na\n" * 100_000,
        capture_output=True, cwd=work, timeout=120, env=engine_env(tmpdir=folder),
        preexec_fn=limit)
    line = "tolvu: cannot copy standard input into the temporary folder '%s': %s\n" % (
        folder, reason)
    assert (proc.returncode, proc.stdout, proc.stderr) == (1, b"", line.encode())
    if folder.is_dir():
        assert os.listdir(folder) == []


@pytest.mark.parametrize("where", [["-T", "{tmp}"], ["-T{tmp}"], ["-T", "{missing}", "-T", " {tmp} "]])
def test_copy_of_standard_input_goes_to_the_folder_of_T(files, work, where):
    """-T, not TMPDIR, holds the copy: here TMPDIR names no folder at all,
    and the last -T (trimmed of blanks, as the engine reads it) wins."""
    args = [a.format(tmp=work / "tmp", missing=work / "missing") for a in where]
    proc = subprocess.run(
        [sys.executable, "-m", "tolvu", *args, "-", files / "sorted.txt"],
        input=(files / "in.txt").read_bytes(), capture_output=True, cwd=work, timeout=120,
        env=engine_env(tmpdir=work / "missing"))
    expected = b"".join(sorted((files / "in.txt").read_bytes().splitlines(True)
                               + (files / "sorted.txt").read_bytes().splitlines(True)))
    assert (proc.returncode, proc.stderr) == (0, b"")
    assert proc.stdout == expected
    assert os.listdir(work / "tmp") == []


# ---- a progress callable that raises ---------------------------------------

# Each with the engine's report on standard error, as it goes.
def _sort(files, out, tmp, p):
    tolvu.sort(files / "in.txt", out, temp_dir=tmp, progress=p, verbose=True)


def _external(files, out, tmp, p):
    tolvu.sort(files / "in.txt", out, memory="1M", temp_dir=tmp, progress=p, verbose=True)


def _merge(files, out, tmp, p):
    tolvu.merge([files / "sorted.txt"] * 2, out, temp_dir=tmp, progress=p, verbose=True)


def _sort_bytes(files, out, tmp, p):
    data = tolvu.sort_bytes((files / "in.txt").read_bytes(), temp_dir=tmp, progress=p,
                            verbose=True)
    out.write_bytes(data)


def _is_sorted(files, out, tmp, p):
    done = tolvu.is_sorted(files / "in.txt", temp_dir=tmp, progress=p, verbose=True)
    out.write_bytes(b"%d\n" % done)


@pytest.mark.parametrize("call, phase", [
    (_sort, "read"), (_sort, "sort"), (_sort, "write"), (_external, "split"),
    (_external, "merge"), (_merge, "merge"), (_sort_bytes, "stdin"), (_sort_bytes, "write"),
    (_is_sorted, "read"), (_is_sorted, "sort"),
], ids=lambda v: v.__name__.strip("_") if callable(v) else v)
def test_a_progress_callable_that_raises_abandons_the_run(files, work, monkeypatch, capfd, call,
                                                          phase):
    monkeypatch.setenv("TOLVU_THREAD_MIN_BYTES", "0")
    error = LookupError("from the progress callable")
    calls = []

    def progress(name, done, total):
        calls.append(name)
        if name == phase:
            raise error

    with pytest.raises(LookupError) as raised:
        call(files, work / "outdir" / "out.txt", work / "tmp", progress)
    # the callable's own exception, raised where it was
    assert raised.value is error
    assert raised.traceback[-1].name == "progress"
    # not called again; the run stopped there and left nothing
    assert calls[-1] == phase and calls.count(phase) == 1
    err = capfd.readouterr().err
    assert "☆ Sort stopped at the caller's request!\n" in err
    assert "tolvu end" not in err
    assert_cleaned(work)
    # the engine is free for the next run
    tolvu.sort(files / "sorted.txt", work / "outdir" / "again.txt", temp_dir=work / "tmp")
    assert (work / "outdir" / "again.txt").read_bytes() == (files / "sorted.txt").read_bytes()
