from typing import Callable, Optional, Tuple

def tolvu(arg_list: list[str], /) -> int:
    """Run tolvu with argument list.

    The list reads like a command line (options, their values and input
    files).  Returns 0 when the sort completed and 1 on failure; problems are
    reported on standard error, never raised.
    """
    ...

def run(
    args: list[str],
    *,
    quiet: bool = True,
    threads: int = 0,
    progress: Optional[Callable[[int, int, int], object]] = None,
    check: bool = False,
    echo: bool = False,
    input: Optional[bytes] = None,
    capture_output: bool = False,
) -> Tuple[int, str, int, int, int, bytes, Optional[bytes]]:
    """Run one sort without holding the interpreter lock.

    Returns (result, messages, failure_kind, dropped_records, disorder,
    disorder_record, output).  messages is what the engine printed on
    standard error (also echoed there when echo is true); failure_kind is 2
    for a usage error, 1 for another failure, 0 after success; disorder is
    the number of the first record out of order after a check (0: in
    order); output holds what the run wrote on standard output when input
    (read as standard input) or capture_output was given, else None.  Raises KeyboardInterrupt when Ctrl-C
    stopped the run.
    """
    ...

def notices() -> str:
    """The version, rights, contact and licence notices."""
    ...

def usage() -> str:
    """The engine's usage text."""
    ...

def cut_file(path: str, step: int, newline: bytes, csv: bool, start: int, /) -> list[int]:
    """Record boundaries about every step bytes of the file, read from byte
    start on: the first record end at or after start + step, then the first
    at or after that end + step, and so on (the file's size not included).
    newline is b"\\n", b"\\r" or b"\\r\\n"; with csv a newline code inside
    quotes ends no record.  Raises OSError when the file cannot be read."""
    ...

def record_ends(data: bytes, newline: bytes, csv: bool, /) -> list[int]:
    """The offset just past every record end in data, by the same rules as
    cut_file."""
    ...
