"""Sorting on a Dask cluster: tolvu as the sorter of every partition.

    from dask.distributed import Client, LocalCluster
    import tolvu.dask
    client = Client(LocalCluster(n_workers=4))
    parts = tolvu.dask.sort(["big1.csv", "big2.csv"], "out_dir", csv=True,
                            header=True, keys=["3n"], stable=True, npartitions=64)

The inputs and ``out_dir`` must be paths that every worker can read and
write (a shared file system).  The records, keys and options are those of
`tolvu.sort`, and the parts read one after another are byte for byte what
`tolvu.sort` of the same inputs writes on one machine.

How a job runs (every step a set of Dask tasks):

1. Cut and sample: every input is cut into ranges of about ``chunk`` MB
   that start and end on record boundaries (multiples of the record
   length; after a newline code; for CSV after a newline code outside
   quotes), and the same task takes the samples: the record that begins at
   the first record boundary at or after each of evenly spaced offsets of
   the input.  Both read only a few bytes around each offset; for CSV the
   engine first counts the file's quotes, on the worker's threads, so that
   a scan may start anywhere knowing whether it is inside quotes.
2. Split: the client sorts the samples with the engine and takes the
   ``npartitions - 1`` splitters at the quantiles.
3. Partition: the engine's partition operation (`_tolvu.partition`) reads
   each range, sorts it in memory (stably, so equal records keep their
   input order) and writes its records into one piece per partition,
   moving to the next piece when a record no longer orders before the next
   splitter.  The comparison is the key order itself, with no tie-break,
   so records with equal keys always share a partition.  Records without a
   key go to the range's error file.
4. Sort the partitions: each partition merges its sorted pieces, taken in
   range order, with the engine's merge of presorted files into
   ``part-NNNNN``; ties go to the piece given first, so equal records stay
   in input order and -U keeps the first of them.  With a header, part 0 begins with it.  With
   ``concat`` the client appends every part to the output file as soon as
   it and the parts before it are done, while the others still merge.

Every task writes under a temporary name and renames its file into place
when it has finished, so a task that Dask runs again after a worker died
never leaves a partial file behind, and the result is the same.
"""

from __future__ import annotations

import logging
import math
import os
import re
import shutil
import time
import uuid
from dataclasses import replace
from typing import (TYPE_CHECKING, BinaryIO, Callable, Dict, Iterable, Iterator, List,
                    NamedTuple, Optional, Sequence, Tuple, TypeVar, Union)

import _tolvu

from . import _api
from ._api import TolvuError
from ._options import (Key, Options, PathLike, ProgressCallback, input_paths, path_text,
                       verbose_target)
from ._progress import PHASES

if TYPE_CHECKING:
    from distributed import Client, Future

__all__ = ["SortResult", "sort"]

# Most bytes the engine looks at for a CSV header line.
_HEADER_LIMIT = 1 << 20

# Samples per partition, shared among the inputs by size: enough that the
# quantiles of all samples split the records about evenly, few enough to
# find and sort on the client in an instant.  Every input with records
# gives at least _SAMPLES_MIN.
_SAMPLES_PER_PART = 64
_SAMPLES_MIN = 16

# Input per partition when npartitions is not given: enough that a merge
# task's work outweighs what Dask spends on it, little enough that a large
# job has partitions for every worker to take in turn.
_PART_BYTES = 256 << 20

# The least chunk (MB) and the most partitions a job takes.  Past them the
# job is all Dask's bookkeeping and no sorting: a 2 MB file cut at
# chunk=1e-5, or spread over 100,000 partitions, runs for minutes and loses
# the scheduler, with millions of tasks or pieces to track.
_CHUNK_MIN_MB = 1
_NPARTITIONS_MAX = 10_000

# The files a job leaves in out_dir besides its concatenated output: its
# parts, and with error_file its ranges' error files.  Numbers have five
# digits or more (a job of 100,000 ranges or more has longer ones).
_PART_NAME = re.compile(r"part-[0-9]{5,}")
_ERRORS_NAME = re.compile(r"errors-[0-9]{5,}")

