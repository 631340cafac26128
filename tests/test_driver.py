"""The sort driver as a user meets it: banners, --help, the syntax-error
exit, the verbose phase lines and report, the pool size it picks, the road
it takes, and its failure exit, which always leaves the process ready for
the next call and never leaves a temporary file behind."""

import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile

import pytest

from helpers import ECHO_BANNER, VERSION, failed_call, run_python, run_tolvu, engine_env, socket_file

START = "☆ tolvu start...\n".encode()
END = "☆ tolvu end.\n".encode()
FAILED = "\n☆ Sort failed. \n".encode()
FAILED_JA = "\n☆ソートは失敗しました。 \n".encode()
SYNTAX = "☆ Command syntax error!\n".encode()
SYNTAX_JA = "☆コマンドの構文は誤りがあります！\n".encode()
MIN_POOL_LINE = b"Using the minimum memory size [16384]KB.\n"
SPLIT_START = b"\n--- Split sort with temporary files started.--- "
INMEM_START = b"\n--- In-memory sort started.--- \n"


def help_text(lang=None):
    res = run_tolvu(["--help"], lang=lang)
    assert res.rc == 1
    assert res.msgs.startswith(START)
    return res.msgs[len(START):]


def pool_kb(msgs):
    found = re.findall(rb"Memory pool size is \[(\d+)\]KB\.\n", msgs)
    assert len(found) == 1, msgs
    return int(found[0])


def temp_leftovers(folder):
    return [n for n in os.listdir(folder) if n.startswith("tolvu_") and n.endswith(".tmp")]


def lines_file(path, n, width=16):
    """n distinct lines of `width` bytes (newline included), in descending
    order; returns the bytes written."""
    data = b"".join(b"%0*d\n" % (width - 1, i) for i in range(n - 1, -1, -1))
    path.write_bytes(data)
    return data


# ---- --help, syntax errors, banners -------------------------------------


@pytest.mark.parametrize("lang", [None, "ja_JP.UTF-8"])
def test_help_first_prints_usage_and_returns_1_without_failure_or_end(lang):
    res = run_tolvu(["--help", "-C", "whatever.csv"], lang=lang)
    assert res.rc == 1
    assert res.out == b""
    assert res.msgs.startswith(START)
    usage = res.msgs[len(START):]
    assert usage == help_text(lang)
    assert b"TOLVU" in usage
    for line in (FAILED, FAILED_JA, END):
        assert line not in res.msgs


def test_help_text_follows_the_language():
    assert help_text() != help_text("ja_JP.UTF-8")


@pytest.mark.parametrize("lang,syntax,failed", [
    (None, SYNTAX, FAILED),
    ("ja_JP.UTF-8", SYNTAX_JA, FAILED_JA),
])
@pytest.mark.parametrize("args", [
    ["-X"],                # a letter not in the option table
    ["-C", "--help"],      # --help anywhere but first is an option like any other
    ["-O"],                # a value option given last
    ["-W", "12Q", "f"],    # a malformed value
])
def test_syntax_error_prints_message_help_and_failure(args, lang, syntax, failed):
    res = run_tolvu(args, lang=lang)
    assert res.rc == 1
    assert res.out == b""
    assert res.msgs.startswith(START)
    assert res.msgs.endswith(syntax + help_text(lang) + failed)
    assert END not in res.msgs


def test_quiet_sort_prints_only_the_banners(tmp_path):
    src = tmp_path / "in.txt"
    src.write_bytes(b"pear\napple\nfig\n")
    res = run_tolvu([str(src)], tmpdir=tmp_path)
    assert (res.rc, res.out) == (0, b"apple\nfig\npear\n")
    assert res.msgs == START + END


def test_argument_check_failure_takes_the_failure_exit(tmp_path):
    res = run_tolvu(["-T", str(tmp_path / "missing"), "in.txt"], tmpdir=tmp_path)
    assert res.rc == 1
    assert res.msgs.endswith("☆ Error occurred during argument processing!\n".encode() + FAILED)
    assert END not in res.msgs


def test_version_with_empty_value_prints_notices_and_succeeds_without_sorting(tmp_path):
    src = tmp_path / "in.txt"
    src.write_bytes(b"b\na\n")
    code = (
        "import _tolvu, sys\n"
        f"print(_tolvu.tolvu(['-V', '', {str(src)!r}]), flush=True)\n"
        f"print(_tolvu.tolvu([{str(src)!r}]), flush=True)\n"
    )
    res = run_python(code, tmpdir=tmp_path)
    assert res.rc == 0
    assert res.out == b"0\na\nb\n0\n"
    first_run = res.err.split(ECHO_BANNER)[2]
    assert f"Version: {VERSION}".encode() in first_run
    assert FAILED not in first_run and END not in first_run


