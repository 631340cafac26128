"""The Python API: one keyword-argument call per sort, exceptions on failure.

Every call checks its keywords by building one `Options` (see _options),
which becomes the engine's own command line, run by `_tolvu.run`: that
keeps the engine quiet, releases the interpreter lock for the length of the
sort and lets one run at a time into the engine.  What the engine printed
about a failure becomes the `TolvuError` message.
"""

from __future__ import annotations

import logging
import os
import sys
import warnings
from dataclasses import fields, replace
from typing import Any, Callable, Dict, List, Mapping, Optional, Sequence, Tuple, Union, cast

import _tolvu

from ._options import (Key, Options, PathLike, ProgressCallback, input_paths, path_text,
                       thread_count, verbose_target)
from ._progress import PHASES, ProgressBar

__all__ = [
    "Key",
    "TolvuError",
    "TolvuWarning",
    "is_sorted",
    "merge",
    "sort",
    "sort_bytes",
]

Inputs = Union[PathLike, Sequence[PathLike]]

# How the engine classifies a failed run (tl_failureKind).
FAIL_USAGE = 2


class TolvuError(Exception):
    """A sort that did not complete.

    ``message`` is the engine's own text about the failure, in the language
    of the moment: Japanese when the first of LC_ALL, LC_MESSAGES and LANG
    that is set and not empty begins with "ja", else English; ``returncode``
    is 2 when the arguments were at fault (an option value or a key text the
    engine rejects) and 1 for any other failure.  An error with returncode 2
    is also a ValueError, as the arguments the API checks itself are.
    """

    def __init__(self, message: str, returncode: int = 1) -> None:
        super().__init__(message)
        self.message = message
        self.returncode = returncode


class _TolvuUsageError(TolvuError, ValueError):
    """A TolvuError for arguments the engine rejects (returncode 2)."""


def _engine_failure(messages: str, kind: int) -> TolvuError:
    """The exception for a failed run: its messages, and the engine's
    judgement of whether the arguments were at fault."""
    if kind == FAIL_USAGE:
        return _TolvuUsageError(messages, 2)
    return TolvuError(messages, 1)


class TolvuWarning(UserWarning):
    """A sort completed, but not quite as the input looked: records were
    left out of the output because they lack a sort key (too short for a
    byte key, or missing a CSV column) and no ``error_file`` was given to
    receive them; or a CSV input opened a quote that it never closes, so
    that its last record runs to the end of the input (the engine's own
    line, naming the input, the quote's byte offset and the bytes from it
    to the end)."""


def _check_inputs_exist(paths: List[str]) -> None:
    for path in paths:
        if not os.path.exists(path):
            raise FileNotFoundError(2, "No such file or directory", path)


def _progress_callable(progress: object) -> Tuple[Optional[Callable[[int, int, int], None]],
                                                 Optional[ProgressBar]]:
    """The engine-level callable for progress=True, a callable (as Options
    checked it), or False, and the bar to close after the run."""
    if progress is False or progress is None:
        return None, None
    if progress is True:
        bar = ProgressBar()
        return bar.update, bar
    user = cast(ProgressCallback, progress)

    def forward(phase: int, done: int, total: int) -> None:
        user(PHASES.get(phase, str(phase)), done, total if total >= 0 else None)

    return forward, None


class _Run:
    """One run of the engine: the options' command line, and what the
    call hands over besides (threads, the report's target, progress)."""

    def __init__(self, options: Options, inputs: Optional[Sequence[str]] = None,
                 output: Optional[str] = None, *, merge: bool = False,
                 check: bool = False) -> None:
        self.args = options.engine_args(inputs, output, merge=merge)
        self.threads = thread_count(options.threads)
        self.verbose, self.logger = verbose_target(options.verbose)
        self.progress, self.bar = _progress_callable(options.progress)
        self.check = check

    def __call__(self, data: Optional[bytes] = None,
                 capture_output: bool = False) -> _tolvu.RunResult:
        """Runs the engine; returns its result (`_tolvu.run`) when the run
        succeeded, else raises TolvuError with its messages."""
        # Whatever Python has buffered must not be overtaken by the engine.
        sys.stdout.flush()
        sys.stderr.flush()
        kwargs: Dict[str, Any] = {}
        if data is not None:
            kwargs["input"] = data
        if capture_output:
            kwargs["capture_output"] = True
        try:
            result = _tolvu.run(
                self.args,
                quiet=not self.verbose,
                threads=self.threads,
                progress=self.progress,
                check=self.check,
                echo=self.verbose and self.logger is None,
                **kwargs,
            )
        finally:
            if self.bar is not None:
                self.bar.close()
        if self.logger is not None:
            for line in result.messages.splitlines():
                if line.strip():
                    self.logger.info("%s", line)
        if result.returncode != 0:
            messages = result.messages
            raise _engine_failure(messages.strip() if not self.verbose else _failure_lines(messages),
                                  result.failure_kind)
        return result


