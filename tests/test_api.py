"""The package tolvu: keyword calls, their engine options, errors, progress,
the released interpreter lock and bytes in, bytes out."""

import json
import logging
import os
import pathlib
import random
import sys
import threading
import time

import pytest

import tolvu
from tolvu._options import Options
from helpers import keywords_beside_options, run_python

LINES = b"pear\napple\nfig\n"


@pytest.fixture
def lines(tmp_path):
    path = tmp_path / "in.txt"
    path.write_bytes(LINES)
    return path


@pytest.fixture(autouse=True)
def _english(monkeypatch, tmp_path):
    for name in ("LANG", "LC_ALL", "LC_MESSAGES"):
        monkeypatch.delenv(name, raising=False)
    monkeypatch.setenv("TMPDIR", str(tmp_path))


def hex_rows(count, width, seed):
    """count random lines of width hex digits each."""
    text = random.Random(seed).randbytes(count * width // 2).hex().encode()
    return [text[i:i + width] + b"\n" for i in range(0, len(text), width)]


def command(**kwargs):
    return Options(**kwargs).engine_args(["in"])


# ---- every keyword and the engine option it becomes ------------------------

@pytest.mark.parametrize("kwargs, options", [
    ({}, []),
    ({"csv": True}, ["-C"]),
    ({"csv": True, "header": True}, ["-C", "-H"]),
    ({"csv": True, "delimiter": ";"}, ["-C", "-D", ";"]),
    ({"csv": True, "delimiter": "\t"}, ["-C", "-D", "\t"]),
    ({"csv": True, "delimiter": " | "}, ["-C", "-D", " | "]),
    ({"csv": True, "delimiter": "\\t"}, ["-C", "-D", "\\\\t"]),   # a backslash and a t
    ({"newline": "\r\n"}, ["-P", "CRLF"]),
    ({"newline": "CR"}, ["-P", "CR"]),
    ({"newline": "LF"}, []),
    ({"record_length": 100}, ["-L", "100"]),
    ({"stable": True}, ["-S"]),
    ({"unique": True}, ["-U"]),
    ({"nulls_last": True}, ["-N"]),
    ({"reverse": True}, ["-R"]),
    ({"keys": ["3n", "1d"], "reverse": True}, ["-K", "3nd", "-K", "1"]),
    ({"keys": ["0,10"]}, ["-K", "0,10"]),
    ({"keys": [tolvu.Key(0, 8)]}, ["-K", "0,8"]),
    ({"keys": [tolvu.Key(4)]}, ["-K", "4,"]),
    ({"keys": [tolvu.Key(column=3, numeric=True)], "csv": True}, ["-C", "-K", "3n"]),
    ({"keys": [tolvu.Key(2, 5, numeric="float", ignore_case=True, descending=True)]},
     ["-K", "2,5gfd"]),
    ({"keys": [tolvu.Key(2, 5, numeric="int", descending=True)], "reverse": True}, ["-K", "2,5n"]),
    ({"keys": ["0,1dn", "2,3An", "1Dg", "0,"], "reverse": True},
     ["-K", "0,1n", "-K", "2,3nd", "-K", "1g", "-K", "0,d"]),
    ({"keys": ["0,1ad", "0,1x"], "reverse": True}, ["-K", "0,1ad", "-K", "0,1x"]),
    ({"memory": 1048576}, ["-W", "1048576"]),
    ({"memory": "64M"}, ["-W", "64M"]),
    ({"memory": "2G"}, ["-W", "2G"]),
    ({"memory": "512kb"}, ["-W", "512kb"]),
    ({"temp_dir": pathlib.Path("/var/tmp")}, ["-T", "/var/tmp"]),
    ({"error_file": "bad.txt"}, ["-E", "bad.txt"]),
])
def test_keyword_becomes_engine_option(kwargs, options):
    assert command(**kwargs) == options + ["--", "in"]


def test_output_and_merge_options():
    assert Options().engine_args(["a", "b"], "out", merge=True) == ["-M", "-O", "out", "--", "a", "b"]


def test_without_tmpdir_the_system_folder_is_named(monkeypatch):
    monkeypatch.delenv("TMPDIR")
    import tempfile
    assert command() == ["-T", tempfile.gettempdir(), "--", "in"]


# ---- what the calls do ------------------------------------------------------

def test_sort_path_to_path(lines, tmp_path):
    out = tmp_path / "out.txt"
    assert tolvu.sort(lines, out) is None
    assert out.read_bytes() == b"apple\nfig\npear\n"


def test_sort_list_of_inputs_and_str_paths(tmp_path):
    (tmp_path / "a").write_bytes(b"c\na\n")
    (tmp_path / "b").write_bytes(b"b\n")
    tolvu.sort([str(tmp_path / "a"), tmp_path / "b"], str(tmp_path / "o"))
    assert (tmp_path / "o").read_bytes() == b"a\nb\nc\n"


def test_csv_header_keys_stable(tmp_path):
    src = tmp_path / "in.csv"
    src.write_bytes(b"name,n\nx,2\ny,10\nz,2\n")
    tolvu.sort(src, tmp_path / "o", csv=True, header=True, keys=["2n"], stable=True)
    assert (tmp_path / "o").read_bytes() == b"name,n\nx,2\nz,2\ny,10\n"
    # reverse flips the key, and equal records keep their order
    tolvu.sort(src, tmp_path / "o", csv=True, header=True, keys=["2n"], stable=True, reverse=True)
    assert (tmp_path / "o").read_bytes() == b"name,n\ny,10\nx,2\nz,2\n"


def test_fixed_length_unique_and_key_objects(tmp_path):
    src = tmp_path / "in.dat"
    src.write_bytes(b"b1a2b3a4")
    tolvu.sort(src, tmp_path / "o", record_length=2, keys=[tolvu.Key(0, 1)], unique=True, stable=True)
    assert (tmp_path / "o").read_bytes() == b"a2b1"


def test_crlf_delimiter_nulls_last(tmp_path):
    src = tmp_path / "in.csv"
    src.write_bytes(b"1;\r\n2;b\r\n3;a\r\n")
    tolvu.sort(src, tmp_path / "o", csv=True, delimiter=";", newline="\r\n", keys=["2"], nulls_last=True)
    assert (tmp_path / "o").read_bytes() == b"3;a\r\n2;b\r\n1;\r\n"


def test_external_road_with_memory_temp_dir_threads(tmp_path):
    rows = hex_rows(1_000_000, 12, seed=5)
    src = tmp_path / "big.txt"
    src.write_bytes(b"".join(rows))
    work = tmp_path / "work"
    work.mkdir()
    phases = []
    tolvu.sort(src, tmp_path / "o", memory="16M", temp_dir=work, threads=2,
               progress=lambda phase, done, total: phases.append(phase))
    assert (tmp_path / "o").read_bytes() == b"".join(sorted(rows))
    assert list(work.iterdir()) == []
    assert "split" in phases and "merge" in phases and "read" not in phases


def test_error_file_receives_short_records(tmp_path):
    src = tmp_path / "in.txt"
    src.write_bytes(b"bbbb\nx\naaaa\n")
    tolvu.sort(src, tmp_path / "o", keys=["1,2"], error_file=tmp_path / "err")
    assert (tmp_path / "o").read_bytes() == b"aaaa\nbbbb\n"
    assert (tmp_path / "err").read_bytes() == b"x\n"


@pytest.mark.parametrize("call", [
    lambda src, out: tolvu.sort(src, out, keys=["1,2"]),
    lambda src, out: tolvu.merge(src, out, keys=["1,2"]),
    lambda src, out: out.write_bytes(tolvu.sort_bytes(src.read_bytes(), keys=["1,2"])),
])
def test_records_left_out_give_a_warning(tmp_path, call):
    src = tmp_path / "in.txt"
    src.write_bytes(b"aaaa\nx\nbbbb\ny\n")
    out = tmp_path / "o"
    with pytest.warns(tolvu.TolvuWarning) as caught:
        call(src, out)
    assert [str(w.message) for w in caught] == [
        "2 records left out for lack of a sort key (pass error_file= to keep them)"]
    assert caught[0].filename == __file__
    assert out.read_bytes() == b"aaaa\nbbbb\n"


def test_no_warning_with_an_error_file(tmp_path, recwarn):
    src = tmp_path / "in.txt"
    src.write_bytes(b"aaaa\nx\n")
    tolvu.sort(src, tmp_path / "o", keys=["1,2"], error_file=tmp_path / "err")
    assert len(recwarn) == 0


def test_merge_presorted(tmp_path):
    (tmp_path / "p1").write_bytes(b"a\nc\n")
    (tmp_path / "p2").write_bytes(b"b\nd\n")
    tolvu.merge([tmp_path / "p1", tmp_path / "p2"], tmp_path / "all")
    assert (tmp_path / "all").read_bytes() == b"a\nb\nc\nd\n"


@pytest.mark.parametrize("data, kwargs, expected", [
    (b"pear\napple\nfig\n", {}, False),
    (b"apple\nfig\npear\n", {}, True),
    (b"apple\nfig\nfig\n", {}, True),
    (b"apple\nfig\nfig\n", {"unique": True}, False),
    (b"pear\nfig\napple\n", {"reverse": True}, True),
    (b"x,10\ny,9\n", {"csv": True, "keys": ["2n"]}, False),
    (b"x,9\ny,10\n", {"csv": True, "keys": ["2n"]}, True),
    (b"", {}, True),
])
def test_is_sorted(tmp_path, data, kwargs, expected):
    src = tmp_path / "in"
    src.write_bytes(data)
    assert tolvu.is_sorted(src, **kwargs) is expected


@pytest.mark.parametrize("kwargs", [
    {"memory": "64M"}, {"memory": 1}, {"memory": "1M", "record_length": 4},
    {"memory": "1M", "keys": ["0,2"], "unique": True}, {"memory": "1M", "csv": True, "keys": ["2n"]},
])
@pytest.mark.parametrize("count", [1, 3])
def test_empty_input_is_in_order_under_any_budget(tmp_path, kwargs, count):
    src = tmp_path / "empty"
    src.write_bytes(b"")
    assert tolvu.is_sorted([src] * count, **kwargs) is True


def test_is_sorted_ignores_the_budget(tmp_path):
    src = tmp_path / "in"
    src.write_bytes(b"".join(b"%08d\n" % i for i in range(300_000)))
    assert tolvu.is_sorted(src, memory="1M") is True


@pytest.mark.parametrize("delimiter, data, expected", [
    ("\t", b"a,z\t2\nb,y\t1\n", b"b,y\t1\na,z\t2\n"),
    (" ", b"b 2 x\na 1 y\n", b"a 1 y\nb 2 x\n"),
    (" | ", b"a|b | z\nc | y\n", b"c | y\na|b | z\n"),
    ("::", b'"a::x"::2\n"b::y"::1\n', b'"b::y"::1\n"a::x"::2\n'),
    ("\\", b"a\\z\nb\\y\n", b"b\\y\na\\z\n"),
    ("\\t", b"a\\tz\tq\nb\\ty\n", b"b\\ty\na\\tz\tq\n"),   # a backslash and a t
])
def test_delimiter_is_taken_as_given(tmp_path, delimiter, data, expected):
    """Any text: a TAB, blanks, several bytes, backslashes as they are."""
    assert tolvu.sort_bytes(data, csv=True, delimiter=delimiter, keys=["2"]) == expected
    path, out = tmp_path / "in.csv", tmp_path / "out.csv"
    path.write_bytes(data)
    tolvu.sort(path, out, csv=True, delimiter=delimiter, keys=[tolvu.Key(column=2)])
    assert out.read_bytes() == expected
    assert tolvu.is_sorted(out, csv=True, delimiter=delimiter, keys=["2"])


def test_sort_bytes_in_memory():
    phases = []
    assert tolvu.sort_bytes(b"b\na\nc", progress=lambda p, d, t: phases.append(p)) == b"a\nb\nc\n"
    assert "merge" not in phases and "sort" in phases
    assert tolvu.sort_bytes(bytearray(b"")) == b""
    assert tolvu.sort_bytes(memoryview(b"1,b\n2,a\n"), csv=True, keys=[tolvu.Key(column=2)]) == b"2,a\n1,b\n"


@pytest.mark.parametrize("keys, expected", [
    (["0,1dn"], b"1\n2\n3\n"),
    (["0,1Dn"], b"1\n2\n3\n"),
    (["0,1an"], b"3\n2\n1\n"),
    (["0,1nA"], b"3\n2\n1\n"),
    (["0,1n"], b"3\n2\n1\n"),
    ([tolvu.Key(0, 1, numeric=True, descending=True)], b"1\n2\n3\n"),
])
def test_reverse_flips_the_direction_letter_wherever_it_stands(tmp_path, keys, expected):
    assert tolvu.sort_bytes(b"3\n1\n2\n", keys=keys, reverse=True) == expected
    src = tmp_path / "in"
    src.write_bytes(expected)
    assert tolvu.is_sorted(src, keys=keys, reverse=True) is True
    assert tolvu.is_sorted(src, keys=keys) is False


@pytest.mark.parametrize("key, number", [(tolvu.Key(0), tolvu.Key(0, numeric=True)),
                                         ("0,", "0,n"), ("0,0", "0,0n")])
def test_key_without_length_reaches_to_the_end_of_the_record(tmp_path, key, number):
    data = b"ab2\nb\nab\n\n"
    assert tolvu.sort_bytes(data, keys=[key]) == b"\nab\nab2\nb\n"
    assert tolvu.sort_bytes(data, keys=[key], reverse=True, memory="1M") == b"b\nab2\nab\n\n"
    assert tolvu.sort_bytes(b"10\n9\n", keys=[number]) == b"9\n10\n"
    src = tmp_path / "in"
    src.write_bytes(data)
    assert tolvu.is_sorted(src, keys=[key]) is False
    tolvu.sort(src, src.with_suffix(".out"), keys=[key], error_file=tmp_path / "err")
    assert tolvu.is_sorted(src.with_suffix(".out"), keys=[key]) is True
    assert (tmp_path / "err").read_bytes() == b""


def test_sort_bytes_beyond_the_budget_goes_through_the_temporary_file(tmp_path):
    rows = hex_rows(1_000_000, 12, seed=7)
    phases = []
    out = tolvu.sort_bytes(b"".join(rows), memory="16M", temp_dir=tmp_path,
                           progress=lambda p, d, t: phases.append((p, t)))
    assert out == b"".join(sorted(rows))
    assert ("stdin", None) in phases and "merge" in [p for p, _ in phases]
    assert list(tmp_path.iterdir()) == []


def test_progress_callable_gets_phase_bytes_and_total(lines):
    calls = []
    tolvu.sort(lines, lines.parent / "o", progress=lambda *a: calls.append(a))
    n = len(LINES)
    assert calls == [("read", 0, n), ("read", n, n), ("sort", 0, n), ("sort", n, n),
                     ("write", 0, n), ("write", n, n)]


def test_progress_calls_are_rate_limited(tmp_path):
    """A call that neither starts nor ends its phase comes at least 0.2 s
    after the call before it, on the engine's clock, which is the one read
    here before and after the run: whatever the speed of the machine, such
    calls are at most the run's seconds / 0.2."""
    src = tmp_path / "big"
    src.write_bytes(b"".join(hex_rows(1_000_000, 12, seed=2)))
    calls = []
    t0 = time.monotonic()
    tolvu.sort(src, tmp_path / "o", memory="16M", progress=lambda *a: calls.append(a))
    seconds = time.monotonic() - t0
    within = [(phase, done, total) for (before, _, _), (phase, done, total) in zip(calls, calls[1:])
              if phase == before and done < total]
    assert len(within) <= seconds / 0.2


SORT_STEPS_RUNNER = r"""
import json, sys
import tolvu
from tolvu import _cli, _progress

how, job = sys.argv[1], json.loads(sys.argv[2])
events = []


def note(phase, done, total):
    events.append((phase, done, total))


if how == "command":
    _progress.ProgressBar.update = lambda self, p, d, t: note(_progress.PHASES[p], d, t)
    assert _cli.main(["--progress"] + job["argv"]) == 0
elif how == "bytes":
    with open(job["input"], "rb") as f:
        tolvu.sort_bytes(f.read(), progress=note, **job["kw"])
else:
    tolvu.sort(job["input"], job["output"], progress=note, **job["kw"])
print(json.dumps(events))
"""


@pytest.fixture(scope="module")
def sort_inputs(tmp_path_factory):
    """About 2 MB each of short lines, of CSV rows (a column of five
    values, a numeric one) and of 16-byte records."""
    d = tmp_path_factory.mktemp("steps")
    rng = random.Random(29)
    (d / "lines.txt").write_bytes(b"".join(hex_rows(160_000, 12, seed=29)))
    cities = [b"Oslo", b"Kyoto", b"Lima", b"Perth", b"Accra"]
    (d / "table.csv").write_bytes(b"".join(
        b"%d,%s,%d\n" % (i, rng.choice(cities), rng.randrange(10**9)) for i in range(100_000)))
    (d / "fixed.dat").write_bytes(b"".join(r[:16] for r in hex_rows(120_000, 17, seed=30)))
    return d


# (id, entry point, input, keywords or the command's options, threads)
SORT_STEP_CASES = [
    ("lines", "file", "lines.txt", {}, 1),
    ("lines-by-key", "file", "lines.txt", {"keys": ["2,6"]}, 1),
    ("csv-few-values", "file", "table.csv", {"csv": True, "keys": ["2"]}, 1),
    ("csv-numeric", "file", "table.csv", {"csv": True, "keys": ["3n"]}, 1),
    ("fixed-by-key", "file", "fixed.dat", {"record_length": 16, "keys": ["0,6"]}, 1),
    ("standard-input", "bytes", "lines.txt", {}, 1),
    ("command", "command", "lines.txt", [], 1),
    ("csv-numeric-two-threads", "file", "table.csv", {"csv": True, "keys": ["3n"]}, 2),
    ("standard-input-two-threads", "bytes", "table.csv", {"csv": True, "keys": ["3n"]}, 2),
    ("command-two-threads", "command", "table.csv", ["-C", "-K", "3n"], 2),
]


@pytest.mark.parametrize("case", SORT_STEP_CASES, ids=[c[0] for c in SORT_STEP_CASES])
def test_in_memory_sort_reports_its_sort_phase_in_steps(case, sort_inputs, tmp_path):
    """The sort phase of an in-memory sort is reported as it goes: at least
    ten reports between its start and its end, never going back, none a
    step of more than a fifth of the phase.  TOLVU_PROGRESS_INTERVAL=0 lets
    every report of the engine through, so a sort of a few MB shows its
    steps.  On several threads only the run's own thread reports, and how
    far the others got between two of its reports is the scheduler's
    doing, except where every pass over the entries ends on all the
    threads together: the radix passes of a numeric key, whose steps are
    held to on two threads."""
    _, how, name, options, threads = case
    src, out = sort_inputs / name, tmp_path / "out"
    if how == "command":
        job = {"argv": options + ["-O", str(out), str(src)]}
    else:
        job = {"input": str(src), "output": str(out), "kw": options}
    env = {"TOLVU_PROGRESS_INTERVAL": "0", "TOLVU_THREADS": str(threads), "TOLVU_THREAD_MIN_BYTES": "0"}
    res = run_python(SORT_STEPS_RUNNER, how, json.dumps(job), env=env)
    assert res.rc == 0, res.err
    sort = [(done, total) for phase, done, total in json.loads(res.out) if phase == "sort"]
    total = sort[0][1]
    assert (sort[0], sort[-1]) == ((0, total), (total, total))
    done = [d for d, _ in sort]
    steps = [b - a for a, b in zip(done, done[1:])]
    assert len(done) - 2 >= 10 and min(steps) > 0, done
    assert max(steps) <= total / 5, done


def test_progress_callable_error_is_raised(lines):
    def boom(*a):
        raise RuntimeError("stop")
    with pytest.raises(RuntimeError, match="stop"):
        tolvu.sort(lines, lines.parent / "o", progress=boom)


# ---- errors -------------------------------------------------------------------

@pytest.mark.parametrize("call", [
    lambda p: tolvu.sort(3),
    lambda p: tolvu.sort([p, 3]),
    lambda p: tolvu.sort(p, 5),
    lambda p: tolvu.sort(p, keys=[3]),
    lambda p: tolvu.sort(p, csv="yes"),
    lambda p: tolvu.sort(p, memory=1.5),
    lambda p: tolvu.sort(p, record_length="10"),
    lambda p: tolvu.sort(p, threads="2"),
    lambda p: tolvu.sort(p, verbose="yes"),
    lambda p: tolvu.sort(p, progress=3),
    lambda p: tolvu.sort_bytes("text"),
    lambda p: tolvu.Key("0"),
    lambda p: tolvu.Key(),
])
def test_type_errors(lines, call):
    with pytest.raises(TypeError):
        call(lines)


@pytest.mark.parametrize("call", [
    lambda p: tolvu.sort([]),
    lambda p: tolvu.sort(p, newline="\t"),
    lambda p: tolvu.sort(p, memory="12x"),
    lambda p: tolvu.sort(p, memory=0),
    lambda p: tolvu.sort(p, record_length=0),
    lambda p: tolvu.sort(p, header=True),
    lambda p: tolvu.sort(p, delimiter=";"),
    lambda p: tolvu.sort(p, csv=True, delimiter=""),
    lambda p: tolvu.sort(p, threads=0),
    lambda p: tolvu.sort(p, keys=[""]),
    lambda p: tolvu.sort(p, keys=[tolvu.Key(column=2)]),
    lambda p: tolvu.sort(p, csv=True, keys=[tolvu.Key(0, 2)]),
    lambda p: tolvu.Key(-1),
    lambda p: tolvu.Key(0, 0),
    lambda p: tolvu.Key(column=0),
    lambda p: tolvu.Key(0, column=1),
    lambda p: tolvu.Key(0, numeric="hex"),
])
def test_value_errors(lines, call):
    with pytest.raises(ValueError):
        call(lines)


def test_nothing_runs_before_a_wrong_argument(tmp_path):
    out = tmp_path / "o"
    with pytest.raises(TypeError):
        tolvu.sort(tmp_path / "missing", out, keys=[1])
    assert not out.exists()


def test_missing_input(tmp_path):
    with pytest.raises(FileNotFoundError) as info:
        tolvu.sort(tmp_path / "missing")
    assert info.value.filename == str(tmp_path / "missing")


@pytest.mark.parametrize("kwargs, message, code", [
    ({"keys": ["5"]},
     "☆ Sort key [5] is invalid: a key of lines or fixed-length records is start,[length], with a comma!", 2),
    ({"keys": ["-1,2"]}, "☆ Sort key 1 [-1,2]: the start [-1] is not a number (decimal digits only)!", 2),
    ({"keys": ["0,1ad"], "reverse": True},
     "☆ Sort key 1 [0,1ad]: suffix letters [a] and [d] cannot be combined!", 2),
    ({"output": "/nonexistent/o"},
     "☆ Output folder [/nonexistent/] does not exist or insufficient permissions!", 1),
    # The external road needs its temporary folder.
    ({"temp_dir": "/nonexistent", "memory": "1M"},
     "☆ Temporary folder [/nonexistent/] does not exist or insufficient permissions!", 1),
])
def test_tolvu_error(lines, kwargs, message, code):
    with pytest.raises(tolvu.TolvuError) as info:
        tolvu.sort(lines, **kwargs)
    assert info.value.message == message
    assert str(info.value) == message
    assert info.value.returncode == code


@pytest.mark.parametrize("call", [
    lambda path, out, **kw: tolvu.sort(path, out, **kw),
    lambda path, out, **kw: tolvu.merge([path], out, **kw),
    lambda path, out, **kw: out.write_bytes(tolvu.sort_bytes(path.read_bytes(), **kw)),
], ids=["sort", "merge", "sort_bytes"])
def test_a_run_without_temporary_file_ignores_the_temporary_folder(tmp_path, call):
    path = tmp_path / "in.txt"
    path.write_bytes(b"apple\nfig\npear\n")
    out = tmp_path / "out.txt"
    call(path, out, temp_dir=tmp_path / "missing")
    assert out.read_bytes() == b"apple\nfig\npear\n"


def test_tolvu_error_in_japanese(lines, monkeypatch):
    monkeypatch.setenv("LANG", "ja_JP.UTF-8")
    with pytest.raises(tolvu.TolvuError) as info:
        tolvu.sort(lines, keys=["-1,2"])
    assert info.value.message == "☆ソートキー1[-1,2]の開始位置[-1]は数値ではありません（10進数字のみ）！"


# ---- verbose, quiet ---------------------------------------------------------------

QUIET_SORT = """
import sys, tolvu
tolvu.sort(sys.argv[1], %s)
"""


def test_quiet_by_default(lines):
    res = run_python(QUIET_SORT % "", lines, tmpdir=lines.parent)
    assert (res.rc, res.out, res.err) == (0, b"apple\nfig\npear\n", b"")


def test_verbose_true_reports_on_stderr(lines):
    res = run_python(QUIET_SORT % "verbose=True, output=sys.argv[1] + '.o'", lines, tmpdir=lines.parent)
    assert res.rc == 0
    assert b"Number of sorted records:  3\n" in res.err
    assert b"Convert Python Params" not in res.err


def test_verbose_logger(lines, caplog):
    logger = logging.getLogger("tolvu-test")
    with caplog.at_level(logging.INFO, logger="tolvu-test"):
        tolvu.sort(lines, lines.parent / "o", verbose=logger)
    assert "Number of sorted records:  3" in caplog.messages


# ---- the interpreter lock -------------------------------------------------------------

@pytest.fixture
def never_switch():
    """No forced switch between Python threads for the length of the test:
    a thread runs only when the one holding the interpreter lock lets it go."""
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000)
    yield
    sys.setswitchinterval(interval)