# ---- verbose phases and report -----------------------------------------

PHASES_IN_MEMORY = [
    START,
    b"\n--- Argument loading completed.--- \n",
    b"\n--- Argument checking started.--- \n",
    b"\n--- Argument checking completed.--- \n",
    b"--- Argument processing completed.---\n",
    b"\n--- Memory pool processing started.--- \n",
    b"Memory budget is [",
    MIN_POOL_LINE,
    b"Memory pool size is [16384]KB.\n",
    b"Road: in memory (input and index need [1025]KB).\n",
    b"--- Memory pool processing completed.--- \n",
    INMEM_START,
    b"Input file reading took [",
    b"--- In-memory sort completed.--- \n",
    b"\n---Fixed-length records---\n",
    b"\nNumber of sorted records:  3\n",
    b"\n" + b"-" * 60 + b"\n",
    b"Sort completed successfully. ",
    b"finish=",
    b"Sort took [",
    b"-" * 60 + b"\n",
    END,
]


def assert_in_order(text, pieces):
    pos = 0
    for piece in pieces:
        found = text.find(piece, pos)
        assert found >= 0, (piece, text[pos:pos + 400])
        pos = found + len(piece)


def test_verbose_in_memory_run_announces_every_phase_in_order(tmp_path):
    src = tmp_path / "in.txt"
    src.write_bytes(b"pear\napple\nfig\n")
    out = tmp_path / "out.txt"
    res = run_tolvu(["-Verbose", "-O", str(out), str(src)], tmpdir=tmp_path)
    assert res.rc == 0
    assert out.read_bytes() == b"apple\nfig\npear\n"
    assert_in_order(res.msgs, PHASES_IN_MEMORY)
    assert SPLIT_START not in res.msgs


def test_verbose_phase_lines_in_japanese(tmp_path):
    src = tmp_path / "in.txt"
    src.write_bytes(b"b\na\n")
    res = run_tolvu(["-Verbose", "-O", str(tmp_path / "o"), str(src)], tmpdir=tmp_path,
                    lang="ja_JP.UTF-8")
    assert res.rc == 0
    assert_in_order(res.msgs, [s.encode() for s in [
        "\n--- 引数の読み込み処理は完成しました。。--- \n",
        "\n--- 引数のチェック処理は開始します。--- \n",
        "\n--- 引数のチェック処理は完成しました。--- \n",
        "--- 引数処理は完成しました。---\n",
        "\n--- メモリプール処理は開始します。--- \n",
        "メモリ予算は[",
        "最小メモリサイズ[16384]KBを使用する。\n",
        "メモリプールのサイズは[16384]KBです。\n",
        "ソート方法：メモリ上（入力とインデックスに[1025]KBが必要）。\n",
        "--- メモリプール処理は終了しました。--- \n",
        "\n--- メモリ上でのソートは開始します。--- \n",
        "入力ファイルの読み込みがかかった[",
        "--- メモリ上でのソートは終了しました。--- \n",
        "\n---固定長---\n",
        "ソート比較函数[_cmpList]のコール回数は：",
        "\n---ユニック出力比較関数---\n",
        "比較函数[_cmpIfEqual]のコール回数は：",
        "\nソートされたレコード数:  2\n",
        "ソートが正常終了しました。 ",
        "ソートがかかった[",
        "☆ tolvu end.\n",
    ]])


COUNTER_SECTIONS = [
    ("\n---Fixed-length records---\n", [
        ("sort comparison function", "_cmpList"), ("sort comparison function", "_cmpList_totalRec"),
        ("split sort comparison function", "_cmpList_unit"),
        ("split sort comparison function", "_cmpList_unit_stabilize"),
        ("split sort comparison function", "_cmpList_unit_totalRec"),
        ("split sort comparison function", "_cmpList_unit_totalRec_stabilize"),
        ("comparison function", "_cmpIfEqual"),
    ]),
    ("\n---Lines (variable length)---\n", [
        ("sort comparison function", "_cmpList_variable"), ("sort comparison function", "_cmpList_totalRec_variable"),
        ("split sort comparison function", "_cmpList_unit_variable"),
        ("split sort comparison function", "_cmpList_unit_variable_stabilize"),
        ("split sort comparison function", "_cmpList_unit_totalRec_variable"),
        ("split sort comparison function", "_cmpList_unit_totalRec_variable_stabilize"),
        ("comparison function", "_cmpIfEqual_variable"), ("comparison function", "_cmpIfEqual_unit_variable"),
    ]),
    ("\n---CSV---\n", [
        ("sort comparison function", "_cmpList_csv"), ("sort comparison function", "_cmpList_totalRec_csv"),
        ("split sort comparison function", "_cmpList_unit_csv"),
        ("split sort comparison function", "_cmpList_unit_csv_stabilize"),
        ("split sort comparison function", "_cmpList_unit_totalRec_csv"),
        ("split sort comparison function", "_cmpList_unit_totalRec_csv_stabilize"),
    ]),
    ("\n---Comparison functions of the merge of presorted files---\n", [
        ("sort comparison function", "_cmpList_merge_" + name) for name in (
            "variable", "variable_stabilize", "totalRec_variable",
            "totalRec_variable_stabilize", "csv", "csv_stabilize", "totalRec_csv",
            "totalRec_csv_stabilize")
    ]),
    ("\n---Comparison functions of the unique (-U) output---\n", [
        ("comparison function", "_cmpIfEqual" + name) for name in (
            "", "_variable", "_csv", "_unit_variable", "_unit_csv", "_merge_variable",
            "_merge_csv")
    ]),
]

