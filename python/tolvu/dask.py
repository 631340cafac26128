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

import os
import shutil
import uuid
import warnings
from typing import Dict, Iterable, Iterator, List, Optional, Sequence, Tuple, Union

import _tolvu

from . import _api
from ._api import Key, PathLike, TolvuError

__all__ = ["SortResult", "sort"]

# Most bytes the engine looks at for a CSV header line.
_HEADER_LIMIT = 1 << 20

# Samples per partition, shared among the inputs by size: enough that the
# quantiles of all samples split the records about evenly, few enough to
# find and sort on the client in an instant.  Every input with records
# gives at least _SAMPLES_MIN.
_SAMPLES_PER_PART = 64
_SAMPLES_MIN = 16

# Test hook: when the file this variable names exists as a task has written
# the pieces of its range, the task removes it, cuts one piece short and
# ends its worker's process before any piece is renamed, as a crash while
# writing would.
_FAULT_ENV = "TOLVU_DASK_FAULT_FILE"


class SortResult(list):
    """The ordered list of part paths, with ``error_files`` (the per-range
    files of records without a key, in input order; empty unless
    ``error_file`` was given), ``dropped`` (their record count) and
    ``output`` (the concatenated file, or None)."""

    error_files: List[str]
    dropped: int
    output: Optional[str]


def _sep(opts: dict) -> bytes:
    return _api._NEWLINES[opts["newline"]].replace("CR", "\r").replace("LF", "\n").encode()


def _is_csv(opts: dict) -> bool:
    return bool(opts["csv"]) and opts["record_length"] is None


def _record_ends(data: bytes, opts: dict) -> List[int]:
    """Offsets just past every record of data, as the engine cuts them."""
    length = opts["record_length"]
    if length is not None:
        return list(range(length, len(data) + 1, length))
    ends = _tolvu.record_ends(data, _sep(opts), _is_csv(opts))
    if data and (not ends or ends[-1] != len(data)):
        ends.append(len(data))
    return ends


def _engine(data: bytes, opts: dict) -> bytes:
    """Sorts data stably with the job's keys and record rules, no header."""
    args = _api._command(None, None, keys=opts["keys"], csv=opts["csv"], header=False,
                         delimiter=opts["delimiter"], newline=opts["newline"],
                         record_length=opts["record_length"], stable=True, unique=False,
                         reverse=opts["reverse"], nulls_last=opts["nulls_last"],
                         memory=opts["memory"], temp_dir=opts["temp_dir"], error_file=None)
    run = _api._Run(args, threads=opts["threads"], verbose=False, progress=False)
    return run(data)[3]


def _replace_atomically(tmp: str, final: str) -> str:
    os.replace(tmp, final)
    return final


def _tmp_name(final: str) -> str:
    return f"{final}.{uuid.uuid4().hex}.tmp"


# ---- tasks --------------------------------------------------------------

def _header_length(path: str, sep: bytes) -> int:
    """Bytes of the file's first line, its newline code included, as the
    engine finds it (no quote rules); raises TolvuError when there is none
    within the first MB."""
    with open(path, "rb") as f:
        head = f.read(_HEADER_LIMIT)
    at = head.find(sep)
    if at < 0:
        if len(head) < _HEADER_LIMIT and head:
            return len(head)
        raise TolvuError("☆ Error occurred while reading CSV file header!")
    return at + len(sep)


def _plan_input(number: int, path: str, opts: dict, step: int, header: bool,
                nsamples: int) -> Tuple[bytes, List[Tuple[int, int]], List[bytes]]:
    """(header bytes or b"", byte ranges, sample records) of input file
    number (from 1)."""
    size = os.path.getsize(path)
    start = 0
    head = b""
    if header:
        start = _header_length(path, _sep(opts))
        with open(path, "rb") as f:
            head = f.read(start)
    if start >= size:
        return head, [], []
    length = opts["record_length"]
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
        bounds, spans = _tolvu.plan_file(path, step, _sep(opts), _is_csv(opts), start,
                                         nsamples, threads)
    fd = os.open(path, os.O_RDONLY)
    try:
        samples = [os.pread(fd, b - a, a) for a, b in spans]
    finally:
        os.close(fd)
    edges = [start] + bounds + [size]
    return head, [(edges[j], edges[j + 1]) for j in range(len(edges) - 1)], samples