def test_other_threads_run_during_a_sort(tmp_path, never_switch):
    """A ticker thread counts while the sort runs; the progress callable
    notes the count at every report.  The lock is never taken from a holder,
    so ticks between two reports came while the engine ran without it."""
    src = tmp_path / "in.txt"
    src.write_bytes(b"".join(hex_rows(400_000, 16, seed=11)))
    ticks = []
    stop = threading.Event()

    def ticker():
        while not stop.is_set():
            ticks.append(None)
            time.sleep(0.001)

    counts = []
    thread = threading.Thread(target=ticker)
    thread.start()
    try:
        tolvu.sort(src, tmp_path / "o", stable=True, progress=lambda *a: counts.append(len(ticks)))
    finally:
        stop.set()
        thread.join()
    assert len(counts) >= 2
    assert max(b - a for a, b in zip(counts, counts[1:])) >= 1


def test_two_threads_sorting_at_once(tmp_path):
    rng = random.Random(3)
    inputs = []
    for name in ("a", "b"):
        rows = [b"%s%08d\n" % (name.encode(), rng.randrange(10**8)) for _ in range(200_000)]
        (tmp_path / name).write_bytes(b"".join(rows))
        inputs.append((tmp_path / name, b"".join(sorted(rows))))
    errors = []

    def work(src, _):
        try:
            for _ in range(3):
                tolvu.sort(src, src.with_suffix(".out"))
        except Exception as e:  # pragma: no cover - shown by the assertion
            errors.append(e)

    threads = [threading.Thread(target=work, args=pair) for pair in inputs]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    for src, expected in inputs:
        assert src.with_suffix(".out").read_bytes() == expected


