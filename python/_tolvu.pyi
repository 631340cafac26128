from typing import Any, Callable, Optional, Tuple, final

from _typeshed import structseq

__version__: str

def tolvu(arg_list: list[str], /) -> int:
    """Run tolvu with argument list.

    The list reads like a command line (options, their values and input
    files).  Returns 0 when the sort completed and 1 on failure; problems are
    reported on standard error, never raised.
    """
    ...

@final
class RunResult(structseq[Any], Tuple[int, str, int, int, int, bytes, Optional[bytes], str]):
    """What one run left, by name (a named sequence, as os.stat_result)."""

    @property
    def returncode(self) -> int:
        """0 when the run completed, 1 when it failed."""
    @property
    def messages(self) -> str:
        """What the engine printed on standard error."""
    @property
    def failure_kind(self) -> int:
        """2 for a usage error, 1 for another failure, 0 after success."""
    @property
    def dropped_records(self) -> int:
        """Records left out for lack of a sort key."""
    @property
    def disorder(self) -> int:
        """After a check, the number of the first record out of order (0: in order)."""
    @property
    def disorder_record(self) -> bytes:
        """That record's bytes."""
    @property
    def output(self) -> Optional[bytes]:
        """What the run wrote on standard output, when input or capture_output was given."""
    @property
    def warnings(self) -> str:
        """The warning lines of a completed run, one per line."""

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
    stdin_copy: Optional[str] = None,
) -> RunResult:
    """Run one sort without holding the interpreter lock.

    Returns a RunResult (returncode, messages, failure_kind,
    dropped_records, disorder, disorder_record, output, warnings).
    messages is what the engine printed on standard error (also echoed
    there when echo is true); failure_kind is 2 for a usage error, 1 for
    another failure, 0 after success; disorder is
    the number of the first record out of order after a check (0: in
    order); output holds what the run wrote on standard output when input
    (read as standard input) or capture_output was given, else None;
    warnings holds the warning lines of a completed run (a CSV quote never
    closed), one per line.  stdin_copy is the path of an input file that
    holds a copy of standard input, which the messages then name as
    standard input.  Raises KeyboardInterrupt when Ctrl-C stopped the run.
    """
    ...

def partition(
    args: list[str],
    path: str,
    start: int,
    end: int,
    splitters: list[bytes],
    pieces: Optional[list[str]],
    *,
    samples: int = 0,
    threads: int = 0,
) -> Tuple[int, str, int, int, list[int], list[bytes]]:
    """Sort bytes [start, end) of the file at path in memory and write the
    sorted records into one piece file per key range, without holding the
    interpreter lock.

    args are a sort's options (keys, layout, -S, -U, -N, -R, -E, -W, -T)
    without input files, -O, -M or -H.  splitters are records in the sort's
    order, pieces one path more than splitters: pieces[p] receives the
    records that order before splitters[p] and not before splitters[p - 1];
    records with equal keys always share a piece, and a piece that receives
    no record is not created (on failure none is left).  pieces None only
    reads and indexes the range.

    Returns (result, messages, failure_kind, dropped_records, counts,
    samples): counts holds the records written to each piece, samples up to
    that many records evenly spaced among the range's records (in sorted
    order when pieces are written, else in input order).  result and
    failure_kind are those of run().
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
