"""The memory budget as a user meets it: without -W it follows the machine
(available memory, capped by a cgroup limit, less a margin), with -W it is
honoured as given at any size, and the verbose report says the budget,
where it came from, the pool and the road.

The machine is chosen through the engine's test hooks: TOLVU_MEMINFO names a
file read in place of /proc/meminfo and TOLVU_CGROUP_MEMORY_MAX one read in
place of the cgroup's limit.  Large inputs are sparse files merged with -M
into /dev/full: the sizing sees their whole size, but the merge stops at the
first full output buffer, so nothing large is read or touched."""

import os
import re

import pytest

from helpers import run_tolvu

KB = 1024
MB = 1024 * KB
GB = 1024 * MB

SPLIT_START = b"\n--- Split sort with temporary files started.--- "
INMEM_START = b"\n--- In-memory sort started.--- \n"
STDIN_SPILL = b"-- Sort with a temporary file started."
OLD_MAX_LINE = "最大メモリサイズ".encode()


def machine(tmp_path, available_kb=None, limit=None):
    """The environment that shows the engine a machine with available_kb
    of MemAvailable (None: a meminfo without the line) and a cgroup limit of
    limit bytes (None: "max")."""
    meminfo = tmp_path / "meminfo"
    text = "MemTotal:       99999999 kB\nMemFree:          123456 kB\n"
    if available_kb is not None:
        text += "MemAvailable:   %d kB\n" % available_kb
    meminfo.write_text(text + "Buffers:           16436 kB\n")
    cgroup = tmp_path / "memory.max"
    cgroup.write_text("max\n" if limit is None else "%d\n" % limit)
    return {"TOLVU_MEMINFO": str(meminfo), "TOLVU_CGROUP_MEMORY_MAX": str(cgroup)}


def pool_kb(msgs):
    found = re.findall(rb"Memory pool size is \[(\d+)\]KB\.\n", msgs)
    assert len(found) == 1, msgs[-3000:]
    return int(found[0])


def lines_file(path, size, width=64):
    """size bytes of distinct lines of `width` bytes, in descending order."""
    n = size // width
    data = b"".join(b"%0*d\n" % (width - 1, i) for i in range(n - 1, -1, -1))
    path.write_bytes(data)
    return data


def sparse_lines(path, size, step):
    """A sparse file of size bytes: NUL bytes with a newline at the end of
    every step bytes, so lines of equal content, already in order."""
    with open(path, "wb") as f:
        for off in range(step - 1, size, step):
            f.seek(off)
            f.write(b"\n")
        f.truncate(size)


def can_reserve(nbytes):
    """Whether the kernel's overcommit heuristic lets one process reserve
    nbytes of address space (RAM plus swap); the pools here are reserved,
    never touched."""
    info = {}
    with open("/proc/meminfo") as f:
        for line in f:
            name, rest = line.split(":", 1)
            info[name] = int(rest.split()[0]) * KB
    return info.get("MemTotal", 0) + info.get("SwapTotal", 0) > nbytes + 512 * MB


def temp_leftovers(folder):
    return [n for n in os.listdir(folder) if n.startswith("tolvu_") and n.endswith(".tmp")]


# ---- the budget line and the road, on small machines with real input -----

# An 80 MB machine keeps the least margin (64 MB) back: a 16 MB budget, and
# the external road takes the 16 MB minimum.  10 MB of lines need exactly
# 10 + 1 + 2 * 2.5 = 16 MB (the index allowance doubled for the stable
# sort's second table); 11 MB need 17.5 MB.
TINY = dict(available_kb=80 * 1024)
TINY_LINE = b"Memory budget is [16384]KB: available memory [81920]KB less a margin of [65536]KB.\n"
# A 4 GB machine under an 80 MB cgroup: the same budget, from the cgroup.
CGROUP = dict(available_kb=4 * 1024 * 1024, limit=80 * MB)
CGROUP_LINE = (b"Memory budget is [16384]KB: cgroup limit [81920]KB (available memory [4194304]KB)"
               b" less a margin of [65536]KB.\n")
# A machine that says nothing of its free memory: the 64 MB default.
UNKNOWN = dict(available_kb=None)
UNKNOWN_LINE = b"Memory budget is [65536]KB, the default: available memory is unknown.\n"

ROAD_INMEM = b"Road: in memory (input and index need [%d]KB).\n"
ROAD_TEMP = b"Road: temporary file (input and index need [%d]KB, more than the budget).\n"