COUNTER_REPORT = re.compile(
    "".join(
        re.escape(heading) + "".join(
            re.escape(f"Calls of the {prefix} [{label}]: ") + r"(\d+)\n" for prefix, label in lines)
        for heading, lines in COUNTER_SECTIONS
    ).encode()
    + rb"\nNumber of sorted records:  (\d+)\n"
    + rb"\n-{60}\n"
    + rb"Sort completed successfully\. \d{4}-\d\d-\d\d \d\d:\d\d:\d\d  \n"
    + rb"finish=(\d+), startFirst=0, finish-startFirst=(\d+), CLOCKS_PER_SEC=1000000, \n"
    + rb"Sort took \[(\d+)\]ms, \[(\d+\.\d{3})\]s\.\n"
    + rb"-{60}\n"
    + re.escape(END) + rb"\Z"
)
COUNTER_LABELS = [label for _, lines in COUNTER_SECTIONS for _, label in lines]


def report_counters(msgs):
    m = COUNTER_REPORT.search(msgs)
    assert m, msgs[-3000:]
    values = [int(v) for v in m.groups()[:40]]
    counters = dict(zip(COUNTER_LABELS[:29], values[:29]))
    counters.update({"unique" + label: v for label, v in zip(COUNTER_LABELS[29:], values[29:36])})
    records, fin, fin2, ms, secs = values[36], values[37], values[38], values[39], m.group(41)
    assert fin == fin2
    assert abs(ms - round(fin / 1000)) <= 1
    assert abs(float(secs) - fin / 1e6) < 0.0006
    return counters, records


def test_verbose_report_has_every_counter_section_and_the_totals(tmp_path):
    src = tmp_path / "in.txt"
    src.write_bytes(b"3\n1\n2\n")
    res = run_tolvu(["-Verbose", "-K", "0,1", "-O", str(tmp_path / "o"), str(src)],
                    tmpdir=tmp_path)
    assert res.rc == 0
    counters, records = report_counters(res.msgs)
    assert records == 3
    assert counters["_cmpList_variable"] > 0
    assert counters["_cmpList"] == 0 and counters["_cmpList_csv"] == 0


def test_second_verbose_run_counts_only_its_own_comparisons(tmp_path):
    src = tmp_path / "in.txt"
    lines_file(src, 200)
    args = ["-Verbose", "-K", "0,15", "-O", str(tmp_path / "o"), str(src)]
    code = (
        "import _tolvu\n"
        f"assert _tolvu.tolvu({args!r}) == 0\n"
        f"assert _tolvu.tolvu({args!r}) == 0\n"
    )
    res = run_python(code, tmpdir=tmp_path)
    assert res.rc == 0, res.err[-2000:]
    runs = res.err.split(ECHO_BANNER)
    first, second = runs[2], runs[4]
    c1, _ = report_counters(first)
    c2, _ = report_counters(second)
    assert c1["_cmpList_variable"] > 0
    assert c1 == c2


def test_verbose_run_then_quiet_run_in_one_process(tmp_path):
    src = tmp_path / "in.txt"
    src.write_bytes(b"b\na\n")
    code = (
        "import _tolvu\n"
        f"assert _tolvu.tolvu(['-Verbose', '-O', {str(tmp_path / 'o1')!r}, {str(src)!r}]) == 0\n"
        f"assert _tolvu.tolvu(['-O', {str(tmp_path / 'o2')!r}, {str(src)!r}]) == 0\n"
    )
    res = run_python(code, tmpdir=tmp_path)
    assert res.rc == 0, res.err[-2000:]
    second = res.err.split(ECHO_BANNER)[4]
    assert second == START + END
    assert (tmp_path / "o2").read_bytes() == b"a\nb\n"


