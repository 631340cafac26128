"""The package as a type checker and a user's code see it: every name of the
API is exported, and the package knows its version."""

import subprocess
import sys

import pytest

from helpers import PACKAGE_DIR, VERSION, run_python

USER_CODE = """\
import tolvu

def use() -> None:
    key: tolvu.Key = tolvu.Key(0, 2)
    data: bytes = tolvu.sort_bytes(b"b\\na\\n", keys=[key])
    tolvu.sort("in.txt", "out.txt")
    tolvu.merge(["a.txt", "b.txt"], "all.txt")
    ordered: bool = tolvu.is_sorted("all.txt")
    rc: int = tolvu.tolvu(["-O", "out.txt", "in.txt"])
    version: str = tolvu.__version__
    print(data, ordered, rc, version, tolvu.TolvuError, tolvu.TolvuWarning)
"""


def test_version_is_the_packages():
    res = run_python("import tolvu, _tolvu; print(tolvu.__version__, _tolvu.__version__)")
    assert (res.rc, res.out) == (0, f"{VERSION} {VERSION}\n".encode())


def test_every_name_of_the_api_is_exported_to_a_strict_type_checker(tmp_path):
    pytest.importorskip("mypy")
    (tmp_path / "user.py").write_text(USER_CODE)
    env = {"MYPYPATH": str(PACKAGE_DIR), "PATH": "/usr/bin:/bin"}
    res = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental",
                          "--cache-dir", str(tmp_path / "cache"), "user.py"],
                         cwd=tmp_path, env=env, capture_output=True, text=True, timeout=600)
    assert (res.returncode, res.stdout) == (0, "Success: no issues found in 1 source file\n")
