"""Fault injection: broken disks, vanishing inputs, failing calls.

A failure of the world around the engine (a full device, a folder that
goes away, a read or write that fails, memory that cannot be had) must end
in a message and result 1 with no temporary file left behind, or, where the
engine can carry on, in exactly the correct output; never in a crash, a
hang, a success with a short or wrong output, or a broken next call.

Targeted cases set such conditions up for real.  The sweeps make the Nth
call fail for every N a representative sort reaches:

* stdio: tests/fault/fault_shim.c (the CMake target fault_shim, built in
  build/fault-shim once per session), preloaded, fails the Nth fopen,
  fread, fwrite, fseek, fflush or fclose, or every such call from the Nth
  on, or truncates the Nth read (a file that shrank after it was measured);
* memory: a test build with TOLVU_FAULT_HOOKS (build/faults-hooks, built
  once per session) fails the Nth C-heap request of the pool, or the Nth
  request made of the pool, or every request from the Nth on.

Each sweep run makes a second call in the same process after the faulted
one, which must succeed with the correct output.
"""

import concurrent.futures
import contextlib
import fcntl
import json
import os
import random
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from helpers import BUILD_DIR, engine_env, failed_call

ROOT = Path(__file__).resolve().parent.parent
SHIM_BUILD = ROOT / "build" / "fault-shim"
HOOKS_BUILD = ROOT / "build" / "faults-hooks"

# Call kinds of the stdio shim.
F_OPEN, F_READ, F_WRITE, F_SEEK, F_FLUSH, F_CLOSE, F_SHORT = 1, 2, 4, 8, 16, 32, 64
F_ALL = F_OPEN | F_READ | F_WRITE | F_SEEK | F_FLUSH | F_CLOSE
F_STICKY = 128  # every counted call from the Nth on fails
F_UNLINK = 256  # unlink fails (not in F_ALL: the file it keeps is expected)
F_LOSE = 512  # a write reports success, its bytes lost, the error indicator set
F_PREAD, F_PWRITE = 1024, 2048  # pread, pwrite (the merge workers' calls) fail with EIO
F_HALF = 4096  # with F_PREAD or F_PWRITE: the call moves half its bytes instead
# Request kinds of the memory hooks.
H_HEAP, H_POOL, H_STICKY = 1, 2, 4

START = "☆ tolvu start...\n".encode()
FAILED = "\n☆ Sort failed. \n".encode()
STAR = "☆".encode()
SECOND = b"==== second call ====\n"