@pytest.mark.parametrize("what,box,options,size,budget_line,kb,road_line,road", [
    ("tiny machine, input that fits", TINY, [], 10 * MB, TINY_LINE, 16384, ROAD_INMEM % 16384, INMEM_START),
    ("tiny machine, input that does not", TINY, [], 11 * MB, TINY_LINE, 16384, ROAD_TEMP % 17920, SPLIT_START),
    ("cgroup limit, input that fits", CGROUP, [], 10 * MB, CGROUP_LINE, 16384, ROAD_INMEM % 16384, INMEM_START),
    ("cgroup limit, input that does not", CGROUP, [], 11 * MB, CGROUP_LINE, 16384, ROAD_TEMP % 17920,
     SPLIT_START),
    ("unknown machine: 64 MB for what fits", UNKNOWN, [], 11 * MB, UNKNOWN_LINE, 17920, ROAD_INMEM % 17920,
     INMEM_START),
    ("-W over a tiny machine", TINY, ["-W", "20M"], 11 * MB,
     b"Memory budget is [20480]KB, as given by -W.\n", 17920, ROAD_INMEM % 17920, INMEM_START),
    ("-W under the need", UNKNOWN, ["-W", "16M"], 11 * MB,
     b"Memory budget is [16384]KB, as given by -W.\n", 16384, ROAD_TEMP % 17920, SPLIT_START),
])
def test_budget_source_pool_and_road(tmp_path, what, box, options, size, budget_line, kb, road_line, road):
    src = tmp_path / "in.txt"
    data = lines_file(src, size)
    out = tmp_path / "out.txt"
    res = run_tolvu(["-Verbose", *options, "-O", out, src], tmpdir=tmp_path, env=machine(tmp_path, **box))
    assert res.rc == 0, res.msgs[-3000:]
    assert budget_line in res.msgs, what
    assert pool_kb(res.msgs) == kb, what
    assert road_line in res.msgs, what
    assert road in res.msgs, what
    assert out.read_bytes() == b"".join(sorted(data.splitlines(True)))
    assert temp_leftovers(tmp_path) == []


def test_budget_lines_in_japanese(tmp_path):
    src = tmp_path / "in.txt"
    lines_file(src, 11 * MB)
    res = run_tolvu(["-Verbose", "-O", tmp_path / "out.txt", src], tmpdir=tmp_path,
                    env=machine(tmp_path, **CGROUP), lang="ja_JP.UTF-8")
    assert res.rc == 0, res.msgs[-3000:]
    assert ("メモリ予算は[16384]KBです：cgroupの上限[81920]KB（利用可能なメモリ[4194304]KB）"
            "から余裕分[65536]KBを引いたサイズです。\n").encode() in res.msgs
    assert "ソート方法：一時ファイル（入力とインデックスに必要な[17920]KBは予算を超える）。\n".encode() in res.msgs


# ---- large inputs: the sizes the machine and -W give, without reading ------


@pytest.mark.parametrize("what,box,options,size,step,budget_line,kb", [
    # 3 GB of lines need 3 + 2 * 3/4 GB + 1 MB: far over the old 2 GB
    # ceiling, where every size became the 64 MB default.
    ("-W 8G: the need of 3 GB", None, ["-W", "8G"], 3 * GB, 64 * KB,
     b"Memory budget is [8388608]KB, as given by -W.\n", 4719616),
    ("-W 3G below the need of 8 GB: the pool is -W", None, ["-W", "3G"], 8 * GB, MB,
     b"Memory budget is [3145728]KB, as given by -W.\n", 3145728),
    # A 24 GB machine: an 18 GB budget after a quarter's margin.
    ("24 GB machine: 3 GB fit, the need", dict(available_kb=24 * 1024 * 1024), [], 3 * GB, 64 * KB,
     b"Memory budget is [18874368]KB: available memory [25165824]KB less a margin of [6291456]KB.\n",
     4719616),
    ("24 GB machine: 20 GB do not, half the budget", dict(available_kb=24 * 1024 * 1024), [], 20 * GB, MB,
     b"Memory budget is [18874368]KB: available memory [25165824]KB less a margin of [6291456]KB.\n",
     9437184),
    # The same machine in a 2 GB cgroup: 1.5 GB budget, half of it external.
    ("2 GB cgroup: 3 GB do not fit", dict(available_kb=24 * 1024 * 1024, limit=2 * GB), [], 3 * GB, 64 * KB,
     b"Memory budget is [1572864]KB: cgroup limit [2097152]KB (available memory [25165824]KB)"
     b" less a margin of [524288]KB.\n", 786432),
])
def test_large_inputs_are_sized_without_a_2gb_cap(tmp_path, what, box, options, size, step, budget_line, kb):
    if not can_reserve(kb * KB):
        pytest.skip("this machine cannot reserve a pool of %d KB" % kb)
    src = tmp_path / "big.txt"
    sparse_lines(src, size, step)
    env = machine(tmp_path, **box) if box is not None else None
    res = run_tolvu(["-Verbose", "-M", *options, "-O", "/dev/full", src], tmpdir=tmp_path, env=env)
    # The merge stops at its first write; the sizing is what is looked at.
    assert res.rc == 1
    assert "☆ Error occurred while writing output file [/dev/full]: No space left on device; the sort stops!\n".encode() in res.msgs
    assert budget_line in res.msgs, what
    assert pool_kb(res.msgs) == kb, what
    assert b"Road: merge of presorted files.\n" in res.msgs
    assert OLD_MAX_LINE not in res.msgs
    assert b"Failed to allocate" not in res.msgs


