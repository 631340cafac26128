"""The files a run writes: -O and -E change only when the run succeeds, the
names created beside them and the temporary file cannot be blocked, links
and permission bits are handled as a plain write would, and -E receives its
records in input order on every road.

Each case runs through the command (python -m tolvu) and through the API
(tolvu.sort, tolvu.merge, tolvu.sort_bytes), and checks that nothing is
left in the temporary folder or beside -O and -E.  The cases that depend on
who runs them (setuid bits, hard links, links into a folder the user may
not write) also run as the unprivileged user "nobody" when the suite runs
as root.
"""

import json
import os
import random
import shutil
import stat
import subprocess
import sys
import tempfile

import pytest

import tolvu
from helpers import engine_env, failed_call, mounted_tmpfs, run_python

TRY = b"Try 'tolvu --help'.\n"
NOBODY = 65534
IS_ROOT = os.geteuid() == 0


@pytest.fixture(autouse=True)
def _english(monkeypatch, tmp_path):
    monkeypatch.delenv("LANG", raising=False)
    monkeypatch.delenv("LC_ALL", raising=False)
    monkeypatch.setenv("TMPDIR", str(tmp_path / "tmp"))
    (tmp_path / "tmp").mkdir()


def cli(args, stdin=b"", tmpdir=None, lang=None, cwd=None, env=None):
    proc = subprocess.run([sys.executable, "-m", "tolvu", *[str(a) for a in args]], input=stdin,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=cwd,
                          env=engine_env(lang=lang, tmpdir=tmpdir, extra=env), timeout=120)
    return proc.returncode, proc.stdout, proc.stderr


def api_error(call):
    """The TolvuError a call raises: (returncode, message)."""
    with pytest.raises(tolvu.TolvuError) as info:
        call()
    return info.value.returncode, info.value.message


def entries(folder):
    return sorted(os.listdir(folder))


# ---------------------------------------------------------------------------
# -E records in input order, on every road

def short_lines(count, seed, tag=b"s"):
    """Lines keyed at bytes 8..11; every 37th is a short one (tag and its
    number) that lacks the key and goes to -E."""
    rng = random.Random(seed)
    rows = []
    for i in range(count):
        if i % 37 == 5:
            rows.append(b"%s%d\n" % (tag, i))
        else:
            rows.append(b"%08d%04d-%d\n" % (rng.randrange(10**8), rng.randrange(10**4), i))
    return rows


def short_csv(count, seed):
    """CSV records keyed on column 3; every 29th lacks it."""
    rng = random.Random(seed)
    return [b"%d,x\n" % i if i % 29 == 3 else b"%d,x,%d\n" % (i, rng.randrange(1000))
            for i in range(count)]


def is_short(row):
    return len(row) <= 12


def presorted(rows):
    """The rows with the key in key order and the short ones spread evenly
    between them, in their order: an input for -M."""
    kept = sorted((r for r in rows if not is_short(r)), key=lambda r: r[8:12])
    shorts = [r for r in rows if is_short(r)]
    step = len(kept) // (len(shorts) + 1)
    out = []
    for i, short in enumerate(shorts):
        out += kept[i * step:(i + 1) * step] + [short]
    return out + kept[len(shorts) * step:]


LINES = short_lines(120_000, 1)   # about 2.3 MB: several chunks of -W 1M
CSV = short_csv(150_000, 2)
LINE_KEY, CSV_KEY = ["-K", "8,4"], ["-C", "-K", "3n"]
MERGE_INPUT = presorted(LINES)

ORDER_ROADS = {
    # road: (options, records, how the input arrives)
    "memory": (LINE_KEY, LINES, "file"),
    "external": (LINE_KEY + ["-W", "1M"], LINES, "file"),
    "stdin": (LINE_KEY, LINES, "stdin"),
    "stdin-spilled": (LINE_KEY + ["-W", "1M"], LINES, "stdin"),
    "merge": (LINE_KEY + ["-M"], MERGE_INPUT, "file"),
    "csv-memory": (CSV_KEY, CSV, "file"),
    "csv-external": (CSV_KEY + ["-W", "1M"], CSV, "file"),
    "csv-stdin-spilled": (CSV_KEY + ["-W", "1M"], CSV, "stdin"),
}


