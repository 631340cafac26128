"""A small pure-Python model of how tolvu cuts, orders and filters records.

It is written to be read, not to be fast: the property tests run it on a
few hundred bytes at a time and hold the engine's output against it.

What it models:

- the three layouts: fixed-length records (-L), lines ended by LF, CR or
  CR LF (-P), and CSV (-C) with a delimiter of any bytes and length (-D,
  taken as typed but for its escapes \\t and \\\\), where a newline code or a
  delimiter counts only outside double quotes;
- the header line of CSV files (-H), cut off every file by a plain search
  for the newline code, the first file's kept for the output;
- every named file standing alone: the last record of a line or CSV file
  gets the newline code when it lacks it, and no record runs on into the
  next file, not even inside an open quote;
- sort keys (-K start,length for fixed and lines, column for CSV; a byte
  key without a length, or of length 0, reaches to the end of the record,
  the newline code left out, and is empty where the record ends before its
  start) with the
  suffix letters d/a, n, g, f and t in any order at the end of the key
  text, integer keys (n) read the way `atol2` reads them, general numeric
  keys (g) as exact decimals (not a number first, nan last), folded keys
  (f) with ASCII letters in lower case, and whole-record sorts (-A, -R, or
  no key at all), which compare a line without its newline code (a line
  that begins another first, whatever bytes follow it);
- CSV columns compared by their values: a column enclosed in quotes
  without them, a doubled quote inside read as one, for key columns and
  for every column of a whole-record sort alike;
- -N (empty CSV key columns last in both directions), -S (equal records in
  input order), -U (first record of each group of equal keys);
- records too short for the keys, or CSV records missing a key column, go
  to the error file instead of the output.
"""

import re
from dataclasses import dataclass, field
from functools import cmp_to_key

QUOTE = ord('"')
BLANKS = b" \t\n\v\f\r"
MASK64 = (1 << 64) - 1

NEWLINE_TEXT = {b"\n": "\\n", b"\r": "\\r", b"\r\n": "\\r\\n"}


# ---- numbers -----------------------------------------------------------


def atol2(text: bytes) -> int:
    """Value of a numeric key field: blanks, then one optional sign, then
    digits, all within the field; no digit gives 0.  The value wraps like a
    64-bit integer."""
    i, n = 0, len(text)
    while i < n and text[i] in BLANKS:
        i += 1
    negative = False
    if i < n and text[i] in b"+-":
        negative = text[i] == ord("-")
        i += 1
    value = 0
    while i < n and 0x30 <= text[i] <= 0x39:
        value = (value * 10 + text[i] - 0x30) & MASK64
        i += 1
    if negative:
        value = -value & MASK64
    return value - (1 << 64) if value >> 63 else value


GENERAL_NUMBER = re.compile(rb"[ \t\n\v\f\r]*([+-]?)(?:(inf|nan)|((?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?))",
                            re.IGNORECASE)


def exact_number(negative: bool, text: bytes):
    """An orderable form of a finite number of any exponent: its value is
    0.D x 10^E with D its significant digits, compared by sign, then E,
    then D as a digit string (no trailing zero, so a prefix is smaller).
    A negative number turns D's digits (9 - d) and ends them with ":",
    above every digit, so that its order is reversed.  (Decimal cannot hold
    exponents beyond 10**18, and a Fraction of 10**(10**12) cannot be had.)"""
    mantissa, _, exponent = text.lower().partition(b"e")
    whole, _, fraction = mantissa.partition(b".")
    digits = whole + fraction
    significant = digits.lstrip(b"0")
    if not significant:
        return (2,)             # zero, whatever its sign and exponent
    point = len(whole) - (len(digits) - len(significant))
    e = point + int(exponent or b"0")
    d = significant.rstrip(b"0").decode()
    if negative:
        return (1, -e, "".join(str(9 - int(c)) for c in d) + ":")
    return (3, e, d)


def general_value(text: bytes):
    """Sort value of a general numeric key: (0, 0) for a text that is not a
    number, (1, exact value) for a number (-inf, negative, zero, positive,
    inf), (2, 0) for nan.  Reading stops where the number stops, so 12.5kg
    is 12.5."""
    m = GENERAL_NUMBER.match(text)
    if not m:
        return (0, 0)
    sign, word, digits = m.groups()
    if word is not None:
        if word.lower() == b"nan":
            return (2, 0)
        return (1, (0,) if sign == b"-" else (4,))
    return (1, exact_number(sign == b"-", digits))


def atol(text: str) -> int:
    """The C library's atol over an option text: blanks, sign, digits."""
    return atol2(text.encode())


# ---- options -------------------------------------------------------------


@dataclass
class Key:
    pos: int            # byte offset (fixed, lines) or 1-based column (CSV)
    length: int         # bytes; unused for CSV
    kind: str           # "bytes", "int" (n), "general" (g) or "fold" (f)
    descending: bool


def key_value(kind: str, text: bytes):
    """What one key field orders by."""
    if kind == "int":
        return atol2(text)
    if kind == "general":
        return general_value(text)
    if kind == "fold":
        return text.lower()     # bytes.lower folds ASCII letters only
    return text