# The engine's phase numbers by name, for progress=.
_PHASE_NUMBERS = {name: number for number, name in PHASES.items()}

# Least seconds between two progress calls within a phase, as for the
# engine's calls of tolvu.sort.
_PROGRESS_INTERVAL = 0.2

# Test hook: when the file this variable names exists as a task has written
# the pieces of its range, the task removes it, cuts one piece short and
# ends its worker's process before any piece is renamed, as a crash while
# writing would.
_FAULT_ENV = "TOLVU_DASK_FAULT_FILE"

_T = TypeVar("_T")

# The engine's cut and sample of a file in one pass: (record boundaries about
# every step bytes from start, (start, end) of each sample record).  The
# engine module's stub does not list it yet.
_plan_file: Callable[[str, int, bytes, bool, int, int, int],
                     Tuple[List[int], List[Tuple[int, int]]]]
_plan_file = _tolvu.plan_file  # type: ignore[attr-defined]


class SortResult(List[str]):
    """The ordered list of part paths, with ``error_files`` (the per-range
    files of records without a key, in input order; empty unless
    ``error_file`` was given), ``dropped`` (their record count) and
    ``output`` (the concatenated file, or None)."""

    error_files: List[str]
    dropped: int
    output: Optional[str]


def _record_ends(data: bytes, opts: Options) -> List[int]:
    """Offsets just past every record of data, as the engine cuts them."""
    length = opts.record_length
    if length is not None:
        return list(range(length, len(data) + 1, length))
    ends = _tolvu.record_ends(data, opts.record_separator, opts.csv_records)
    if data and (not ends or ends[-1] != len(data)):
        ends.append(len(data))
    return ends


def _engine(data: bytes, opts: Options) -> bytes:
    """Sorts data stably with the job's keys and record rules, no header."""
    output = _api._Run(replace(opts, unique=False))(data).output
    assert output is not None  # a run given its input hands back what it wrote
    return output


def _replace_atomically(tmp: str, final: str) -> str:
    os.replace(tmp, final)
    return final


def _tmp_name(final: str) -> str:
    return f"{final}.{uuid.uuid4().hex}.tmp"


# ---- tasks --------------------------------------------------------------

def _header_length(path: str, sep: bytes) -> int:
    """Bytes of the file's first line, its newline code included, as the
    engine finds it (no quote rules); raises TolvuError, as tolvu.sort
    does, when its first MB ends no line (a file of one line without a
    newline code included)."""
    with open(path, "rb") as f:
        head = f.read(_HEADER_LIMIT)
    at = head.find(sep)
    if at < 0:
        raise TolvuError("☆ Error occurred while reading CSV file header!")
    return at + len(sep)