def left_out(road):
    args, records, _ = ORDER_ROADS[road]
    if "-C" in args:
        return b"".join(r for r in records if r.count(b",") < 2)
    return b"".join(r for r in records if is_short(r))


def order_case(tmp_path, road):
    args, records, source = ORDER_ROADS[road]
    inp = tmp_path / "in.txt"
    inp.write_bytes(b"".join(records))
    return args, inp, source


@pytest.mark.parametrize("threads", [1, 4])
@pytest.mark.parametrize("road", sorted(ORDER_ROADS))
def test_error_records_in_input_order_command(tmp_path, road, threads):
    args, inp, source = order_case(tmp_path, road)
    err, out = tmp_path / "e.txt", tmp_path / "o.txt"
    files = [inp] if source == "file" else []
    stdin = inp.read_bytes() if source == "stdin" else b""
    rc, _, msgs = cli([*args, "-E", err, "-O", out, *files], stdin=stdin, tmpdir=tmp_path / "tmp",
                      env={"TOLVU_THREADS": str(threads), "TOLVU_THREAD_MIN_BYTES": "0"})
    assert (rc, msgs) == (0, b"")
    assert err.read_bytes() == left_out(road)
    assert entries(tmp_path) == ["e.txt", "in.txt", "o.txt", "tmp"]
    assert entries(tmp_path / "tmp") == []


def api_call(road, inp, out, err, threads, memory=None):
    args, _, source = ORDER_ROADS[road]
    keys = ["3n"] if "-C" in args else ["8,4"]
    memory = "1M" if "-W" in args else memory
    kw = dict(keys=keys, csv="-C" in args, error_file=err, threads=threads, memory=memory)
    if source == "stdin":
        return lambda: out.write_bytes(tolvu.sort_bytes(inp.read_bytes(), **kw))
    if "-M" in args:
        return lambda: tolvu.merge(inp, out, **kw)
    return lambda: tolvu.sort(inp, out, **kw)


@pytest.mark.parametrize("threads", [1, 4])
@pytest.mark.parametrize("road", sorted(ORDER_ROADS))
def test_error_records_in_input_order_api(tmp_path, road, threads, monkeypatch):
    monkeypatch.setenv("TOLVU_THREAD_MIN_BYTES", "0")
    _, inp, _ = order_case(tmp_path, road)
    err, out = tmp_path / "e.txt", tmp_path / "o.txt"
    api_call(road, inp, out, err, threads)()
    assert err.read_bytes() == left_out(road)
    assert entries(tmp_path) == ["e.txt", "in.txt", "o.txt", "tmp"]
    assert entries(tmp_path / "tmp") == []


def test_error_records_of_the_example_in_order(tmp_path):
    rc, out, msgs = cli(["-K", "4,1", "-E", tmp_path / "e"], stdin=b"s1\ns2\ns3\nzzzzzz\n")
    assert (rc, out, msgs) == (0, b"zzzzzz\n", b"")
    assert (tmp_path / "e").read_bytes() == b"s1\ns2\ns3\n"


