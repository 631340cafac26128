"""Fault injection: broken disks, vanishing inputs, failing calls.

A failure of the world around the engine (a full device, a folder that
goes away, a read or write that fails, memory that cannot be had) must end
in a message and result 1 with no temporary file left behind, or, where the
engine can carry on, in exactly the correct output; never in a crash, a
hang, a success with a short or wrong output, or a broken next call.

Targeted cases set such conditions up for real.  The sweeps make the Nth
call fail for every N a representative sort reaches:

* stdio: tests/fault/fault_shim.c, preloaded, fails the Nth fopen, fread,
  fwrite, fseek, fflush or fclose (or truncates the Nth read, as a file
  that shrank after it was measured);
* memory: a test build with TOLVU_FAULT_HOOKS (build/faults-hooks, made
  once per session when missing) fails the Nth C-heap request of the pool,
  or the Nth request made of the pool.

Each sweep run makes a second call in the same process after the faulted
one, which must succeed with the correct output.
"""

import concurrent.futures
import json
import os
import random
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import BUILD_DIR, engine_env, run_python

ROOT = Path(__file__).resolve().parent.parent
SHIM_SRC = ROOT / "tests" / "fault" / "fault_shim.c"
HOOKS_BUILD = ROOT / "build" / "faults-hooks"

# Call kinds of the stdio shim.
F_OPEN, F_READ, F_WRITE, F_SEEK, F_FLUSH, F_CLOSE, F_SHORT = 1, 2, 4, 8, 16, 32, 64
F_ALL = F_OPEN | F_READ | F_WRITE | F_SEEK | F_FLUSH | F_CLOSE
# Request kinds of the memory hooks.
H_HEAP, H_POOL = 1, 2

START = "☆ tolvu start...\n".encode()
FAILED = "\n☆ Sort failed. \n".encode()
STAR = "☆".encode()
SECOND = b"==== second call ====\n"

WORKERS = max(4, os.cpu_count() or 4)
RUN_TIMEOUT = 60


# ---- one faulted call and one clean call in a fresh interpreter ----------