def _engine_check(options: Options) -> None:
    """Raises what tolvu.sort would raise for the options that the engine
    refuses (a -W value that is no size, a key text, a newline code): a run
    of them on no input, which reads no file and writes none.  For callers
    whose runs happen elsewhere (tolvu.dask's tasks), so that they fail as
    tolvu.sort does, in the caller's language, before any work."""
    _Run(replace(options, header=False, error_file=None, verbose=False, progress=False))(b"")


def _partition(args: List[str], path: str, start: int, end: int, splitters: List[bytes],
               pieces: Optional[List[str]], *, samples: int = 0,
               threads: object = None) -> Tuple[int, List[int], List[bytes]]:
    """Runs the engine's partition of bytes [start, end) of path (see
    `_tolvu.partition`); returns (records left out, records per piece,
    samples) or raises `TolvuError` with the engine's message."""
    rc, messages, kind, dropped, counts, got = _tolvu.partition(
        args, path, start, end, splitters, pieces, samples=samples,
        threads=thread_count(threads))
    if rc != 0:
        raise _engine_failure(messages.strip(), kind)
    return dropped, counts, got


def _failure_lines(messages: str) -> str:
    """The lines of a verbose run's report that say why it failed."""
    lines = [line for line in messages.splitlines() if line.startswith("☆")]
    return "\n".join(lines) if lines else messages.strip()


def _stdout_is_fd1() -> bool:
    """True when sys.stdout writes to the process's standard output, where
    the engine writes; False in Jupyter, under redirect_stdout and the like."""
    try:
        return sys.stdout.fileno() == 1
    except (AttributeError, OSError, ValueError):
        return False


def _write_stdout(output: bytes) -> None:
    buffer = getattr(sys.stdout, "buffer", None)
    if buffer is not None:
        buffer.write(output)
    else:
        sys.stdout.write(output.decode("utf-8", "surrogateescape"))
    sys.stdout.flush()


def _run_to_output(run: _Run, output: Optional[str]) -> _tolvu.RunResult:
    """Runs a sort or merge; records for standard output reach sys.stdout
    wherever it has been sent."""
    if output is None and not _stdout_is_fd1():
        result = run(capture_output=True)
        _write_stdout(result.output or b"")
        return result
    return run()


def _warn_run(warned: str, dropped: int, error_file: object, depth: int = 1) -> None:
    """Warns of what a completed run said: each of its warning lines (a CSV
    quote never closed), then the records left out; depth: the calls
    between the caller's own code and the public function that calls
    this."""
    for line in warned.splitlines():
        warnings.warn(line, TolvuWarning, stacklevel=2 + depth)
    if dropped > 0 and error_file is None:
        warnings.warn(
            f"{dropped} record{'s' if dropped != 1 else ''} left out for lack of a sort key"
            " (pass error_file= to keep them)",
            TolvuWarning,
            stacklevel=2 + depth,
        )


# ---- the calls ------------------------------------------------------------

# The keywords of every call, which it passes on as one Options: the public
# functions spell them out for their readers and type checkers, and a test
# holds each signature to these fields.
OPTION_NAMES = tuple(f.name for f in fields(Options) if f.init)


def _call_options(arguments: Mapping[str, Any]) -> Options:
    """The Options of a call, from its arguments by name (its locals())."""
    return Options(**{name: arguments[name] for name in OPTION_NAMES})


_SORT_DOC = """

    ``inputs`` is a path (str, bytes or ``os.PathLike``) or a list of them;
    ``output`` a path, or None for standard output.
    Keywords, each one engine option:

    - ``keys``: key texts as on the command line ("3n", "0,10d") or
      `tolvu.Key` objects; none means the whole record (-K).
    - ``csv``, ``header``, ``delimiter``: CSV records, a header line kept
      first, the column delimiter (-C, -H, -D).
    - ``newline``: "\\n", "\\r\\n", "\\r" or "LF", "CRLF", "CR" (-P).
    - ``record_length``: fixed-length records of this many bytes (-L).
    - ``stable``: accepted and changes nothing (-S): records with equal keys
      always keep their input order, whatever the threads, budget or road.
    - ``unique``: only the first record (in input order) of each group of
      equal keys (-U).
    - ``reverse``: with no keys, whole records descending (-R); with keys,
      every key's direction flipped.
    - ``nulls_last``: CSV records with an empty key column last (-N).
    - ``memory``: the budget, bytes as an int or a text such as "64M",
      "2G" (-W).
    - ``temp_dir``: the folder of the temporary file (-T; else TMPDIR).
    - ``error_file``: receives the records that lack a key, in input order
      (-E; like ``output``, replaced only when the sort succeeds; it may
      name neither ``output`` nor an input); without it they are left out
      with a `TolvuWarning`.
    - ``threads``: worker threads of the engine (None: its default).
    - ``verbose``: True sends the engine's report to standard error, a
      ``logging.Logger`` receives it line by line.
    - ``progress``: True draws a bar on standard error for runs over about
      a second (with tqdm when installed); a callable receives
      ``(phase, done, total)`` a few times a second at most, and one that
      raises stops the run (nothing written to ``output``), the call
      raising its exception.

    Raises `TolvuError` when the sort fails, TypeError or ValueError for
    wrong arguments (before anything runs), FileNotFoundError for a missing
    input.  The interpreter lock is released while the engine runs; calls
    from several threads run one after another.
"""


