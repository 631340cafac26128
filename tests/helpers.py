"""Helpers shared by the Python-level tests (conftest.py keeps the fixtures).

The engine keeps its run state in process-wide globals, and a few option
errors used to end the host process, so most tests run the engine in a
fresh interpreter through `run_tolvu`.  Set TOLVU_BUILD_DIR to a CMake build
folder to test a development build instead of the installed package.
"""

import os
import re
import socket
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path


BUILD_DIR = os.environ.get("TOLVU_BUILD_DIR")
# Set by tests/scripts/run_sanitized.sh, which runs the suite a second time
# against an ASan + UBSan build, where every engine run costs several times
# more: there a table may run a share of the product of its axes (see
# sanitized_spread in conftest.py and fewer_when_sanitized), each case and
# each value still once; the plain run keeps every case.
SANITIZED = os.environ.get("TOLVU_SANITIZED") == "1"
# The package tolvu of this source tree goes with a development build.
PACKAGE_DIR = Path(__file__).resolve().parent.parent / "python"
if BUILD_DIR:
    sys.path.insert(0, str(Path(BUILD_DIR).resolve()))
    sys.path.insert(0, str(PACKAGE_DIR))

# Runs _tolvu.tolvu on the arguments after the script and exits with its result.
RUNNER = (
    "import sys, _tolvu\n"
    "sys.exit(_tolvu.tolvu(sys.argv[1:]))\n"
)

ECHO_BANNER = b"==== Convert Python Params To C ====\n"

# The version the engine reports is the package's, kept in pyproject.toml.
VERSION = re.search(r'^version\s*=\s*"([^"]+)"',
                    (Path(__file__).resolve().parent.parent / "pyproject.toml").read_text(),
                    re.M).group(1)


@dataclass
class Result:
    rc: int
    out: bytes
    err: bytes

    @property
    def msgs(self) -> bytes:
        """Standard error after the binding's echo of the argument vector."""
        parts = self.err.split(ECHO_BANNER)
        return parts[2] if len(parts) >= 3 else self.err


def engine_env(lang=None, tmpdir=None, extra=None):
    """The environment for an engine subprocess: English unless told, with
    the build folder on the module path when testing a development build."""
    env = {k: v for k, v in os.environ.items() if k not in ("LANG", "LC_ALL", "LC_MESSAGES", "LANGUAGE")}
    if lang is not None:
        env["LANG"] = lang
    if tmpdir is not None:
        env["TMPDIR"] = str(tmpdir)
    if BUILD_DIR:
        env["PYTHONPATH"] = os.pathsep.join(
            [str(PACKAGE_DIR), str(Path(BUILD_DIR).resolve()), env.get("PYTHONPATH", "")])
    if extra:
        env.update(extra)
    return env


def run_python(code, *argv, stdin=b"", lang=None, tmpdir=None, env=None, cwd=None, timeout=300):
    """Runs a Python snippet (which may import _tolvu) in a new interpreter,
    with argv as its sys.argv[1:]; returns its result code, standard output
    and standard error."""
    proc = subprocess.run(
        [sys.executable, "-c", code, *[str(a) for a in argv]],
        input=stdin,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        env=engine_env(lang=lang, tmpdir=tmpdir, extra=env),
        cwd=cwd,
        timeout=timeout,
    )
    return Result(proc.returncode, proc.stdout, proc.stderr)


def fewer_when_sanitized(values, kept):
    """values in the plain run, kept (a few of them) under the sanitizers:
    for a list the test walks itself, such as thread counts of one case."""
    assert kept and all(v in values for v in kept), kept
    return list(kept) if SANITIZED else list(values)


def socket_file(path):
    """Leaves a socket file at path: a name that exists and is no folder,
    yet that no open() for writing takes, not even root's."""
    with socket.socket(socket.AF_UNIX) as sock:
        sock.bind(str(path))
    return path


def keywords_beside_options(call):
    """The keyword-only parameters of call that are not fields of the
    package's Options, after checking that the others are those fields:
    names, order, defaults and types.  Each call spells its keywords out
    for its readers and type checkers and hands them on as one Options, so
    a keyword out of step would be lost or mistyped."""
    import dataclasses
    import inspect
    from tolvu._options import Options
    keywords = [p for p in inspect.signature(call).parameters.values() if p.kind == p.KEYWORD_ONLY]
    fields = [f for f in dataclasses.fields(Options) if f.init]
    own = [p.name for p in keywords if p.name not in {f.name for f in fields}]
    assert [(p.name, p.default, p.annotation) for p in keywords if p.name not in own] == [
        (f.name, f.default, f.type) for f in fields]
    return own


def run_tolvu(args, **kwargs):
    """Runs _tolvu.tolvu(args) in a new interpreter (keyword arguments as for
    run_python)."""
    return run_python(RUNNER, *args, **kwargs)


# Seconds a wait for an event of a run may last before the test calls it a
# hang: far beyond any healthy run, on a loaded two-core machine under the
# sanitizers too.
HANG_SECONDS = 300


def wait_until(cond, proc, what):
    """Waits, polling, until cond() holds while proc, a run that cannot end
    by itself, goes on.  Fails when proc ended first, or after a count of
    polls that takes at least HANG_SECONDS of pauses, which only a hang
    reaches; what names the event for the message.  No clock is read: a
    slow machine only makes each poll later, never a healthy run fail."""
    import time
    pause = 0.005
    for _ in range(int(HANG_SECONDS / pause)):
        if cond():
            return
        assert proc.poll() is None, f"the run ended before {what}"
        time.sleep(pause)
    raise AssertionError(f"the run hung before {what}")


def mounted_tmpfs(folder, options):
    """A tmpfs mounted with options (e.g. "size=256k") at the new folder,
    as a generator for a fixture: yields its path, unmounts it after, and
    skips the test where none can be mounted."""
    import shutil
    import pytest
    folder.mkdir()
    if shutil.which("mount") is None or subprocess.run(
            ["mount", "-t", "tmpfs", "-o", options, "tmpfs", str(folder)],
            capture_output=True).returncode != 0:
        pytest.skip("cannot mount a small tmpfs here")
    yield folder
    subprocess.run(["umount", "-l", str(folder)], capture_output=True)


# A failed read, write, open, seek, rename or memory request is one line:
# what failed, the system's reason, and what the run does next.
STOPS = {"en": ("the sort stops", "the sort stops and leaves the output file as it was"),
         "ja": ("ソートを中止します", "ソートを中止し、出力ファイルは元のままです")}


def failed_call(what, reason, kept=True, lang=None):
    """The line of such a failure (without its newline code) in the
    language of LANG=lang: kept when -O names a file that the failed run
    leaves as it was."""
    if lang is not None and lang.startswith("ja"):
        return "%s（%s）。%s！" % (what, reason, STOPS["ja"][kept])
    return "%s: %s; %s!" % (what, reason, STOPS["en"][kept])