def _range_args(opts: dict, error_file: Optional[str] = None) -> List[str]:
    """The engine's options for one range: the job's, stable, no header."""
    return _api._command(None, None, keys=opts["keys"], csv=opts["csv"], header=False,
                         delimiter=opts["delimiter"], newline=opts["newline"],
                         record_length=opts["record_length"], stable=True,
                         unique=opts["unique"], reverse=opts["reverse"],
                         nulls_last=opts["nulls_last"], memory=opts["memory"],
                         temp_dir=opts["temp_dir"], error_file=error_file)


def _task_threads(opts: dict) -> Optional[int]:
    """The engine's threads in a task: as asked, else the threads of the
    worker running it.  A worker's process lets one engine run in at a
    time, so its other task threads wait meanwhile; the engine's default
    (every processor) in each of several workers would crowd the machine."""
    if opts["threads"] is not None:
        return opts["threads"]
    try:
        from distributed import get_worker
        return max(1, int(get_worker().state.nthreads))
    except (ImportError, ValueError, AttributeError):
        return None


def _partition_range(rid: int, path: str, start: int, end: int, splitters: List[bytes],
                     opts: dict, work: str,
                     want_errors: bool) -> Tuple[Dict[int, str], int, Optional[str]]:
    """Sorts one range into its pieces piece-PPPPP-RRRRR; returns
    ({partition: piece path} for the partitions that got records, records
    left out, error file or None)."""
    finals = [os.path.join(work, f"piece-{p:05d}-{rid:05d}") for p in range(len(splitters) + 1)]
    tmps = [_tmp_name(final) for final in finals]
    err_final = os.path.join(work, f"errors-{rid:05d}") if want_errors else None
    err_tmp = _tmp_name(err_final) if err_final else None
    dropped, counts, _ = _api._partition(_range_args(opts, err_tmp), path, start, end,
                                         splitters, tmps, threads=_task_threads(opts))
    written = [p for p, count in enumerate(counts) if count]
    fault = os.environ.get(_FAULT_ENV)
    if fault and written and _claim(fault):
        with open(tmps[written[0]], "r+b") as f:
            f.truncate(os.path.getsize(tmps[written[0]]) // 2)
        os._exit(1)
    pieces = {p: _replace_atomically(tmps[p], finals[p]) for p in written}
    err_path = None
    if err_tmp is not None and os.path.exists(err_tmp):
        if os.path.getsize(err_tmp) > 0:
            err_path = _replace_atomically(err_tmp, err_final)
        else:
            os.remove(err_tmp)
    return pieces, dropped, err_path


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


def _sort_partition(p: int, pieces: List[str], opts: dict, out_dir: str,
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
            args = _api._command(pieces, merged, keys=opts["keys"], csv=opts["csv"],
                                 header=False, delimiter=opts["delimiter"],
                                 newline=opts["newline"], record_length=opts["record_length"],
                                 stable=True, unique=opts["unique"], reverse=opts["reverse"],
                                 nulls_last=opts["nulls_last"], memory=opts["memory"],
                                 temp_dir=opts["temp_dir"], error_file=None, merge=True)
            _api._Run(args, threads=_task_threads(opts), verbose=False, progress=False)()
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
    npartitions: int,
    chunk: Union[int, float] = 64,
    concat: Union[bool, PathLike] = False,
    client: object = None,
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
) -> SortResult:
    """Sorts the inputs on a Dask cluster into ``out_dir/part-00000`` ...
    and returns their paths in key order (a `SortResult`).

    ``npartitions`` is the number of parts; ``chunk`` the size in MB of
    the ranges the inputs are cut into (one task each); ``concat`` True also
    writes the parts one after another to ``out_dir/sorted`` (a path: to
    that file); ``client`` a ``distributed.Client`` (default: the current
    one).  ``error_file``: the records without a key are kept in per-range
    files ``out_dir/errors-RRRRR`` (listed in ``error_files``) and also
    gathered into this file; without it they are left out with a
    `TolvuWarning`.  The other keywords are those of `tolvu.sort`; records
    with equal keys always come out in input order across all inputs (so
    ``stable`` changes nothing) and ``unique`` keeps the first record of
    each group of equal keys, so the parts are byte for byte one machine's
    sort.
    """
    try:
        from distributed import get_client
    except ImportError as exc:  # pragma: no cover - depends on the extra
        raise ImportError("tolvu.dask needs dask and distributed: pip install tolvu[dask]") from exc
    paths = _api._input_paths(inputs)
    out_dir = _api._path_text(out_dir, "out_dir")
    if isinstance(npartitions, bool) or not isinstance(npartitions, int):
        raise TypeError(f"npartitions must be an int, not {type(npartitions).__name__}")
    if npartitions < 1:
        raise ValueError(f"npartitions must be 1 or more, not {npartitions}")
    if isinstance(chunk, bool) or not isinstance(chunk, (int, float)) or not chunk > 0:
        raise ValueError(f"chunk must be a positive number of MB, not {chunk!r}")
    opts = dict(keys=list(keys) if isinstance(keys, (list, tuple)) else keys, csv=csv,
                header=header, delimiter=delimiter, newline=newline,
                record_length=record_length, stable=stable, unique=unique, reverse=reverse,
                nulls_last=nulls_last, memory=memory,
                temp_dir=None if temp_dir is None else _api._path_text(temp_dir, "temp_dir"),
                threads=threads)
    # Checks every keyword as tolvu.sort does, before any task runs.
    _api._command(paths, None, error_file=error_file, **{k: v for k, v in opts.items()
                                                         if k != "threads"})
    _api._thread_count(threads)
    err_out = None if error_file is None else _api._path_text(error_file, "error_file")
    if concat is True:
        concat_path: Optional[str] = os.path.join(out_dir, "sorted")
    elif concat is False or concat is None:
        concat_path = None
    else:
        concat_path = _api._path_text(concat, "concat")
    _api._check_inputs_exist(paths)
    if client is None:
        client = get_client()

    os.makedirs(out_dir, exist_ok=True)
    work = os.path.join(out_dir, f".tolvu-work-{uuid.uuid4().hex}")
    os.makedirs(work)
    try:
        step = max(1, int(chunk * (1 << 20)))
        sizes = [os.path.getsize(path) for path in paths]
        # With a header every input's first line is left out; the first
        # input's is kept to begin part 0.
        plans = client.gather([client.submit(_plan_input, j + 1, path, opts, step,
                                             bool(header), _sample_count(npartitions, size,
                                                                         sum(sizes)),
                                             pure=False)
                               for j, (path, size) in enumerate(zip(paths, sizes))])
        head = plans[0][0] if header else b""
        ranges = [(path, a, b) for path, (_, rs, _) in zip(paths, plans) for a, b in rs]
        samples = [record for plan in plans for record in plan[2]]
        splitters = _choose_splitters(samples, npartitions, opts)
        cut = client.gather([
            client.submit(_partition_range, rid, path, a, b, splitters, opts, work,
                          err_out is not None, pure=False)
            for rid, (path, a, b) in enumerate(ranges)])
        dropped = sum(c[1] for c in cut)
        error_files = [c[2] for c in cut if c[2] is not None]
        # Without samples (no records at all) there is no splitter, and
        # every range has one piece, of no records.
        merges = [client.submit(_sort_partition, p, [c[0][p] for c in cut if p in c[0]], opts,
                                out_dir, head if p == 0 else b"", pure=False)
                  for p in range(npartitions)]
        parts: List[str] = []
        if concat_path is not None:
            # Each part is appended as soon as it and those before it are
            # done, while the later partitions are still being merged.
            _concatenate(_results_in_order(merges, parts), concat_path)
        else:
            parts = client.gather(merges)

        result = SortResult(parts)
        result.dropped = dropped
        result.output = concat_path
        kept = []
        for path in error_files:
            final = os.path.join(out_dir, os.path.basename(path))
            os.replace(path, final)
            kept.append(final)
        result.error_files = kept
        if err_out is not None:
            _concatenate(kept, err_out)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if dropped and err_out is None:
        warnings.warn(
            f"{dropped} record{'s' if dropped != 1 else ''} left out for lack of a sort key"
            " (pass error_file= to keep them)", _api.TolvuWarning, stacklevel=2)
    return result


def _sample_count(npartitions: int, size: int, total: int) -> int:
    """Samples to take from an input of size bytes out of total."""
    if npartitions < 2 or size == 0:
        return 0
    return max(_SAMPLES_MIN, -(-_SAMPLES_PER_PART * npartitions * size // total))


def _choose_splitters(samples: List[bytes], npartitions: int, opts: dict) -> List[bytes]:
    """npartitions - 1 records at the quantiles of the samples in the
    engine's order (fewer when there are fewer samples)."""
    if npartitions < 2 or not samples:
        return []
    ordered = _engine(b"".join(samples), opts)
    ends = _record_ends(ordered, opts)
    records = [ordered[(ends[j - 1] if j else 0):ends[j]] for j in range(len(ends))]
    return [records[k * len(records) // npartitions] for k in range(1, npartitions)]


def _results_in_order(futures: list, got: List[str]) -> Iterator[str]:
    """Yields the result of every future in turn, as soon as it is there,
    and keeps it in got."""
    for future in futures:
        got.append(future.result())
        yield got[-1]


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


def _copy_rest(src, out) -> None:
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