# ---- the package --------------------------------------------------------------

def test_package_surface():
    import _tolvu
    assert tolvu.tolvu is _tolvu.tolvu
    assert set(tolvu.__all__) == {"Key", "TolvuError", "TolvuWarning", "__version__", "is_sorted",
                                  "merge", "sort", "sort_bytes", "tolvu"}
    assert "keys" in tolvu.sort.__doc__ and "TolvuError" in tolvu.sort_bytes.__doc__
    assert (pathlib.Path(tolvu.__file__).parent / "py.typed").exists()
    assert issubclass(tolvu.TolvuWarning, Warning)


@pytest.mark.parametrize("name", ["sort", "merge", "is_sorted", "sort_bytes"])
def test_every_call_takes_the_keywords_of_options(name):
    assert keywords_beside_options(getattr(tolvu, name)) == []


def test_progress_bar_line_without_tqdm(monkeypatch):
    import io
    from tolvu import _progress
    monkeypatch.setattr(_progress, "_DELAY", 0.0)
    stream = io.StringIO()
    bar = _progress.ProgressBar(stream)
    bar.tqdm = None
    bar.update(4, 512, 2048)
    bar.close()
    text = stream.getvalue()
    assert text.startswith("\rsplit: 512B of 2.0KB ( 25%), ")
    assert text.endswith("\n")