# ---- standard input: the same rule for its chunk ---------------------------


@pytest.mark.parametrize("size,spilled", [(64 * KB, False), (12 * MB, True)])
def test_stdin_chunk_follows_the_machine(tmp_path, size, spilled):
    src = tmp_path / "in.txt"
    data = lines_file(src, size)
    res = run_tolvu(["-Verbose", "-O", tmp_path / "out.txt"], stdin=data, tmpdir=tmp_path,
                    env=machine(tmp_path, **TINY))
    assert res.rc == 0, res.msgs[-3000:]
    assert TINY_LINE in res.msgs
    assert pool_kb(res.msgs) == 16384
    assert (b"Road: standard input (in memory when it fits in one chunk, else temporary file).\n"
            in res.msgs)
    # Three quarters of the 16 MB pool less its 1 MB reserve.
    assert b"Block buffer size is [11520]KB.\n" in res.msgs
    assert (STDIN_SPILL in res.msgs) == spilled
    assert (tmp_path / "out.txt").read_bytes() == b"".join(sorted(data.splitlines(True)))
    assert temp_leftovers(tmp_path) == []


def test_stdin_takes_the_external_share_of_a_large_machine(tmp_path):
    res = run_tolvu(["-Verbose"], stdin=b"b\na\n", tmpdir=tmp_path,
                    env=machine(tmp_path, available_kb=24 * 1024 * 1024))
    assert res.rc == 0, res.msgs[-3000:]
    assert res.out.endswith(b"a\nb\n")
    assert pool_kb(res.msgs) == 9437184


def test_stdin_with_w_above_2gb_gets_that_pool(tmp_path):
    if not can_reserve(3 * GB):
        pytest.skip("this machine cannot reserve a 3 GB pool")
    res = run_tolvu(["-Verbose", "-W", "3GB"], stdin=b"b\na\n", tmpdir=tmp_path)
    assert res.rc == 0, res.msgs[-3000:]
    assert res.out.endswith(b"a\nb\n")
    assert b"Memory budget is [3145728]KB, as given by -W.\n" in res.msgs
    assert pool_kb(res.msgs) == 3145728


# ---- a pool that cannot be had ---------------------------------------------

POOL_FAIL_CODE = """
import resource, sys, _tolvu
with open('/proc/self/status') as f:
    vm = next(int(l.split()[1]) for l in f if l.startswith('VmSize:')) * 1024
# Room for a 64 MB pool, none for the 512 MB asked for.
resource.setrlimit(resource.RLIMIT_AS, (vm + 200 * 1024 * 1024, resource.RLIM_INFINITY))
rc = _tolvu.tolvu(sys.argv[1:])
resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
print(rc, flush=True)
"""


def test_pool_fallback_is_reported_with_the_road(tmp_path):
    from helpers import run_python
    src = tmp_path / "empty.txt"
    src.write_bytes(b"")
    out = tmp_path / "out.txt"
    res = run_python(POOL_FAIL_CODE, "-Verbose", "-W", "512M", "-O", out, src, tmpdir=tmp_path)
    assert res.out.endswith(b"0\n"), res.err[-3000:]
    assert (b"Memory budget is [524288]KB, as given by -W.\n" in res.err)
    assert ("☆ Failed to allocate [524288]KB memory: Cannot allocate memory; trying the default [65536]KB!\n".encode()
            in res.err)
    assert b"Memory pool size is [65536]KB.\n" in res.err
    # A file whose size reads 0 is read as a stream, as standard input is.
    assert b"Road: input stream, read as standard input" in res.err
    assert out.read_bytes() == b""
