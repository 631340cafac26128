"""The Python API: one keyword-argument call per sort, exceptions on failure.

Every call is turned into the engine's own command line (see `_command`) and
run by `_tolvu.run`, which keeps the engine quiet, releases the interpreter
lock for the length of the sort and lets one run at a time into the engine.
What the engine printed about a failure becomes the `TolvuError` message.
"""

from __future__ import annotations

import logging
import os
import sys
import tempfile
import warnings
from dataclasses import dataclass
from typing import Any, Callable, Dict, Iterable, List, Optional, Sequence, Tuple, Union

import _tolvu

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

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
Inputs = Union[PathLike, Sequence[PathLike]]
ProgressCallback = Callable[[str, int, Optional[int]], object]

# How the engine classifies a failed run (tl_failureKind).
_FAIL_USAGE = 2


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
    if kind == _FAIL_USAGE:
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


@dataclass(frozen=True)
class Key:
    """One sort key.

    For lines and fixed-length records a key is a byte range:
    ``Key(start, length=None)`` with ``start`` counted from 0 and ``length``
    None for "to the end of the record".  For CSV records it is a column:
    ``Key(column=3)``, counted from 1.

    ``numeric`` compares the key as a number: True or "int" for integers
    (the engine's key letter ``n``), "float" for general numbers (``g``).
    ``descending`` reverses the key's order; ``ignore_case`` folds letter
    case before comparing (``f``).  The letters ``g`` and ``f`` need an
    engine that knows them.  `Key.text` gives the key as the engine reads
    it, e.g. ``Key(0, 8, descending=True).text() == "0,8d"``.
    """

    start: Optional[int] = None
    length: Optional[int] = None
    numeric: Union[bool, str] = False
    descending: bool = False
    column: Optional[int] = None
    ignore_case: bool = False

    def __post_init__(self) -> None:
        for name in ("start", "length", "column"):
            value = getattr(self, name)
            if value is not None and (not isinstance(value, int) or isinstance(value, bool)):
                raise TypeError(f"Key {name} must be an int, not {type(value).__name__}")
        if self.column is None and self.start is None:
            raise TypeError("Key needs a start (byte key) or a column (CSV key)")
        if self.column is not None and (self.start is not None or self.length is not None):
            raise ValueError("Key takes either start/length or column, not both")
        if self.start is not None and self.start < 0:
            raise ValueError(f"Key start must be 0 or more, not {self.start}")
        if self.length is not None and self.length < 1:
            raise ValueError(f"Key length must be 1 or more, not {self.length}")
        if self.column is not None and self.column < 1:
            raise ValueError(f"Key column counts from 1, not {self.column}")
        if self.numeric not in (False, True, "int", "float") or (
            not isinstance(self.numeric, (bool, str))
        ):
            raise ValueError(f"Key numeric must be False, True, 'int' or 'float', not {self.numeric!r}")
        for name in ("descending", "ignore_case"):
            if not isinstance(getattr(self, name), bool):
                raise TypeError(f"Key {name} must be a bool")

    def text(self, reverse: bool = False) -> str:
        """The engine's key text: the column, or start "," length, then the
        letters n or g (numeric), f (fold case) and d (descending, flipped
        by ``reverse``)."""
        if self.column is not None:
            text = str(self.column)
        else:
            text = f"{self.start},{'' if self.length is None else self.length}"
        if self.numeric is True or self.numeric == "int":
            text += "n"
        elif self.numeric == "float":
            text += "g"
        if self.ignore_case:
            text += "f"
        if self.descending != reverse:
            text += "d"
        return text


# ---- argument checking ----------------------------------------------------

def _refuse_null(text: str, what: str) -> None:
    """A NUL cannot pass into the engine's command line: the engine would
    read the text cut short at it, so it is refused as open() refuses it."""
    if "\0" in text:
        raise ValueError(f"embedded null byte in {what}: {text!r}")


def _path_text(value: object, what: str) -> str:
    """The path as the engine's command line takes it: a str, with the bytes
    of a name that is not valid in the file system encoding as os.fsdecode
    gives them (lone surrogates), which the binding turns back into those
    bytes."""
    if isinstance(value, (str, bytes, os.PathLike)):
        text = os.fsdecode(value)
        if text == "":
            raise ValueError(f"{what} must not be empty")
        _refuse_null(text, what)
        os.fsencode(text)  # UnicodeEncodeError for a name no file can have
        return text
    raise TypeError(f"{what} must be a str, bytes or os.PathLike, not {type(value).__name__}")