@dataclass
class Options:
    """One run's options, as the tests hand them to the engine."""

    rec_len: int = 0                # -L; 0 means lines or CSV
    csv: bool = False               # -C
    newline: bytes = b"\n"          # -P
    delimiter: str = ","            # -D as typed ("\\t" is a TAB)
    keys: list = field(default_factory=list)   # -K texts
    whole: str = ""                 # "", "A", "R" or "AR"/"RA": first wins
    stable: bool = False            # -S
    unique: bool = False            # -U
    nulls_last: bool = False        # -N
    header: bool = False            # -H

    def args(self):
        out = []
        if self.rec_len:
            out += ["-L", str(self.rec_len)]
        if self.csv:
            out.append("-C")
        if self.newline != b"\n":
            out += ["-P", NEWLINE_TEXT[self.newline]]
        if self.csv and self.delimiter != ",":
            out += ["-D", self.delimiter]
        for letter in self.whole:
            out.append("-" + letter)
        for flag, letter in ((self.stable, "S"), (self.unique, "U"),
                             (self.nulls_last, "N"), (self.header, "H")):
            if flag:
                out.append("-" + letter)
        for text in self.keys:
            out += ["-K", text]
        return out

    # What the options come to.

    @property
    def layout(self):
        if self.rec_len:
            return "fixed"      # -L wins over -C
        return "csv" if self.csv else "lines"

    @property
    def delimiter_bytes(self):
        """The -D text with its escapes read: \\t a TAB, \\\\ one backslash."""
        return re.sub(rb"\\([t\\])", lambda m: b"\t" if m.group(1) == b"t" else b"\\",
                      self.delimiter.encode())

    @property
    def whole_direction(self):
        """0 when sorting by keys, else +1 (ascending) or -1 (descending)."""
        if self.whole:
            return 1 if self.whole[0] == "A" else -1
        return 0 if self.keys else 1

    def parsed_keys(self):
        """The keys as the engine reads them; none for a whole-record sort."""
        if self.whole_direction:
            return []
        return [parse_key(text, self.layout != "csv") for text in self.keys]

    def key_max_pos(self):
        """Shortest line (newline code included) that holds every key."""
        return max((k.pos + k.length for k in self.parsed_keys() if k.length >= 1), default=0)


def parse_key(text: str, byte_range: bool) -> Key:
    """Suffix letters are the run of letters at the end of the text, in any
    order: d or a, then the kind: g general numbers, f fold case, t bytes
    (also with n), n integers.  The tests hand only valid combinations."""
    end = len(text)
    while end and text[end - 1].isascii() and text[end - 1].isalpha():
        end -= 1
    letters, text = text[end:].lower(), text[:end]
    assert set(letters) <= set("adngft"), letters
    descending = "d" in letters
    if "g" in letters:
        kind = "general"
    elif "f" in letters:
        kind = "fold"
    elif "t" in letters:
        kind = "bytes"          # a date key compares as bytes
    elif "n" in letters:
        kind = "int"
    else:
        kind = "bytes"
    if byte_range:
        start, _, length = text.partition(",")
        return Key(atol(start), atol(length), kind, descending)
    return Key(atol(text), 0, kind, descending)


# ---- cutting records -----------------------------------------------------


def find_outside_quotes(buf: bytes, start: int, end: int, what: bytes):
    """First x in [start, end - len(what)] where `what` occurs whole and the
    quote characters counted from start up to and including x are even."""
    quotes = 0
    for x in range(start, end - len(what) + 1):
        if buf[x] == QUOTE:
            quotes += 1
        if quotes % 2 == 0 and buf.startswith(what, x):
            return x
    return None


def split_lines(data: bytes, newline: bytes):
    records, p = [], 0
    while p < len(data):
        x = data.find(newline, p)
        end = len(data) if x < 0 else x + len(newline)
        records.append(data[p:end])
        p = end
    return records


def split_csv(data: bytes, newline: bytes):
    """Records end at a newline code outside quotes; the bytes after the
    last such code (an open quote at the end of a file) are one record."""
    records, p = [], 0
    while p < len(data):
        x = find_outside_quotes(data, p, len(data), newline)
        end = len(data) if x is None else x + len(newline)
        records.append(data[p:end])
        p = end
    return records


def csv_columns(record: bytes, newline: bytes, delimiter: bytes):
    """The columns of a record as byte strings, quotes kept: delimiters are
    searched outside quotes counted from each column's start; the last
    column ends where the newline code begins."""
    columns, q = [], 0
    while True:
        d = find_outside_quotes(record, q, len(record), delimiter)
        if d is None:
            columns.append(record[q:len(record) - len(newline)])
            return columns
        columns.append(record[q:d])
        q = d + len(delimiter)


@dataclass
class Record:
    raw: bytes
    columns: list = None    # CSV only


@dataclass
class Outcome:
    header: bytes           # written before the records (CSV with -H)
    records: list           # Record, in sorted order (after -U)
    groups: list            # lists of Record with equal keys, in sorted order
    errors: list            # bytes of the records sent to the error file
    cmp: object             # the ordering function over two Records

    @property
    def output(self) -> bytes:
        return self.header + b"".join(r.raw for r in self.records)