def test_merge_of_several_inputs_writes_the_same_error_file_for_any_threads_and_budget(
        tmp_path, monkeypatch):
    """Each input's records in its order; how the inputs' records
    interleave is the merge's reading order, the same for every thread
    count and budget."""
    monkeypatch.setenv("TOLVU_THREAD_MIN_BYTES", "0")
    inputs = []
    for n in range(3):
        path = tmp_path / ("in%d.txt" % n)
        path.write_bytes(b"".join(presorted(short_lines(60_000, 10 + n, tag=b"f%d-" % n))))
        inputs.append(path)
    got = set()
    for threads, memory in [(1, None), (4, None), (1, "1M"), (4, "64K")]:
        err = tmp_path / "e.txt"
        tolvu.merge(inputs, tmp_path / "o.txt", keys=["8,4"], error_file=err, threads=threads,
                    memory=memory)
        got.add(err.read_bytes())
    assert len(got) == 1
    each = [[r for r in p.read_bytes().splitlines(keepends=True) if is_short(r)] for p in inputs]
    merged = got.pop().splitlines(keepends=True)
    assert sorted(merged) == sorted(sum(each, []))
    for n, rows in enumerate(each):
        assert [r for r in merged if r.startswith(b"f%d-" % n)] == rows


# ---------------------------------------------------------------------------
# -E changes only when the run succeeds

OLD = b"old error records\n"
# Keyed at bytes 0..2 ("-K 0,3"): "x" lacks the key.
SMALL, SMALL_OUT, SMALL_ERR = b"bbb\nx\naaa\n", b"aaa\nbbb\n", b"x\n"

FAIL_ROADS = {
    # road: (options, input, how it arrives); every one has records without
    # the key, and its output goes to a full device
    "memory": (["-K", "8,4"], b"".join(LINES[:2000]), "file"),
    "external": (["-K", "8,4", "-W", "1M"], b"".join(LINES), "file"),
    "stdin": (["-K", "8,4"], b"".join(LINES[:2000]), "stdin"),
    "stdin-spilled": (["-K", "8,4", "-W", "1M"], b"".join(LINES), "stdin"),
    "merge": (["-K", "8,4", "-M"], b"".join(MERGE_INPUT[:2000]), "file"),
}


def fail_case(tmp_path, road):
    args, data, source = FAIL_ROADS[road]
    inp = tmp_path / "in.txt"
    inp.write_bytes(data)
    err = tmp_path / "e.txt"
    err.write_bytes(OLD)
    os.chmod(err, 0o640)
    return args, inp, err, source


def assert_error_file_untouched(tmp_path, err):
    assert err.read_bytes() == OLD
    assert stat.S_IMODE(os.stat(err).st_mode) == 0o640
    assert entries(tmp_path) == ["e.txt", "in.txt", "tmp"]
    assert entries(tmp_path / "tmp") == []


@pytest.mark.skipif(not os.path.exists("/dev/full"), reason="needs /dev/full")
@pytest.mark.parametrize("road", sorted(FAIL_ROADS))
def test_output_that_fails_leaves_the_error_file(tmp_path, road):
    args, inp, err, source = fail_case(tmp_path, road)
    files = [inp] if source == "file" else []
    stdin = inp.read_bytes() if source == "stdin" else b""
    rc, _, msgs = cli([*args, "-E", err, "-O", "/dev/full", *files], stdin=stdin,
                      tmpdir=tmp_path / "tmp")
    assert rc == 1
    assert b"\xe2\x98\x86 Error occurred while writing output file [/dev/full]: No space left on device; the sort stops!\n" in msgs
    assert_error_file_untouched(tmp_path, err)
    if source == "stdin":
        return  # sort_bytes returns its output: no device to fill
    call = tolvu.merge if "-M" in args else tolvu.sort
    _, message = api_error(lambda: call(inp, "/dev/full", keys=["8,4"], error_file=err,
                                        memory="1M" if "-W" in args else None))
    assert "☆ Error occurred while writing output file [/dev/full]: No space left on device; the sort stops!" in message
    assert_error_file_untouched(tmp_path, err)