def _input_paths(inputs: object) -> List[str]:
    if isinstance(inputs, (str, bytes, os.PathLike)):
        items: Iterable[object] = [inputs]
    elif isinstance(inputs, (list, tuple)):
        items = inputs
    else:
        raise TypeError(
            f"inputs must be a path (str, bytes or os.PathLike) or a list of them,"
            f" not {type(inputs).__name__}"
        )
    paths = [_path_text(item, "input") for item in items]
    if not paths:
        raise ValueError("inputs must name at least one file")
    return paths


_KEY_LETTERS = frozenset("adngftADNGFT")


def _flip_key_text(text: str) -> str:
    """A key text with its direction reversed.  Its suffix letters are the
    run of ASCII letters at its end, in any order ("0,4dn", "3gD"): a d
    (either case) is taken away, an a becomes a d, no direction letter
    gets one.  Letters the engine refuses (a and d together, a letter
    that means nothing) stay as written, so that its message names the
    user's own text."""
    end = len(text)
    while end > 0 and text[end - 1].isascii() and text[end - 1].isalpha():
        end -= 1
    letters = text[end:]
    directions = set(letters.lower()) & {"a", "d"}
    if not set(letters) <= _KEY_LETTERS or len(directions) > 1:
        return text
    kept = "".join(c for c in letters if c.lower() not in directions)
    return text[:end] + kept + ("" if "d" in directions else "d")


def _key_texts(keys: object, csv: bool, reverse: bool) -> List[str]:
    if isinstance(keys, (str, Key)):
        keys = [keys]
    if not isinstance(keys, (list, tuple)):
        raise TypeError(f"keys must be a list of key texts or tolvu.Key, not {type(keys).__name__}")
    texts = []
    for key in keys:
        if isinstance(key, Key):
            if csv and key.column is None:
                raise ValueError("a CSV sort takes column keys: Key(column=...)")
            if not csv and key.column is not None:
                raise ValueError("Key(column=...) needs csv=True")
            texts.append(key.text(reverse))
        elif isinstance(key, str):
            text = key.strip()
            if text == "":
                raise ValueError("a key text must not be empty")
            _refuse_null(text, "key text")
            texts.append(_flip_key_text(text) if reverse else text)
        else:
            raise TypeError(f"each key must be a str or tolvu.Key, not {type(key).__name__}")
    return texts


_NEWLINES = {"\n": "LF", "\r\n": "CRLF", "\r": "CR", "LF": "LF", "CRLF": "CRLF", "CR": "CR"}


def _memory_text(memory: object) -> str:
    """The -W value: an int of bytes or a text such as "64M", read (and, when
    it is no size, refused with a ValueError naming it) by the engine's own
    number reading."""
    if isinstance(memory, bool) or not isinstance(memory, (int, str)):
        raise TypeError(f"memory must be an int of bytes or a text such as '64M', not {type(memory).__name__}")
    text = str(memory)
    _refuse_null(text, "memory")
    return text


def _flag(value: object, name: str) -> bool:
    if not isinstance(value, bool):
        raise TypeError(f"{name} must be a bool, not {type(value).__name__}")
    return value


def _command(
    inputs: Optional[List[str]],
    output: Optional[str],
    *,
    keys: object,
    csv: object,
    header: object,
    delimiter: object,
    newline: object,
    record_length: object,
    stable: object,
    unique: object,
    reverse: object,
    nulls_last: object,
    memory: object,
    temp_dir: object,
    error_file: object,
    merge: bool = False,
) -> List[str]:
    """The engine's command line for one call; raises TypeError or
    ValueError for what the call itself gets wrong."""
    csv = _flag(csv, "csv")
    args: List[str] = []
    if merge:
        args.append("-M")
    if csv:
        args.append("-C")
    if _flag(header, "header"):
        if not csv:
            raise ValueError("header=True needs csv=True")
        args.append("-H")
    if not isinstance(delimiter, str):
        raise TypeError(f"delimiter must be a str, not {type(delimiter).__name__}")
    if delimiter != ",":
        _refuse_null(delimiter, "delimiter")
        if not csv:
            raise ValueError("delimiter needs csv=True")
        if delimiter == "":
            raise ValueError("delimiter must not be empty")
        # Taken as it stands: -D reads \\ as one backslash (and \t as a TAB).
        args += ["-D", delimiter.replace("\\", "\\\\")]
    if not isinstance(newline, str):
        raise TypeError(f"newline must be a str, not {type(newline).__name__}")
    if newline not in _NEWLINES:
        raise ValueError(f"newline must be '\\n', '\\r\\n', '\\r', 'LF', 'CRLF' or 'CR', not {newline!r}")
    if _NEWLINES[newline] != "LF":
        args += ["-P", _NEWLINES[newline]]
    if record_length is not None:
        if isinstance(record_length, bool) or not isinstance(record_length, int):
            raise TypeError(f"record_length must be an int, not {type(record_length).__name__}")
        if record_length < 1:
            raise ValueError(f"record_length must be 1 or more, not {record_length}")
        args += ["-L", str(record_length)]
    if _flag(stable, "stable"):
        args.append("-S")
    if _flag(unique, "unique"):
        args.append("-U")
    if _flag(nulls_last, "nulls_last"):
        args.append("-N")
    reverse = _flag(reverse, "reverse")
    # With a record length the engine reads keys as byte ranges even for CSV.
    texts = _key_texts(keys, csv and record_length is None, reverse)
    if not texts and reverse:
        args.append("-R")
    for text in texts:
        args += ["-K", text]
    if memory is not None:
        args += ["-W", _memory_text(memory)]
    if temp_dir is not None:
        args += ["-T", _path_text(temp_dir, "temp_dir")]
    elif not os.environ.get("TMPDIR"):
        # The engine takes its temporary folder from TMPDIR alone; without
        # it, the system's folder as Python knows it.
        args += ["-T", tempfile.gettempdir()]
    if error_file is not None:
        args += ["-E", _path_text(error_file, "error_file")]
    if output is not None:
        args += ["-O", output]
    if inputs:
        # After "--" no input name is taken for an option.
        args.append("--")
        args += inputs
    return args