# argv[1] is a JSON object: "arm" ("shim", "hooks" or null), "n", "kinds",
# "first" (the faulted call's arguments), "second" (a clean call's
# arguments, or null), "report" (where the counts go).
RUNNER = r"""
import ctypes, json, os, sys
import _tolvu
cfg = json.loads(sys.argv[1])
if cfg["arm"] == "shim":
    lib = ctypes.CDLL(None)
    arm, disarm = lib.tl_fault_arm, lib.tl_fault_disarm
elif cfg["arm"] == "hooks":
    lib = ctypes.CDLL(_tolvu.__file__)
    arm, disarm = lib.tl_heap_fault_arm, lib.tl_heap_fault_disarm
else:
    arm = disarm = None
if arm is not None:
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
    json.dump({"rc1": rc1, "calls": calls, "rc2": rc2}, f)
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


def run_case(case, work, arm=None, n=0, kinds=0, env_extra=None, pythonpath=None, preload=None):
    """Runs case's faulted call (and a clean second call) in work, a fresh
    folder.  Returns a dict: rc (process), rc1, rc2, calls, out1 (the first
    call's output bytes), out2, err1, err2, tmp (files left in the
    temporary folder)."""
    work.mkdir(parents=True)
    tmp = work / "tmp"
    tmp.mkdir()
    out1, out2 = work / "out1", work / "out2"
    first = case.first(out1)
    second = case.second(out2)
    report = work / "report.json"
    cfg = {"arm": arm, "n": n, "kinds": kinds, "first": first, "second": second, "report": str(report)}
    extra = dict(env_extra or {})
    if preload:
        extra["LD_PRELOAD"] = str(preload)
    env = engine_env(tmpdir=tmp, extra=extra)
    if pythonpath:
        env["PYTHONPATH"] = str(pythonpath)
    stdin = open(case.stdin, "rb") if case.stdin else subprocess.DEVNULL
    try:
        proc = subprocess.run([sys.executable, "-c", RUNNER, json.dumps(cfg)], stdin=stdin,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                              timeout=RUN_TIMEOUT)
    finally:
        if case.stdin:
            stdin.close()
    res = {"rc": proc.returncode, "stderr": proc.stderr, "tmp": sorted(os.listdir(tmp))}
    if report.exists():
        res.update(json.loads(report.read_text()))
    err1, _, err2 = proc.stderr.partition(SECOND)
    res["err1"], res["err2"] = engine_messages(err1), engine_messages(err2)
    if case.to_stdout:
        res["out1"] = proc.stdout
    else:
        res["out1"] = out1.read_bytes() if out1.exists() else None
    res["out2"] = out2.read_bytes() if out2.exists() else None
    res["errfile"] = (work / "errs").read_bytes() if (work / "errs").exists() else None
    return res


class Case:
    """A representative sort: options, input files or standard input."""

    def __init__(self, name, options, files=(), stdin=None, to_stdout=False, errfile=False):
        self.name = name
        self.options = list(options)
        self.files = [str(f) for f in files]
        self.stdin = stdin
        self.to_stdout = to_stdout
        self.errfile = errfile

    def _err(self, out):
        return ["-E", str(out.parent / "errs")] if self.errfile else []

    def first(self, out):
        dest = [] if self.to_stdout else ["-O", str(out)]
        return self.options + self._err(out) + dest + self.files

    def second(self, out):
        # Standard input is used up by the first call: the second sorts the
        # same bytes from the file, which must give the same output.
        files = self.files or [str(self.stdin)]
        opts = self.options
        if not self.files and "-M" not in opts:
            opts = [o for o in opts if o != "-H"]  # standard input has no header
        return opts + ["-O", str(out)] + files


# ---- data ---------------------------------------------------------------


def lines_bytes(rng, n, lo=0, hi=40):
    return b"".join(
        b"%05d %s\n" % (rng.randrange(100000), bytes(rng.choice(b"abcxyz") for _ in range(rng.randint(lo, hi))))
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
        b'%s,%d,"q,%d\n%s"\n' % (bytes(rng.choice(b"pqr") for _ in range(3)), rng.randint(-99, 99), i, b"x" * (i % 5))
        for i in range(80)))
    put("fixed.dat", b"".join(b"%04d%s" % (rng.randrange(10000), b"F" * 12) for _ in range(100)))
    # Several blocks under the smallest budget: lines of ~360 KB, 26 MB in all.
    put("big.txt", long_lines(rng, 72, 360000))
    for i in range(3):
        put("part%d.txt" % i, lines_bytes(rng, 40))
        put("part%d.csv" % i, b"h1,h2\n" + b"".join(b"%s,%d\n" % (bytes(rng.choice(b"mn") for _ in range(2)),
                                                                rng.randint(0, 50)) for _ in range(40)))
        put("part%d.dat" % i, b"".join(b"%06d%s" % (rng.randrange(10**6), b"r" * 10) for _ in range(30)))
    for i in range(3):
        put("sorted%d.txt" % i, b"".join(sorted(lines_bytes(rng, 40).splitlines(keepends=True))))
        put("sorted%d.csv" % i, b"k,v\n" + b"".join(sorted(b"%03d,%d\n" % (rng.randrange(1000), j)
                                                          for j in range(30))))
    return files


def cases(data):
    f = data
    return {
        "mem-lines": Case("mem-lines", [], [f["lines.txt"]]),
        "mem-keys-errfile": Case("mem-keys-errfile", ["-K", "0,5", "-S"], [f["keyed.txt"]], errfile=True),
        "mem-csv-header": Case("mem-csv-header", ["-C", "-H", "-K", "2n"], [f["data.csv"]]),
        "mem-fixed": Case("mem-fixed", ["-L", "16", "-K", "0,4n"], [f["fixed.dat"]]),
        "mem-stdout": Case("mem-stdout", ["-U"], [f["lines.txt"]], to_stdout=True),
        "ext-big": Case("ext-big", ["-W", "1"], [f["big.txt"]]),
        "ext-files": Case("ext-files", ["-W", "1", "-K", "0,5"], [f["part%d.txt" % i] for i in range(3)]),
        "ext-csv-header": Case("ext-csv-header", ["-W", "1", "-C", "-H", "-K", "2n", "-S"],
                               [f["part%d.csv" % i] for i in range(3)]),
        "ext-fixed": Case("ext-fixed", ["-W", "1", "-L", "16", "-K", "0,6n"],
                          [f["part%d.dat" % i] for i in range(3)]),
        "stdin-mem": Case("stdin-mem", ["-K", "0,5n"], stdin=f["lines.txt"], to_stdout=True),
        "stdin-spill": Case("stdin-spill", ["-W", "1"], stdin=f["big.txt"]),
        "merge-lines": Case("merge-lines", ["-M"], [f["sorted%d.txt" % i] for i in range(3)]),
        "merge-csv": Case("merge-csv", ["-M", "-C", "-H", "-K", "1"], [f["sorted%d.csv" % i] for i in range(3)]),
    }


# ---- builds -------------------------------------------------------------


def module_dir():
    """The folder holding the _tolvu under test (for PYTHONPATH)."""
    return Path(BUILD_DIR).resolve() if BUILD_DIR else None


@pytest.fixture(scope="session")
def shim(tmp_path_factory):
    gcc = shutil.which("gcc") or shutil.which("cc")
    if gcc is None:
        pytest.skip("no C compiler for the stdio fault shim")
    so = tmp_path_factory.mktemp("shim") / "fault_shim.so"
    subprocess.run([gcc, "-shared", "-fPIC", "-O2", "-Wall", "-Wextra", "-o", str(so), str(SHIM_SRC), "-ldl"],
                   check=True)
    return so


def hooks_module():
    found = list(HOOKS_BUILD.glob("_tolvu*.so"))
    return found[0] if found else None


@pytest.fixture(scope="session")
def hooks_build():
    """build/faults-hooks: the extension with the memory fault hooks,
    configured and built here once per session (an incremental build when
    it already exists)."""
    cmake, ninja = shutil.which("cmake"), shutil.which("ninja")
    if cmake and ninja:
        conf = subprocess.run([cmake, "-S", str(ROOT), "-B", str(HOOKS_BUILD), "-G", "Ninja",
                               "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DPython_EXECUTABLE=" + sys.executable,
                               "-DTOLVU_FAULT_HOOKS=ON", "-DTOLVU_BUILD_TESTS=OFF"],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if conf.returncode == 0:
            subprocess.run([cmake, "--build", str(HOOKS_BUILD)], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=300)
    if hooks_module() is None:
        pytest.skip("no build with TOLVU_FAULT_HOOKS in build/faults-hooks")
    return HOOKS_BUILD


# ---- the sweep ----------------------------------------------------------


def judge(case, res, expected, n):
    """Problems of one faulted run, as text (empty when it is sound)."""
    what = "%s N=%d" % (case.name, n)
    problems = []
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
    if res["rc2"] != 0 or res["out2"] != expected["out"]:
        problems.append("%s: the next call failed (%r): %r" % (what, res["rc2"], res["err2"][-300:]))
    return problems


def sweep(case, tmp_path, arm, kinds, **kw):
    """Counts the calls of the case, then fails each one in turn."""
    base = run_case(case, tmp_path / "count", arm=arm, n=0, kinds=kinds, **kw)
    assert base["rc"] == 0 and base["rc1"] == 0 and base["rc2"] == 0, base["stderr"][-2000:]
    assert base["tmp"] == []
    assert base["out1"] == base["out2"]
    expected = {"out": base["out1"], "errfile": base["errfile"]}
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
        assert res["out2"] == res["out1"]
        assert res["tmp"] == []


STDIO_CASES = ["mem-lines", "mem-keys-errfile", "mem-csv-header", "mem-fixed", "mem-stdout", "ext-big",
               "ext-files", "ext-csv-header", "ext-fixed", "stdin-mem", "stdin-spill", "merge-lines", "merge-csv"]


@pytest.mark.parametrize("name", STDIO_CASES)
def test_stdio_sweep(name, data, shim, tmp_path):
    sweep(cases(data)[name], tmp_path, "shim", F_ALL, preload=shim, pythonpath=module_dir())


# A file that shrinks after it was measured: only named files can tell.
SHORT_CASES = ["mem-lines", "mem-csv-header", "mem-fixed", "ext-big", "ext-csv-header", "ext-fixed",
               "merge-lines", "merge-csv"]


@pytest.mark.parametrize("name", SHORT_CASES)
def test_shrinking_input_sweep(name, data, shim, tmp_path):
    sweep(cases(data)[name], tmp_path, "shim", F_SHORT, preload=shim, pythonpath=module_dir())


MEMORY_CASES = ["mem-lines", "mem-keys-errfile", "mem-csv-header", "mem-fixed", "ext-big", "ext-files",
                "ext-csv-header", "ext-fixed", "stdin-mem", "stdin-spill", "merge-lines", "merge-csv"]


@pytest.mark.parametrize("kinds", [H_HEAP, H_POOL], ids=["heap", "pool"])
@pytest.mark.parametrize("name", MEMORY_CASES)
def test_memory_sweep(name, kinds, data, hooks_build, tmp_path):
    sweep(cases(data)[name], tmp_path, "hooks", kinds, pythonpath=hooks_build)
