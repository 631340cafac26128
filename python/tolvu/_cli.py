"""The tolvu command (`tolvu ...`, `python -m tolvu ...`).

The arguments are the engine's own options (see `tolvu --help`), run
quietly: a successful sort prints nothing but its output, a failure prints
the engine's lines about it.  Added around the engine:

    --help        the usage text on standard output, result 0
    --version     the version and notices on standard output, result 0
    -V            alone: the version notices, result 0
    --progress    a progress bar on standard error for runs over a second
    --check       result 0 when the input is in order, 1 naming the first
                  record out of order
    -             as an input name: standard input, read once (a second -
                  adds nothing)

Result codes: 0 sorted (or in order), 1 the sort failed (or, with --check,
the input is out of order), 2 a usage error (an unknown option, a missing
or bad value, a bad key), with one line naming it and a pointer to --help.
A closed output pipe ends the command quietly, as shell tools end; so does
Ctrl-C.
"""

from __future__ import annotations

import errno
import os
import re
import signal
import sys
import tempfile
from typing import List, Optional, Sequence, Tuple

import _tolvu

from ._progress import ProgressBar

PROG = "tolvu"
TRY_HELP = "Try 'tolvu --help'."

# Engine option letters that take a value (either case).
_VALUE_LETTERS = set("VWLPDTKOEvwlpdtkoe")

# How the engine classifies a failed run (tl_failureKind).
_FAIL_USAGE = 2

_OWN_HELP = """\
Usage: tolvu [OPTION]... [FILE]...
Sort the records of FILEs (standard input when none, or for -) to standard
output or the -O file.  The options are the engine's, listed below.

      --check      exit 0 when the input is in order, else 1 naming the first
                   record out of order; nothing is written
      --progress   draw a progress bar on standard error for long runs
      --help       show this help and exit
      --version    show the version and exit
  -Verbose         the engine's full report on standard error

Exit status: 0 sorted (or in order), 1 the sort failed (or the input is out
of order), 2 a usage error.
"""


def _version() -> str:
    match = re.search(r"(\d+\.\d+\.\d+)", _tolvu.notices())
    return match.group(1) if match else "unknown"


def _scan(args: Sequence[str]) -> Tuple[List[str], List[str], List[str]]:
    """Splits the command line as the engine's scanner will read it:
    (options with their values, the long options, the input names)."""
    options: List[str] = []
    longs: List[str] = []
    i = 0
    while i < len(args):
        arg = args[i]
        if arg == "--":
            return options, longs, list(args[i + 1:])
        if arg.startswith("--"):
            longs.append(arg)
            i += 1
            continue
        if not arg.startswith("-") or arg == "-":
            break
        options.append(arg)
        i += 1
        for pos in range(1, len(arg)):
            if arg[pos] in _VALUE_LETTERS:
                if pos == len(arg) - 1 and i < len(args):
                    options.append(args[i])
                    i += 1
                break
    return options, longs, list(args[i:])


def _write_stderr(text: str) -> None:
    """Writes text on standard error as bytes: a name that is not UTF-8
    (a lone surrogate in a command-line argument or an engine message)
    goes out as the very bytes it stood for."""
    buffer = getattr(sys.stderr, "buffer", None)
    if buffer is None:
        sys.stderr.write(text)
    else:
        sys.stderr.flush()  # what went through the text layer goes first
        buffer.write(text.encode("utf-8", "surrogateescape"))
    sys.stderr.flush()


def _reason(error: OSError) -> str:
    """The system's words for what failed."""
    return error.strerror or os.strerror(error.errno or errno.EIO)


def _usage_error(line: str) -> int:
    _write_stderr(line.rstrip("\n") + "\n" + TRY_HELP + "\n")
    return 2


def _write_stdout(text: str) -> int:
    """Writes one of the command's own texts (help, version) on standard
    output.  0; 1 after one line naming the system's reason when the write
    fails; a closed pipe ends the command quietly, as a sort's output does."""
    try:
        if sys.stdout is None:
            raise OSError(errno.EBADF, os.strerror(errno.EBADF))
        sys.stdout.write(text)
        sys.stdout.flush()
    except BrokenPipeError:
        _die_quietly(signal.SIGPIPE)
    except OSError as error:
        _write_stderr(f"{PROG}: write error on standard output: {_reason(error)}\n")
        return 1
    return 0


def _die_quietly(signum: int) -> None:
    """Ends the process by signum with its default action, as a shell tool
    ends on a closed pipe or Ctrl-C: no message, no traceback."""
    sys.stderr.flush()
    signal.signal(signum, signal.SIG_DFL)
    os.kill(os.getpid(), signum)
    os._exit(128 + signum)  # pragma: no cover - the signal ends the process first


def _stdout_broken() -> bool:
    """True when standard output is a pipe whose reader has gone."""
    import select

    try:
        poller = select.poll()
        poller.register(1, select.POLLOUT)
        for _, event in poller.poll(0):
            if event & select.POLLERR:
                return True
    except (OSError, ValueError):
        return False
    return False