def _sort_files(inputs: Inputs, output: Optional[PathLike], arguments: Mapping[str, Any], *,
                merge: bool) -> None:
    """The work of sort() and merge(): the inputs and output checked, then
    the keywords, one run, its warnings."""
    paths = input_paths(inputs)
    out = None if output is None else path_text(output, "output")
    options = _call_options(arguments)
    run = _Run(options, paths, out, merge=merge)
    _check_inputs_exist(paths)
    result = _run_to_output(run, out)
    _warn_run(result.warnings, result.dropped_records, options.error_file, depth=2)


def sort(
    inputs: Inputs,
    output: Optional[PathLike] = None,
    *,
    keys: Sequence[Union[str, Key]] = (),
    csv: bool = False,
    header: bool = False,
    delimiter: str = ",",
    newline: str = "\n",
    record_length: Optional[int] = None,
    stable: bool = False,
    unique: bool = False,
    reverse: bool = False,
    nulls_last: bool = False,
    memory: Union[int, str, None] = None,
    temp_dir: Optional[PathLike] = None,
    error_file: Optional[PathLike] = None,
    threads: Optional[int] = None,
    verbose: Union[bool, logging.Logger] = False,
    progress: Union[bool, ProgressCallback] = False,
) -> None:
    _sort_files(inputs, output, locals(), merge=False)


sort.__doc__ = "Sorts the records of the input files into output." + _SORT_DOC


def merge(
    inputs: Inputs,
    output: Optional[PathLike] = None,
    *,
    keys: Sequence[Union[str, Key]] = (),
    csv: bool = False,
    header: bool = False,
    delimiter: str = ",",
    newline: str = "\n",
    record_length: Optional[int] = None,
    stable: bool = False,
    unique: bool = False,
    reverse: bool = False,
    nulls_last: bool = False,
    memory: Union[int, str, None] = None,
    temp_dir: Optional[PathLike] = None,
    error_file: Optional[PathLike] = None,
    threads: Optional[int] = None,
    verbose: Union[bool, logging.Logger] = False,
    progress: Union[bool, ProgressCallback] = False,
) -> None:
    _sort_files(inputs, output, locals(), merge=True)


merge.__doc__ = (
    "Merges input files that are each sorted already (by the same keys and "
    "options) into output (-M)." + _SORT_DOC
)


def is_sorted(
    inputs: Inputs,
    output: Optional[PathLike] = None,
    *,
    keys: Sequence[Union[str, Key]] = (),
    csv: bool = False,
    header: bool = False,
    delimiter: str = ",",
    newline: str = "\n",
    record_length: Optional[int] = None,
    stable: bool = False,
    unique: bool = False,
    reverse: bool = False,
    nulls_last: bool = False,
    memory: Union[int, str, None] = None,
    temp_dir: Optional[PathLike] = None,
    error_file: Optional[PathLike] = None,
    threads: Optional[int] = None,
    verbose: Union[bool, logging.Logger] = False,
    progress: Union[bool, ProgressCallback] = False,
) -> bool:
    if output is not None:
        path_text(output, "output")
    paths = input_paths(inputs)
    options = _call_options(locals())
    run = _Run(options, paths, check=True)
    _check_inputs_exist(paths)
    result = run()
    _warn_run(result.warnings, 0, None)
    return result.disorder == 0


is_sorted.__doc__ = (
    "True when the records of the inputs, read one after another, are "
    "already in the order sort() would give (with unique=True: and no two "
    "are equal).  The records are cut and compared exactly as by sort(); "
    "``output`` is accepted for symmetry and ignored.  The inputs are held "
    "in memory for the check, whatever ``memory`` says." + _SORT_DOC
)


def sort_bytes(
    data: Union[bytes, bytearray, memoryview],
    *,
    keys: Sequence[Union[str, Key]] = (),
    csv: bool = False,
    header: bool = False,
    delimiter: str = ",",
    newline: str = "\n",
    record_length: Optional[int] = None,
    stable: bool = False,
    unique: bool = False,
    reverse: bool = False,
    nulls_last: bool = False,
    memory: Union[int, str, None] = None,
    temp_dir: Optional[PathLike] = None,
    error_file: Optional[PathLike] = None,
    threads: Optional[int] = None,
    verbose: Union[bool, logging.Logger] = False,
    progress: Union[bool, ProgressCallback] = False,
) -> bytes:
    if not isinstance(data, (bytes, bytearray, memoryview)):
        raise TypeError(f"data must be bytes-like, not {type(data).__name__}")
    options = _call_options(locals())
    result = _Run(options)(bytes(data))
    _warn_run(result.warnings, result.dropped_records, options.error_file)
    return result.output or b""


sort_bytes.__doc__ = (
    "Sorts the records in data and returns them as bytes.  Data of any "
    "size: what fits the budget is sorted in memory, more goes through the "
    "temporary file, as standard input does." + _SORT_DOC.replace(
        "``inputs`` is a path (str, bytes or ``os.PathLike``) or a list of them;\n"
        "    ``output`` a path, or None for standard output.\n    ", "")
)
