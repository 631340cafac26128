"""tolvu: a record sort engine for lines, CSV and fixed-length records.

    import tolvu
    tolvu.sort("in.csv", "out.csv", csv=True, header=True, keys=["3n", "1d"])
    tolvu.merge(["p1.txt", "p2.txt"], "all.txt")
    tolvu.is_sorted("all.txt")
    data = tolvu.sort_bytes(b"b\\na\\n")

Each call runs quietly, raises `TolvuError` when the sort fails and releases
the interpreter lock while the engine works.  `tolvu.tolvu` is the engine's
original entry point (a command-line list in, 0 or 1 out, with its echo and
banners on standard error).
"""

from _tolvu import __version__, tolvu

from ._api import Key, TolvuError, TolvuWarning, is_sorted, merge, sort, sort_bytes

# Written out, not built from _api's list: a type checker reads only a literal
# list as the names the package exports.
__all__ = [
    "Key",
    "TolvuError",
    "TolvuWarning",
    "__version__",
    "is_sorted",
    "merge",
    "sort",
    "sort_bytes",
    "tolvu",
]