def _plan_input(number: int, path: str, opts: Options, step: int, header: bool,
                nsamples: int) -> Tuple[bytes, List[Tuple[int, int]], List[bytes]]:
    """(header bytes or b"", byte ranges, sample records) of input file
    number (from 1)."""
    size = os.path.getsize(path)
    start = 0
    head = b""
    if header:
        start = _header_length(path, opts.record_separator)
        with open(path, "rb") as f:
            head = f.read(start)
    if start >= size:
        return head, [], []
    length = opts.record_length
    if length is not None and (size - start) % length != 0:
        # The engine refuses such a file too.
        raise TolvuError(f"☆ Invalid size [{size}] for input file {number}!")
    # The step is evened out over the file, so that a file of a little more
    # than n steps gives n ranges and not n and a sliver (one more task and
    # one more piece in every partition).
    count = max(1, round((size - start) / step))
    step = -(-(size - start) // count)
    if length is not None:
        step = max(length, -(-step // length) * length)
        bounds = list(range(start + step, size, step))
        count = (size - start) // length
        picks = sorted({count * k // nsamples for k in range(nsamples)}) if nsamples else []
        spans = [(start + j * length, start + (j + 1) * length) for j in picks]
    else:
        threads = _task_threads(opts) or os.cpu_count() or 1
        bounds, spans = _plan_file(path, step, opts.record_separator, opts.csv_records, start,
                                   nsamples, threads)
    fd = os.open(path, os.O_RDONLY)
    try:
        samples = [os.pread(fd, b - a, a) for a, b in spans]
    finally:
        os.close(fd)
    edges = [start] + bounds + [size]
    return head, [(edges[j], edges[j + 1]) for j in range(len(edges) - 1)], samples


def _task_threads(opts: Options) -> Optional[int]:
    """The engine's threads in a task: as asked, else the threads of the
    worker running it.  A worker's process lets one engine run in at a
    time, so its other task threads wait meanwhile; the engine's default
    (every processor) in each of several workers would crowd the machine."""
    if opts.threads is not None:
        return opts.threads
    try:
        from distributed import get_worker
        return max(1, int(get_worker().state.nthreads))
    except (ImportError, ValueError, AttributeError):
        return None


class _Cut(NamedTuple):
    """What one range's partition task hands back."""

    pieces: Dict[int, str]    # partition: piece path, for those that got records
    sizes: Dict[int, int]     # partition: bytes of its piece
    records: int              # records written to the pieces
    dropped: int              # records left out for lack of a key
    errors: Optional[str]     # the range's error file, or None


def _partition_range(rid: int, path: str, start: int, end: int, splitters: List[bytes],
                     opts: Options, work: str, want_errors: bool) -> _Cut:
    """Sorts one range into its pieces piece-PPPPP-RRRRR."""
    finals = [os.path.join(work, f"piece-{p:05d}-{rid:05d}") for p in range(len(splitters) + 1)]
    tmps = [_tmp_name(final) for final in finals]
    err_final = os.path.join(work, f"errors-{rid:05d}")
    err_tmp = _tmp_name(err_final) if want_errors else None
    args = replace(opts, error_file=err_tmp).engine_args()
    dropped, counts, _ = _api._partition(args, path, start, end, splitters, tmps,
                                         threads=_task_threads(opts))
    written = [p for p, count in enumerate(counts) if count]
    fault = os.environ.get(_FAULT_ENV)
    if fault and written and _claim(fault):
        with open(tmps[written[0]], "r+b") as f:
            f.truncate(os.path.getsize(tmps[written[0]]) // 2)
        os._exit(1)
    sizes = {p: os.path.getsize(tmps[p]) for p in written}
    pieces = {p: _replace_atomically(tmps[p], finals[p]) for p in written}
    err_path = None
    if err_tmp is not None and os.path.exists(err_tmp):
        if os.path.getsize(err_tmp) > 0:
            err_path = _replace_atomically(err_tmp, err_final)
        else:
            os.remove(err_tmp)
    return _Cut(pieces, sizes, sum(counts), dropped, err_path)


def _remove_if_there(path: str) -> None:
    try:
        os.remove(path)
    except FileNotFoundError:
        pass


def _claim(path: str) -> bool:
    try:
        os.remove(path)
        return True
    except OSError:
        return False


def _sort_partition(p: int, pieces: List[str], opts: Options, out_dir: str,
                    head: bytes) -> str:
    """Merges one partition's sorted pieces, in range order, into
    part-NNNNN (stably: equal keys keep the order of the pieces), then
    removes the pieces."""
    final = os.path.join(out_dir, f"part-{p:05d}")
    if os.path.exists(final) and not all(os.path.exists(piece) for piece in pieces):
        # Pieces go only after their part is in place: this task ran before,
        # and its worker died while removing them.
        return final
    tmp = _tmp_name(final)
    # With a header the records are merged beside the part and copied in
    # after the header line.
    merged = _tmp_name(final) if head and pieces else tmp
    try:
        if pieces:
            _api._Run(replace(opts, threads=_task_threads(opts)), pieces, merged, merge=True)()
        if merged != tmp or not pieces:
            with open(tmp, "wb") as out:
                out.write(head)
                if pieces:
                    with open(merged, "rb") as src:
                        _copy_rest(src, out)
        _replace_atomically(tmp, final)
    finally:
        for name in {tmp, merged}:
            if os.path.exists(name):
                os.remove(name)
    # Here, beside the other partitions' merges, rather than all at the end:
    # freeing a file just written can wait on its write-back.
    for piece in pieces:
        _remove_if_there(piece)
    return final


# ---- the job ------------------------------------------------------------

def sort(
    inputs: Union[PathLike, Sequence[PathLike]],
    out_dir: PathLike,
    *,
    npartitions: Optional[int] = None,
    chunk: Union[int, float] = 64,
    concat: Union[bool, PathLike] = False,
    overwrite: bool = False,
    client: Optional[Client] = None,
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
) -> SortResult:
    """Sorts the inputs on a Dask cluster into ``out_dir/part-00000`` ...
    and returns their paths in key order (a `SortResult`).

    ``npartitions`` is the number of parts, 10,000 at most (default: one
    per 256 MB of input, and at least one per worker thread of the
    cluster); ``chunk`` the size in MB, 1 or more, of the ranges the inputs
    are cut into (one task each); ``concat`` True also writes the parts one
    after another to ``out_dir/sorted`` (a path: to that file); ``client``
    a ``distributed.Client`` (default: the current one).  An ``out_dir``
    that holds the parts of an earlier job (``part-NNNNN``, and
    ``errors-RRRRR`` when this job writes those) raises `FileExistsError`,
    as fewer new parts would leave old ones beside them; ``overwrite=True``
    removes those files, and only those, before the job.  ``error_file``:
    the records without a key are kept in per-range files
    ``out_dir/errors-RRRRR`` (listed in ``error_files``) and also gathered
    into this file; without it they are left out with a `TolvuWarning`.
    ``verbose`` True logs the job's steps to the ``tolvu.dask`` logger
    (level INFO), a ``logging.Logger`` receives them instead.
    ``progress`` True draws the bar of `tolvu.sort`; a callable receives
    ``(phase, done, total)`` as from `tolvu.sort`, for the job's steps:
    "read" (inputs cut and sampled, bytes of the inputs), "split" (ranges
    sorted into pieces, bytes of the ranges) and "merge" (partitions
    merged, bytes of their pieces).  The other keywords are those of
    `tolvu.sort`; ``stable`` keeps equal records in input order across all
    inputs and ``unique`` keeps the first record of each group of equal
    keys.  Records with equal keys always come out in input order across
    all inputs (so ``stable`` changes nothing), and the parts are byte for
    byte one machine's sort.
    """
    try:
        from distributed import get_client
    except ImportError as exc:  # pragma: no cover - depends on the extra
        raise ImportError("tolvu.dask needs dask and distributed: pip install tolvu[dask]") from exc
    paths = input_paths(inputs)
    out_dir = path_text(out_dir, "out_dir")
    _check_npartitions(npartitions)
    step = _chunk_bytes(chunk)
    if not isinstance(overwrite, bool):
        raise TypeError(f"overwrite must be a bool, not {type(overwrite).__name__}")
    # Every keyword checked as tolvu.sort checks it, before any task runs.
    options = _api._call_options(locals())
    log = _job_logger(options.verbose)
    if concat is True:
        concat_path: Optional[str] = os.path.join(out_dir, "sorted")
    elif concat is False or concat is None:
        concat_path = None
    else:
        concat_path = path_text(concat, "concat")
    _api._check_inputs_exist(paths)
    # What the engine refuses among the options (a -W size, a key text) it
    # refuses here, in this process's language, as for tolvu.sort.
    _api._engine_check(options)
    if client is None:
        client = get_client()

    job = _Job(client, paths, options, out_dir, log, _JobProgress(options.progress))
    try:
        # Only now that every argument is known to be right may files go.
        job.clear_earlier_parts(overwrite)
        result = job.run(npartitions, step, concat_path)
    finally:
        job.progress.close()
    job.progress.raise_error()
    _api._warn_run("", result.dropped, options.error_file)
    return result


def _check_npartitions(npartitions: object) -> None:
    if npartitions is None:
        return
    if isinstance(npartitions, bool) or not isinstance(npartitions, int):
        raise TypeError(f"npartitions must be an int or None, not {type(npartitions).__name__}")
    if not 1 <= npartitions <= _NPARTITIONS_MAX:
        raise ValueError(f"npartitions must be from 1 to {_NPARTITIONS_MAX}, not {npartitions}")


def _chunk_bytes(chunk: object) -> int:
    """The bytes of chunk= (MB), checked."""
    if isinstance(chunk, bool) or not isinstance(chunk, (int, float)):
        raise TypeError(f"chunk must be a number of MB, not {type(chunk).__name__}")
    if not chunk >= _CHUNK_MIN_MB:  # NaN compares false: refused here too
        raise ValueError(f"chunk must be at least {_CHUNK_MIN_MB} MB, not {chunk!r}")
    if isinstance(chunk, float) and not math.isfinite(chunk):
        raise ValueError(f"chunk must be a finite number of MB, not {chunk!r}")
    return max(1, int(chunk * (1 << 20)))


def _earlier_parts(out_dir: str, with_errors: bool) -> List[str]:
    """The names in out_dir of the files of an earlier job that this job
    would leave beside its own: parts, and error files when it writes those
    there (directories are no job's files)."""
    kinds = [_PART_NAME] + ([_ERRORS_NAME] if with_errors else [])
    try:
        entries = list(os.scandir(out_dir))
    except FileNotFoundError:
        return []
    return sorted(e.name for e in entries if any(k.fullmatch(e.name) for k in kinds)
                  and not e.is_dir(follow_symlinks=False))


def _job_logger(verbose: object) -> Optional[logging.Logger]:
    """The logger of verbose= (checked as tolvu.sort checks it), or None."""
    on, logger = verbose_target(verbose)
    if logger is not None:
        return logger
    return logging.getLogger(__name__) if on else None


def _partition_count(total: int, client: Client) -> int:
    """The parts of a job without npartitions: one per _PART_BYTES of
    input, and at least one per worker thread, so that every thread has a
    partition to merge; never more than a job may have."""
    nthreads = sum(client.nthreads().values())  # type: ignore[no-untyped-call]
    return min(_NPARTITIONS_MAX, max(1, -(-total // _PART_BYTES), nthreads))


class _JobProgress:
    """The job's progress= on the client: each step is a phase started with
    its bytes in all and counted as its tasks end.  The calls pass as the
    engine's do for tolvu.sort (a phase's start and end always, else one
    call per _PROGRESS_INTERVAL at most), and what a callable raises stops
    the calls and is raised once the job is done."""

    def __init__(self, progress: object) -> None:
        self.call, self.bar = _api._progress_callable(progress)
        self.error: Optional[Exception] = None
        self.phase = 0
        self.done = 0
        self.total = 0
        self.last = 0.0

    def start(self, name: str, total: int) -> None:
        self.phase, self.done, self.total = _PHASE_NUMBERS[name], 0, total
        self._report(True)

    def add(self, nbytes: int) -> None:
        if nbytes == 0:
            return
        self.done += nbytes
        self._report(self.done >= self.total)

    def _report(self, always: bool) -> None:
        if self.call is None or self.error is not None:
            return
        now = time.monotonic()
        if not always and now - self.last < _PROGRESS_INTERVAL:
            return
        self.last = now
        try:
            self.call(self.phase, self.done, self.total)
        except Exception as exc:
            self.error = exc

    def close(self) -> None:
        if self.bar is not None:
            self.bar.close()

    def raise_error(self) -> None:
        if self.error is not None:
            raise self.error


class _Job:
    """One sort on the cluster: its inputs, options and where it reports."""

    def __init__(self, client: Client, paths: List[str], options: Options, out_dir: str,
                 log: Optional[logging.Logger], progress: _JobProgress) -> None:
        self.client = client
        self.paths = paths
        # The tasks' runs: stable, without the header (the job keeps it)
        # and each with its own error file; the report and progress are
        # the job's own.
        self.opts = replace(options, header=False, stable=True, error_file=None, verbose=False,
                            progress=False)
        self.header = options.header
        self.out_dir = out_dir
        self.err_out = None if options.error_file is None else os.fsdecode(options.error_file)
        self.log = log
        self.progress = progress
        self.started = time.monotonic()

    def note(self, text: str, *args: object) -> None:
        if self.log is not None:
            self.log.info("%.2f s: " + text, time.monotonic() - self.started, *args)

    def clear_earlier_parts(self, overwrite: bool) -> None:
        """Refuses an out_dir holding an earlier job's parts (fewer new ones
        would leave old ones among them), or with overwrite removes them."""
        names = _earlier_parts(self.out_dir, self.err_out is not None)
        if not names:
            return
        if not overwrite:
            listed = ", ".join(names[:3]) + (f" and {len(names) - 3} more" if len(names) > 3
                                             else "")
            raise FileExistsError(f"out_dir {self.out_dir!r} holds files of an earlier job"
                                  f" ({listed}); overwrite=True removes them first")
        for name in names:
            _remove_if_there(os.path.join(self.out_dir, name))
        self.note("removed %d files of an earlier job from %s", len(names), self.out_dir)

    def run(self, npartitions: Optional[int], step: int,
            concat_path: Optional[str]) -> SortResult:
        sizes = [os.path.getsize(path) for path in self.paths]
        total = sum(sizes)
        if npartitions is None:
            npartitions = _partition_count(total, self.client)
            self.note("%d inputs, %d bytes: %d partitions (one per %d MB, at least one per"
                      " worker thread)", len(sizes), total, npartitions, _PART_BYTES >> 20)
        else:
            self.note("%d inputs, %d bytes: %d partitions", len(sizes), total, npartitions)
        os.makedirs(self.out_dir, exist_ok=True)
        work = os.path.join(self.out_dir, f".tolvu-work-{uuid.uuid4().hex}")
        os.makedirs(work)
        try:
            head, ranges, splitters = self.plan(sizes, npartitions, step)
            cut = self.cut(ranges, splitters, work)
            parts = self.merge(cut, npartitions, head, concat_path)
            result = SortResult(parts)
            result.dropped = sum(c.dropped for c in cut)
            result.output = concat_path
            result.error_files = self.keep_errors(cut)
        finally:
            shutil.rmtree(work, ignore_errors=True)
        return result

    def plan(self, sizes: List[int], npartitions: int,
             step: int) -> Tuple[bytes, List[Tuple[str, int, int]], List[bytes]]:
        """Cuts and samples every input: (header of part 0, ranges, splitters)."""
        client, opts, header = self.client, self.opts, self.header
        self.progress.start("read", sum(sizes))
        futures = [client.submit(_plan_input, j + 1, path, opts, step, header,
                                 _sample_count(npartitions, size, sum(sizes)), pure=False)
                   for j, (path, size) in enumerate(zip(self.paths, sizes))]
        plans = list(_in_order(futures, lambda j, _: self.progress.add(sizes[j])))
        # With a header every input's first line is left out; the first
        # input's is kept to begin part 0.
        head = plans[0][0] if header else b""
        ranges = [(path, a, b) for path, (_, rs, _) in zip(self.paths, plans) for a, b in rs]
        samples = [record for plan in plans for record in plan[2]]
        splitters = _choose_splitters(samples, npartitions, opts)
        self.note("cut into %d ranges; %d splitters from %d samples", len(ranges),
                  len(splitters), len(samples))
        return head, ranges, splitters

    def cut(self, ranges: List[Tuple[str, int, int]], splitters: List[bytes],
            work: str) -> List[_Cut]:
        """Sorts every range into its pieces."""
        self.progress.start("split", sum(b - a for _, a, b in ranges))
        futures = [self.client.submit(_partition_range, rid, path, a, b, splitters, self.opts,
                                      work, self.err_out is not None, pure=False)
                   for rid, (path, a, b) in enumerate(ranges)]
        cut = list(_in_order(futures, lambda j, _: self.progress.add(ranges[j][2] -
                                                                     ranges[j][1])))
        self.note("ranges sorted into pieces: %d records, %d left out for lack of a key",
                  sum(c.records for c in cut), sum(c.dropped for c in cut))
        return cut

    def merge(self, cut: List[_Cut], npartitions: int, head: bytes,
              concat_path: Optional[str]) -> List[str]:
        """Merges every partition's pieces into its part, in order."""
        weights = [sum(c.sizes.get(p, 0) for c in cut) for p in range(npartitions)]
        self.progress.start("merge", sum(weights))
        # Without splitters (no sample had a key) every range has at most
        # one piece, and the later parts are empty.
        futures = [self.client.submit(_sort_partition, p, [c.pieces[p] for c in cut
                                                           if p in c.pieces], self.opts,
                                      self.out_dir, head if p == 0 else b"", pure=False)
                   for p in range(npartitions)]
        done = _in_order(futures, lambda p, _: self.progress.add(weights[p]))
        parts: List[str] = []
        if concat_path is not None:
            # Each part is appended as soon as it and those before it are
            # done, while the later partitions are still being merged.
            _concatenate(_kept(done, parts), concat_path)
        else:
            parts = list(done)
        self.note("%d parts merged%s", len(parts),
                  "" if concat_path is None else f" and written to {concat_path}")
        return parts

    def keep_errors(self, cut: List[_Cut]) -> List[str]:
        """Moves the ranges' error files into out_dir and gathers them into
        error_file.  As tolvu.sort does, that is written, empty when no
        record lacks a key, unless the records have a fixed length: those
        always have their keys, and the engine leaves the file alone."""
        kept = []
        for c in cut:
            if c.errors is not None:
                final = os.path.join(self.out_dir, os.path.basename(c.errors))
                os.replace(c.errors, final)
                kept.append(final)
        if self.err_out is not None and (kept or self.opts.record_length is None):
            _concatenate(kept, self.err_out)
        return kept


def _sample_count(npartitions: int, size: int, total: int) -> int:
    """Samples to take from an input of size bytes out of total."""
    if npartitions < 2 or size == 0:
        return 0
    return max(_SAMPLES_MIN, -(-_SAMPLES_PER_PART * npartitions * size // total))


def _choose_splitters(samples: List[bytes], npartitions: int,
                      opts: Options) -> List[bytes]:
    """npartitions - 1 records at the quantiles of the samples in the
    engine's order (fewer when there are fewer samples, none when no sample
    has a key: the engine leaves those out)."""
    if npartitions < 2 or not samples:
        return []
    ordered = _engine(b"".join(samples), opts)
    ends = _record_ends(ordered, opts)
    records = [ordered[(ends[j - 1] if j else 0):ends[j]] for j in range(len(ends))]
    if not records:
        return []
    return [records[k * len(records) // npartitions] for k in range(1, npartitions)]


def _in_order(futures: Sequence[Future[_T]], arrived: Callable[[int, _T], object]
              ) -> Iterator[_T]:
    """Yields the results of futures in their order, each as soon as it and
    those before it are there; calls arrived(index, result) for every result
    as it comes, in whatever order the tasks end."""
    from distributed import as_completed
    index = {future: j for j, future in enumerate(futures)}
    results: Dict[int, _T] = {}
    upto = 0
    for future, result in as_completed(futures,  # type: ignore[no-untyped-call]
                                       with_results=True):
        j = index[future]
        arrived(j, result)
        results[j] = result
        while upto in results:
            yield results.pop(upto)
            upto += 1


def _kept(items: Iterable[str], got: List[str]) -> Iterator[str]:
    """Yields what items yields, and keeps it in got."""
    for item in items:
        got.append(item)
        yield item


def _concatenate(paths: Iterable[str], target: str) -> None:
    """Writes the files paths yields one after another to target, which
    appears only once complete."""
    tmp = _tmp_name(target)
    try:
        with open(tmp, "wb") as out:
            for path in paths:
                with open(path, "rb") as src:
                    _copy_rest(src, out)
        os.replace(tmp, target)
    finally:
        if os.path.exists(tmp):
            os.remove(tmp)


def _copy_rest(src: BinaryIO, out: BinaryIO) -> None:
    """Appends what is left of file src to file out: in the kernel where it
    can (no pass through Python's buffers), else through them."""
    if hasattr(os, "copy_file_range"):
        out.flush()
        try:
            while os.copy_file_range(src.fileno(), out.fileno(), 1 << 30):
                pass
            return
        except OSError:
            pass  # a file system without it: copied below from where it stopped
    shutil.copyfileobj(src, out, 1 << 22)
