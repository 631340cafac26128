"""The keywords of a sort, checked once and turned into the engine's options.

Every entry point of the package (tolvu.sort, merge, is_sorted, sort_bytes
and tolvu.dask.sort) builds one frozen `Options` from its keywords.
Building it checks every keyword, in the order of the engine's command
line, and raises TypeError or ValueError naming the first one at fault, so
that nothing runs with a wrong argument; `Options.engine_args` then gives
the command line of one run.  A variant for another run (tolvu.dask's tasks
see no header and sort stably) is `dataclasses.replace` of it, checked
again.

What only the engine can judge stays the engine's: a -W size is handed over
as written and read by the engine's own number reading, as are key texts,
so every entry point refuses them in the engine's words.

The temporary-folder rule lives here too, for the options and for the
tolvu command: the folder named, else TMPDIR (which the engine reads
itself), else the system's folder as Python knows it.
"""

from __future__ import annotations

import logging
import os
import tempfile
from dataclasses import dataclass, field
from typing import Callable, Iterable, List, Optional, Sequence, Tuple, Union

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
ProgressCallback = Callable[[str, int, Optional[int]], object]

# The largest thread count the engine's field holds (it starts no more than
# its own cap of workers, whatever is asked).
THREADS_MAX = 2**31 - 1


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


# ---- checks of single values ----------------------------------------------

def refuse_null(text: str, what: str) -> None:
    """A NUL cannot pass into the engine's command line: the engine would
    read the text cut short at it, so it is refused as open() refuses it."""
    if "\0" in text:
        raise ValueError(f"embedded null byte in {what}: {text!r}")


def path_text(value: object, what: str) -> str:
    """The path as the engine's command line takes it: a str, with the bytes
    of a name that is not valid in the file system encoding as os.fsdecode
    gives them (lone surrogates), which the binding turns back into those
    bytes."""
    if isinstance(value, (str, bytes, os.PathLike)):
        text = os.fsdecode(value)
        if text == "":
            raise ValueError(f"{what} must not be empty")
        refuse_null(text, what)
        os.fsencode(text)  # UnicodeEncodeError for a name no file can have
        return text
    raise TypeError(f"{what} must be a str, bytes or os.PathLike, not {type(value).__name__}")


def input_paths(inputs: object) -> List[str]:
    """The input paths of a call: one path or a list of them, at least one."""
    if isinstance(inputs, (str, bytes, os.PathLike)):
        items: Iterable[object] = [inputs]
    elif isinstance(inputs, (list, tuple)):
        items = inputs
    else:
        raise TypeError(
            f"inputs must be a path (str, bytes or os.PathLike) or a list of them,"
            f" not {type(inputs).__name__}"
        )
    paths = [path_text(item, "input") for item in items]
    if not paths:
        raise ValueError("inputs must name at least one file")
    return paths


def thread_count(threads: object) -> int:
    """The engine's thread count for threads=: 0 (its default) for None."""
    if threads is None:
        return 0
    if isinstance(threads, bool) or not isinstance(threads, int):
        raise TypeError(f"threads must be an int or None, not {type(threads).__name__}")
    if not 1 <= threads <= THREADS_MAX:
        raise ValueError(f"threads must be 1 to {THREADS_MAX}, not {threads}")
    return threads


def verbose_target(verbose: object) -> Tuple[bool, Optional[logging.Logger]]:
    """(engine report on, logger or None for standard error)."""
    if isinstance(verbose, bool):
        return verbose, None
    if isinstance(verbose, logging.Logger):
        return True, verbose
    raise TypeError("verbose must be a bool or a logging.Logger")


def check_progress(progress: object) -> None:
    if not (progress is None or isinstance(progress, bool) or callable(progress)):
        raise TypeError("progress must be a bool or a callable")


def _flag(value: object, name: str) -> bool:
    if not isinstance(value, bool):
        raise TypeError(f"{name} must be a bool, not {type(value).__name__}")
    return value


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


def _key_list(keys: object) -> Tuple[object, ...]:
    if isinstance(keys, (str, Key)):
        return (keys,)
    if not isinstance(keys, (list, tuple)):
        raise TypeError(f"keys must be a list of key texts or tolvu.Key, not {type(keys).__name__}")
    return tuple(keys)


def _key_texts(keys: Tuple[object, ...], csv: bool, reverse: bool) -> List[str]:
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
            refuse_null(text, "key text")
            texts.append(_flip_key_text(text) if reverse else text)
        else:
            raise TypeError(f"each key must be a str or tolvu.Key, not {type(key).__name__}")
    return texts


# newline= as given: the engine's -P name.
NEWLINES = {"\n": "LF", "\r\n": "CRLF", "\r": "CR", "LF": "LF", "CRLF": "CRLF", "CR": "CR"}


def _memory_text(memory: object) -> str:
    """The -W value: an int of bytes or a text such as "64M", read (and, when
    it is no size, refused with a ValueError naming it) by the engine's own
    number reading."""
    if isinstance(memory, bool) or not isinstance(memory, (int, str)):
        raise TypeError(f"memory must be an int of bytes or a text such as '64M', not {type(memory).__name__}")
    text = str(memory)
    refuse_null(text, "memory")
    return text


# ---- the temporary folder -------------------------------------------------

def system_temp_dir() -> str:
    """The temporary folder when none is named: TMPDIR, else the system's
    folder as Python knows it."""
    return os.environ.get("TMPDIR") or tempfile.gettempdir()