def test_merge_of_an_unsorted_input_leaves_the_error_file(tmp_path):
    inp = tmp_path / "in.txt"
    inp.write_bytes(SMALL)
    err = tmp_path / "e.txt"
    err.write_bytes(OLD)
    os.chmod(err, 0o640)
    # the record number counts the records with the key
    line = (b"\xe2\x98\x86 Input file [%s] is not sorted: record 2 sorts before the record above it!\n"
            % str(inp).encode())
    rc, _, msgs = cli(["-M", "-K", "0,3", "-E", err, inp], tmpdir=tmp_path / "tmp")
    assert (rc, msgs.splitlines(keepends=True)[0]) == (1, line)
    assert_error_file_untouched(tmp_path, err)
    rc, message = api_error(lambda: tolvu.merge(inp, keys=["0,3"], error_file=err))
    assert (rc, message.splitlines()[0]) == (1, line.decode().rstrip("\n"))
    assert_error_file_untouched(tmp_path, err)


def test_error_file_is_written_beside_until_the_run_succeeds(tmp_path):
    """Seen from the run's own progress calls: until the run ends, -E and -O
    hold their old contents and the new ones are in owner-only files beside
    them; then they take the old files' place and bits."""
    inp = tmp_path / "in.txt"
    inp.write_bytes(SMALL)
    err, out = tmp_path / "e.txt", tmp_path / "o.txt"
    err.write_bytes(OLD)
    out.write_bytes(b"old output\n")
    os.chmod(err, 0o604)
    seen = []

    def progress(phase, done, total):
        beside = sorted(n for n in os.listdir(tmp_path) if n.startswith(".tolvu_"))
        seen.append((err.read_bytes(), out.read_bytes(), beside,
                     [stat.S_IMODE(os.stat(tmp_path / n).st_mode) for n in beside]))

    tolvu.sort(inp, out, keys=["0,3"], error_file=err, progress=progress)
    pid = os.getpid()
    assert seen[-1] == (OLD, b"old output\n", [f".tolvu_{pid}.err", f".tolvu_{pid}.out"], [0o600, 0o600])
    assert (err.read_bytes(), out.read_bytes()) == (SMALL_ERR, SMALL_OUT)
    assert stat.S_IMODE(os.stat(err).st_mode) == 0o604
    assert entries(tmp_path) == ["e.txt", "in.txt", "o.txt", "tmp"]


@pytest.mark.parametrize("dangling", [False, True], ids=["existing", "dangling"])
def test_error_file_through_a_link_replaces_its_target(tmp_path, dangling):
    inp = tmp_path / "in.txt"
    inp.write_bytes(SMALL)
    real = tmp_path / "real"
    real.mkdir()
    target = real / "target.txt"
    if not dangling:
        target.write_bytes(OLD)
        os.chmod(target, 0o640)
    link = tmp_path / "link.txt"
    link.symlink_to(os.path.join("real", "target.txt"))  # relative to the link's folder
    rc, out, msgs = cli(["-K", "0,3", "-E", "link.txt", "in.txt"], cwd=tmp_path, tmpdir=tmp_path / "tmp")
    assert (rc, out, msgs) == (0, SMALL_OUT, b"")
    assert link.is_symlink() and os.readlink(link) == "real/target.txt"
    assert target.read_bytes() == SMALL_ERR
    assert stat.S_IMODE(os.stat(target).st_mode) == (0o640 if not dangling else 0o666 & ~current_umask())
    assert entries(real) == ["target.txt"]
    assert entries(tmp_path) == ["in.txt", "link.txt", "real", "tmp"]


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


