"""The tolvu command (`tolvu ...`, `python -m tolvu ...`).

The arguments are the engine's own options (see `tolvu --help`), run
quietly: a successful sort prints nothing but its output, a failure prints
the engine's lines about it.  Added around the engine:

    --help        the usage text on standard output, result 0
    --version     the version and notices on standard output, result 0
    -V            the version notices, result 0, whatever follows it
    --progress    a progress bar on standard error for runs over a second
    --check       result 0 when the input is in order, 1 naming the first
                  record out of order
    -             as an input name: standard input, read once (a second -
                  adds nothing)

Options and file names come in any order; "--" ends the options, so that
a file named "-O" can still be sorted.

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
from typing import List, NamedTuple, Optional, Sequence

import _tolvu

from ._api import FAIL_USAGE
from ._options import system_temp_dir, temp_dir_args
from ._progress import ProgressBar

PROG = "tolvu"
TRY_HELP = "Try 'tolvu --help'."

# Engine option letters that take a value (either case): the rest of their
# argument, else the next one.  -V takes only the rest of its own (-Verbose).
_VALUE_LETTERS = set("WLPDTKOEwlpdtkoe")
_VERSION_LETTERS = set("Vv")

_OWN_HELP = """\
Usage: tolvu [OPTION]... [FILE]...
Sort the records of FILEs (standard input when none, or for -) to standard
output or the -O file.  The options are the engine's, listed below; they
may come before or after the FILEs, and -- ends them.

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


class _Scan(NamedTuple):
    """The command line as the engine's scanner reads it."""

    options: List[str]  # the engine's options with their values, in order
    longs: List[str]    # the command's own --options
    inputs: List[str]   # the file names, in order
    verbose: bool       # -Verbose is among the options
    notices: bool       # -V alone ends the options: nothing after it is read
    temp_dir: Optional[str]  # the last -T's folder, as the engine reads it


# The blanks the engine trims from an option's value (all but -D's).
_BLANKS = " \t\n\v\f\r"


def _scan(args: Sequence[str]) -> _Scan:
    """Splits the command line as the engine's scanner will read it: options
    and file names in any order, every argument after "--" a file name."""
    options: List[str] = []
    longs: List[str] = []
    inputs: List[str] = []
    verbose = False
    temp_dir: Optional[str] = None
    i = 0
    while i < len(args):
        arg = args[i]
        i += 1
        if arg == "--":
            inputs += args[i:]
            break
        if arg.startswith("--"):
            longs.append(arg)
            continue
        if not arg.startswith("-") or arg == "-":
            inputs.append(arg)
            continue
        options.append(arg)
        for pos in range(1, len(arg)):
            if arg[pos] in _VERSION_LETTERS:
                if pos == len(arg) - 1:
                    return _Scan(options, longs, inputs, verbose, True, temp_dir)
                verbose = verbose or arg[pos + 1:] == "erbose"
                break
            if arg[pos] in _VALUE_LETTERS:
                if pos == len(arg) - 1:
                    if i == len(args):
                        # The engine names the option that lacks its value;
                        # no file name may come after it as its value.
                        return _Scan(options, longs, [], verbose, False, temp_dir)
                    value = args[i]
                    options.append(value)
                    i += 1
                else:
                    value = arg[pos + 1:]
                if arg[pos] in "Tt":
                    temp_dir = value.strip(_BLANKS)
                break
    return _Scan(options, longs, inputs, verbose, False, temp_dir)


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


def _notices(options: List[str]) -> int:
    """-V: the notices on standard output, once the engine has read the
    options before it (a usage error among them is reported as such)."""
    result = _tolvu.run(options, quiet=True)
    if result.returncode != 0:
        _write_stderr(result.messages)
        return _failure_status(result.failure_kind)
    return _write_stdout(_tolvu.notices().lstrip("\n"))


def _failure_status(kind: int) -> int:
    """The result of a failed run, after its messages: 2 with the pointer to
    --help for a usage error, else 1."""
    if kind == FAIL_USAGE:
        sys.stderr.write(TRY_HELP + "\n")
        return 2
    return 1


def main(argv: Optional[Sequence[str]] = None) -> int:
    args = list(sys.argv[1:] if argv is None else argv)
    try:
        return _main(args)
    except KeyboardInterrupt:
        _die_quietly(signal.SIGINT)
        return 130  # pragma: no cover


def _main(args: List[str]) -> int:
    scan = _scan(args)
    options, longs, inputs, verbose = scan.options, scan.longs, scan.inputs, scan.verbose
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
    if scan.notices:
        return _notices(options)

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
                # The copy goes where the run's other temporary files go; an
                # empty -T is the engine's usage error to report.
                spool_fd = _spool_stdin(scan.temp_dir or system_temp_dir())
            except _SpoolError as error:
                _write_stderr(f"{error}\n")
                return 1
            spooled = f"/proc/self/fd/{spool_fd}"
            inputs[first] = spooled
    engine_args = list(options)
    if not any(o[:2].upper() == "-T" for o in options):
        engine_args = temp_dir_args(None) + engine_args
    if inputs:
        engine_args += ["--"] + inputs

    bar = ProgressBar() if progress else None
    sys.stdout.flush()
    sys.stderr.flush()
    try:
        result = _tolvu.run(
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

    if result.returncode != 0 and result.failure_kind != FAIL_USAGE and _stdout_broken():
        _die_quietly(signal.SIGPIPE)
    if not verbose and result.messages:
        _write_stderr(result.messages)
    if result.returncode != 0:
        return _failure_status(result.failure_kind)
    if check and result.disorder:
        text = result.disorder_record.decode("utf-8", "replace").rstrip("\r\n")
        sys.stderr.write(f"{PROG}: record {result.disorder} is out of order: {text}\n")
        return 1
    return 0
