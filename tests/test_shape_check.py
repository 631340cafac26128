"""The shape check of the engine's sources (tests/scripts/check_shape.py)
on small trees: what it reports, and what it must not take for a long
function or a circle."""

import subprocess
import sys
from pathlib import Path

CHECKER = Path(__file__).resolve().parent / "scripts" / "check_shape.py"


def function_of(name, lines):
    """A function named name, `lines` lines from its head to its brace."""
    text = ["static int %s(int a)" % name, "{"]
    text += ["    a += 1;"] * (lines - 4)
    text += ["    return a;", "}"]
    return text


def tree(tmp_path, files):
    for name, lines in files.items():
        path = tmp_path / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text("\n".join(lines) + "\n")
    return subprocess.run([sys.executable, str(CHECKER), str(tmp_path)],
                          capture_output=True, text=True, timeout=60)


# Code the check must not report: a function of exactly the limit, one with
# a template clause and a head over two lines, struct methods, an
# initializer table, braces in literals, comments and macros.
CLEAN = {
    "src/fine.cpp": [
        '#include "a.h"',
        "#define TABLE_ROW(x) { x, #x }",
        "struct S {",
        "    int get() const { return 1; }",
        "};",
        "static const int table[] = { 1, 2,",
        "    3 };",
        'extern "C" {',
        "int g(void);",
        "}",
        "template <typename T, int (*F)(T *)>",
        "static int templ(T *x,",
        "                 int y)",
        "{",
        '    const char *s = "{{ no brace";  /* } */',
        "    char c = '{';  // {",
        "    if (y) {",
        "        return F(x);",
        "    }",
        "    return c + s[0];",
        "}",
    ] + function_of("at_limit", 100),
    "inc/a.h": ['#include "b.h"', "int a(void);"],
    "inc/b.h": ["int b(void);"],
    "inc/tl_message.h": ["// one message a line"] * 1300,
    "tolvumodule.cpp": ['#include "b.h"'] + ["// fine"] * 1199,
}


def test_a_tree_of_good_shape_passes_quietly(tmp_path):
    res = tree(tmp_path, CLEAN)
    assert (res.returncode, res.stdout, res.stderr) == (0, "", "")


def test_every_violation_is_listed(tmp_path):
    files = dict(CLEAN)
    files["src/long.cpp"] = ["// a long function after a short one"] + function_of("short_one", 5) \
        + function_of("too_long", 101)
    files["inc/b.h"] = ['#include "c.h"', "int b(void);"]
    files["inc/c.h"] = ['#include "a.h"  /* back to the start */']
    files["tolvumodule.cpp"] = CLEAN["tolvumodule.cpp"] + ["// one line too many"]
    res = tree(tmp_path, files)
    assert res.returncode == 1, res.stderr
    assert res.stdout.splitlines() == [
        "src/long.cpp:7: too_long is 101 lines, more than 100",
        "tolvumodule.cpp: 1201 lines, more than 1200",
        "include circle: inc/a.h -> inc/b.h -> inc/c.h -> inc/a.h",
    ]