def temp_dir_args(temp_dir: Optional[str]) -> List[str]:
    """The engine's -T for the folder named, or for none: the engine takes
    its temporary folder from TMPDIR alone, so without TMPDIR it is told
    the system's folder."""
    if temp_dir is not None:
        return ["-T", temp_dir]
    if os.environ.get("TMPDIR"):
        return []
    return ["-T", tempfile.gettempdir()]


# ---- the options ------------------------------------------------------------

@dataclass(frozen=True)
class Options:
    """The keywords of one call (see tolvu.sort), with their defaults.

    Building one checks them all; ``keys`` is kept as a tuple, ``temp_dir``
    and ``error_file`` as the path texts the engine is given, so that a
    copy sent to another process (tolvu.dask's tasks) needs no checking.
    """

    keys: Sequence[Union[str, Key]] = ()
    csv: bool = False
    header: bool = False
    delimiter: str = ","
    newline: str = "\n"
    record_length: Optional[int] = None
    stable: bool = False
    unique: bool = False
    reverse: bool = False
    nulls_last: bool = False
    memory: Union[int, str, None] = None
    temp_dir: Optional[PathLike] = None
    error_file: Optional[PathLike] = None
    threads: Optional[int] = None
    verbose: Union[bool, logging.Logger] = False
    progress: Union[bool, ProgressCallback] = False
    # The engine's options from -C to -W, as the checks found them.
    _args: Tuple[str, ...] = field(init=False, repr=False, compare=False, default=())

    def __post_init__(self) -> None:
        object.__setattr__(self, "_args", tuple(self._checked_args()))
        thread_count(self.threads)
        verbose_target(self.verbose)
        check_progress(self.progress)

    def _checked_args(self) -> List[str]:
        """Checks the keywords that become engine options, in their order on
        the command line, and gives those options."""
        csv = _flag(self.csv, "csv")
        args: List[str] = ["-C"] if csv else []
        if _flag(self.header, "header"):
            if not csv:
                raise ValueError("header=True needs csv=True")
            args.append("-H")
        args += self._delimiter_args(csv)
        if not isinstance(self.newline, str):
            raise TypeError(f"newline must be a str, not {type(self.newline).__name__}")
        if self.newline not in NEWLINES:
            raise ValueError(
                f"newline must be '\\n', '\\r\\n', '\\r', 'LF', 'CRLF' or 'CR', not {self.newline!r}")
        if NEWLINES[self.newline] != "LF":
            args += ["-P", NEWLINES[self.newline]]
        length = self.record_length
        if length is not None:
            if isinstance(length, bool) or not isinstance(length, int):
                raise TypeError(f"record_length must be an int, not {type(length).__name__}")
            if length < 1:
                raise ValueError(f"record_length must be 1 or more, not {length}")
            args += ["-L", str(length)]
        for letter, name in (("-S", "stable"), ("-U", "unique"), ("-N", "nulls_last")):
            if _flag(getattr(self, name), name):
                args.append(letter)
        reverse = _flag(self.reverse, "reverse")
        keys = _key_list(self.keys)
        object.__setattr__(self, "keys", keys)
        texts = _key_texts(keys, self.csv_records, reverse)
        if not texts and reverse:
            args.append("-R")
        for text in texts:
            args += ["-K", text]
        if self.memory is not None:
            args += ["-W", _memory_text(self.memory)]
        for name in ("temp_dir", "error_file"):
            value = getattr(self, name)
            if value is not None:
                object.__setattr__(self, name, path_text(value, name))
        return args

    def _delimiter_args(self, csv: bool) -> List[str]:
        delimiter = self.delimiter
        if not isinstance(delimiter, str):
            raise TypeError(f"delimiter must be a str, not {type(delimiter).__name__}")
        if delimiter == ",":
            return []
        refuse_null(delimiter, "delimiter")
        if not csv:
            raise ValueError("delimiter needs csv=True")
        if delimiter == "":
            raise ValueError("delimiter must not be empty")
        # Taken as it stands: -D reads \\ as one backslash (and \t as a TAB).
        return ["-D", delimiter.replace("\\", "\\\\")]

    @property
    def csv_records(self) -> bool:
        """The records are cut as CSV: with a record length the engine reads
        fixed-length records, and their keys as byte ranges, even with -C."""
        return self.csv and self.record_length is None

    @property
    def record_separator(self) -> bytes:
        """The newline code that ends a record."""
        return NEWLINES[self.newline].replace("CR", "\r").replace("LF", "\n").encode()

    def engine_args(self, inputs: Optional[Sequence[str]] = None, output: Optional[str] = None,
                    *, merge: bool = False) -> List[str]:
        """The engine's command line for a run of these options over the
        inputs (none: standard input) into output (None: standard output);
        merge: of inputs each sorted already (-M).  The temporary folder is
        settled here, by the environment of the moment."""
        args = ["-Verbose"] if verbose_target(self.verbose)[0] else []
        if merge:
            args.append("-M")
        args += self._args
        args += temp_dir_args(None if self.temp_dir is None else os.fsdecode(self.temp_dir))
        if self.error_file is not None:
            args += ["-E", os.fsdecode(self.error_file)]
        if output is not None:
            args += ["-O", output]
        if inputs:
            # After "--" no input name is taken for an option.
            args.append("--")
            args += inputs
        return args