# -E naming -O or an input: a usage error, nothing written.
CLASH_CASES = [
    # (id, files made, arguments, English line, Japanese line)
    ("input", [], ["-E", "in.txt", "in.txt"],
     "☆ Error file (-E) [in.txt] is input file 1 [in.txt]; it would be overwritten!",
     "☆エラーファイル(-E)[in.txt]は入力ファイル1[in.txt]と同じです、上書きされてしまいます！"),
    ("input-hard-link", ["hard"], ["-E", "hard.txt", "other.txt", "in.txt"],
     "☆ Error file (-E) [hard.txt] is input file 2 [in.txt]; it would be overwritten!",
     "☆エラーファイル(-E)[hard.txt]は入力ファイル2[in.txt]と同じです、上書きされてしまいます！"),
    ("input-link", ["link"], ["-E", "link.txt", "in.txt"],
     "☆ Error file (-E) [link.txt] is input file 1 [in.txt]; it would be overwritten!",
     "☆エラーファイル(-E)[link.txt]は入力ファイル1[in.txt]と同じです、上書きされてしまいます！"),
    ("output", ["out"], ["-E", "out.txt", "-O", "./out.txt", "in.txt"],
     "☆ Error file (-E) [out.txt] is the output file (-O) [./out.txt]!",
     "☆エラーファイル(-E)[out.txt]は出力ファイル(-O)[./out.txt]と同じです！"),
    ("new-output", [], ["-E", "new.txt", "-O", "sub/../new.txt", "in.txt"],
     "☆ Error file (-E) [new.txt] is the output file (-O) [sub/../new.txt]!",
     "☆エラーファイル(-E)[new.txt]は出力ファイル(-O)[sub/../new.txt]と同じです！"),
    ("dangling-link-to-output", ["dangling"], ["-E", "dangling.txt", "-O", "new.txt", "in.txt"],
     "☆ Error file (-E) [dangling.txt] is the output file (-O) [new.txt]!",
     "☆エラーファイル(-E)[dangling.txt]は出力ファイル(-O)[new.txt]と同じです！"),
]


def clash_folder(tmp_path, made):
    (tmp_path / "in.txt").write_bytes(SMALL)
    (tmp_path / "other.txt").write_bytes(b"q\n")
    (tmp_path / "sub").mkdir()
    if "hard" in made:
        os.link(tmp_path / "in.txt", tmp_path / "hard.txt")
    if "link" in made:
        os.symlink("in.txt", tmp_path / "link.txt")
    if "out" in made:
        (tmp_path / "out.txt").write_bytes(b"old output\n")
    if "dangling" in made:
        os.symlink("new.txt", tmp_path / "dangling.txt")
    return {n: (tmp_path / n).read_bytes() for n in os.listdir(tmp_path) if (tmp_path / n).is_file()}


@pytest.mark.parametrize("lang", ["en", "ja"])
@pytest.mark.parametrize("name,made,args,en,ja", CLASH_CASES, ids=[c[0] for c in CLASH_CASES])
def test_error_file_naming_the_output_or_an_input_is_a_usage_error(tmp_path, name, made, args, en,
                                                                   ja, lang, monkeypatch):
    before = clash_folder(tmp_path, made)
    line = (en if lang == "en" else ja).encode() + b"\n"
    rc, out, msgs = cli(["-K", "0,3", *args], cwd=tmp_path, lang="ja_JP.UTF-8" if lang == "ja" else None)
    assert (rc, out, msgs) == (2, b"", line + TRY)

    monkeypatch.chdir(tmp_path)
    if lang == "ja":
        monkeypatch.setenv("LANG", "ja_JP.UTF-8")
    err = args[1]
    out_path = args[args.index("-O") + 1] if "-O" in args else None
    inputs = [a for a in args[2:] if a.endswith(".txt") and a != out_path]
    rc, message = api_error(lambda: tolvu.sort(inputs, out_path, keys=["0,3"], error_file=err))
    assert (rc, message) == (2, line.decode().rstrip("\n"))
    after = {n: (tmp_path / n).read_bytes() for n in os.listdir(tmp_path) if (tmp_path / n).is_file()}
    assert after == before
    assert not (tmp_path / "new.txt").exists()


# ---------------------------------------------------------------------------
# Names nobody can block