# ---- pool sizing, seen through the verbose pool line ---------------------

MB = 1024 * 1024


@pytest.mark.parametrize("options,kb,min_line", [
    # 12 MB of lines need 12 + 1 + 2 * 12/4 = 19 MB (the index allowance
    # doubled for the stable sort's second table): no raise to the minimum.
    ([], 19456, False),
    # -S changes nothing: every sort is the stable one.
    (["-S"], 19456, False),
    # -W at least the need leaves the need.
    (["-W", "20M"], 19456, False),
])
def test_pool_size_follows_the_need_of_the_input(tmp_path, options, kb, min_line):
    src = tmp_path / "in.txt"
    lines_file(src, 12 * MB // 64, width=64)
    assert src.stat().st_size == 12 * MB
    res = run_tolvu(["-Verbose", *options, "-O", "/dev/null", str(src)], tmpdir=tmp_path)
    assert res.rc == 0, res.msgs[-2000:]
    assert pool_kb(res.msgs) == kb
    assert (MIN_POOL_LINE in res.msgs) == min_line
    assert INMEM_START in res.msgs and SPLIT_START not in res.msgs


@pytest.mark.parametrize("options,data,kb,road", [
    # A small file is raised to the 16 MB minimum and sorted in memory.
    ([], b"b\na\n", 16384, INMEM_START),
    # -W below the need sends even a small file through the temporary file;
    # the pool is still the 16 MB minimum.
    (["-W", "1K"], b"b\na\n", 16384, SPLIT_START),
    # CSV without keys: the index allowance is the whole input.
    (["-C"], b"b,1\na,2\n", 16384, INMEM_START),
    # Fixed-length records: 8 bytes of index per record.
    (["-L", "2"], b"b\na\n", 16384, INMEM_START),
])
def test_small_inputs_get_the_minimum_pool_and_the_expected_road(tmp_path, options, data, kb, road):
    src = tmp_path / "in.txt"
    src.write_bytes(data)
    out = tmp_path / "out.txt"
    res = run_tolvu(["-Verbose", *options, "-O", str(out), str(src)], tmpdir=tmp_path)
    assert res.rc == 0, res.msgs[-2000:]
    assert pool_kb(res.msgs) == kb
    assert MIN_POOL_LINE in res.msgs
    assert road in res.msgs
    assert sorted(out.read_bytes().splitlines(True)) == out.read_bytes().splitlines(True)
    assert len(out.read_bytes()) == len(data)
    assert temp_leftovers(tmp_path) == []


def test_no_input_size_and_no_budget_gives_the_external_share(tmp_path):
    # A 4 GB machine: budget 3 GB after the margin, standard input takes half.
    meminfo = tmp_path / "meminfo"
    meminfo.write_bytes(b"MemAvailable: 4194304 kB\n")
    machine = {"TOLVU_MEMINFO": str(meminfo), "TOLVU_CGROUP_MEMORY_MAX": "/nonexistent"}
    res = run_tolvu(["-Verbose"], stdin=b"b\na\n", tmpdir=tmp_path, env=machine)
    assert res.rc == 0, res.msgs[-2000:]
    assert res.out.endswith(b"a\nb\n")
    assert pool_kb(res.msgs) == 1536 * 1024
    assert MIN_POOL_LINE not in res.msgs


def test_budget_above_2gb_is_honoured(tmp_path):
    src = tmp_path / "empty.txt"
    src.write_bytes(b"")
    out = tmp_path / "out.txt"
    res = run_tolvu(["-Verbose", "-W", "3000M", "-O", str(out), str(src)], tmpdir=tmp_path)
    assert res.rc == 0, res.msgs[-2000:]
    assert b"Memory budget is [3072000]KB, as given by -W.\n" in res.msgs
    assert pool_kb(res.msgs) == 3072000
    # With -W and nothing to size from (a file whose size reads 0 is read
    # as a stream), the pool is the budget as given.
    assert b"Road: input stream, read as standard input" in res.msgs
    assert out.read_bytes() == b""
    assert temp_leftovers(tmp_path) == []


POOL_FAIL_CODE = """
import os, resource, sys, _tolvu
with open('/proc/self/status') as f:
    vm = next(int(l.split()[1]) for l in f if l.startswith('VmSize:')) * 1024
# Room for small allocations, none for a 16 MB pool.
resource.setrlimit(resource.RLIMIT_AS, (vm + 12 * 1024 * 1024, resource.RLIM_INFINITY))
rc = _tolvu.tolvu(sys.argv[1:])
resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
print(rc, flush=True)
"""


@pytest.mark.parametrize("size,messages", [
    # Over 64 MB: the default, then the minimum is tried.
    (100 * MB, [
        "☆ Failed to allocate [154624]KB memory: Cannot allocate memory; trying the default [65536]KB!\n",
        "☆ Failed to allocate [65536]KB memory: Cannot allocate memory; trying the minimum [16384]KB!\n",
        failed_call("☆ Failed to allocate [16384]KB memory", "Cannot allocate memory", kept=False) + "\n",
    ]),
    # 64 MB or less: only the minimum is tried, never a larger pool.
    (30 * MB, [
        "☆ Failed to allocate [47104]KB memory: Cannot allocate memory; trying the minimum [16384]KB!\n",
        failed_call("☆ Failed to allocate [16384]KB memory", "Cannot allocate memory", kept=False) + "\n",
    ]),
])
def test_pool_fallbacks_when_no_pool_can_be_had(tmp_path, size, messages):
    src = tmp_path / "sparse.txt"
    with open(src, "wb") as f:
        f.truncate(size)
    proc = subprocess.run(
        [sys.executable, "-c", POOL_FAIL_CODE, str(src)],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=engine_env(tmpdir=tmp_path),
    )
    assert proc.stdout == b"1\n", proc.stderr[-2000:]
    msgs = proc.stderr.split(ECHO_BANNER)[2]
    assert msgs == START + "".join(messages).encode() + FAILED


# ---- failure then success in one process --------------------------------


def test_failure_then_success_in_one_process(tmp_path):
    src = tmp_path / "in.txt"
    src.write_bytes(b"b\na\n")
    code = (
        "import _tolvu\n"
        f"print(_tolvu.tolvu(['-W', '1K', '-T', {str(tmp_path / 'nope')!r}, {str(src)!r}]), flush=True)\n"
        f"print(_tolvu.tolvu(['-X']), flush=True)\n"
        f"print(_tolvu.tolvu([{str(src)!r}]), flush=True)\n"
    )
    res = run_python(code, tmpdir=tmp_path)
    assert res.rc == 0, res.err[-2000:]
    assert res.out == b"1\n1\na\nb\n0\n"
    runs = res.err.split(ECHO_BANNER)
    assert runs[2].endswith(FAILED) and runs[4].endswith(FAILED)
    assert runs[6] == START + END


# ---- the external road ---------------------------------------------------

EXTERNAL = ["-W", "1K"]


def test_external_road_sorts_and_leaves_no_temporary_file(tmp_path):
    src = tmp_path / "in.txt"
    data = lines_file(src, 3000)
    out = tmp_path / "out.txt"
    code = (
        "import _tolvu\n"
        f"args = {[*EXTERNAL, '-Verbose', '-O', str(out), str(src)]!r}\n"
        "assert _tolvu.tolvu(args) == 0\n"
        "assert _tolvu.tolvu(args) == 0\n"
    )
    res = run_python(code, tmpdir=tmp_path)
    assert res.rc == 0, res.err[-3000:]
    assert out.read_bytes() == b"".join(sorted(data.splitlines(True)))
    assert temp_leftovers(tmp_path) == []
    run = res.err.split(ECHO_BANNER)[2]
    stamp = rb"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d "
    assert re.search(
        rb"\n--- Split sort with temporary files started\.--- " + stamp + rb"\n"
        rb"(.|\n)*Number of split blocks: \[\d+\]\.\n"
        rb"Split sort took \[ *\d+\]ms\.\n"
        rb"--- Split sort with temporary files completed\.--- " + stamp + rb"\n"
        rb"\n--- Temporary file merge sort started\.--- " + stamp + rb"\n"
        rb"(.|\n)*Merge sort took \[ *\d+\]ms\.\n"
        rb"--- Temporary file merge sort completed\.--- " + stamp + rb"\n", run), run[-3000:]
    assert INMEM_START not in run


def test_external_csv_header_is_written_once_from_the_first_file(tmp_path):
    files = []
    for i, body in enumerate([b"3,c\n1,a\n", b"5,e\n2,b\n", b"4,d\n"]):
        f = tmp_path / f"in{i}.csv"
        f.write_bytes(b"id,name%d\n" % i + body)
        files.append(str(f))
    out = tmp_path / "out.csv"
    res = run_tolvu([*EXTERNAL, "-C", "-H", "-K", "1n", "-O", str(out), *files], tmpdir=tmp_path)
    assert res.rc == 0, res.msgs
    assert out.read_bytes() == b"id,name0\n1,a\n2,b\n3,c\n4,d\n5,e\n"
    assert temp_leftovers(tmp_path) == []


def test_external_csv_header_found_across_a_read_boundary(tmp_path):
    # The CR LF ending the header line is split between the first and the
    # second 1024-byte read.
    header = b"h" * 1023 + b"\r\n"
    src = tmp_path / "in.csv"
    src.write_bytes(header + b"b,2\r\na,1\r\n")
    out = tmp_path / "out.csv"
    res = run_tolvu([*EXTERNAL, "-C", "-H", "-P", "\\r\\n", "-O", str(out), str(src)],
                    tmpdir=tmp_path)
    assert res.rc == 0, res.msgs
    assert out.read_bytes() == header + b"a,1\r\nb,2\r\n"


@pytest.mark.parametrize("options", [[], ["-C"]])
def test_external_empty_inputs_give_an_empty_output(tmp_path, options):
    src = tmp_path / "empty.txt"
    src.write_bytes(b"")
    out = tmp_path / "out.txt"
    out.write_bytes(b"old")
    res = run_tolvu([*EXTERNAL, *options, "-O", str(out), str(src), str(src)], tmpdir=tmp_path)
    assert (res.rc, res.msgs) == (0, START + END)
    assert out.read_bytes() == b""
    assert temp_leftovers(tmp_path) == []


def test_external_output_may_be_an_input_file(tmp_path):
    src = tmp_path / "in.txt"
    src.write_bytes(b"c\nb\na\n")
    res = run_tolvu([*EXTERNAL, "-O", str(src), str(src)], tmpdir=tmp_path)
    assert res.rc == 0, res.msgs
    assert src.read_bytes() == b"a\nb\nc\n"


def external_failure(tmp_path, args, message, lang=None):
    res = run_tolvu(args, tmpdir=tmp_path, lang=lang)
    assert res.rc == 1
    assert message.encode() in res.msgs, res.msgs
    assert res.msgs.endswith(FAILED_JA if lang else FAILED)
    assert temp_leftovers(tmp_path) == []
    return res


def test_external_output_that_cannot_be_created(tmp_path):
    src = tmp_path / "in.txt"
    src.write_bytes(b"b\na\n")
    target = socket_file(tmp_path / "a_socket")
    res = external_failure(tmp_path, [*EXTERNAL, "-O", str(target), str(src)],
                           failed_call(f"☆ Cannot create output file [{target}]", "No such device or address") + "\n")
    assert res.out == b""


def test_external_output_that_cannot_be_created_in_japanese(tmp_path):
    src = tmp_path / "in.txt"
    src.write_bytes(b"b\na\n")
    target = socket_file(tmp_path / "a_socket")
    external_failure(tmp_path, [*EXTERNAL, "-O", str(target), str(src)],
                     failed_call(f"☆出力ファイル[{target}]は作成できません", "No such device or address", lang="ja") + "\n",
                     lang="ja_JP.UTF-8")


@pytest.mark.skipif(not os.path.exists("/dev/full"), reason="needs /dev/full")
@pytest.mark.parametrize("options", [[], ["-C"], ["-L", "2"]])
def test_external_output_to_a_full_device(tmp_path, options):
    src = tmp_path / "in.txt"
    src.write_bytes(b"b\na\n" * 2000)
    external_failure(tmp_path, [*EXTERNAL, *options, "-O", "/dev/full", str(src)],
                     "☆ Error occurred while writing output file [/dev/full]: No space left on device; the sort stops!\n")


@pytest.mark.parametrize("lang, text", [
    (None, "☆ Input file %d [%s] is a socket, which cannot be read as a file!\n"),
    ("ja_JP.UTF-8", "☆入力ファイル%d[%s]はソケットです、ファイルとして読み込めません！\n"),
])
@pytest.mark.parametrize("alone", [True, False], ids=["alone", "among-files"])
def test_input_that_is_a_socket_is_rejected(tmp_path, alone, lang, text):
    # A socket has no bytes to read: it is refused before anything is
    # opened.  (Pipes, FIFOs and devices are read as streams: test_inputs.)
    sock = socket.socket(socket.AF_UNIX)
    path = tmp_path / "a_socket"
    sock.bind(str(path))
    (tmp_path / "a.txt").write_bytes(b"b\na\n")
    inputs = [str(path)] if alone else [str(tmp_path / "a.txt"), str(path)]
    try:
        res = run_tolvu([*EXTERNAL, "-O", str(tmp_path / "o"), *inputs], lang=lang, tmpdir=tmp_path)
    finally:
        sock.close()
    assert res.rc == 1
    assert (text % (1 if alone else 2, path)).encode() in res.msgs
    assert not (tmp_path / "o").exists()
    assert temp_leftovers(tmp_path) == []


FSIZE_CODE = """
import resource, signal, sys, _tolvu
# Writes past 4 KB fail with EFBIG instead of killing the process.
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
resource.setrlimit(resource.RLIMIT_FSIZE, (4096, resource.RLIM_INFINITY))
print(_tolvu.tolvu(sys.argv[1:]), flush=True)
"""


@pytest.mark.parametrize("options", [[], ["-C"], ["-L", "8"]])
def test_external_temporary_file_that_cannot_be_written(tmp_path, options):
    src = tmp_path / "in.txt"
    lines_file(src, 20000, width=8)
    out = tmp_path / "out.txt"
    proc = subprocess.run(
        [sys.executable, "-c", FSIZE_CODE, *EXTERNAL, *options, "-O", str(out), str(src)],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=engine_env(tmpdir=tmp_path),
    )
    assert proc.stdout == b"1\n", proc.stderr[-2000:]
    msgs = proc.stderr.split(ECHO_BANNER)[2]
    # One line names the file, the limit and the next step; the split adds its own.
    what = re.escape("☆ Error occurred while writing temporary file [%s/tolvu_" % tmp_path) + r"\d+"
    line = re.escape(".tmp]: File too large (the file size limit of the process, ulimit -f);"
                     " the sort stops and leaves the output file as it was!\n")
    assert re.fullmatch((re.escape(START.decode()) + what + line
                         + re.escape("☆ Error occurred during input file split sort!\n" + FAILED.decode())).encode(),
                        msgs), msgs
    assert temp_leftovers(tmp_path) == []
    # The output is opened only after the split.
    assert not out.exists()


@pytest.mark.parametrize("data", [b"", b"no newline in the header"])
def test_external_csv_header_not_found(tmp_path, data):
    src = tmp_path / "in.csv"
    src.write_bytes(data)
    external_failure(tmp_path, [*EXTERNAL, "-C", "-H", "-O", str(tmp_path / "o"), str(src)],
                     "☆ Error occurred while reading CSV file header!\n")


PLANTED_CODE = """
import os, sys, _tolvu
folder, target = sys.argv[1], sys.argv[2]
planted = os.path.join(folder, 'tolvu_%d.tmp' % os.getpid())
os.symlink(target, planted)
print(_tolvu.tolvu(sys.argv[3:]), flush=True)
print(os.path.islink(planted), flush=True)
os.unlink(planted)
"""


def test_external_temporary_path_already_taken_is_not_followed(tmp_path):
    """A link planted at the temporary file's name is neither followed nor
    removed: the run draws another name and succeeds."""
    src = tmp_path / "in.txt"
    src.write_bytes(b"b\na\n")
    target = tmp_path / "precious"
    target.write_bytes(b"keep me")
    out = tmp_path / "out.txt"
    proc = subprocess.run(
        [sys.executable, "-c", PLANTED_CODE, str(tmp_path), str(target),
         *EXTERNAL, "-O", str(out), str(src)],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=engine_env(tmpdir=tmp_path),
    )
    assert proc.stdout == b"0\nTrue\n", proc.stderr[-2000:]
    assert b"Failed to create temporary file" not in proc.stderr
    assert target.read_bytes() == b"keep me"
    assert out.read_bytes() == b"a\nb\n"
    assert temp_leftovers(tmp_path) == []


# ---- permission failures, as an unprivileged user -------------------------

NOBODY = 65534


def run_as_nobody(args, folder):
    if not shutil.which("setpriv"):
        pytest.skip("needs setpriv")
    env = engine_env(tmpdir=folder)
    proc = subprocess.run(
        ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups",
         sys.executable, "-c", "import sys, _tolvu; sys.exit(_tolvu.tolvu(sys.argv[1:]))", *args],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, cwd=folder,
    )
    if b"No module named" in proc.stderr or b"Permission denied" in proc.stderr[:300]:
        pytest.skip("the build is not readable by an unprivileged user")
    return proc.returncode, proc.stderr.split(ECHO_BANNER)[-1]


