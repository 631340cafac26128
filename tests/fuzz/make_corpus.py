#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into tests/fuzz/corpus/.

Each seed is a small file in its target's input layout (see the comment at
the top of each fuzz_*.cpp).  Run it again after changing a layout; the
files it writes are committed, so fuzzing needs nothing but run.sh.
"""
from pathlib import Path

HERE = Path(__file__).resolve().parent


def args(*items):
    """Arguments as the targets read them: each ended by a NUL."""
    return b"".join(a.encode() + b"\0" for a in items)


OPTIONS = {
    "csv-keys-header": args("-C", "-K", "2n", "-H", "c.csv"),
    "fixed-key": args("-L", "10", "-K", "0,3", "f"),
    "verbose-crlf": args("-Verbose", "-P", "\\r\\n", "a"),
    "budget-temp-out": args("-W", "16M", "-T", "d", "-O", "out", "a"),
    "version-empty": args("-V", ""),
    "help": args("--help"),
    "unknown-letter": args("-x"),
    "missing-value": args("-K"),
    "tab-delimiter": args("-D", "\\t", "-C", "a"),
    "merge": args("-M", "a", "c.csv"),
    "all-flags": args("-E", "err", "-U", "-S", "-N", "-C", "-K", "1d", "c.csv"),
    "whole-record": args("-R", "-A", "a"),
    "two-keys": args("-K", "3,2d", "-k", "1,1n", "-csu", "a"),
    "bad-newline": args("-P", "\\x", "a"),
    "zero-budget": args("-W", "0", "a"),
    "same-in-out": args("-O", "a", "a"),
    "missing-temp-folder": args("-T", "nosuch", "-W", "1", "a"),
    "end-of-options": args("--", "-a"),
    "paths": args("-O", "d/x", "-E", "/nonexistent/e", "d/../a", "e"),
    "big-numbers": args("-L", "99999999999999999999", "-K", "2147483648,1", "f"),
}

# fuzz_csv_index: flags, delimiter length and bytes, key bytes, CSV bytes.
def csv_seed(flags, delim, keys, body):
    return bytes([flags | (len(keys) << 6), len(delim)]) + delim + bytes(keys) + body


CSV_INDEX = {
    "plain-end": csv_seed(1, b"", [], b"a,b,c\n1,2,3\n"),
    "plain-chunk": csv_seed(0, b"", [], b"a,b\n1,2\npartial,rec"),
    "quoted": csv_seed(1, b"", [0x01], b'x,"a,b",c\n"multi\nline",2\n'),
    "open-quote": csv_seed(1, b"", [], b'a,"never closed\nb,c\n'),
    "keys-missing": csv_seed(1 | 4, b"", [0x02, 0x10], b"1,2,3\n4\n5,6\n"),
    "long-delimiter": csv_seed(1, b"<|>", [0x01], b"a<|>b<|>c\nd<|e<|>f\n"),
    "crlf": csv_seed(1 | (3 << 3), b"", [0x21], b"a,1\r\nb,2\r\nc\r"),
    "cr": csv_seed(1 | (2 << 3) | 2, b";", [0x00], b"a;1\rb;2\r"),
    "small-pool": csv_seed(1 | 2, b"", [0x00, 0x01, 0x02], b"q,w,e\n" * 20),
    "empty": csv_seed(1, b"", [], b""),
    "blank-delimiter": csv_seed(1, b" ", [], b"a b\n"),
}

# fuzz_sort: flags, options up to an empty argument, input bytes.
def sort_seed(flags, opts, data):
    return bytes([flags]) + args(*opts) + b"\0" + data


LINES = b"pear\napple\nkiwi\napple\nfig"
SORT = {
    "lines": sort_seed(0, [], LINES),
    "lines-small-pool": sort_seed(1, ["-S", "-U"], LINES),
    "lines-key-num": sort_seed(0, ["-K", "1,3n"], b"x 10\nx  2\nx-30\nshort\n"),
    "fixed": sort_seed(0, ["-L", "4", "-K", "2,2d"], b"ab12cd34ef05gh"),
    "fixed-whole-desc": sort_seed(1, ["-L", "3", "-R"], b"abcabdaaazz"),
    "csv-header-key": sort_seed(0, ["-C", "-H", "-K", "2n"], b"h,v\nb,2\na,1\nc,\n"),
    "csv-null-last": sort_seed(1, ["-C", "-N", "-U", "-K", "2", "-E", "err"], b'a,\nb,"x,y"\nc\n'),
    "csv-delimiter": sort_seed(0, ["-C", "-D", "::", "-P", "\\r\\n"], b"b::1\r\na::2\r\n"),
    "external": sort_seed(0, ["-W", "1", "-S", "-K", "0,2"], LINES * 8),
    "external-csv": sort_seed(1, ["-W", "1", "-C", "-H", "-K", "1d"], b"h\n" + b"z,1\ny,2\n" * 8),
    "merge-two": sort_seed(0, ["-M"], b"a\nc\ne\n\0\0\0b\nd\n"),
    "merge-csv": sort_seed(1, ["-M", "-C", "-K", "1", "-U"], b"a,1\nb,2\n\0\0\0a,3\nc,4\n"),
    "two-files": sort_seed(0, ["-A"], b"b\na\n\0\0\0d\nc"),
    "verbose": sort_seed(0, ["-Verbose", "-C"], b"2,a\n1,b\n"),
    "empty": sort_seed(0, [], b""),
}


def write(target, seeds):
    folder = HERE / "corpus" / target
    folder.mkdir(parents=True, exist_ok=True)
    for name, data in seeds.items():
        (folder / name).write_bytes(data)


if __name__ == "__main__":
    write("fuzz_options", OPTIONS)
    write("fuzz_csv_index", CSV_INDEX)
    write("fuzz_sort", SORT)