# Plants files, links or folders at the names a run would try first (for
# the process id of this interpreter), runs the command or the API, and
# reports its result, what is left beside the planted names and whether
# they are all as planted.
PLANT_AND_RUN = r"""
import json, os, sys
folder, kind, mode, entry = sys.argv[1:5]
args = json.loads(sys.argv[5])
pid = os.getpid()
names = {"tmp": ["tolvu_%d.tmp" % pid],
         "out": [".tolvu_%d.out" % pid] + [".tolvu_%d_%d.out" % (pid, n) for n in range(1, 101)],
         "err": [".tolvu_%d.err" % pid] + [".tolvu_%d_%d.err" % (pid, n) for n in range(1, 101)]}[kind]
for name in names:
    path = os.path.join(folder, name)
    if mode == "file":
        with open(path, "wb") as f:
            f.write(b"planted\n")
    elif mode == "link":
        os.symlink(os.path.join(folder, "victim"), path)
    else:
        os.mkdir(path)
if entry == "command":
    from tolvu._cli import main
    rc = main(args)
else:
    import tolvu
    kw = json.loads(sys.argv[6])
    output = kw.pop("output")
    try:
        if kw.pop("stdin"):
            with open(output, "wb") as f:
                f.write(tolvu.sort_bytes(sys.stdin.buffer.read(), **kw))
        else:
            tolvu.sort(kw.pop("inputs"), output, **kw)
        rc = 0
    except tolvu.TolvuError as e:
        print(e.message, file=sys.stderr)
        rc = e.returncode
def as_planted(path):
    if mode == "file":
        return open(path, "rb").read() == b"planted\n"
    return os.path.islink(path) if mode == "link" else os.path.isdir(path)
print(json.dumps({"rc": rc, "left": sorted(n for n in os.listdir(folder) if n not in names),
                  "kept": all(as_planted(os.path.join(folder, n)) for n in names)}))
"""

BLOCK_ROADS = {
    # road: (what is planted, extra options, input through standard input)
    "temporary-file": ("tmp", ["-W", "1M"], False),
    "temporary-file-stdin": ("tmp", ["-W", "1M"], True),
    "beside-output": ("out", [], False),
    "beside-error-file": ("err", [], False),
}


@pytest.mark.parametrize("entry", ["command", "api"])
@pytest.mark.parametrize("mode", ["file", "link", "folder"])
@pytest.mark.parametrize("road", sorted(BLOCK_ROADS))
def test_planted_names_do_not_block_the_run(tmp_path, road, mode, entry):
    kind, extra, bStdin = BLOCK_ROADS[road]
    folder = tmp_path / "run"  # the temporary folder, and that of -O and -E
    folder.mkdir()
    (folder / "victim").write_bytes(b"keep me\n")
    data = b"".join(LINES)
    inp = tmp_path / "in.txt"
    inp.write_bytes(data)
    out, err = folder / "o.txt", folder / "e.txt"
    args = ["-K", "8,4", *extra, "-E", err, "-O", out] + ([] if bStdin else [inp])
    kw = dict(keys=["8,4"], error_file=str(err), memory="1M" if extra else None,
              output=str(out), stdin=bStdin, inputs=str(inp))
    if bStdin:
        del kw["inputs"]
    res = run_python(PLANT_AND_RUN, folder, kind, mode, entry, json.dumps([str(a) for a in args]),
                     json.dumps(kw), stdin=data if bStdin else b"", tmpdir=folder)
    got = json.loads(res.out.decode().splitlines()[-1])
    assert got == {"rc": 0, "left": ["e.txt", "o.txt", "victim"], "kept": True}, res.err
    assert (folder / "victim").read_bytes() == b"keep me\n"
    rows = out.read_bytes().splitlines(keepends=True)
    assert sorted(rows) == sorted(r for r in LINES if not is_short(r))
    assert [r[8:12] for r in rows] == sorted(r[8:12] for r in rows)
    assert err.read_bytes() == b"".join(r for r in LINES if is_short(r))


@pytest.fixture
def full_fs(tmp_path):
    """A file system with no free inode once a file is planted on it: a
    tmpfs of three inodes (its root and two files), or a skip."""
    yield from mounted_tmpfs(tmp_path / "full", "size=1m,nr_inodes=3")