@pytest.fixture
def open_folder():
    """A folder any user may write, removed afterwards."""
    if os.geteuid() != 0:
        pytest.skip("needs root to switch to an unprivileged user")
    folder = tempfile.mkdtemp(prefix="tolvu_drv_")
    os.chmod(folder, 0o777)
    yield folder
    shutil.rmtree(folder, ignore_errors=True)


def test_unreadable_temporary_folder(open_folder):
    src = os.path.join(open_folder, "in.txt")
    with open(src, "wb") as f:
        f.write(b"b\na\n")
    os.chmod(src, 0o644)
    tmp = os.path.join(open_folder, "tmp")
    os.mkdir(tmp, 0o555)
    rc, msgs = run_as_nobody([*EXTERNAL, "-T", tmp, "-O", os.path.join(open_folder, "o"), src],
                             open_folder)
    assert rc == 1
    assert f"☆ Temporary folder [{tmp}/] does not exist or insufficient permissions!\n".encode() in msgs
    assert msgs.endswith(FAILED)
    assert temp_leftovers(tmp) == [] and temp_leftovers(open_folder) == []


# ---- standard output must be out when the call returns ---------------------


@pytest.mark.skipif(not os.path.exists("/dev/full"), reason="needs /dev/full")
@pytest.mark.parametrize("options", [
    [],                       # the records themselves go to standard output
    EXTERNAL,
])
def test_standard_output_that_cannot_be_written_fails_the_run(tmp_path, options):
    src = tmp_path / "in.txt"
    src.write_bytes(b"b\na\n")
    with open("/dev/full", "wb") as full:
        proc = subprocess.run(
            [sys.executable, "-c", "import sys, _tolvu; sys.exit(_tolvu.tolvu(sys.argv[1:]))",
             *options, str(src)],
            stdout=full, stderr=subprocess.PIPE, env=engine_env(tmpdir=tmp_path), cwd=tmp_path,
        )
    assert proc.returncode == 1
    msgs = proc.stderr.split(ECHO_BANNER)[2]
    assert (failed_call("☆ Error occurred while writing output file [stdout]", "No space left on device",
                        kept=False) + "\n").encode() in msgs
    assert msgs.endswith(FAILED)
    assert END not in msgs
    assert temp_leftovers(tmp_path) == []


