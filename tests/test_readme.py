"""The README's examples run as written, so that they cannot go stale.

Every fenced block of README.md tagged python, sh, bash or console runs
against the build under test, in a temporary folder of its own that holds
a copy of the shipped examples/ (the data the README's examples read), with
the environment of the other engine subprocesses (helpers.engine_env) and
this interpreter as the python3 on PATH:

- a python block runs as one script, an sh or bash block as one bash
  script (-e, -o pipefail); each must end with status 0;
- a console block is a session: every line that begins with "$ " is a
  command, run in turn in the same folder, and the lines after it, up to
  the next command, are what it prints (standard output, then standard
  error, as a terminal shows them), compared exactly; each command must
  end with status 0.

What is not run, by these rules alone:

- a block whose fence comes right after the line "<!-- not run: reason -->";
- untagged blocks (the usage synopsis): text, not commands;
- a command line beginning with "pip install" or "python3 -m pip install"
  (the tests run the build under test, never an installed copy): it is left
  out of its block and shows no output;
- a block that imports dask, when dask and distributed are not installed.
"""

import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from helpers import engine_env

ROOT = Path(__file__).resolve().parent.parent
README = ROOT / "README.md"

NOT_RUN = re.compile(r"<!-- not run: .+ -->")
INSTALL = re.compile(r"^(pip|python3 -m pip) install\b")
RUN_TAGS = ("python", "sh", "bash", "console")


def readme_blocks():
    """(line of the opening fence, tag, text) of every block that runs."""
    lines = README.read_text().splitlines()
    blocks, i = [], 0
    while i < len(lines):
        fence = re.match(r"^```(\w*)$", lines[i])
        if not fence:
            i += 1
            continue
        end = lines.index("```", i + 1)
        skipped = i > 0 and NOT_RUN.fullmatch(lines[i - 1].strip()) is not None
        if fence.group(1) in RUN_TAGS and not skipped:
            blocks.append((i + 1, fence.group(1), "\n".join(lines[i + 1:end]) + "\n"))
        i = end + 1
    return blocks


BLOCKS = readme_blocks()


def uses_dask(text):
    return "import dask" in text or "from dask" in text


def block_id(block):
    """line<N>-<tag>, and -dask for a block that starts a Dask cluster (which
    the sanitized run leaves out, as it leaves out test_dask.py)."""
    line, tag, text = block
    return f"line{line}-{tag}" + ("-dask" if uses_dask(text) else "")


def section_block(heading):
    """The first block that runs after the README's heading."""
    at = README.read_text().splitlines().index(heading) + 1
    return next(text for line, _, text in BLOCKS if line > at)


@pytest.fixture
def folder(tmp_path):
    """A folder with a copy of the shipped examples, and the environment a
    block runs in."""
    work = tmp_path / "work"
    shutil.copytree(ROOT / "examples", work / "examples")
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    (bin_dir / "python3").symlink_to(sys.executable)
    env = engine_env(tmpdir=tmp_path)
    env["PATH"] = f"{bin_dir}:{env.get('PATH', '')}"
    return work, env


def run(args, work, env):
    """Runs args in the block's folder; the timeout only catches a hang."""
    return subprocess.run(args, cwd=work, env=env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)


def console_session(text):
    """(command, the lines it prints) for every command of a console block."""
    session = []
    for line in text.splitlines():
        if line.startswith("$ "):
            session.append((line[2:], []))
        else:
            session[-1][1].append(line)
    return [(cmd, "".join(out + "\n" for out in shown)) for cmd, shown in session]


def without_installs(text):
    return "".join(line + "\n" for line in text.splitlines() if not INSTALL.match(line))


@pytest.mark.parametrize("line, tag, text", BLOCKS, ids=[block_id(b) for b in BLOCKS])
def test_readme_block_runs(line, tag, text, folder):
    work, env = folder
    if uses_dask(text):
        pytest.importorskip("distributed")
    if tag == "python":
        res = run([sys.executable, "-c", text], work, env)
        assert res.returncode == 0, res.stderr.decode()
    elif tag in ("sh", "bash"):
        res = run(["bash", "-e", "-o", "pipefail", "-c", without_installs(text)], work, env)
        assert res.returncode == 0, res.stderr.decode()
    else:
        for cmd, shown in console_session(text):
            if INSTALL.match(cmd):
                assert shown == "", cmd
                continue
            res = run(["bash", "-o", "pipefail", "-c", cmd], work, env)
            assert res.returncode == 0, (cmd, res.stderr.decode())
            assert (res.stdout + res.stderr).decode() == shown, cmd


def test_readme_python_example_writes_what_it_says(folder):
    """The first Python example, on the shipped data: each call's output
    against Python's own sorts of the same records."""
    work, env = folder
    code = section_block("## Using it from Python") + "print(tolvu.is_sorted('all.txt'), data)\n"
    res = run([sys.executable, "-c", code], work, env)
    assert (res.returncode, res.stderr) == (0, b"")
    assert res.stdout == b"True b'a\\nb\\n'\n"

    examples = work / "examples"
    head, *people = (examples / "people.csv").read_bytes().splitlines(keepends=True)
    people.sort(key=lambda r: r.split(b",")[1], reverse=True)  # stays stable
    people.sort(key=lambda r: int(r.split(b",")[3]))
    assert (work / "people.csv").read_bytes() == head + b"".join(people)

    lines = (examples / "lines.txt").read_bytes().splitlines(keepends=True)
    first = {}
    for rec in lines:
        first.setdefault(rec[20:25], rec)
    assert (work / "levels.txt").read_bytes() == b"".join(first[k] for k in sorted(first))

    fixed = (examples / "fixed.dat").read_bytes()
    records = [fixed[i:i + 42] for i in range(0, len(fixed), 42)]
    assert (work / "cities.dat").read_bytes() == b"".join(sorted(records, key=lambda r: r[18:28]))

    both = lines + fixed.splitlines(keepends=True)
    assert (work / "all.txt").read_bytes() == b"".join(sorted(both, key=lambda r: r.rstrip(b"\n")))


@pytest.mark.parametrize("args", [
    ["-C", "-H", "-K", "4n", "-K", "2", "examples/people.csv"],
    ["-L", "42", "-K", "18,10", "-K", "37,4nd", "examples/fixed.dat"],
    ["-K", "20,5", "examples/lines.txt"],
])
def test_readme_command_examples_sort_all_their_records(args, folder):
    work, env = folder
    res = run([sys.executable, "-m", "tolvu", *args], work, env)
    assert (res.returncode, res.stderr) == (0, b"")
    assert sorted(res.stdout.splitlines(keepends=True)) == sorted(
        (work / args[-1]).read_bytes().splitlines(keepends=True))