# The largest thread count the engine's field holds (it starts no more than
# its own cap of workers, whatever is asked).
_THREADS_MAX = 2**31 - 1


def _thread_count(threads: object) -> int:
    if threads is None:
        return 0
    if isinstance(threads, bool) or not isinstance(threads, int):
        raise TypeError(f"threads must be an int or None, not {type(threads).__name__}")
    if not 1 <= threads <= _THREADS_MAX:
        raise ValueError(f"threads must be 1 to {_THREADS_MAX}, not {threads}")
    return threads


def _check_inputs_exist(paths: List[str]) -> None:
    for path in paths:
        if not os.path.exists(path):
            raise FileNotFoundError(2, "No such file or directory", path)


def _progress_callable(progress: object) -> Tuple[Optional[Callable[[int, int, int], None]],
                                                 Optional[ProgressBar]]:
    """The engine-level callable for progress=True, a callable, or False,
    and the bar to close after the run."""
    if progress is False or progress is None:
        return None, None
    if progress is True:
        bar = ProgressBar()
        return bar.update, bar
    if callable(progress):
        user = progress

        def forward(phase: int, done: int, total: int) -> None:
            user(PHASES.get(phase, str(phase)), done, total if total >= 0 else None)

        return forward, None
    raise TypeError("progress must be a bool or a callable")


def _verbose_target(verbose: object) -> Tuple[bool, Optional[logging.Logger]]:
    """(engine report on, logger or None for standard error)."""
    if isinstance(verbose, bool):
        return verbose, None
    if isinstance(verbose, logging.Logger):
        return True, verbose
    raise TypeError("verbose must be a bool or a logging.Logger")


class _Run:
    """What one call hands to the engine and gets back."""

    def __init__(self, args: List[str], *, threads: object, verbose: object, progress: object,
                 check: bool = False) -> None:
        self.threads = _thread_count(threads)
        self.verbose, self.logger = _verbose_target(verbose)
        self.progress, self.bar = _progress_callable(progress)
        self.args = (["-Verbose"] if self.verbose else []) + args
        self.check = check

    def __call__(self, data: Optional[bytes] = None,
                 capture_output: bool = False) -> Tuple[int, int, bytes, Optional[bytes], List[str]]:
        """Runs the engine; returns (records left out, number of the first
        record out of order or 0, that record, captured output or None, the
        run's warning lines)."""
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
        rc, messages, kind, dropped, disorder, record, output, warned = result
        if self.logger is not None:
            for line in messages.splitlines():
                if line.strip():
                    self.logger.info("%s", line)
        if rc != 0:
            raise _engine_failure(messages.strip() if not self.verbose else _failure_lines(messages),
                                  kind)
        return dropped, disorder, record, output, warned.splitlines()


def _partition(args: List[str], path: str, start: int, end: int, splitters: List[bytes],
               pieces: Optional[List[str]], *, samples: int = 0,
               threads: object = None) -> Tuple[int, List[int], List[bytes]]:
    """Runs the engine's partition of bytes [start, end) of path (see
    `_tolvu.partition`); returns (records left out, records per piece,
    samples) or raises `TolvuError` with the engine's message."""
    rc, messages, kind, dropped, counts, got = _tolvu.partition(
        args, path, start, end, splitters, pieces, samples=samples,
        threads=_thread_count(threads))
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