def cut_file(opts: Options, data: bytes, first: bool, use_header: bool):
    """(header, records) of one input file, or raises ValueError when a CSV
    file with -H has no header line."""
    header = b""
    layout = opts.layout
    if layout == "csv" and use_header:
        x = data.find(opts.newline)
        if x < 0:
            raise ValueError("no header line")
        if first:
            header = data[:x + len(opts.newline)]
        data = data[x + len(opts.newline):]
    if layout == "fixed":
        n = opts.rec_len
        return header, [Record(data[i:i + n]) for i in range(0, len(data) - n + 1, n)]
    if data and not data.endswith(opts.newline):
        data += opts.newline
    if layout == "lines":
        return header, [Record(raw) for raw in split_lines(data, opts.newline)]
    delim = opts.delimiter_bytes
    return header, [Record(raw, csv_columns(raw, opts.newline, delim))
                    for raw in split_csv(data, opts.newline)]


# ---- ordering ------------------------------------------------------------


def compare_values(a, b):
    return (a > b) - (a < b)


def csv_value(column: bytes) -> bytes:
    """What a CSV key column holds: inside its quotes when it is enclosed in
    them, a doubled quote standing for one; else the column as it is."""
    if len(column) >= 2 and column[0] == QUOTE and column[-1] == QUOTE:
        return column[1:-1].replace(b'""', b'"')
    return column


def csv_column_cmp(a: bytes, b: bytes, kind: str, direction: int, nulls_last: bool):
    """One CSV column: with -N an empty column goes last whatever the
    direction; then numbers by value, text by bytes with the shorter of two
    equal prefixes first.  Columns come here as their values (csv_value)."""
    if nulls_last:
        if not a and not b:
            return 0
        if not a:
            return 1
        if not b:
            return -1
    c = compare_values(key_value(kind, a), key_value(kind, b))
    return c * direction


def make_cmp(opts: Options):
    layout = opts.layout
    whole = opts.whole_direction
    keys = opts.parsed_keys()
    nulls_last = opts.nulls_last

    cut = len(opts.newline) if layout == "lines" else 0

    def key_bytes(k: Key, rec: Record) -> bytes:
        end = k.pos + k.length if k.length >= 1 else len(rec.raw) - cut
        return rec.raw[k.pos:end]

    def cmp_bytes_keys(a: Record, b: Record):
        for k in keys:
            fa, fb = key_bytes(k, a), key_bytes(k, b)
            c = compare_values(key_value(k.kind, fa), key_value(k.kind, fb))
            if c:
                return -c if k.descending else c
        return 0

    def cmp_csv_keys(a: Record, b: Record):
        for k in keys:
            c = csv_column_cmp(csv_value(a.columns[k.pos - 1]), csv_value(b.columns[k.pos - 1]),
                               k.kind, -1 if k.descending else 1, nulls_last)
            if c:
                return c
        return 0

    def cmp_whole(a: Record, b: Record):
        # a line without its newline code, so "abc" goes before "abc\tx"
        return compare_values(a.raw[:len(a.raw) - cut], b.raw[:len(b.raw) - cut]) * whole

    def cmp_csv_whole(a: Record, b: Record):
        for ca, cb in zip(a.columns, b.columns):
            c = csv_column_cmp(csv_value(ca), csv_value(cb), "bytes", whole, nulls_last)
            if c:
                return c
        return compare_values(len(a.columns), len(b.columns)) * whole

    if layout == "csv":
        return cmp_csv_whole if whole else cmp_csv_keys
    return cmp_whole if whole else cmp_bytes_keys


def too_short(opts: Options, rec: Record) -> bool:
    """Whether the record cannot supply every key and goes to the error file."""
    layout = opts.layout
    if layout == "lines":
        return len(rec.raw) < opts.key_max_pos()
    if layout == "csv":
        keys = opts.parsed_keys()
        return bool(keys) and max(k.pos for k in keys) > len(rec.columns)
    return False


def group_equal(records, cmp):
    groups = []
    for r in records:
        if groups and cmp(groups[-1][0], r) == 0:
            groups[-1].append(r)
        else:
            groups.append([r])
    return groups


def sort_files(opts: Options, files, use_header=True) -> Outcome:
    """What one sort of these input files (in this order) gives.  Standard
    input is one file without header handling (use_header=False)."""
    header = b""
    records, errors = [], []
    for i, data in enumerate(files):
        h, recs = cut_file(opts, data, i == 0, use_header and opts.header)
        if i == 0:
            header = h
        for r in recs:
            (errors.append(r.raw) if too_short(opts, r) else records.append(r))
    cmp = make_cmp(opts)
    ordered = sorted(records, key=cmp_to_key(cmp))      # stable: input order among equals
    groups = group_equal(ordered, cmp)
    kept = [g[0] for g in groups] if opts.unique else ordered
    return Outcome(header, kept, groups, errors, cmp)