@pytest.mark.skipif(not os.path.exists("/dev/full"), reason="needs /dev/full")
def test_verbose_run_to_a_file_writes_nothing_on_standard_output(tmp_path):
    """Every verbose line, the parameter dump included, is on standard
    error: a standard output that cannot be written does not matter."""
    src = tmp_path / "in.txt"
    src.write_bytes(b"b\na\n")
    with open("/dev/full", "wb") as full:
        proc = subprocess.run(
            [sys.executable, "-c", "import sys, _tolvu; sys.exit(_tolvu.tolvu(sys.argv[1:]))",
             "-Verbose", "-O", "out.txt", str(src)],
            stdout=full, stderr=subprocess.PIPE, env=engine_env(tmpdir=tmp_path), cwd=tmp_path,
        )
    assert proc.returncode == 0, proc.stderr[-2000:]
    assert b"ArgsInfo" in proc.stderr
    assert (tmp_path / "out.txt").read_bytes() == b"a\nb\n"


def test_records_are_on_standard_output_when_the_call_returns(tmp_path):
    src = tmp_path / "in.txt"
    src.write_bytes(b"b\na\n")
    code = (
        "import os, _tolvu\n"
        f"_tolvu.tolvu([{str(src)!r}])\n"
        "os.write(1, b'after\\n')\n"
        f"_tolvu.tolvu([*{EXTERNAL!r}, {str(src)!r}])\n"
        "os.write(1, b'end\\n')\n"
    )
    res = run_python(code, tmpdir=tmp_path)
    assert res.rc == 0, res.err[-2000:]
    assert res.out == b"a\nb\nafter\na\nb\nend\n"