def _run_to_output(run: "_Run", output: Optional[str]) -> Tuple[int, List[str]]:
    """Runs a sort or merge; records for standard output reach sys.stdout
    wherever it has been sent.  Returns the count of records left out and
    the run's warning lines."""
    if output is None and not _stdout_is_fd1():
        dropped, _, _, data, warned = run(capture_output=True)
        _write_stdout(data or b"")
        return dropped, warned
    dropped, _, _, _, warned = run()
    return dropped, warned


def _warn_run(warned: List[str], dropped: int, error_file: object, depth: int = 1) -> None:
    """Warns of what a completed run said: each of its warning lines (a CSV
    quote never closed), then the records left out; depth: the calls
    between the caller's own code and the public function that calls
    this."""
    for line in warned:
        warnings.warn(line, TolvuWarning, stacklevel=2 + depth)
    if dropped > 0 and error_file is None:
        warnings.warn(
            f"{dropped} record{'s' if dropped != 1 else ''} left out for lack of a sort key"
            " (pass error_file= to keep them)",
            TolvuWarning,
            stacklevel=2 + depth,
        )


# ---- the calls ------------------------------------------------------------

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


def _sort_files(
    inputs: Inputs,
    output: Optional[PathLike],
    *,
    merge: bool,
    error_file: Optional[PathLike],
    threads: Optional[int],
    verbose: Union[bool, logging.Logger],
    progress: Union[bool, ProgressCallback],
    **options: Any,
) -> None:
    """The work of sort() and merge(): the engine's command from the
    keywords, the inputs checked, one run, its warning."""
    paths = _input_paths(inputs)
    out = None if output is None else _path_text(output, "output")
    args = _command(paths, out, error_file=error_file, merge=merge, **options)
    run = _Run(args, threads=threads, verbose=verbose, progress=progress)
    _check_inputs_exist(paths)
    dropped, warned = _run_to_output(run, out)
    _warn_run(warned, dropped, error_file, depth=2)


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
    _sort_files(inputs, output, merge=False, keys=keys, csv=csv, header=header,
                delimiter=delimiter, newline=newline, record_length=record_length,
                stable=stable, unique=unique, reverse=reverse, nulls_last=nulls_last,
                memory=memory, temp_dir=temp_dir, error_file=error_file, threads=threads,
                verbose=verbose, progress=progress)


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
    _sort_files(inputs, output, merge=True, keys=keys, csv=csv, header=header,
                delimiter=delimiter, newline=newline, record_length=record_length,
                stable=stable, unique=unique, reverse=reverse, nulls_last=nulls_last,
                memory=memory, temp_dir=temp_dir, error_file=error_file, threads=threads,
                verbose=verbose, progress=progress)


merge.__doc__ = (
    "Merges input files that are each sorted already (by the same keys and "
    "options) into output (-M)." + _SORT_DOC
)


def _check_order(
    inputs: Inputs,
    **options: object,
) -> Tuple[int, bytes]:
    """(0, b"") when the inputs are in order, else the number of the first
    record out of order (from 1) and its bytes."""
    paths = _input_paths(inputs)
    threads = options.pop("threads", None)
    verbose = options.pop("verbose", False)
    progress = options.pop("progress", False)
    args = _command(paths, None, **options)  # type: ignore[arg-type]
    run = _Run(args, threads=threads, verbose=verbose, progress=progress, check=True)
    _check_inputs_exist(paths)
    _, disorder, record, _, warned = run()
    _warn_run(warned, 0, None, depth=2)
    return disorder, record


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
        _path_text(output, "output")
    disorder, _ = _check_order(
        inputs, keys=keys, csv=csv, header=header, delimiter=delimiter, newline=newline,
        record_length=record_length, stable=stable, unique=unique, reverse=reverse,
        nulls_last=nulls_last, memory=memory, temp_dir=temp_dir, error_file=error_file,
        threads=threads, verbose=verbose, progress=progress,
    )
    return disorder == 0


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
    args = _command(None, None, keys=keys, csv=csv, header=header, delimiter=delimiter,
                    newline=newline, record_length=record_length, stable=stable, unique=unique,
                    reverse=reverse, nulls_last=nulls_last, memory=memory, temp_dir=temp_dir,
                    error_file=error_file)
    run = _Run(args, threads=threads, verbose=verbose, progress=progress)
    dropped, _, _, output, warned = run(bytes(data))
    _warn_run(warned, dropped, error_file)
    return output or b""


sort_bytes.__doc__ = (
    "Sorts the records in data and returns them as bytes.  Data of any "
    "size: what fits the budget is sorted in memory, more goes through the "
    "temporary file, as standard input does." + _SORT_DOC.replace(
        "``inputs`` is a path (str, bytes or ``os.PathLike``) or a list of them;\n"
        "    ``output`` a path, or None for standard output.\n    ", "")
)
