"""tolvu.dask: a sort on a local Dask cluster of worker processes gives the
same bytes as tolvu.sort on one machine."""

import logging
import os
import random
import subprocess
import sys
import warnings

import pytest

pytest.importorskip("dask", reason="tolvu.dask needs the dask extra (pip install .[dask])")
pytest.importorskip("distributed", reason="tolvu.dask needs the dask extra (pip install .[dask])")

import _tolvu  # noqa: E402
import tolvu  # noqa: E402
import tolvu.dask  # noqa: E402
from distributed import Client, LocalCluster  # noqa: E402
from helpers import PACKAGE_DIR, engine_env, keywords_beside_options  # noqa: E402


@pytest.fixture(scope="module")
def fault_file(tmp_path_factory):
    return str(tmp_path_factory.mktemp("fault") / "armed")


@pytest.fixture(scope="module")
def client(fault_file):
    # The workers are new processes: they find the package and the build
    # under test where this process found them.
    saved = {k: os.environ.get(k) for k in ("PYTHONPATH", tolvu.dask._FAULT_ENV)}
    os.environ["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    os.environ[tolvu.dask._FAULT_ENV] = fault_file
    cluster = LocalCluster(n_workers=3, threads_per_worker=1, processes=True,
                           dashboard_address=":0", silence_logs=40)
    c = Client(cluster)
    yield c
    c.close()
    cluster.close()
    for k, v in saved.items():
        if v is None:
            os.environ.pop(k, None)
        else:
            os.environ[k] = v


@pytest.fixture
def small_chunks(monkeypatch):
    # The inputs here are a few KB: chunk= may go down to one byte, so that
    # they are cut into many ranges (tasks), as inputs of many MB are.
    monkeypatch.setattr(tolvu.dask, "_CHUNK_MIN_MB", 1 / (1 << 20))


def _lines(rnd, n, newline=b"\n"):
    return b"".join(b"%03d %s%s" % (rnd.randrange(300), b"abcxyz"[rnd.randrange(6):], newline)
                    for _ in range(n)) + b"2\n" * 3


def _below_newline(rnd, n, newline=b"\n"):
    """Lines that begin others, which go on with bytes below the newline
    code: the partitions' splitters compare them without it."""
    tails = [b"", b"\t", b"\tx", b"\x00", b"\x01y", b"\r", b"a"]
    return b"".join(b"%02d%s%s" % (rnd.randrange(40), rnd.choice(tails), newline) for _ in range(n))


def _csv(rnd, n):
    rows = [b"id::name::value\n"]
    for i in range(n):
        kind = rnd.randrange(10)
        value = b"%d" % rnd.randrange(-500, 500)
        if kind == 0:
            rows.append(b"%d::\"two\nlines::here\"::%s\n" % (i, value))
        elif kind == 1:
            rows.append(b"%d::short\n" % i)               # no third column
        elif kind == 2:
            rows.append(b"%d::empty::\n" % i)             # empty key column
        else:
            rows.append(b"%d::\"q\"\"x\"::%s\n" % (i, value))
    return b"".join(rows)


def _fixed(rnd, n):
    return b"".join(b"%02d%06d" % (rnd.randrange(40), i) for i in range(n))


def _records(data, **kw):
    if kw.get("record_length"):
        n = kw["record_length"]
        return sorted(data[j:j + n] for j in range(0, len(data), n))
    sep = {"\n": b"\n", "\r\n": b"\r\n"}[kw.get("newline", "\n")]
    ends = _tolvu.record_ends(data, sep, kw.get("csv", False))
    return sorted(data[a:b] for a, b in zip([0] + ends, ends))


# Without stable=True one machine's sort may put records with equal keys in
# any order, so the cases that leave it out are those whose equal keys are
# equal records.
CASES = {
    "lines-stable": (_lines, dict(keys=["0,3"], stable=True)),
    "lines-whole": (_lines, dict()),
    "lines-keys": (_lines, dict(keys=["4,3", "0,3n"], stable=True)),
    "lines-keys-reverse": (_lines, dict(keys=["0,3dn", "4,"], stable=True, reverse=True)),
    "lines-reverse": (_lines, dict(reverse=True)),
    "lines-unique": (_lines, dict(keys=["0,3"], stable=True, unique=True)),
    "lines-crlf-desc": (lambda r, n: _lines(r, n, b"\r\n").replace(b"2\n", b"2\r\n"),
                        dict(keys=["0,3d"], stable=True, newline="\r\n")),
    "lines-below-newline": (_below_newline, dict()),
    "lines-below-newline-crlf": (lambda r, n: _below_newline(r, n, b"\r\n"),
                                 dict(reverse=True, newline="\r\n")),
    "csv-header": (_csv, dict(csv=True, header=True, delimiter="::", keys=["3n"], stable=True)),
    "csv-nulls-last": (_csv, dict(csv=True, header=True, delimiter="::", keys=["3"],
                                  stable=True, nulls_last=True)),
    "csv-unique-reverse": (_csv, dict(csv=True, header=True, delimiter="::", keys=["3n"],
                                      stable=True, unique=True, reverse=True)),
    "csv-crlf": (lambda r, n: _csv(r, n).replace(b"\n", b"\r\n"),
                 dict(csv=True, header=True, delimiter="::", keys=["3n", "1"], newline="\r\n",
                      stable=True)),
    "fixed": (_fixed, dict(record_length=8, keys=["0,2"], stable=True)),
    "fixed-unique": (_fixed, dict(record_length=8, keys=["0,2n"], stable=True, unique=True)),
}


def _inputs(tmp_path, make, n=3000, files=2, seed=7):
    rnd = random.Random(seed)
    paths = []
    for j in range(files):
        path = tmp_path / f"in{j}"
        path.write_bytes(make(rnd, n))
        paths.append(str(path))
    return paths


def _single(tmp_path, paths, kw):
    out = tmp_path / "single"
    err = tmp_path / "single.err"
    tolvu.sort(paths, str(out), error_file=str(err), **kw)
    return out.read_bytes(), err.read_bytes() if err.exists() else None


@pytest.mark.parametrize("name", sorted(CASES))
def test_parts_equal_the_single_machine_sort(client, small_chunks, tmp_path, name):
    make, kw = CASES[name]
    paths = _inputs(tmp_path, make)
    expected, expected_err = _single(tmp_path, paths, kw)
    out_dir = tmp_path / "out"
    err = tmp_path / "dask.err"
    parts = tolvu.dask.sort(paths, str(out_dir), npartitions=5, chunk=0.01, concat=True,
                            error_file=str(err), **kw)
    assert parts == [str(out_dir / f"part-{p:05d}") for p in range(5)]
    joined = b"".join(open(p, "rb").read() for p in parts)
    assert joined == expected
    assert (out_dir / "sorted").read_bytes() == expected
    # As from tolvu.sort, an error file unless the records have a fixed length.
    got_err = err.read_bytes() if err.exists() else None
    assert (got_err is None) == (expected_err is None)
    got_err = got_err or b""
    assert _records(got_err, **kw) == _records(expected_err or b"", **kw)
    assert b"".join(open(p, "rb").read() for p in parts.error_files) == got_err
    assert parts.dropped == len(_records(got_err, **kw)) if got_err else parts.dropped == 0
    if kw.get("header"):
        assert open(parts[0], "rb").read().startswith(b"id::name::value" + expected[15:16])
    names = set(os.listdir(out_dir))
    assert names == {f"part-{p:05d}" for p in range(5)} | {"sorted"} | {
        os.path.basename(p) for p in parts.error_files}


def test_equal_keys_share_a_partition(client, small_chunks, tmp_path):
    paths = _inputs(tmp_path, _lines)
    parts = tolvu.dask.sort(paths, str(tmp_path / "out"), npartitions=8, chunk=0.01,
                            keys=["0,3"], stable=True, error_file=str(tmp_path / "err"))
    seen = {}
    for p, path in enumerate(parts):
        for line in open(path, "rb").read().splitlines():
            assert seen.setdefault(line[:3], p) == p


def test_more_partitions_than_keys_gives_empty_parts_header_first(client, small_chunks, tmp_path):
    path = tmp_path / "in.csv"
    path.write_bytes(b"h1,h2\n" + b"".join(b"%d,x\n" % (i % 2) for i in range(50)))
    parts = tolvu.dask.sort([str(path)], str(tmp_path / "out"), npartitions=6, chunk=0.0001,
                            csv=True, header=True, keys=["1n"], stable=True)
    assert len(parts) == 6
    joined = b"".join(open(p, "rb").read() for p in parts)
    assert joined == b"h1,h2\n" + b"0,x\n" * 25 + b"1,x\n" * 25
    assert open(parts[0], "rb").read().startswith(b"h1,h2\n")


def test_records_without_a_key_warn_without_error_file(client, tmp_path):
    path = tmp_path / "in"
    path.write_bytes(b"abcdef\nab\nabcd\n")
    with pytest.warns(tolvu.TolvuWarning, match="1 record left out"):
        parts = tolvu.dask.sort([str(path)], str(tmp_path / "out"), npartitions=2,
                                keys=["2,2"])
    # Equal keys keep their input order, as in one machine's sort.
    assert b"".join(open(p, "rb").read() for p in parts) == b"abcdef\nabcd\n"
    assert parts.error_files == [] and parts.dropped == 1


def _with_warnings(call):
    """(what call returns, [(category, message, file)] of its warnings)."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        got = call()
    return got, [(w.category, str(w.message), w.filename) for w in caught]


@pytest.mark.parametrize("npartitions", [None, 2])
@pytest.mark.parametrize("header", [True, False])
@pytest.mark.parametrize("with_error_file", [True, False])
def test_no_record_with_the_key_column_is_left_out_as_by_tolvu_sort(
        client, tmp_path, npartitions, header, with_error_file):
    path = tmp_path / "in.csv"
    path.write_bytes(b"h1,h2\nb,1\na,2\n")
    kw = dict(csv=True, header=header, keys=["3"])
    err, dask_err = (tmp_path / "single.err", tmp_path / "dask.err") if with_error_file else (None, None)
    _, single_warned = _with_warnings(lambda: tolvu.sort(str(path), str(tmp_path / "single"),
                                                         error_file=err, **kw))
    parts, warned = _with_warnings(lambda: tolvu.dask.sort(
        str(path), str(tmp_path / "out"), npartitions=npartitions, concat=True,
        error_file=dask_err, **kw))
    assert (tmp_path / "out" / "sorted").read_bytes() == (tmp_path / "single").read_bytes()
    assert warned == single_warned and len(warned) == (0 if with_error_file else 1)
    assert all(filename == __file__ for _, _, filename in warned)
    if with_error_file:
        assert dask_err.read_bytes() == err.read_bytes() != b""
    assert parts.dropped == (2 if header else 3)


def _progress_of(client, tmp_path, kw, **extra):
    """(progress calls of a job over two CSV inputs, input sizes, output)."""
    paths = _inputs(tmp_path, _csv)
    calls = []
    parts = tolvu.dask.sort(paths, str(tmp_path / "out"), npartitions=4, chunk=0.01,
                            error_file=str(tmp_path / "err"), concat=True,
                            progress=lambda *a: calls.append(a), **kw, **extra)
    return calls, [os.path.getsize(p) for p in paths], open(parts.output, "rb").read()


def test_progress_reports_each_step_in_bytes_of_input(client, small_chunks, tmp_path,
                                                      monkeypatch):
    # Only the start and the end of each phase pass the rate limit here.
    monkeypatch.setattr(tolvu.dask, "_PROGRESS_INTERVAL", 1e9)
    kw = CASES["csv-header"][1]
    calls, sizes, output = _progress_of(client, tmp_path, kw)
    head = len(b"id::name::value\n")
    records = sum(sizes) - head * len(sizes)   # the ranges: the inputs but their headers
    kept = len(output) - head                  # the pieces: the records with a key
    assert calls == [("read", 0, sum(sizes)), ("read", sum(sizes), sum(sizes)),
                     ("split", 0, records), ("split", records, records),
                     ("merge", 0, kept), ("merge", kept, kept)]


def test_progress_comes_as_tasks_end_and_rises_to_the_total(client, small_chunks, tmp_path,
                                                             monkeypatch):
    monkeypatch.setattr(tolvu.dask, "_PROGRESS_INTERVAL", 0)
    calls, _, _ = _progress_of(client, tmp_path, CASES["csv-header"][1])
    assert [p for p, _, _ in calls] == sorted((p for p, _, _ in calls),
                                              key=["read", "split", "merge"].index)
    # After each phase's first call, one per input (2), range (many at
    # chunk=0.01) and partition (4).
    wanted = {"read": lambda n: n == 3, "split": lambda n: n > 3, "merge": lambda n: n == 5}
    for phase, count_is_right in wanted.items():
        done = [d for p, d, _ in calls if p == phase]
        total = {t for p, _, t in calls if p == phase}
        assert count_is_right(len(done))
        assert done[0] == 0 and done == sorted(set(done)) and [done[-1]] == list(total)


def test_a_progress_callable_that_raises_is_called_once_and_raises_after_the_job(
        client, small_chunks, tmp_path):
    calls = []

    def boom(*args):
        calls.append(args)
        raise RuntimeError("stop")
    make, kw = CASES["lines-stable"]
    paths = _inputs(tmp_path, make)
    expected, _ = _single(tmp_path, paths, kw)
    with pytest.raises(RuntimeError, match="stop"):
        tolvu.dask.sort(paths, str(tmp_path / "out"), npartitions=3, chunk=0.01, concat=True,
                        progress=boom, **kw)
    assert len(calls) == 1
    assert (tmp_path / "out" / "sorted").read_bytes() == expected


def test_progress_true_draws_the_bar_of_tolvu_sort(client, small_chunks, tmp_path, monkeypatch,
                                                   capsys):
    from tolvu import _progress
    monkeypatch.setattr(_progress, "_DELAY", 0.0)
    paths = _inputs(tmp_path, _lines)
    tolvu.dask.sort(paths, str(tmp_path / "out"), npartitions=2, chunk=0.01, progress=True)
    drawn = capsys.readouterr().err
    assert all(phase in drawn for phase in ("read", "split", "merge"))


@pytest.mark.parametrize("own_logger", [False, True])
def test_verbose_logs_the_steps_of_the_job(client, small_chunks, tmp_path, caplog, own_logger):
    logger = logging.getLogger("tolvu-dask-test")
    paths = _inputs(tmp_path, _lines)
    with caplog.at_level(logging.INFO), pytest.warns(tolvu.TolvuWarning):
        tolvu.dask.sort(paths, str(tmp_path / "out"), npartitions=2, chunk=0.01,
                        keys=["2,4"], verbose=logger if own_logger else True)
    names = {r.name for r in caplog.records if r.name.startswith("tolvu")}
    assert names == {"tolvu-dask-test" if own_logger else "tolvu.dask"}
    text = caplog.text
    assert "2 inputs" in text and "2 partitions" in text and " left out for lack of a key" in text


@pytest.mark.parametrize("part_bytes, count", [
    (256 << 20, 3),          # small inputs: one partition per worker thread (3)
    (4 << 10, 13),           # one partition per 4 KB of the 50 KB of input
])
def test_npartitions_follows_the_input_size_and_the_worker_threads(
        client, small_chunks, tmp_path, monkeypatch, part_bytes, count):
    monkeypatch.setattr(tolvu.dask, "_PART_BYTES", part_bytes)
    make, kw = CASES["lines-keys"]
    paths = _inputs(tmp_path, make)
    assert sum(client.nthreads().values()) == 3
    expected, _ = _single(tmp_path, paths, kw)
    parts = tolvu.dask.sort(paths, str(tmp_path / "out"), chunk=0.01,
                            error_file=str(tmp_path / "err"), **kw)
    assert len(parts) == count
    assert b"".join(open(p, "rb").read() for p in parts) == expected


def test_a_worker_killed_while_cutting_changes_nothing(client, small_chunks, tmp_path, fault_file):
    make, kw = CASES["csv-header"]
    paths = _inputs(tmp_path, make)
    expected, _ = _single(tmp_path, paths, kw)
    open(fault_file, "wb").close()
    parts = tolvu.dask.sort(paths, str(tmp_path / "out"), npartitions=4, chunk=0.01,
                            error_file=str(tmp_path / "err"), **kw)
    assert not os.path.exists(fault_file)          # a worker did end mid-task
    assert b"".join(open(p, "rb").read() for p in parts) == expected
    assert not [n for n in os.listdir(tmp_path / "out") if n.endswith(".tmp") or
                n.startswith(".tolvu")]


@pytest.mark.parametrize("kw, error, message", [
    (dict(npartitions=0), ValueError, "npartitions must be from 1 to 10000, not 0"),
    (dict(npartitions=10001), ValueError, "npartitions must be from 1 to 10000, not 10001"),
    (dict(npartitions=100000), ValueError, "npartitions must be from 1 to 10000, not 100000"),
    (dict(npartitions="2"), TypeError, "npartitions must be an int or None, not str"),
    (dict(npartitions=2, chunk=0), ValueError, "chunk must be at least 1 MB, not 0"),
    (dict(chunk=1e-5), ValueError, "chunk must be at least 1 MB, not 1e-05"),
    (dict(chunk=0.999), ValueError, "chunk must be at least 1 MB, not 0.999"),
    (dict(chunk=float("nan")), ValueError, "chunk must be at least 1 MB, not nan"),
    (dict(chunk=float("inf")), ValueError, "chunk must be a finite number of MB, not inf"),
    (dict(chunk="64"), TypeError, "chunk must be a number of MB, not str"),
    (dict(overwrite=1), TypeError, "overwrite must be a bool, not int"),
    (dict(npartitions=2, header=True), ValueError, "header=True needs csv=True"),
    (dict(npartitions=2, keys=[3]), TypeError, "each key must be a str or tolvu.Key, not int"),
    (dict(verbose="yes"), TypeError, "verbose must be a bool or a logging.Logger"),
    (dict(progress=3), TypeError, "progress must be a bool or a callable"),
])
def test_wrong_arguments_fail_before_any_task(client, tmp_path, kw, error, message):
    path = tmp_path / "in"
    path.write_bytes(b"a\n")
    with pytest.raises(error) as raised:
        tolvu.dask.sort([str(path)], str(tmp_path / "out"), **kw)
    assert str(raised.value) == message
    assert not (tmp_path / "out").exists()


# Faults in the options that only the engine finds, and the command line
# that has them.
ENGINE_REFUSALS = [
    (dict(memory="abc"), ["-W", "abc"]),
    (dict(memory=0), ["-W", "0"]),
    (dict(memory=""), ["-W", ""]),
    (dict(memory="9999999999G"), ["-W", "9999999999G"]),
    (dict(keys=["zz"]), ["-K", "zz"]),
    (dict(csv=True, keys=["0"]), ["-C", "-K", "0"]),
]


@pytest.mark.parametrize("lang", [None, "ja_JP.UTF-8"])
@pytest.mark.parametrize("kw, options", ENGINE_REFUSALS,
                         ids=[" ".join(options) for _, options in ENGINE_REFUSALS])
def test_a_fault_the_engine_finds_reads_the_same_from_every_entry_point(
        client, tmp_path, monkeypatch, lang, kw, options):
    # tolvu.sort's words, in the caller's language: from tolvu.dask before
    # any task (a task would speak the worker's), and from the command.
    for name in ("LANG", "LC_ALL", "LC_MESSAGES"):
        monkeypatch.delenv(name, raising=False)
    if lang is not None:
        monkeypatch.setenv("LANG", lang)
    path = tmp_path / "in"
    path.write_bytes(b"b\na\n")
    out = tmp_path / "out"
    with pytest.raises(tolvu.TolvuError) as by_sort:
        tolvu.sort(path, out, **kw)
    message = by_sort.value.message
    with pytest.raises(tolvu.TolvuError) as by_dask:
        tolvu.dask.sort(str(path), str(out), npartitions=1, **kw)
    assert (by_dask.value.message, by_dask.value.returncode, by_sort.value.returncode) == (
        message, 2, 2)
    res = subprocess.run([sys.executable, "-m", "tolvu", *options, "-O", str(out), str(path)],
                         capture_output=True, env=engine_env(lang=lang), timeout=120)
    assert (res.returncode, res.stderr) == (2, (message + "\nTry 'tolvu --help'.\n").encode())
    assert not out.exists()


@pytest.mark.parametrize("chunk", [1, 1.0, 10 ** 400])
def test_a_chunk_from_the_bound_up_is_taken(client, tmp_path, chunk):
    path = tmp_path / "in"
    path.write_bytes(b"b\na\n")
    parts = tolvu.dask.sort(str(path), str(tmp_path / "out"), npartitions=2, chunk=chunk)
    assert b"".join(open(p, "rb").read() for p in parts) == b"a\nb\n"


def test_the_default_npartitions_stays_within_the_bound(client):
    # A worker killed by an earlier test may still be on its way back.
    client.wait_for_workers(3, timeout=120)
    assert tolvu.dask._partition_count(1 << 50, client) == 10000
    assert tolvu.dask._partition_count(1, client) == 3        # one per worker thread


def _refusal(out_dir, earlier):
    listed = ", ".join(earlier[:3]) + (f" and {len(earlier) - 3} more" if len(earlier) > 3
                                       else "")
    return (f"out_dir {str(out_dir)!r} holds files of an earlier job ({listed});"
            " overwrite=True removes them first")


def _listing(folder):
    return {name: None if os.path.isdir(folder / name) else (folder / name).read_bytes()
            for name in os.listdir(folder)}


# Files planted in out_dir, whether the job writes error files there, and the
# planted files that are an earlier job's.  Every other file (a directory
# too) is the user's, and no job touches it.
EARLIER = [
    (["part-00000", "part-00007"], False, ["part-00000", "part-00007"]),
    (["part-00000", "part-00001", "part-00002", "part-00003", "part-123456"], False,
     ["part-00000", "part-00001", "part-00002", "part-00003", "part-123456"]),
    (["errors-00003", "notes"], True, ["errors-00003"]),
    (["errors-00003", "part-00001"], False, ["part-00001"]),
    (["part-1", "part-00001.txt", "my-part-00001", "errors-1", "errors-00001.bak",
      "sorted.old", "part-00009/"], True, []),
]


@pytest.mark.parametrize("planted, with_errors, earlier", EARLIER)
def test_an_earlier_jobs_parts_are_refused_or_removed_with_overwrite(
        client, tmp_path, planted, with_errors, earlier):
    path = tmp_path / "in"
    path.write_bytes(b"b\na\nc\n")
    out = tmp_path / "out"
    out.mkdir()
    for name in planted:
        if name.endswith("/"):
            (out / name).mkdir()
        else:
            (out / name).write_bytes(b"old " + name.encode())
    before = _listing(out)
    err = str(tmp_path / "err") if with_errors else None
    job = lambda **kw: tolvu.dask.sort(str(path), str(out), npartitions=2, error_file=err, **kw)
    if earlier:
        with pytest.raises(FileExistsError) as raised:
            job()
        assert str(raised.value) == _refusal(out, earlier)
        assert _listing(out) == before
    parts = job(overwrite=True) if earlier else job()
    assert b"".join(open(p, "rb").read() for p in parts) == b"a\nb\nc\n"
    kept = {name: data for name, data in before.items() if name not in earlier}
    assert _listing(out) == {**kept, **{os.path.basename(p): open(p, "rb").read()
                                        for p in parts}}


def test_a_second_job_with_fewer_partitions_leaves_no_part_of_the_first(
        client, small_chunks, tmp_path):
    make, kw = CASES["csv-header"]
    paths = _inputs(tmp_path, make)
    expected, _ = _single(tmp_path, paths, kw)
    out = tmp_path / "out"
    err = str(tmp_path / "err")
    first = tolvu.dask.sort(paths, str(out), npartitions=5, chunk=0.01, concat=True,
                            error_file=err, **kw)
    assert len(first.error_files) > 1
    written = _listing(out)
    with pytest.raises(FileExistsError) as raised:
        tolvu.dask.sort(paths, str(out), npartitions=2, error_file=err, **kw)
    assert str(raised.value) == _refusal(out, sorted(os.path.basename(p) for p in
                                                     first + first.error_files))
    assert _listing(out) == written
    second = tolvu.dask.sort(paths, str(out), npartitions=2, concat=True, error_file=err,
                             overwrite=True, **kw)
    assert sorted(os.listdir(out)) == sorted(
        ["part-00000", "part-00001", "sorted"] + [os.path.basename(e) for e in second.error_files])
    assert (out / "sorted").read_bytes() == expected


def test_tolvu_dask_takes_the_keywords_of_options_and_its_own():
    assert keywords_beside_options(tolvu.dask.sort) == [
        "npartitions", "chunk", "concat", "overwrite", "client"]


def test_tolvu_dask_passes_a_strict_type_checker(tmp_path):
    pytest.importorskip("mypy")
    # The source tree's package: mypy refuses a MYPYPATH inside
    # site-packages, where the test command installs it.
    package = str(PACKAGE_DIR)
    res = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental",
                          "--cache-dir", str(tmp_path / "cache"),
                          os.path.join(package, "tolvu", "dask.py")],
                         env={**os.environ, "MYPYPATH": package}, capture_output=True, text=True,
                         timeout=600)
    assert (res.returncode, res.stdout) == (0, "Success: no issues found in 1 source file\n")


def test_missing_input(client, tmp_path):
    with pytest.raises(FileNotFoundError):
        tolvu.dask.sort([str(tmp_path / "nope")], str(tmp_path / "out"), npartitions=2)


def test_names_not_utf8(client, tmp_path):
    make, kw = CASES["lines-stable"]
    paths = _inputs(tmp_path, make)
    expected, expected_err = _single(tmp_path, paths, kw)
    # Every name as bytes that are not UTF-8.
    base = os.fsencode(tmp_path) + b"/caf\xe9"
    names = [base + b".%d" % j for j in range(len(paths))]
    for path, name in zip(paths, names):
        os.rename(path, name)
    os.mkdir(base + b".tmp")
    parts = tolvu.dask.sort(names, base + b".out", npartitions=3, concat=True,
                            error_file=base + b".err", temp_dir=base + b".tmp", **kw)
    assert parts == [os.fsdecode(base + b".out/part-%05d" % p) for p in range(3)]
    with open(base + b".out/sorted", "rb") as f:
        assert f.read() == expected
    with open(base + b".err", "rb") as f:
        assert _records(f.read()) == _records(expected_err)
    assert os.listdir(base + b".tmp") == []


@pytest.mark.parametrize("data, sep, csv, ends", [
    (b"a\nb\nc", b"\n", False, [2, 4]),
    (b"a,\"x\ny\"\nb\r\nc\n", b"\n", True, [8, 11, 13]),
    (b"a,\"x\ny\nb\n", b"\n", True, []),                 # an open quote runs to the end
    (b"a\r\nb\rc\r\n", b"\r\n", False, [3, 8]),
    (b"\"\"\r\"\r\"\r", b"\r", True, [3, 7]),
])
def test_record_ends(data, sep, csv, ends):
    assert _tolvu.record_ends(data, sep, csv) == ends


def test_cut_file_boundaries_fall_on_record_ends(tmp_path):
    rnd = random.Random(3)
    data = _csv(rnd, 2000)
    path = tmp_path / "in.csv"
    path.write_bytes(data)
    start = data.index(b"\n") + 1
    bounds = _tolvu.cut_file(str(path), 1000, b"\n", True, start)
    ends = set(_tolvu.record_ends(data[start:], b"\n", True))
    assert bounds and all(b - start in ends for b in bounds)
    edges = [start] + bounds + [len(data)]
    assert all(1000 <= b - a for a, b in zip(edges, edges[1:-1]))


@pytest.mark.parametrize("newline, csv", [(b"\n", True), (b"\r\n", True), (b"\n", False)])
@pytest.mark.parametrize("threads", [1, 3])
def test_plan_file_cuts_as_cut_file_and_samples_whole_records(tmp_path, newline, csv, threads):
    # Over 64 KB, so that the quote counts span several blocks and threads.
    data = _csv(random.Random(4), 6000).replace(b"\n", newline)
    path = tmp_path / "in.csv"
    path.write_bytes(data)
    start = data.index(newline) + len(newline)
    bounds, samples = _tolvu.plan_file(str(path), 20000, newline, csv, start, 50, threads)
    assert bounds == _tolvu.cut_file(str(path), 20000, newline, csv, start)
    ends = [start] + [start + e for e in _tolvu.record_ends(data[start:], newline, csv)]
    # Each sample is the record after the first boundary at or after one of
    # 50 evenly spaced offsets, once, in file order.
    want = []
    for k in range(50):
        at = start + (len(data) - start) * k // 50
        a = next(e for e in ends if e >= at)
        if a < len(data) and a not in want:
            want.append(a)
    assert samples == [(a, ends[ends.index(a) + 1]) for a in want]


def test_plan_file_samples_only_records_that_end(tmp_path):
    path = tmp_path / "in"
    path.write_bytes(b"b,1\na,\"x\nz,1\n")       # the last quote never closes
    assert _tolvu.plan_file(str(path), 4, b"\n", True, 0, 4, 2) == ([4], [(0, 4)])
    path.write_bytes(b"a\nb")                      # no newline code at the end
    assert _tolvu.plan_file(str(path), 1, b"\n", False, 0, 2, 1) == ([2], [(0, 2)])


@pytest.mark.parametrize("data, kw, message", [
    (b"bbbbaaaacc", dict(record_length=4), "☆ Invalid size [10] for input file 1!"),
    (b"", dict(csv=True, header=True), "☆ Error occurred while reading CSV file header!"),
    (b"name,n", dict(csv=True, header=True), "☆ Error occurred while reading CSV file header!"),
    (b"b,1\na,\"x\nz,1\n", dict(csv=True), "opens a quote that never closes"),
])
def test_inputs_it_cannot_sort_fail_clearly(client, small_chunks, tmp_path, data, kw, message):
    path = tmp_path / "in"
    path.write_bytes(data)
    with pytest.raises(tolvu.TolvuError, match=message.replace("[", r"\[").replace("]", r"\]")):
        tolvu.dask.sort([str(path)], str(tmp_path / "out"), npartitions=2, chunk=0.00001, **kw)
    assert not [n for n in os.listdir(tmp_path / "out") if n.startswith(".tolvu")]


def test_inputs_without_records_give_empty_parts(client, tmp_path):
    paths = [tmp_path / "a", tmp_path / "b"]
    for p in paths:
        p.write_bytes(b"")
    parts = tolvu.dask.sort([str(p) for p in paths], str(tmp_path / "out"), npartitions=3)
    assert [open(p, "rb").read() for p in parts] == [b"", b"", b""]
