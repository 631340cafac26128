"""A failed call names its file, the system's reason and the next step.

A full disk, a full device, a process out of file descriptors and a
read-only folder each end the run with one line saying which file failed,
why (the system's words: "No space left on device", "Too many open
files", "Read-only file system"), and that the sort stops, leaving -O as
it was; status 1 from the command, TolvuError with returncode 1 from the
API, the same words in both.  Each case runs in a child interpreter that
prints its process number first (the temporary file is named after it).
"""

import os
import random
import subprocess
import sys

import pytest

from helpers import HANG_SECONDS, engine_env, failed_call, mounted_tmpfs

FULL = "No space left on device"
NO_DESCRIPTORS = "Too many open files"

# argv: free descriptors ("-" for no limit), "command" or "api", then the
# command's arguments (the API's call is built from the same ones).
CHILD = r"""
import os, resource, sys
import tolvu, tolvu._cli as cli
free, entry, args = sys.argv[1], sys.argv[2], sys.argv[3:]
print(os.getpid(), flush=True)
if free != "-":
    # Every descriptor below the limit taken but the free ones.
    resource.setrlimit(resource.RLIMIT_NOFILE, (64, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))
    held = []
    try:
        while True:
            held.append(os.open("/dev/null", os.O_RDONLY))
    except OSError:
        pass
    for fd in held[len(held) - int(free):]:
        os.close(fd)
if entry == "command":
    rc = cli.main(args)
    print(rc, flush=True)
    sys.exit(0)
opts = dict(zip(args[:-1:2], args[1:-1:2]))
kw = {"output": opts.get("-O"), "error_file": opts.get("-E"), "temp_dir": opts.get("-T"),
      "memory": opts.get("-W"), "keys": [opts["-K"]] if "-K" in opts else None}
try:
    tolvu.sort(args[-1], **{k: v for k, v in kw.items() if v is not None})
    print(0)
except tolvu.TolvuError as error:
    print(error.returncode)
    sys.stderr.write(error.message + "\n")
"""


@pytest.fixture(scope="module")
def lines(tmp_path_factory):
    """2 MB of unsorted lines, more than a 1 MB budget and a 1 MB disk hold."""
    path = tmp_path_factory.mktemp("causes") / "in.txt"
    rng = random.Random(9)
    path.write_bytes(b"".join(b"%012d %s\n" % (rng.randrange(10 ** 12), b"x" * 30) for _ in range(50000)))
    return path


@pytest.fixture
def small_disk(tmp_path):
    """A 1 MB file system (tmpfs), or a skip where none can be mounted."""
    yield from mounted_tmpfs(tmp_path / "small", "size=1m")


@pytest.fixture
def read_only_folder(tmp_path):
    """A read-only file system (tmpfs), or a skip where none can be mounted."""
    yield from mounted_tmpfs(tmp_path / "ro", "size=64k,ro")


def run_child(entry, args, tmp_path, free="-"):
    """(process number, status, the failure's lines without the banners)."""
    proc = subprocess.run([sys.executable, "-c", CHILD, free, entry, *[str(a) for a in args]],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=HANG_SECONDS,
                          env=engine_env(tmpdir=tmp_path / "tmp"))
    pid, rc = (int(x) for x in proc.stdout.split())
    return pid, rc, proc.stderr.decode()


@pytest.fixture
def out(tmp_path):
    """-O holds an earlier output, which a failed run leaves as it was."""
    (tmp_path / "tmp").mkdir()
    path = tmp_path / "out.txt"
    path.write_bytes(b"earlier\n")
    return path


@pytest.mark.parametrize("entry", ["command", "api"])
def test_full_temporary_disk(entry, lines, out, small_disk, tmp_path):
    pid, rc, err = run_child(entry, ["-W", "1M", "-T", small_disk, "-O", out, lines], tmp_path)
    assert rc == 1
    assert err == (failed_call("☆ Error occurred while writing temporary file [%s/tolvu_%d.tmp]"
                               % (small_disk, pid), FULL) + "\n"
                   "☆ Error occurred during input file split sort!\n")
    assert os.listdir(small_disk) == []
    assert out.read_bytes() == b"earlier\n"


@pytest.mark.skipif(not os.path.exists("/dev/full"), reason="needs /dev/full")
@pytest.mark.parametrize("entry", ["command", "api"])
@pytest.mark.parametrize("which", ["output", "error file"])
def test_full_device(entry, which, lines, out, tmp_path):
    """A device is written in place: nothing is said of what it holds."""
    if which == "output":
        args, line = ["-O", "/dev/full"], failed_call("☆ Error occurred while writing output file [/dev/full]",
                                                     FULL, kept=False)
    else:
        # Every record is shorter than the key, so all go to -E.
        args, line = ["-K", "100,1", "-E", "/dev/full", "-O", out], failed_call(
            "☆ Error occurred while writing error file [/dev/full]", FULL)
    _, rc, err = run_child(entry, [*args, lines], tmp_path)
    assert rc == 1
    assert err == line + "\n"
    assert out.read_bytes() == b"earlier\n"


@pytest.mark.parametrize("entry", ["command", "api"])
def test_no_descriptor_left_for_the_input(entry, lines, out, tmp_path):
    """One descriptor free: the temporary file takes it, and the input of the
    split cannot be opened."""
    _, rc, err = run_child(entry, ["-W", "1M", "-O", out, lines], tmp_path, free="1")
    assert rc == 1
    assert err == failed_call("☆ Cannot open input file [%s]" % lines, NO_DESCRIPTORS) + "\n"
    assert os.listdir(tmp_path / "tmp") == []
    assert out.read_bytes() == b"earlier\n"


def test_read_only_folder_for_the_pieces_of_a_partition(tmp_path, read_only_folder):
    """tolvu.dask's partition writes its pieces where it is told; a
    read-only folder refuses the first one, and none is left."""
    from tolvu import _api
    path = tmp_path / "in"
    path.write_bytes(b"b\na\n")
    pieces = [str(tmp_path / "p0"), str(read_only_folder / "p1")]
    with pytest.raises(_api.TolvuError) as info:
        _api._partition([], str(path), 0, 4, [b"b\n"], pieces)
    assert info.value.returncode == 1
    assert info.value.message == failed_call("☆ Cannot create piece file [%s]" % pieces[1],
                                             "Read-only file system", kept=False)
    assert not os.path.exists(pieces[0])