def test_no_name_left_to_create_names_the_cause(tmp_path, full_fs):
    """The temporary folder has no inode left and its first name is taken:
    every name drawn fails, and the message says why."""
    inp = tmp_path / "in.txt"
    inp.write_bytes(b"".join(LINES))
    (full_fs / "filler").write_bytes(b"")
    code = ("import os, sys, _tolvu\n"
            "open(os.path.join(sys.argv[1], 'tolvu_%d.tmp' % os.getpid()), 'wb').close()\n"
            "print(os.getpid(), flush=True)\n"
            "sys.exit(_tolvu.tolvu(sys.argv[2:]))\n")
    res = run_python(code, full_fs, "-W", "1M", "-T", full_fs, "-O", tmp_path / "o.txt", inp)
    pid = int(res.out.splitlines()[0])
    assert res.rc == 1
    what = "☆ Failed to create temporary file [%s/tolvu_%d.tmp]" % (full_fs, pid)
    assert (failed_call(what, "No space left on device") + "\n").encode() in res.err
    assert entries(full_fs) == ["filler", "tolvu_%d.tmp" % pid]
    assert not (tmp_path / "o.txt").exists()


@pytest.mark.parametrize("which", ["output", "error"])
def test_no_room_beside_the_output_names_the_cause(tmp_path, full_fs, which):
    """No inode left for the new file beside -O or -E: the run fails, says
    why, and the old file stays."""
    inp = tmp_path / "in.txt"
    inp.write_bytes(SMALL)
    target = full_fs / "old.txt"
    target.write_bytes(b"old\n")
    (full_fs / "filler").write_bytes(b"")
    args = ["-O", target] if which == "output" else ["-E", target, "-O", tmp_path / "o.txt"]
    rc, _, msgs = cli(["-K", "0,3", *args, inp], tmpdir=tmp_path / "tmp")
    what = "output file" if which == "output" else "error file"
    assert rc == 1
    line = failed_call("☆ Cannot create %s [%s]" % (what, target), "No space left on device")
    assert msgs.startswith((line + "\n").encode()), msgs
    assert target.read_bytes() == b"old\n"
    assert entries(full_fs) == ["filler", "old.txt"]
    assert not (tmp_path / "o.txt").exists()


# ---------------------------------------------------------------------------
# Permission bits, hard links and dangling links, as root and as nobody

USERS = ["root", "nobody"] if IS_ROOT else ["self"]

AS_USER = r"""
import json, os, stat, sys
import tolvu
folder, watch = sys.argv[1], sys.argv[2]
kw = json.loads(sys.argv[3])
seen = []
def progress(phase, done, total):
    seen.append(sorted(os.listdir(watch)))
tolvu.sort(kw.pop("inputs"), kw.pop("output"), progress=progress, **kw)
print(json.dumps({"last": seen[-1]}))
"""


@pytest.fixture
def open_folder():
    """A folder any user may write, removed afterwards."""
    folder = tempfile.mkdtemp(prefix="tolvu_of_")
    os.chmod(folder, 0o777)
    yield folder
    shutil.rmtree(folder, ignore_errors=True)


def run_as(user, folder, watch, **kw):
    """The API in a new interpreter as user, with a progress call that lists
    watch; returns what the run's last progress call saw."""
    cmd = [sys.executable, "-c", AS_USER, folder, watch, json.dumps(kw)]
    if user == "nobody":
        if not shutil.which("setpriv"):
            pytest.skip("needs setpriv")
        cmd = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"] + cmd
    proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120,
                          env=engine_env(tmpdir=folder), cwd=folder)
    if proc.returncode != 0 and b"No module named" in proc.stderr:
        pytest.skip("the build is not readable by an unprivileged user")
    assert proc.returncode == 0, proc.stderr.decode(errors="replace")
    return json.loads(proc.stdout.decode().splitlines()[-1])["last"]


def owned(path, user, mode):
    """Makes path belong to user (nobody: uid and gid 65534) with mode."""
    if user == "nobody":
        os.chown(path, NOBODY, NOBODY)
    os.chmod(path, mode)