UNBUFFERED_HOST = """
import ctypes, sys, _tolvu
libc = ctypes.CDLL(None)
libc.__fbufsize.restype = ctypes.c_size_t
stdout = ctypes.c_void_p.in_dll(libc, "stdout")
before = libc.__fbufsize(stdout)
rc = _tolvu.tolvu(sys.argv[1:])
after = libc.__fbufsize(stdout)
sys.stderr.write("rc=%d before=%d after=%d\\n" % (rc, before, after))
"""


@pytest.mark.parametrize("road", [[], ["-W", "1"], ["-M"]])
def test_unbuffered_host_gets_its_output_and_its_stream_back(tmp_path, road):
    # python -u leaves the C library's standard output unbuffered; the run
    # writes through a buffer of its own and hands the stream back as it was.
    src = tmp_path / "in.txt"
    data = b"".join(b"%06d\n" % ((i * 7919) % 100000) for i in range(30000))
    src.write_bytes(b"".join(sorted(data.splitlines(keepends=True))) if road == ["-M"] else data)
    res = run_python(UNBUFFERED_HOST, *road, src, tmpdir=tmp_path, env={"PYTHONUNBUFFERED": "1"})
    assert res.err.endswith(b"rc=0 before=1 after=1\n"), res.err[-500:]
    assert res.out == b"".join(sorted(data.splitlines(keepends=True)))
    assert temp_leftovers(tmp_path) == []