def test_progress_bar_rate_starts_at_its_first_step(monkeypatch):
    """A bar that appears a second into a phase starts from the bytes done
    by then, so tqdm's rate counts only what follows."""
    from tolvu import _progress
    made = []

    class Bar:
        def __init__(self, **kwargs):
            made.append((kwargs, self))
            self.n = kwargs["initial"]
            self.steps = []

        def update(self, step):
            self.steps.append(step)
            self.n += step

        def close(self):
            pass

    monkeypatch.setattr(_progress, "_DELAY", 0.0)
    bar = _progress.ProgressBar()
    bar.tqdm = Bar
    for done in (3 << 30, 3 << 30, (3 << 30) + 4096, (3 << 30) + 8192):
        bar.update(2, done, 4 << 30)
    bar.close()
    assert [(m["initial"], m["total"], m["desc"], b.steps) for m, b in made] == [
        (3 << 30, 4 << 30, "sort", [4096, 4096])]


def test_standard_output_follows_sys_stdout(lines, capsys):
    # pytest has replaced sys.stdout: the records must arrive there
    tolvu.sort(lines)
    assert capsys.readouterr().out == "apple\nfig\npear\n"


def test_redirect_stdout(lines):
    import contextlib
    import io
    buffer = io.StringIO()
    with contextlib.redirect_stdout(buffer):
        tolvu.sort(lines)
    assert buffer.getvalue() == "apple\nfig\npear\n"


def test_a_progress_callable_cannot_start_a_run(lines):
    def nested(*a):
        tolvu.sort(lines, lines.parent / "o2")
    with pytest.raises(RuntimeError, match="a tolvu run cannot start while this thread runs one"):
        tolvu.sort(lines, lines.parent / "o", progress=nested)
    # and the engine is free again afterwards
    tolvu.sort(lines, lines.parent / "o")
    assert (lines.parent / "o").read_bytes() == b"apple\nfig\npear\n"