class _SpoolError(Exception):
    """Standard input could not be copied; the text is the command's line."""


def _unnamed_file(folder: str) -> int:
    """A new file of folder that has no name, open for writing: no exit,
    a signal's included, can leave it behind.  Where the file system makes
    no unnamed files, a named one is removed at once."""
    try:
        return os.open(folder, os.O_TMPFILE | os.O_RDWR, 0o600)
    except OSError as error:
        if error.errno not in (errno.EOPNOTSUPP, errno.EISDIR, errno.EINVAL):
            raise
    fd, path = tempfile.mkstemp(prefix="tolvu_stdin_", dir=folder)
    os.unlink(path)
    return fd


def _spool_stdin(folder: str) -> int:
    """Copies standard input into an unnamed file of folder (so that - can
    stand among other input names); returns its descriptor, which the
    caller closes and the engine opens by /proc/self/fd.  _SpoolError says
    what failed."""
    try:
        fd = _unnamed_file(folder)
    except OSError as error:
        raise _SpoolError(_spool_failure(folder, error)) from None
    try:
        while True:
            chunk = _read_stdin()
            if not chunk:
                return fd
            try:
                view = memoryview(chunk)
                while view:
                    view = view[os.write(fd, view):]
            except OSError as error:
                raise _SpoolError(_spool_failure(folder, error)) from None
    except BaseException:
        os.close(fd)
        raise


def _read_stdin() -> bytes:
    """Up to a megabyte of standard input; b"" at its end."""
    try:
        if sys.stdin is None:
            raise OSError(errno.EBADF, os.strerror(errno.EBADF))
        return sys.stdin.buffer.read(1 << 20)
    except OSError as error:
        raise _SpoolError(f"{PROG}: cannot read standard input: {_reason(error)}") from None


def _spool_failure(folder: str, error: OSError) -> str:
    return f"{PROG}: cannot copy standard input into the temporary folder '{folder}': {_reason(error)}"


def main(argv: Optional[Sequence[str]] = None) -> int:
    args = list(sys.argv[1:] if argv is None else argv)
    try:
        return _main(args)
    except KeyboardInterrupt:
        _die_quietly(signal.SIGINT)
        return 130  # pragma: no cover


def _main(args: List[str]) -> int:
    if args == ["-V"]:
        return _write_stdout(_tolvu.notices().lstrip("\n"))

    options, longs, inputs = _scan(args)
    check = progress = False
    for name in longs:
        if name == "--help":
            return _write_stdout(_OWN_HELP + _tolvu.usage())
        if name == "--version":
            return _write_stdout(f"tolvu {_version()}\n"
                                 + _tolvu.notices().lstrip("\n").split("\n", 1)[1])
    for name in longs:
        if name == "--check":
            check = True
        elif name == "--progress":
            progress = True
        else:
            return _usage_error(f"{PROG}: unrecognized option '{name}'")

    verbose = any(o.lower() == "-verbose" for o in options) or any(
        options[i].upper() == "-V" and options[i + 1] == "erbose" for i in range(len(options) - 1)
    )

    spool_fd = -1
    spooled: Optional[str] = None
    if "-" in inputs:
        # Standard input is read once, where it is first named.
        first = inputs.index("-")
        inputs = [name for i, name in enumerate(inputs) if name != "-" or i == first]
        if inputs == ["-"]:
            inputs = []
        else:
            try:
                spool_fd = _spool_stdin(os.environ.get("TMPDIR") or tempfile.gettempdir())
            except _SpoolError as error:
                _write_stderr(f"{error}\n")
                return 1
            spooled = f"/proc/self/fd/{spool_fd}"
            inputs[first] = spooled
    engine_args = list(options)
    if not os.environ.get("TMPDIR") and not any(o[:2].upper() == "-T" for o in options):
        # The engine reads its temporary folder from TMPDIR alone.
        engine_args = ["-T", tempfile.gettempdir()] + engine_args
    if inputs:
        engine_args += ["--"] + inputs

    bar = ProgressBar() if progress else None
    sys.stdout.flush()
    sys.stderr.flush()
    try:
        rc, messages, kind, _dropped, disorder, record, _, _ = _tolvu.run(
            engine_args,
            quiet=not verbose,
            progress=bar.update if bar is not None else None,
            check=check,
            echo=verbose,
            stdin_copy=spooled,
        )
    finally:
        if bar is not None:
            bar.close()
        if spool_fd >= 0:
            os.close(spool_fd)

    if rc != 0 and kind != _FAIL_USAGE and _stdout_broken():
        _die_quietly(signal.SIGPIPE)
    if not verbose and messages:
        _write_stderr(messages)
    if rc != 0:
        if kind == _FAIL_USAGE:
            sys.stderr.write(TRY_HELP + "\n")
            return 2
        return 1
    if check and disorder:
        text = record.decode("utf-8", "replace").rstrip("\r\n")
        sys.stderr.write(f"{PROG}: record {disorder} is out of order: {text}\n")
        return 1
    return 0
