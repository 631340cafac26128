"""A stop request ends every phase of a run before that phase reports its
progress again, on one thread and on several.

Each case runs a sort in a child interpreter whose progress callable sends
the signal itself, from inside a report in the middle of the phase under
test: SIGINT through the API (tolvu.sort, tolvu.merge), which then raises
KeyboardInterrupt, and SIGTERM through the command (its progress bar's
update), which then ends by the signal.  Every report is written out as it
comes, so the test sees, by events alone, that none of the phase came after
the signal, that nothing reached -O and that no temporary file was left.

The binding passes one call a phase into Python per 0.2 s (and always the
first and the last): the callable waits that long at the phase's first
report, before the phase's work begins, so that the engine's next report
of the phase reaches it, whatever the machine's speed.
"""

import json
import os
import random
import signal

import pytest

from helpers import run_python

# Longer than the binding's least interval between two calls of a phase.
PAST_RATE_LIMIT = 0.25

RUNNER = r"""
import json, os, signal, sys, time
import tolvu
from tolvu import _cli, _progress

how, phase, call, spec = sys.argv[1], sys.argv[2], sys.argv[3], json.loads(sys.argv[4])
sent = []


def note(name, done, total):
    os.write(1, (json.dumps([name, done, total]) + "\n").encode())
    if name != phase or sent:
        return
    if done == 0:
        time.sleep(%(wait)r)
    elif total is None or done < total:
        sent.append(1)
        os.write(1, b'"signal"\n')
        os.kill(os.getpid(), signal.SIGINT if how == "api" else signal.SIGTERM)


if how == "api":
    try:
        getattr(tolvu, call)(*spec["args"], progress=note, **spec["kw"])
    except KeyboardInterrupt:
        os.write(1, b'"interrupted"\n')
        sys.exit(3)
    sys.exit(0)
_progress.ProgressBar.update = lambda self, p, d, t: note(_progress.PHASES[p], d, t if t >= 0 else None)
sys.exit(_cli.main(["--progress"] + spec["argv"]))
""" % {"wait": PAST_RATE_LIMIT}


@pytest.fixture(scope="module")
def inputs(tmp_path_factory):
    """8 MB of short lines (three blocks under the smallest budget, two
    gathering buffers of the writer on one thread), the same lines sorted
    and dealt out to two files, and 4 MB of CSV rows."""
    d = tmp_path_factory.mktemp("stop")
    rng = random.Random(9)
    lines = [b"%012x\n" % rng.getrandbits(48) for _ in range(600000)]
    (d / "lines.txt").write_bytes(b"".join(lines))
    lines.sort()
    for k in range(2):
        (d / ("sorted%d.txt" % k)).write_bytes(b"".join(lines[k::2]))
    rows = b"".join(b"%d,%d\n" % (i, rng.randrange(10**9)) for i in range(250000))
    (d / "table.csv").write_bytes(b"id,amount\n" + rows)
    return d


# (id, phase, threads, API call, its inputs and keywords, the command's
# options before -O and the inputs).
CASES = [
    ("sort-one-thread", "sort", 1, "sort", ["lines.txt"], {}, []),
    ("sort-threads", "sort", 4, "sort", ["lines.txt"], {}, []),
    ("sort-csv-key-one-thread", "sort", 1, "sort", ["table.csv"],
     {"csv": True, "header": True, "keys": ["2n"]}, ["-C", "-H", "-K", "2n"]),
    ("sort-csv-key-threads", "sort", 4, "sort", ["table.csv"],
     {"csv": True, "header": True, "keys": ["2n"]}, ["-C", "-H", "-K", "2n"]),
    ("write-one-thread", "write", 1, "sort", ["lines.txt"], {}, []),
    ("split", "split", 1, "sort", ["lines.txt"], {"memory": "1M"}, ["-W", "1M"]),
    ("final-merge-threads", "merge", 4, "sort", ["lines.txt"], {"memory": "1M"}, ["-W", "1M"]),
    ("presorted-merge", "merge", 1, "merge", ["sorted0.txt", "sorted1.txt"], {}, ["-M"]),
]


def run_case(case, how, inputs, tmp_path):
    _, phase, threads, call, names, kw, options = case
    paths = [str(inputs / n) for n in names]
    out = tmp_path / "out.txt"
    tmpdir = tmp_path / "tmp"
    tmpdir.mkdir()
    if how == "api":
        spec = {"args": [paths if call == "merge" else paths[0], str(out)], "kw": kw}
    else:
        spec = {"argv": options + ["-O", str(out)] + paths}
    env = {"TOLVU_THREADS": str(threads), "TOLVU_THREAD_MIN_BYTES": "0"}
    res = run_python(RUNNER, how, phase, call, json.dumps(spec), env=env, tmpdir=tmpdir, timeout=120)
    return res, out, tmpdir


@pytest.mark.parametrize("how", ["api", "command"])
@pytest.mark.parametrize("case", CASES, ids=[c[0] for c in CASES])
def test_stop_ends_the_phase_before_it_reports_again(case, how, inputs, tmp_path):
    phase = case[1]
    res, out, tmpdir = run_case(case, how, inputs, tmp_path)
    events = [json.loads(line) for line in res.out.splitlines()]
    if how == "api":
        assert (res.rc, events[-1]) == (3, "interrupted"), res.err
        events = events[:-1]
    else:
        assert res.rc == -signal.SIGTERM, res.err
        assert b"Traceback" not in res.err
    assert "signal" in events, "no report in the middle of the phase: %s" % events
    after = events[events.index("signal") + 1:]
    assert [e for e in after if e[0] == phase] == [], events
    assert not out.exists()
    assert os.listdir(tmpdir) == []