@pytest.mark.parametrize("user", USERS)
@pytest.mark.parametrize("mode", [0o4755, 0o2755, 0o6750])
def test_replaced_files_lose_setuid_and_setgid(open_folder, user, mode):
    inp = os.path.join(open_folder, "in.txt")
    with open(inp, "wb") as f:
        f.write(SMALL)
    os.chmod(inp, 0o644)
    out, err = os.path.join(open_folder, "prog"), os.path.join(open_folder, "errs")
    for path in (out, err):
        with open(path, "wb") as f:
            f.write(b"#!/bin/sh\n")
        owned(path, user, mode)
    run_as(user, open_folder, open_folder, inputs=inp, output=out, keys=["0,3"], error_file=err)
    for path, data in ((out, SMALL_OUT), (err, SMALL_ERR)):
        st = os.stat(path)
        assert open(path, "rb").read() == data
        assert stat.S_IMODE(st.st_mode) == mode & 0o777
        if user == "nobody":
            assert (st.st_uid, st.st_gid) == (NOBODY, NOBODY)
    assert entries(open_folder) == ["errs", "in.txt", "prog"]


@pytest.mark.parametrize("user", USERS)
def test_other_hard_links_keep_the_old_contents(open_folder, user):
    """The new file takes the name; a second name of the old file still
    shows the old contents (the README says so)."""
    inp = os.path.join(open_folder, "in.txt")
    with open(inp, "wb") as f:
        f.write(SMALL)
    os.chmod(inp, 0o644)
    names = {}
    for name in ("out", "err"):
        path = os.path.join(open_folder, name + ".txt")
        with open(path, "wb") as f:
            f.write(b"old " + name.encode() + b"\n")
        owned(path, user, 0o644)
        os.link(path, os.path.join(open_folder, name + "-link.txt"))
        names[name] = path
    run_as(user, open_folder, open_folder, inputs=inp, output=names["out"], keys=["0,3"],
           error_file=names["err"])
    for name, data in (("out", SMALL_OUT), ("err", SMALL_ERR)):
        assert open(names[name], "rb").read() == data
        assert open(os.path.join(open_folder, name + "-link.txt"), "rb").read() == b"old %s\n" % name.encode()
        assert os.stat(names[name]).st_nlink == 1
    assert entries(open_folder) == ["err-link.txt", "err.txt", "in.txt", "out-link.txt", "out.txt"]


@pytest.mark.parametrize("user", USERS)
def test_dangling_link_target_is_created_in_its_own_folder_at_the_end(open_folder, user):
    """The link lies in a folder the user may not write; the file it names
    is written beside itself in its own folder and appears only when the
    run has succeeded."""
    links = os.path.join(open_folder, "links")
    data = os.path.join(open_folder, "data")
    os.mkdir(links, 0o755)
    os.mkdir(data)
    os.chmod(data, 0o777)
    inp = os.path.join(open_folder, "in.txt")
    with open(inp, "wb") as f:
        f.write(SMALL)
    os.chmod(inp, 0o644)
    for name in ("out", "err"):
        os.symlink(os.path.join("..", "data", name + ".txt"), os.path.join(links, name))
    last = run_as(user, open_folder, data, inputs=inp, output=os.path.join(links, "out"),
                  keys=["0,3"], error_file=os.path.join(links, "err"))
    # At the run's last progress call only the new files beside the targets.
    assert len(last) == 2 and all(n.startswith(".tolvu_") for n in last), last
    assert open(os.path.join(data, "out.txt"), "rb").read() == SMALL_OUT
    assert open(os.path.join(data, "err.txt"), "rb").read() == SMALL_ERR
    assert entries(data) == ["err.txt", "out.txt"]
    assert entries(links) == ["err", "out"]
    assert all(os.path.islink(os.path.join(links, n)) for n in ("err", "out"))
    if user == "nobody":
        assert os.stat(os.path.join(data, "out.txt")).st_uid == NOBODY
