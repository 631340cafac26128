#!/usr/bin/env python3
"""Prints a sanitizer report with its stack frames symbolized by addr2line.

tests/scripts/run_sanitized.sh runs the suite with symbolize=0, so the
reports it keeps hold frames such as "#1 0x7f...  (/path/_tolvu.so+0x1c2f)";
this gives each the function and the source line, as the sanitizer would
have.

    tests/scripts/symbolize_report.py REPORT
"""

import re
import subprocess
import sys

FRAME = re.compile(r"^(\s*#(\d+) 0x[0-9a-f]+)\s+\((.+)\+0x([0-9a-f]+)\)\s*$")


def main(path):
    for line in open(path, errors="replace"):
        m = FRAME.match(line)
        if m:
            # A caller's frame holds the return address, just past its call.
            offset = int(m.group(4), 16) - (m.group(2) != "0")
            where = subprocess.run(["addr2line", "-f", "-C", "-e", m.group(3), hex(offset)],
                                   capture_output=True, text=True).stdout.split("\n")
            if len(where) >= 2 and where[0] != "??":
                line = "%s in %s %s (%s)\n" % (m.group(1), where[0], where[1], m.group(3).rsplit("/", 1)[-1])
        sys.stdout.write(line)


if __name__ == "__main__":
    main(sys.argv[1])
