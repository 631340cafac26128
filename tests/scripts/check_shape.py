#!/usr/bin/env python3
"""Checks the engine's sources keep a shape a reader can find their way in,
and lists every place where they do not:

- no source file (src/, inc/, tolvumodule.cpp) over FILE_LINES lines, the
  message table aside (it is one list of English and Japanese texts);
- no C++ function over FUNCTION_LINES lines, from the first line of its
  head to its closing brace;
- no #include circle among the files of src/ and inc/.

    tests/scripts/check_shape.py [ROOT]     (default: this source tree)

Prints one line per violation and ends with status 1 when there is one,
quietly with 0 otherwise.  Functions are found by their braces: comments,
string and character literals and preprocessor lines are blanked first, and
a brace outside any function opens a function when what stands before it
is a head that ends with its parameter list.
"""

import re
import sys
from pathlib import Path

FILE_LINES = 1200
FUNCTION_LINES = 100
# Files whose length is not held to FILE_LINES: the message table.
LONG_FILES_ALLOWED = {"inc/tl_message.h"}

SOURCE_SUFFIXES = {".cpp", ".h", ".hpp", ".cc"}
CONTROL_WORDS = {"if", "for", "while", "switch", "catch", "else", "do", "return"}
HEAD_END = re.compile(r"\)\s*(?:(?:const|noexcept|override|final)\s*)*$")
HEAD_NAME = re.compile(r"([A-Za-z_~][\w:~]*)\s*\($")


def source_files(root):
    """The engine's sources, as paths relative to root."""
    found = []
    for folder in ("src", "inc"):
        if (root / folder).is_dir():
            found += [p for p in sorted((root / folder).rglob("*"))
                      if p.suffix in SOURCE_SUFFIXES and p.is_file()]
    if (root / "tolvumodule.cpp").is_file():
        found.append(root / "tolvumodule.cpp")
    return [p.relative_to(root) for p in found]


def blank_comments_and_literals(text):
    """text with the insides of comments, string and character literals
    replaced by blanks (newlines kept, so every position keeps its line),
    and the quotes of each literal kept."""
    out = list(text)
    i, n = 0, len(text)

    def blank(a, b):
        for k in range(a, b):
            if out[k] != "\n":
                out[k] = " "

    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            blank(i, j)
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            blank(i, j)
            i = j
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            open_paren = text.find("(", i + 2)
            delim = text[i + 2:open_paren]
            j = text.find(")" + delim + '"', open_paren)
            j = n if j < 0 else j + len(delim) + 2
            blank(i + 2, j - 1)
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            blank(i + 1, min(j, n))
            i = j + 1
        else:
            i += 1
    return "".join(out)


def blank_directives(code):
    """code with its preprocessor lines (and their continuations) blanked:
    a macro's braces are no function's."""
    lines = code.split("\n")
    going_on = False
    for k, line in enumerate(lines):
        if going_on or line.lstrip().startswith("#"):
            going_on = line.rstrip().endswith("\\")
            lines[k] = ""
    return "\n".join(lines)


def without_template_clause(head):
    """head without its leading template <...> clauses, whose parameters
    may hold parentheses of their own (a function pointer's)."""
    while re.match(r"template\s*<", head):
        depth = 0
        for k, c in enumerate(head):
            if c == "<":
                depth += 1
            elif c == ">":
                depth -= 1
                if depth == 0:
                    head = head[k + 1:].lstrip()
                    break
        else:
            return head
    return head


def function_name(head):
    """The name of the function whose head (the text between the last
    statement's end and an opening brace) this is, or None when the brace
    opens something else: a struct, an initializer, a namespace."""
    head = without_template_clause(head.strip())
    if not HEAD_END.search(head):
        return None
    first = re.match(r"[A-Za-z_]\w*", head)
    if first and first.group(0) in CONTROL_WORDS:
        return None
    depth = 0
    for k, c in enumerate(head):
        if c == "(":
            if depth == 0:
                if "=" in head[:k] or "]" in head[:k]:
                    return None  # an initializer, a lambda
                m = HEAD_NAME.search(head[:k + 1])
                return m.group(1) if m else None
            depth += 1
        elif c == ")":
            depth -= 1
    return None


def long_functions(text, limit):
    """(line, name, length) of every function of text longer than limit
    lines."""
    code = blank_directives(blank_comments_and_literals(text))
    found = []
    scopes = []  # (name or None, first line) of each open brace
    last_end = -1  # the last ';', '{' or '}'
    line = 1
    for k, c in enumerate(code):
        if c == "\n":
            line += 1
        elif c == "{":
            head = code[last_end + 1:k]
            name = None if any(s[0] for s in scopes) else function_name(head)
            first = line - head.lstrip().count("\n")
            scopes.append((name, first))
            last_end = k
        elif c == "}":
            if scopes:
                name, first = scopes.pop()
                if name is not None and line - first + 1 > limit:
                    found.append((first, name, line - first + 1))
            last_end = k
        elif c == ";":
            last_end = k
    return found


INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"([^"]+)"', re.M)


def includes(root, rel, known):
    """The files of known that rel includes with #include "...": found
    beside it first, then in inc/."""
    text = (root / rel).read_text(errors="replace")
    code = blank_comments_and_literals(text)
    out = []
    for m in INCLUDE.finditer(code):
        # The literal's inside was blanked; its name is in the original.
        name = text[m.start(1):m.end(1)]
        for cand in (rel.parent / name, Path("inc") / name):
            cand = Path(*cand.parts)
            if cand in known:
                out.append(cand)
                break
    return out


def include_circles(graph):
    """One circle through each group of files that include each other, as
    the list of its files with the first repeated at the end."""
    index, low, on_stack, stack, groups = {}, {}, set(), [], []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on_stack.add(v)
        for w in graph[v]:
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            group = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                group.append(w)
                if w == v:
                    break
            if len(group) > 1 or v in graph[v]:
                groups.append(set(group))

    for v in sorted(graph):
        if v not in index:
            visit(v)
    circles = []
    for group in groups:
        start = min(group)
        # The shortest way back to start inside the group.
        paths, seen = [[start]], {start}
        while paths:
            path = paths.pop(0)
            nxt = [w for w in graph[path[-1]] if w in group]
            if start in nxt:
                circles.append(path + [start])
                break
            for w in sorted(nxt):
                if w not in seen:
                    seen.add(w)
                    paths.append(path + [w])
    return sorted(circles)


def violations(root):
    files = source_files(root)
    found = []
    for rel in files:
        text = (root / rel).read_text(errors="replace")
        name = rel.as_posix()
        count = text.count("\n") + (0 if text.endswith("\n") or not text else 1)
        if count > FILE_LINES and name not in LONG_FILES_ALLOWED:
            found.append("%s: %d lines, more than %d" % (name, count, FILE_LINES))
        for line, func, length in long_functions(text, FUNCTION_LINES):
            found.append("%s:%d: %s is %d lines, more than %d" % (name, line, func, length, FUNCTION_LINES))
    known = set(files)
    graph = {rel: includes(root, rel, known) for rel in files}
    for circle in include_circles(graph):
        found.append("include circle: " + " -> ".join(p.as_posix() for p in circle))
    return found


def main(argv):
    root = Path(argv[1]) if len(argv) > 1 else Path(__file__).resolve().parents[2]
    found = violations(root)
    for v in found:
        print(v)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