# Parallel runs per sweep: the processors this run may use, shared out among
# pytest-xdist workers if any.
WORKERS = max(2, len(os.sched_getaffinity(0)) // int(os.environ.get("PYTEST_XDIST_WORKER_COUNT", "1")))
RUN_TIMEOUT = 60


# ---- one faulted call and one clean call in a fresh interpreter ----------

# argv[1] is a JSON object: "arm" ("shim", "shim-remove" (with "dir"),
# "shim-sized" (with "bytes"), "hooks" or null), "n", "kinds", "first" (the faulted call's arguments),
# "second" (a clean call's arguments, or null), "report" (where the results
# go).
RUNNER = r"""
import ctypes, json, os, sys
import _tolvu
cfg = json.loads(sys.argv[1])
if cfg["arm"] in ("shim", "shim-remove", "shim-sized"):
    lib = ctypes.CDLL(None)
    arm, disarm = lib.tl_fault_arm, lib.tl_fault_disarm
    if cfg["arm"] == "shim-remove":
        rm = lib.tl_fault_remove_at
        rm.argtypes = [ctypes.c_long, ctypes.c_uint, ctypes.c_char_p]
        arm = lambda n, kinds: rm(n, kinds, cfg["dir"].encode())
    elif cfg["arm"] == "shim-sized":
        sized = lib.tl_fault_arm_sized
        sized.argtypes = [ctypes.c_long, ctypes.c_uint, ctypes.c_long]
        arm = lambda n, kinds: sized(n, kinds, cfg["bytes"])
elif cfg["arm"] == "hooks":
    lib = ctypes.CDLL(_tolvu.__file__)
    arm, disarm = lib.tl_heap_fault_arm, lib.tl_heap_fault_disarm
else:
    arm = disarm = None
if arm is not None:
    if hasattr(arm, "argtypes"):
        arm.argtypes = [ctypes.c_long, ctypes.c_uint]
    disarm.restype = ctypes.c_long
    arm(cfg["n"], cfg["kinds"])
rc1 = _tolvu.tolvu(cfg["first"])
calls = disarm() if disarm is not None else 0
rc2 = None
if cfg["second"] is not None:
    os.write(2, b"==== second call ====\n")
    rc2 = _tolvu.tolvu(cfg["second"])
with open(cfg["report"], "w") as f:
    json.dump({"rc1": rc1, "calls": calls, "rc2": rc2, "pid": os.getpid()}, f)
sys.exit(0)
"""


def engine_messages(err):
    """Standard error of one call without the binding's argument echo."""
    parts = err.split(b"==== Convert Python Params To C ====\n")
    return parts[2] if len(parts) >= 3 else err


def star_lines(msgs):
    """The warning and error lines of a call, banners and the common
    failure line left out."""
    out = []
    for line in msgs.split(b"\n"):
        line = line.strip()
        if STAR in line and line not in (START.strip(), FAILED.strip(), "☆ tolvu end.".encode()):
            out.append(line)
    return out


def call_twice(first, second, tmp, report, arm=None, n=0, kinds=0, remove=None, stdin=None,
               preload=None, pythonpath=None, stdout=subprocess.PIPE, size=0):
    """Runs _tolvu.tolvu(first), armed as told, then (unless None)
    _tolvu.tolvu(second) in the same fresh interpreter, with TMPDIR=tmp.
    Returns a dict: rc (of the interpreter), rc1, rc2, calls (counted by
    the armed hook), stdout, stderr, err1 and err2 (each call's messages),
    tmp (what is left in tmp, when it still exists)."""
    cfg = {"arm": arm, "n": n, "kinds": kinds, "dir": str(remove) if remove else "", "bytes": size,
           "first": [str(a) for a in first], "second": None if second is None else [str(a) for a in second],
           "report": str(report)}
    # The shim goes after whatever is preloaded already: a sanitizer runtime
    # must stay first.
    extra = ({"LD_PRELOAD": ":".join(filter(None, [os.environ.get("LD_PRELOAD"), str(preload)]))}
             if preload else None)
    env = engine_env(tmpdir=tmp, extra=extra)
    pythonpath = pythonpath or module_dir()
    if pythonpath:
        env["PYTHONPATH"] = str(pythonpath)
    src = open(stdin, "rb") if stdin else subprocess.DEVNULL
    try:
        # Without site the interpreter starts in half the time; a build
        # folder on PYTHONPATH needs no site-packages.
        fast = ["-S"] if pythonpath else []
        proc = subprocess.run([sys.executable, *fast, "-c", RUNNER, json.dumps(cfg)], stdin=src,
                              stdout=stdout, stderr=subprocess.PIPE, env=env,
                              timeout=RUN_TIMEOUT)
    except subprocess.TimeoutExpired as hung:
        return {"rc": None, "hung": True, "stderr": hung.stderr or b"", "stdout": b"", "err1": b"", "err2": b"",
                "tmp": sorted(os.listdir(tmp)) if os.path.isdir(tmp) else []}
    finally:
        if stdin:
            src.close()
    res = {"rc": proc.returncode, "stdout": proc.stdout, "stderr": proc.stderr,
           "tmp": sorted(os.listdir(tmp)) if os.path.isdir(tmp) else []}
    if report.exists():
        res.update(json.loads(report.read_text()))
    err1, _, err2 = proc.stderr.partition(SECOND)
    res["err1"], res["err2"] = engine_messages(err1), engine_messages(err2)
    return res


def run_case(case, work, arm=None, n=0, kinds=0, pythonpath=None, preload=None):
    """Runs case's faulted call and a clean second call in work, a fresh
    folder, as call_twice does; adds out1 (the first call's output bytes),
    out2 and errfile."""
    work.mkdir(parents=True)
    tmp = work / "tmp"
    tmp.mkdir()
    out1, out2 = work / "out1", work / "out2"
    res = call_twice(case.first(out1), case.second(out2), tmp, work / "report.json", arm=arm, n=n,
                     kinds=kinds, stdin=case.stdin, preload=preload, pythonpath=pythonpath)
    if case.to_stdout:
        res["out1"] = res["stdout"]
    else:
        res["out1"] = out1.read_bytes() if out1.exists() else None
    res["out2"] = out2.read_bytes() if out2.exists() else None
    res["errfile"] = (work / "errs").read_bytes() if (work / "errs").exists() else None
    return res


class Case:
    """A representative sort: options, input files or standard input."""

    def __init__(self, name, options, files=(), stdin=None, to_stdout=False, errfile=False, next_call=None):
        self.name = name
        self.options = list(options)
        self.files = [str(f) for f in files]
        self.stdin = stdin
        self.to_stdout = to_stdout
        self.errfile = errfile
        # Arguments of the clean second call (without -O) when it is not the
        # same sort again: a cheaper sort of the same road for big inputs.
        self.next_call = None if next_call is None else [str(a) for a in next_call]

    def _err(self, out):
        return ["-E", str(out.parent / "errs")] if self.errfile else []

    def first(self, out):
        dest = [] if self.to_stdout else ["-O", str(out)]
        return self.options + self._err(out) + dest + self.files

    def second(self, out):
        if self.next_call is not None:
            return ["-O", str(out)] + self.next_call
        # Standard input is used up by the first call: the second sorts the
        # same bytes from the file, which must give the same output.
        files = self.files or [str(self.stdin)]
        opts = self.options
        if not self.files and "-M" not in opts:
            opts = [o for o in opts if o != "-H"]  # standard input has no header
        return opts + ["-O", str(out)] + files


# ---- data ---------------------------------------------------------------


# Keys are never repeated across the data: where a sort is not stable, equal
# keys may come out in any order, and the sweeps compare bytes.
_KEYS = iter(random.Random(7).sample(range(100000), 20000))


def lines_bytes(rng, n, lo=0, hi=40):
    return b"".join(
        b"%05d %s\n" % (next(_KEYS), bytes(rng.choice(b"abcxyz") for _ in range(rng.randint(lo, hi))))
        for _ in range(n)
    )


def long_lines(rng, n, width):
    """n lines of about width bytes: few records, many megabytes."""
    return b"".join(b"%08d" % rng.randrange(10**8) + bytes([97 + i % 26]) * (width + rng.randrange(1000)) + b"\n"
                    for i in range(n))


@pytest.fixture(scope="session")
def data(tmp_path_factory):
    d = tmp_path_factory.mktemp("faultdata")
    rng = random.Random(20261218)
    files = {}

    def put(name, content):
        p = d / name
        p.write_bytes(content)
        files[name] = p

    put("lines.txt", lines_bytes(rng, 120) + b"zz short")   # no final newline
    put("keyed.txt", lines_bytes(rng, 80) + b"ab\n" + lines_bytes(rng, 20) + b"x\n")
    put("data.csv", b"name,val,note\n" + b"".join(
        b'%s,%d,"q,%d\n%s"\n' % (bytes(rng.choice(b"pqr") for _ in range(3)), v, i, b"x" * (i % 5))
        for i, v in enumerate(rng.sample(range(-999, 1000), 80))))
    put("fixed.dat", b"".join(b"%04d%s" % (rng.randrange(10000), b"F" * 12) for _ in range(100)))
    # Two blocks under the smallest budget (chunks of about 11 MB): lines of
    # about 250 KB, 18 MB in all.
    put("big.txt", long_lines(rng, 72, 250000))
    # Records longer than the block merge's output buffer, some equal, in
    # two blocks: -U keeps its last record apart.
    longrecs = long_lines(rng, 10, 700000)
    put("huge.txt", longrecs + longrecs[: longrecs.index(b"\n") + 1] * 2 + long_lines(rng, 8, 700000))
    # Records so short that their index outgrows the pool sized for them,
    # so the pool passes requests on to the C heap.
    put("dense.txt", b"".join(b"%d\n" % ((i * 7919) % 10) for i in range(600000)))
    for i in range(3):
        put("part%d.txt" % i, lines_bytes(rng, 40))
        put("part%d.csv" % i, b"h1,h2\n" + b"".join(b"%s,%d\n" % (bytes(rng.choice(b"mn") for _ in range(2)),
                                                                rng.randint(0, 50)) for _ in range(25)))
        put("part%d.dat" % i, b"".join(b"%06d%s" % (rng.randrange(10**6), b"r" * 10) for _ in range(30)))
    for i in range(3):
        put("sorted%d.txt" % i, b"".join(sorted(lines_bytes(rng, 40).splitlines(keepends=True))))
        put("sorted%d.csv" % i, b"k,v\n" + b"".join(sorted(b"%03d,%d\n" % (rng.randrange(1000), j)
                                                          for j in range(30))))
    return files


def cases(data):
    f = data
    small_external = ["-W", "1"] + [f["part%d.txt" % i] for i in range(3)]
    return {
        "mem-lines": Case("mem-lines", [], [f["lines.txt"]]),
        "mem-keys-errfile": Case("mem-keys-errfile", ["-K", "0,5", "-S"], [f["keyed.txt"]], errfile=True),
        "mem-csv-header": Case("mem-csv-header", ["-C", "-H", "-K", "2n"], [f["data.csv"]]),
        "mem-fixed": Case("mem-fixed", ["-L", "16", "-K", "0,4n"], [f["fixed.dat"]]),
        "mem-stdout": Case("mem-stdout", ["-U"], [f["lines.txt"]], to_stdout=True),
        "ext-big": Case("ext-big", ["-W", "1"], [f["big.txt"]], next_call=small_external),
        "ext-files": Case("ext-files", ["-W", "1", "-K", "0,5"], [f["part%d.txt" % i] for i in range(3)]),
        "ext-csv-header": Case("ext-csv-header", ["-W", "1", "-C", "-H", "-K", "2n", "-S"],
                               [f["part%d.csv" % i] for i in range(3)]),
        "ext-unique-errfile": Case("ext-unique-errfile", ["-W", "1", "-U", "-K", "0,5"],
                                   [f["keyed.txt"]] + [f["part%d.txt" % i] for i in range(3)], errfile=True),
        "ext-unique-long": Case("ext-unique-long", ["-W", "1", "-U"], [f["huge.txt"]], next_call=small_external),
        "ext-fixed": Case("ext-fixed", ["-W", "1", "-L", "16", "-K", "0,6n"],
                          [f["part%d.dat" % i] for i in range(3)]),
        "stdin-mem": Case("stdin-mem", ["-K", "0,5n"], stdin=f["lines.txt"], to_stdout=True),
        "stdin-spill": Case("stdin-spill", ["-W", "1"], stdin=f["big.txt"], next_call=small_external),
        # A pool above the default size: when it cannot be had the run falls
        # back to the default and then the minimum pool.
        "stdin-bigpool": Case("stdin-bigpool", ["-W", "100M"], stdin=f["lines.txt"], to_stdout=True),
        # Verbose runs take the plain sorts and print counters and reports.
        "mem-verbose": Case("mem-verbose", ["-Verbose", "-C", "-H", "-K", "2n", "-N"], [f["data.csv"]]),
        "ext-verbose": Case("ext-verbose", ["-Verbose", "-W", "1", "-K", "0,5", "-S"],
                            [f["part%d.txt" % i] for i in range(3)]),
        "mem-dense": Case("mem-dense", ["-S"], [f["dense.txt"]], next_call=["-S", f["lines.txt"]]),
        "merge-stdin": Case("merge-stdin", ["-M", "-K", "0,5"], stdin=f["sorted0.txt"], to_stdout=True),
        "merge-lines": Case("merge-lines", ["-M"], [f["sorted%d.txt" % i] for i in range(3)]),
        "merge-csv": Case("merge-csv", ["-M", "-C", "-H", "-K", "1"], [f["sorted%d.csv" % i] for i in range(3)]),
    }


# ---- builds -------------------------------------------------------------


def module_dir():
    """The folder holding the _tolvu under test (for PYTHONPATH)."""
    return Path(BUILD_DIR).resolve() if BUILD_DIR else None


@contextlib.contextmanager
def cmake_build(build, *options, target=None):
    """Configures and builds the project into build (incrementally when it
    exists) with the given CMake options, and holds build's lock until the
    caller has taken what it needs out of it: pytest-xdist workers each run
    the session fixtures, so one builds and the others wait.  A missing
    cmake or a failed build leaves build as it was; the caller looks for
    its product."""
    build.parent.mkdir(exist_ok=True)
    with open(build.parent / (build.name + ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        cmake = shutil.which("cmake")
        if cmake:
            generator = ["-G", "Ninja"] if shutil.which("ninja") else []
            conf = subprocess.run([cmake, "-S", str(ROOT), "-B", str(build), *generator,
                                   "-DCMAKE_BUILD_TYPE=RelWithDebInfo", *options],
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            if conf.returncode == 0:
                subprocess.run([cmake, "--build", str(build), *(["--target", target] if target else [])],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
        yield


def copied(built, tmp_path_factory, name):
    """A copy of the file built in a session folder of its own, so that a
    rebuild during the session cannot disturb the runs that use it."""
    folder = tmp_path_factory.mktemp(name)
    shutil.copy2(built, folder / built.name)
    return folder / built.name


@pytest.fixture(scope="session")
def shim(tmp_path_factory):
    """The stdio fault shim: the target fault_shim of a build of its own
    (no engine, no module, never instrumented) in build/fault-shim."""
    with cmake_build(SHIM_BUILD, "-DTOLVU_BUILD_FAULT_SHIM=ON", "-DTOLVU_BUILD_MODULE=OFF",
                     "-DTOLVU_BUILD_TESTS=OFF", target="fault_shim"):
        built = SHIM_BUILD / "fault_shim.so"
        if not built.exists():
            pytest.skip("no stdio fault shim in build/fault-shim (needs cmake and a C compiler)")
        return copied(built, tmp_path_factory, "shim")


def hooks_module():
    found = list(HOOKS_BUILD.glob("_tolvu*.so"))
    return found[0] if found else None


@pytest.fixture(scope="session")
def hooks_build(tmp_path_factory):
    """A folder holding the extension with the memory fault hooks, built in
    build/faults-hooks once per session."""
    with cmake_build(HOOKS_BUILD, "-DPython_EXECUTABLE=" + sys.executable, "-DTOLVU_FAULT_HOOKS=ON",
                     "-DTOLVU_BUILD_TESTS=OFF"):
        built = hooks_module()
        if built is None:
            pytest.skip("no build with TOLVU_FAULT_HOOKS in build/faults-hooks")
        return copied(built, tmp_path_factory, "hooks").parent


# ---- the sweep ----------------------------------------------------------


def judge(case, res, expected, n):
    """Problems of one faulted run, as text (empty when it is sound)."""
    what = "%s N=%d" % (case.name, n)
    problems = []
    if res.get("hung"):
        problems.append("%s: no result within %d s" % (what, RUN_TIMEOUT))
        return problems
    if res["rc"] < 0:
        problems.append("%s: killed by signal %d" % (what, -res["rc"]))
        return problems
    if res["rc"] != 0 or "rc1" not in res:
        problems.append("%s: interpreter ended with %d: %r" % (what, res["rc"], res["stderr"][-400:]))
        return problems
    if res["tmp"]:
        problems.append("%s: temporary files left: %s" % (what, res["tmp"]))
    if res["rc1"] == 0:
        if res["out1"] != expected["out"]:
            got = res["out1"]
            problems.append("%s: success with a wrong output (%s bytes, expected %d)"
                            % (what, None if got is None else len(got), len(expected["out"])))
        if case.errfile and res["errfile"] != expected["errfile"]:
            problems.append("%s: success with a wrong error file" % what)
    elif res["rc1"] == 1:
        if not res["err1"].endswith(FAILED):
            problems.append("%s: result 1 without the failure line: %r" % (what, res["err1"][-300:]))
        if not star_lines(res["err1"]):
            problems.append("%s: result 1 without a message of its own: %r" % (what, res["err1"][-300:]))
    else:
        problems.append("%s: result %r" % (what, res["rc1"]))
    if res["rc2"] != 0 or res["out2"] != expected["next"]:
        problems.append("%s: the next call failed (%r): %r" % (what, res["rc2"], res["err2"][-300:]))
    return problems


def sweep(case, tmp_path, arm, kinds, **kw):
    """Counts the calls of the case, then fails each one in turn."""
    base = run_case(case, tmp_path / "count", arm=arm, n=0, kinds=kinds, **kw)
    assert base["rc"] == 0 and base["rc1"] == 0 and base["rc2"] == 0, base["stderr"][-2000:]
    assert base["tmp"] == []
    if case.next_call is None:
        assert base["out1"] == base["out2"]
    expected = {"out": base["out1"], "errfile": base["errfile"], "next": base["out2"]}
    count = base["calls"]
    assert count > 0

    def one(n):
        res = run_case(case, tmp_path / ("n%d" % n), arm=arm, n=n, kinds=kinds, **kw)
        problems = judge(case, res, expected, n)
        if not problems:
            shutil.rmtree(tmp_path / ("n%d" % n))
        return problems

    with concurrent.futures.ThreadPoolExecutor(WORKERS) as pool:
        results = list(pool.map(one, range(1, count + 1)))
    problems = [p for r in results for p in r]
    assert not problems, "%d of %d faulted runs unsound:\n%s" % (
        sum(1 for r in results if r), count, "\n".join(problems[:40]))
    return count


def expected_sort(data):
    """Whole-line byte order of the lines of data (newline completed)."""
    if data and not data.endswith(b"\n"):
        data += b"\n"
    return b"".join(sorted(data.splitlines(keepends=True)))


def test_reference_outputs_are_right(data, tmp_path):
    """The sweeps compare with the engine's own clean run; check that run
    here where the order is plain whole-line byte order."""
    for name in ("mem-lines", "ext-big", "stdin-spill", "merge-lines"):
        case = cases(data)[name]
        res = run_case(case, tmp_path / name, pythonpath=module_dir())
        assert res["rc1"] == 0 and res["rc2"] == 0, res["stderr"][-2000:]
        src = b"".join(Path(p).read_bytes() for p in (case.files or [case.stdin]))
        assert res["out1"] == expected_sort(src)
        if case.next_call is None:
            assert res["out2"] == res["out1"]
        else:
            small = b"".join(Path(p).read_bytes() for p in case.next_call[2:])
            assert res["out2"] == expected_sort(small)
        assert res["tmp"] == []


STDIO_CASES = ["mem-lines", "mem-keys-errfile", "mem-csv-header", "mem-fixed", "mem-stdout", "ext-big",
               "ext-files", "ext-csv-header", "ext-unique-errfile", "ext-unique-long", "ext-fixed", "stdin-mem", "stdin-spill", "merge-lines", "merge-csv",
               "merge-stdin", "mem-verbose", "ext-verbose"]


@pytest.mark.parametrize("name", STDIO_CASES)
def test_stdio_sweep(name, data, shim, tmp_path):
    sweep(cases(data)[name], tmp_path, "shim", F_ALL, preload=shim, pythonpath=module_dir())


# A device that dies: the clean-up after the first failure fails too.
STICKY_CASES = ["mem-keys-errfile", "mem-csv-header", "ext-csv-header", "stdin-spill", "merge-csv"]


@pytest.mark.parametrize("name", STICKY_CASES)
def test_stdio_sticky_sweep(name, data, shim, tmp_path):
    sweep(cases(data)[name], tmp_path, "shim", F_ALL | F_STICKY, preload=shim, pythonpath=module_dir())


# Writes that are taken but never reach the file: only the error indicator
# tells, and every stream the external roads write is judged by it.
@pytest.mark.parametrize("name", ["ext-big", "stdin-spill"])
def test_lost_write_sweep(name, data, shim, tmp_path):
    sweep(cases(data)[name], tmp_path, "shim", F_LOSE, preload=shim, pythonpath=module_dir())


# A file that shrinks after it was measured: only named files can tell.
SHORT_CASES = ["mem-lines", "mem-csv-header", "mem-fixed", "ext-big", "ext-csv-header", "ext-fixed",
               "merge-lines", "merge-csv"]


@pytest.mark.parametrize("name", SHORT_CASES)
def test_shrinking_input_sweep(name, data, shim, tmp_path):
    sweep(cases(data)[name], tmp_path, "shim", F_SHORT, preload=shim, pythonpath=module_dir())


MEMORY_CASES = ["mem-lines", "mem-keys-errfile", "mem-csv-header", "mem-fixed", "ext-big", "ext-files",
                "ext-csv-header", "ext-unique-errfile", "ext-unique-long", "ext-fixed", "stdin-mem", "stdin-spill", "stdin-bigpool", "mem-dense",
                "merge-lines", "merge-csv", "merge-stdin", "mem-verbose", "ext-verbose"]


@pytest.mark.parametrize("kinds", [H_HEAP, H_POOL, H_POOL | H_STICKY], ids=["heap", "pool", "pool-sticky"])
@pytest.mark.parametrize("name", MEMORY_CASES)
def test_memory_sweep(name, kinds, data, hooks_build, tmp_path):
    sweep(cases(data)[name], tmp_path, "hooks", kinds, pythonpath=hooks_build)


# ---- targeted cases -----------------------------------------------------

# Failed calls (failed_call) name the file, the reason and the next step.
W_OUT = "☆ Error occurred while writing output file [%s]"
W_ERR = "☆ Error occurred while writing error file [%s]"
CREATE_OUT = "☆ Cannot create output file [%s]"
OPEN_IN = "☆ Cannot open input file [%s]"
READ_IN = "☆ Error occurred while reading input file [%s]"
SPLIT_READ = "☆ Error occurred while reading input file [%s] during split sort"
SPLIT_WRITE = "☆ Error occurred while writing temporary file [%s]"
SHRANK = "☆ Input file [%s] shrank while it was being read (it held %d bytes when the sort began)!"
READ_TMP = "☆ Error occurred while reading temporary file [%s]"
FULL = "No space left on device"
GONE = "No such file or directory"
EIO = "Input/output error"
ENDED = "the file ended early"
NO_MEMORY = "Cannot allocate memory"
SPLIT_FAILED = "☆ Error occurred during input file split sort!"
MERGE_TMP_FAILED = "☆ Error occurred during temporary file merge sort!"
MERGE_READ = "☆ Error occurred while reading input file during merge sort!"
TMP_FOLDER = "☆ Temporary folder [%s] does not exist or insufficient permissions!"
TMP_REOPEN = "☆ Cannot open temporary file [%s]"
OUT_FOLDER = "☆ Output folder [%s] does not exist or insufficient permissions!"
ARGS_FAILED = "☆ Error occurred during argument processing!"
STDIN_FAILED = "☆ Standard input sort failed!"
MERGE_FAILED = "☆ File merge sort failed!"


@pytest.fixture
def tmpfs(tmp_path):
    """make(name, size, ro): a tmpfs mounted at tmp_path/name for the test."""
    mounted = []

    def make(name, size="1m", ro=False):
        if os.geteuid() != 0:
            pytest.skip("mounting a tmpfs needs root")
        d = tmp_path / name
        d.mkdir()
        opts = "size=%s%s" % (size, ",ro" if ro else "")
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", opts, "tmpfs", str(d)], capture_output=True)
        if r.returncode != 0:
            pytest.skip("cannot mount a tmpfs here: %s" % r.stderr.decode(errors="replace").strip())
        mounted.append(d)
        return d

    yield make
    for d in reversed(mounted):
        subprocess.run(["umount", str(d)], capture_output=True)


def road_args(road, data):
    """Options and inputs of one small sort per road (no -O, -T or -E);
    returns (arguments, standard input or None)."""
    return {
        "mem": ([str(data["keyed.txt"])], None),
        "ext": (["-W", "1", str(data["big.txt"])], None),
        "stdin": ([], data["keyed.txt"]),
        "spill": (["-W", "1"], data["big.txt"]),
        "merge": (["-M", str(data["sorted0.txt"]), str(data["sorted1.txt"])], None),
    }[road]


def fails_cleanly(res, tmp_path, data, lines, temp_folders=()):
    """The faulted call printed exactly these lines (banners aside) and
    returned 1, no temporary file is left, and the next call in the same
    process sorted correctly."""
    assert res["rc"] == 0, res["stderr"][-2000:]
    assert res["rc1"] == 1
    assert [l.decode() for l in star_lines(res["err1"])] == lines
    assert res["err1"].endswith(FAILED)
    assert res["tmp"] == []
    for d in temp_folders:
        assert not os.path.isdir(d) or os.listdir(d) == []
    assert res["rc2"] == 0, res["err2"]
    assert (tmp_path / "next.txt").read_bytes() == expected_sort(data["lines.txt"].read_bytes())
    assert os.listdir(tmp_path / "tmp2") == []


def faulted_then_next(tmp_path, data, first, stdin=None, **kw):
    """Runs first (armed as told), then a clean sort into next.txt with its
    own temporary folder tmp2; TMPDIR of both is tmp_path/tmp."""
    tmp, tmp2 = tmp_path / "tmp", tmp_path / "tmp2"
    tmp.mkdir(exist_ok=True)
    tmp2.mkdir()
    second = ["-T", tmp2, "-O", tmp_path / "next.txt", data["lines.txt"]]
    return call_twice(first, second, tmp, tmp_path / "report.json", stdin=stdin, **kw)


# After the output's own line: what each road adds.
FULL_OUTPUT = {
    "mem": [],
    "ext": [MERGE_TMP_FAILED],
    "stdin": [STDIN_FAILED],
    "spill": [MERGE_TMP_FAILED, STDIN_FAILED],
    "merge": [MERGE_FAILED],
}


@pytest.mark.parametrize("road", sorted(FULL_OUTPUT))
def test_output_on_a_full_device(road, data, tmp_path):
    args, stdin = road_args(road, data)
    res = faulted_then_next(tmp_path, data, ["-O", "/dev/full"] + args, stdin)
    # A device is written in place: nothing is said to be left as it was.
    lines = [failed_call(W_OUT % "/dev/full", FULL, kept=False)] + FULL_OUTPUT[road]
    fails_cleanly(res, tmp_path, data, lines)


FULL_ERRFILE = {
    "mem": (["{keyed}"], None, [failed_call(W_ERR % "/dev/full", FULL)]),
    "ext": (["-W", "1", "{keyed}"], None, [failed_call(W_ERR % "/dev/full", FULL)]),
    "stdin": ([], "keyed.txt", [failed_call(W_ERR % "/dev/full", FULL), STDIN_FAILED]),
}


@pytest.mark.parametrize("road", sorted(FULL_ERRFILE))
def test_error_file_on_a_full_device(road, data, tmp_path):
    """keyed.txt holds records too short for the key, which go to -E."""
    args, stdin, lines = FULL_ERRFILE[road]
    args = [a.format(keyed=data["keyed.txt"]) for a in args]
    res = faulted_then_next(tmp_path, data, ["-K", "0,5", "-E", "/dev/full", "-O", tmp_path / "o"] + args,
                            data[stdin] if stdin else None)
    fails_cleanly(res, tmp_path, data, lines)


@pytest.mark.parametrize("road", ["ext", "spill"])
def test_temporary_folder_on_a_full_device(road, data, tmp_path, tmpfs):
    small = tmpfs("small", size="1m")
    args, stdin = road_args(road, data)
    res = faulted_then_next(tmp_path, data, ["-T", small, "-O", tmp_path / "o"] + args, stdin)
    lines = [failed_call(SPLIT_WRITE % ("%s/tolvu_%d.tmp" % (small, res["pid"])), FULL),
             SPLIT_FAILED if road == "ext" else STDIN_FAILED]
    fails_cleanly(res, tmp_path, data, lines, temp_folders=[small])


# The road's lines after the folder message, or None: the road needs no
# temporary file and sorts.
READ_ONLY_TEMP = {"mem": None, "ext": [], "stdin": None, "spill": [STDIN_FAILED], "merge": None}


@pytest.mark.parametrize("road", sorted(READ_ONLY_TEMP))
def test_read_only_temporary_folder(road, data, tmp_path, tmpfs):
    """Refused by a run that would create its temporary file there, before
    anything is written; a run that needs none is not held up by it."""
    ro = tmpfs("ro", ro=True)
    args, stdin = road_args(road, data)
    res = faulted_then_next(tmp_path, data, ["-T", ro, "-O", tmp_path / "o"] + args, stdin)
    if READ_ONLY_TEMP[road] is not None:
        fails_cleanly(res, tmp_path, data, [TMP_FOLDER % (str(ro) + "/")] + READ_ONLY_TEMP[road])
        return
    inputs = [open(stdin, "rb").read()] if stdin else [open(a, "rb").read() for a in args if a != "-M"]
    assert (res["rc"], res["rc1"], res["rc2"]) == (0, 0, 0)
    assert (tmp_path / "o").read_bytes() == expected_sort(b"".join(inputs))


@pytest.mark.parametrize("road", ["ext", "spill"])
def test_temporary_folder_removed_while_the_blocks_are_written(road, data, tmp_path, shim):
    """The folder goes (temporary file and all) at the first write of the
    split: the file cannot be reopened for the merge."""
    gone = tmp_path / "gone"
    gone.mkdir()
    args, stdin = road_args(road, data)
    res = faulted_then_next(tmp_path, data, ["-T", gone, "-O", tmp_path / "o"] + args, stdin,
                            arm="shim-remove", n=1, kinds=F_WRITE, remove=gone, preload=shim)
    expected = [failed_call(TMP_REOPEN % ("%s/tolvu_%d.tmp" % (gone, res["pid"])), GONE)]
    fails_cleanly(res, tmp_path, data, expected + ([STDIN_FAILED] if road == "spill" else []))
    assert not gone.exists()


@pytest.mark.parametrize("road", ["mem", "ext", "stdin", "merge"])
def test_read_only_output_folder(road, data, tmp_path, tmpfs):
    ro = tmpfs("ro", ro=True)
    args, stdin = road_args(road, data)
    res = faulted_then_next(tmp_path, data, ["-O", ro / "out.txt"] + args, stdin)
    fails_cleanly(res, tmp_path, data, [OUT_FOLDER % (str(ro) + "/"), ARGS_FAILED])


def test_output_folder_that_is_a_file(data, tmp_path):
    """Needs no root: the output's folder is a plain file."""
    plain = tmp_path / "plain"
    plain.write_bytes(b"")
    res = faulted_then_next(tmp_path, data, ["-O", plain / "out.txt", data["keyed.txt"]])
    fails_cleanly(res, tmp_path, data, [OUT_FOLDER % (str(plain) + "/"), ARGS_FAILED])


@pytest.mark.parametrize("road", ["ext", "mem", "spill", "stdin"])
def test_output_folder_removed_after_the_checks(road, data, tmp_path, shim):
    """The folder goes at the first read of the input, before the output is
    opened (the roads open it only after reading)."""
    outdir = tmp_path / "outdir"
    outdir.mkdir()
    out = outdir / "out.txt"
    args, stdin = road_args(road, data)
    res = faulted_then_next(tmp_path, data, ["-O", out] + args, stdin,
                            arm="shim-remove", n=1, kinds=F_READ, remove=outdir, preload=shim)
    lines = [failed_call(CREATE_OUT % out, GONE)]
    if road in ("stdin", "spill"):
        lines.append(STDIN_FAILED)
    fails_cleanly(res, tmp_path, data, lines)


def shrank(path):
    return SHRANK % (path, os.path.getsize(path))


# The first read of the CSV input is its header line's.
SHRINKS = {
    "mem": lambda d: [shrank(d["keyed.txt"])],
    "ext": lambda d: [shrank(d["big.txt"]), SPLIT_FAILED],
    "ext-csv": lambda d: [shrank(d["part0.csv"])],
    "merge": lambda d: [shrank(d["sorted0.txt"]), MERGE_READ, MERGE_FAILED],
}


@pytest.mark.parametrize("road", sorted(SHRINKS))
def test_input_that_shrinks_after_the_checks(road, data, tmp_path, shim):
    """The first read of the input finds it shorter than it was measured:
    half the bytes, then its end."""
    if road == "ext-csv":
        args = ["-W", "1", "-C", "-H", "-K", "2n", str(data["part0.csv"])]
    else:
        args, _ = road_args(road, data)
    res = faulted_then_next(tmp_path, data, ["-O", tmp_path / "o"] + args,
                            arm="shim", n=1, kinds=F_SHORT, preload=shim)
    fails_cleanly(res, tmp_path, data, SHRINKS[road](data))


@pytest.mark.parametrize("road", ["mem", "ext", "merge"])
def test_input_that_vanishes_after_the_checks(road, data, tmp_path, shim):
    """The input's folder goes just before the input is opened."""
    indir = tmp_path / "indir"
    indir.mkdir()
    name = {"mem": "keyed.txt", "ext": "big.txt", "merge": "sorted0.txt"}[road]
    shutil.copy(data[name], indir / name)
    args, _ = road_args(road, data)
    args = [str(indir / name) if a == str(data[name]) else a for a in args]
    # The external road opens its temporary file (fdopen) before the input.
    n = 2 if road == "ext" else 1
    res = faulted_then_next(tmp_path, data, ["-O", tmp_path / "o"] + args,
                            arm="shim-remove", n=n, kinds=F_OPEN, remove=indir, preload=shim)
    lines = [failed_call(OPEN_IN % (indir / name), GONE)] + ([MERGE_FAILED] if road == "merge" else [])
    fails_cleanly(res, tmp_path, data, lines)


def test_block_list_that_cannot_be_had(data, tmp_path, hooks_build):
    """The run's first pool request is the empty block list."""
    res = faulted_then_next(tmp_path, data, ["-O", tmp_path / "o", data["keyed.txt"]],
                            arm="hooks", n=1, kinds=H_POOL, pythonpath=hooks_build)
    fails_cleanly(res, tmp_path, data, [failed_call("☆ Failed to allocate [9]KB memory", NO_MEMORY)])


def test_pool_falls_back_when_the_large_pool_cannot_be_had(data, tmp_path, hooks_build):
    """A 100 MB pool is refused: the default pool serves the sort."""
    res = faulted_then_next(tmp_path, data, ["-W", "100M", "-O", tmp_path / "o"], data["lines.txt"],
                            arm="hooks", n=1, kinds=H_HEAP, pythonpath=hooks_build)
    assert res["rc1"] == 0 and res["rc2"] == 0
    assert [l.decode() for l in star_lines(res["err1"])] == [
        "☆ Failed to allocate [102400]KB memory: %s; trying the default [65536]KB!" % NO_MEMORY]
    assert (tmp_path / "o").read_bytes() == expected_sort(data["lines.txt"].read_bytes())


def test_no_pool_at_all(data, tmp_path, hooks_build):
    """The smallest pool is refused: no larger one is tried after it."""
    res = faulted_then_next(tmp_path, data, ["-O", tmp_path / "o", data["keyed.txt"]],
                            arm="hooks", n=1, kinds=H_HEAP, pythonpath=hooks_build)
    fails_cleanly(res, tmp_path, data, [failed_call("☆ Failed to allocate [16384]KB memory", NO_MEMORY)])


@pytest.mark.parametrize("road", ["ext", "spill"])
def test_temporary_file_write_that_is_lost(road, data, tmp_path, shim):
    """The first block write is taken and lost (a stream whose buffered data
    never reached the disk): both external roads see it when they close the
    temporary file and fail with the same message."""
    args, stdin = road_args(road, data)
    res = faulted_then_next(tmp_path, data, ["-O", tmp_path / "o"] + args, stdin,
                            arm="shim", n=1, kinds=F_LOSE, preload=shim)
    # The stream's error indicator alone tells of the loss: its reason is EIO.
    lines = [failed_call(SPLIT_WRITE % (tmp_path / "tmp" / ("tolvu_%d.tmp" % res["pid"])), EIO)]
    fails_cleanly(res, tmp_path, data, lines + ([] if road == "ext" else [STDIN_FAILED]))
    assert not (tmp_path / "o").exists()


@pytest.mark.parametrize("road", ["ext", "spill"])
def test_temporary_file_that_cannot_be_removed(road, data, tmp_path, shim):
    """The output is complete, but a temporary file left behind makes the
    run a failure, and the message names the file left; a failed run leaves
    -O as it was."""
    args, stdin = road_args(road, data)
    out = tmp_path / "o"
    out.write_bytes(b"previous output\n")
    res = faulted_then_next(tmp_path, data, ["-O", out] + args, stdin,
                            arm="shim", n=1, kinds=F_UNLINK, preload=shim)
    left = "tolvu_%d.tmp" % res["pid"]
    assert res["tmp"] == [left]
    (tmp_path / "tmp" / left).unlink()
    res["tmp"] = []
    lines = [failed_call("☆ Failed to delete temporary file [%s]" % (tmp_path / "tmp" / left), EIO)]
    if road != "ext":
        lines.append(STDIN_FAILED)
    fails_cleanly(res, tmp_path, data, lines)
    assert out.read_bytes() == b"previous output\n"


@pytest.mark.parametrize("sink", ["full", "closed-pipe"])
@pytest.mark.parametrize("road", sorted(FULL_OUTPUT))
def test_standard_output_that_cannot_be_written(road, sink, data, tmp_path):
    """Standard output on a full device, or a pipe nobody reads."""
    args, stdin = road_args(road, data)
    if sink == "full":
        out = open("/dev/full", "wb")
    else:
        r, w = os.pipe()
        os.close(r)
        out = os.fdopen(w, "wb")
    with out:
        res = faulted_then_next(tmp_path, data, args, stdin, stdout=out)
    reason = FULL if sink == "full" else "Broken pipe"
    lines = [failed_call(W_OUT % "stdout", reason, kept=False)] + FULL_OUTPUT[road]
    fails_cleanly(res, tmp_path, data, lines)


# ---- the merge on several threads ---------------------------------------


@pytest.fixture(scope="session")
def many_blocks(tmp_path_factory):
    """Short lines enough for several blocks under the smallest budget and
    for the merge to run on threads, with their sorted bytes."""
    d = tmp_path_factory.mktemp("pmerge")
    rng = random.Random(31)
    text = b"".join(b"%016x %s\n" % (rng.getrandbits(64), b"v" * rng.randrange(30)) for _ in range(300000))
    path = d / "lines.txt"
    path.write_bytes(text)
    return path, expected_sort(text)


def pmerge_run(tmp_path, shim, src, n, kinds, size=0):
    """Sorts src into tmp_path/out.txt, which holds b"old\\n" before, under
    the smallest budget with the shim armed at call n of kinds (of calls
    that move size bytes, when size is given)."""
    tmp_path.mkdir()
    out = tmp_path / "out.txt"
    out.write_bytes(b"old\n")
    tmp = tmp_path / "tmp"
    tmp.mkdir()
    res = call_twice(["-W", "1", "-O", out, src], None, tmp, tmp_path / "report.json",
                     arm="shim-sized" if size else "shim", n=n, kinds=kinds, size=size, preload=shim,
                     pythonpath=module_dir())
    res["out"] = out.read_bytes()
    res["left"] = sorted(os.listdir(tmp_path))
    return res


# The workers' first reads search the blocks for the ranges' bounds; the
# reads of the merge itself come last.  Every write is the merge's.
@pytest.mark.parametrize("kinds, where", [(F_PREAD, "last"), (F_PWRITE, "first"),
                                          (F_PWRITE, "middle"), (F_PWRITE, "last")],
                         ids=["pread-last", "pwrite-first", "pwrite-middle", "pwrite-last"])
def test_worker_io_failure(kinds, where, many_blocks, shim, tmp_path):
    """A failed read of the temporary file or write of the output inside a
    merge worker: the one-threaded merge's message, result 1, no temporary
    file, the previous -O untouched and no new file beside it."""
    src, _ = many_blocks
    counted = pmerge_run(tmp_path / "count", shim, src, 0, kinds)
    assert counted["rc1"] == 0, counted["err1"]
    calls = counted["calls"]
    assert calls > 2  # the merge ran on worker threads
    n = {"first": 1, "middle": calls // 2, "last": calls}[where]
    res = pmerge_run(tmp_path / "fail", shim, src, n, kinds)
    assert res["rc"] == 0, res["stderr"][-2000:]
    assert res["rc1"] == 1
    # The one-threaded merge's words: the file, the reason, the next step.
    failed = READ_TMP % (tmp_path / "fail" / "tmp" / ("tolvu_%d.tmp" % res["pid"])) if kinds & F_PREAD \
        else W_OUT % (tmp_path / "fail" / "out.txt")
    first = failed_call(failed, EIO)
    assert [l.decode() for l in star_lines(res["err1"])] == [first, MERGE_TMP_FAILED]
    assert res["err1"].endswith(FAILED)
    assert res["tmp"] == []
    assert res["out"] == b"old\n"
    assert res["left"] == ["out.txt", "report.json", "tmp"]


@pytest.mark.parametrize("kinds", [F_PREAD, F_PWRITE], ids=["pread", "pwrite"])
def test_worker_short_transfer(kinds, many_blocks, shim, tmp_path):
    """A pread or pwrite that moves only half its bytes is carried on from
    where it stopped: the output is whole."""
    src, expected = many_blocks
    counted = pmerge_run(tmp_path / "count", shim, src, 0, kinds)
    res = pmerge_run(tmp_path / "half", shim, src, max(1, counted["calls"] // 2), kinds | F_HALF)
    assert res["rc1"] == 0, res["err1"]
    assert res["out"] == expected
    assert res["tmp"] == []


# The bound search probes the blocks at their fences a page at a time; the
# samples before it read single records, the merge after it whole windows.
SEARCH_READ = 4096


def test_failed_bound_search_leaves_the_merge_to_one_thread(many_blocks, shim, tmp_path):
    """A read of the bound search that fails, on whichever of the threads
    sharing the search makes it first: the merge runs on one thread
    instead, which reads the file with its own calls."""
    src, expected = many_blocks
    res = pmerge_run(tmp_path / "first", shim, src, 1, F_PREAD, size=SEARCH_READ)
    assert res["calls"] >= 1  # the search read pages, and the first one failed
    assert res["rc1"] == 0, res["err1"]
    assert star_lines(res["err1"]) == []
    assert res["out"] == expected
    assert res["tmp"] == []
