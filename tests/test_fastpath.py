"""The sorts of a run that is not verbose agree with the plain ones.

A run without -Verbose sorts its record index with inline comparators (a
radix sort for byte keys, an introsort, a merge sort for -S); a verbose run
takes the plain function-pointer sorts so that its counters are exact.
Each case sorts the same input both ways and compares the outputs:

* byte for byte wherever the order is defined: -S, whole-record order, and
  keys without ties;
* otherwise (equal keys without -S, whose order is not defined) the same
  records, in an order the plain stable sort leaves unchanged, which is to
  say sorted under the plain comparator.
"""

import random

import pytest

from helpers import run_tolvu


def lines(rng, n, alphabet=b"abcz\xe9\xff", lo=0, hi=12, prefix=b""):
    """n random lines (some empty, some duplicated, bytes above 127)."""
    out = []
    for _ in range(n):
        word = bytes(rng.choice(alphabet) for _ in range(rng.randint(lo, hi)))
        out.append(prefix + word)
    out += rng.sample(out, n // 10)
    rng.shuffle(out)
    return out


def var_plain(rng):
    return b"".join(w + b"\n" for w in lines(rng, 3000))


def var_crlf(rng):
    return b"".join(w + b"\r\n" for w in lines(rng, 3000))


def var_long_prefix(rng):
    # Keys that agree over more bytes than the radix sort examines.
    return b"".join(w + b"\n" for w in lines(rng, 2000, prefix=b"p" * 70, lo=0, hi=4))


def var_edges(rng):
    # Whole-record order at its edges: duplicates, lines that begin others
    # (also with zero bytes after the common part), empty lines, bytes 0x00
    # and 0x80 and above, a line far longer than the rest, and a last line
    # without its newline code.
    out = lines(rng, 2500, alphabet=b"ab\x00\x7f\x80\xfe\xff", lo=0, hi=9)
    out += [b"ab" * k for k in range(12)] + [b"ab\x00" * k for k in range(5)] + [b""] * 40
    out += [b"same"] * 300 + [b"L" * 70000]
    rng.shuffle(out)
    return b"".join(w + b"\n" for w in out) + b"ab\x00"


def var_crlf_edges(rng):
    # CR LF records holding lone CR and LF bytes, empty ones, and a last
    # record without its newline code.
    out = lines(rng, 2500, alphabet=b"ab\r\n\xe9", lo=0, hi=8)
    out = [w.replace(b"\r\n", b"\r") for w in out] + [b""] * 30
    rng.shuffle(out)
    return b"".join(w + b"\r\n" for w in out) + b"a\rb"


def var_keyed(rng):
    # A 4-byte key at offset 2 with many ties, a 3-digit number at 6.
    out = []
    for i in range(3000):
        key = bytes(rng.choice(b"ab\xf0") for _ in range(4))
        num = b"%3d" % rng.randint(-99, 999) if i % 7 else b"+07"
        out.append(b"%02d" % (i % 100) + key + num + b"tail%d\n" % i)
    return b"".join(out)


def fixed_binary(rng):
    # 20-byte records with a binary 6-byte key at offset 3 (few ties).
    return b"".join(rng.randbytes(20) for _ in range(4000))


def fixed_ties(rng):
    return b"".join(bytes(rng.choice(b"xy") for _ in range(3)) + b"%05d" % rng.randint(0, 40)
                    + b"%04d" % i for i in range(3000))


def fixed_numbers(rng):
    # A 20-byte integer field over the whole 64-bit range, then a record number.
    nums = [b"%d" % rng.randint(-2**63, 2**63 - 1) for _ in range(50)] + [b"0", b"-0", b"x", b""]
    return b"".join(rng.choice(nums).rjust(20) + b"%04d" % i for i in range(3000))


def fixed_decimals(rng, extra=()):
    # A 12-byte decimal field, mostly texts that are no number when extra
    # (which then defeat the scale) are given.
    texts = DECIMAL_TEXTS + list(extra)
    return b"".join((rng.choice(texts) if rng.random() < (0.9 if extra else 0.5)
                     else b"%.2f" % rng.uniform(-99, 99)).ljust(12)[:12] + b"%04d" % i
                    for i in range(3000))


def fixed_mostly_text(rng):
    return fixed_decimals(rng, extra=[b"x"] * 30 + [b"inf", b"1e300"])


def csv_table(rng):
    rows = [b"id,name,amount,city"]
    for i in range(3000):
        amount = rng.choice([b"%d" % rng.randint(-500, 500), b"", b"007", b"+7", b"x"])
        name = rng.choice([b"ann", b"bob", b'"c,d"', b"", b"eve\xe9"])
        rows.append(b"%d,%s,%s,%s" % (i, name, amount, rng.choice([b"Oslo", b"Lima", b""])))
    return b"\n".join(rows) + b"\n"


NUMBER_TEXTS = [b"1", b"1.0", b"-0", b"0.000", b"12.50", b"12.05", b"1e3", b"1000", b"-.5",
                b"3.9", b"inf", b"-Inf", b"nan", b"x", b"", b" 7", b"+2.5e-1",
                b"12345678901234567890.5", b"12345678901234567890.25"]


# Decimals that a power of ten makes integers, with texts that are no
# number, nan and signs; WIDE_DECIMALS adds 15-digit values.
DECIMAL_TEXTS = [b"1", b"1.0", b"-0", b"0.000", b"12.50", b"12.05", b"1e3", b"1000", b"-.5",
                 b"3.9", b"nan", b"x", b"", b" 7", b"+2.5e-1", b"-12.345"]
WIDE_DECIMALS = [b"999999999999.999", b"-999999999999.998", b"999999999999.998"]


def csv_decimals(rng, wide=False):
    rows = [b"id,amount,name"]
    for i in range(3000):
        amount = b"%.3f" % rng.uniform(-99, 99) if i % 2 else rng.choice(DECIMAL_TEXTS)
        if wide and rng.random() < 0.05:
            amount = rng.choice(WIDE_DECIMALS)
        if rng.random() < 0.2:
            amount = b'"' + amount + b'"'
        rows.append(b"%d,%s,%s" % (i, amount, rng.choice([b"a", b"b"])))
    return b"\n".join(rows) + b"\n"


def csv_wide_decimals(rng):
    return csv_decimals(rng, wide=True)


def var_decimals(rng):
    out = []
    for i in range(3000):
        num = rng.choice(DECIMAL_TEXTS + WIDE_DECIMALS) if i % 3 else b"%.2f" % rng.uniform(-50, 50)
        out.append(num.ljust(20) + b"#%d\n" % (i % 7))
    return b"".join(out)


def var_kinds(rng):
    # A 4-letter word of mixed case at 0, a 24-byte decimal field at 4.
    out = []
    for i in range(3000):
        word = bytes(rng.choice(b"aAbB_z") for _ in range(4))
        num = rng.choice(NUMBER_TEXTS) if i % 3 else b"%.3f" % rng.uniform(-50, 50)
        out.append(word + num.ljust(24) + b"#%d\n" % i)
    return b"".join(out)


def fixed_kinds(rng):
    return b"".join(bytes(rng.choice(b"aAbB") for _ in range(3))
                    + rng.choice(NUMBER_TEXTS)[:10].ljust(10) + b"%04d" % i for i in range(3000))


def csv_kinds(rng):
    # Quoted and unquoted columns: a name, a decimal amount.
    rows = [b"id,name,amount"]
    for i in range(3000):
        amount = rng.choice(NUMBER_TEXTS + [b"%.2f" % rng.uniform(-99, 99)])
        name = rng.choice([b"Ann", b"ann", b"BOB", b"bob", b"eve", b"", b'"ann"', b'"Bob"',
                           b'"a""b"', b'""'])
        if rng.random() < 0.3:
            amount = b'"' + amount + b'"'
        rows.append(b"%d,%s,%s" % (i, name, amount))
    return b"\n".join(rows) + b"\n"


def csv_extremes(rng):
    # Numbers at and past the ends of 64 bits, blanks and signs, quoted
    # numbers and columns with line breaks: the widest key range.
    texts = [b"9223372036854775807", b"-9223372036854775808", b"99999999999999999999",
             b"-99999999999999999999", b" 42", b"+7", b"007", b"-0", b"12ab", b"", b'"5"',
             b'"-3"', b'"1\n2"']
    rows = [b"id,text,n"]
    for i in range(3000):
        n = rng.choice(texts + [b"%d" % rng.randint(-50, 50)])
        rows.append(b"%d,%s,%s,t" % (i, rng.choice([b"a", b'"b,\nc"', b""]), n))
    return b"\n".join(rows) + b"\n"


def csv_ragged(rng):
    # Rows with and without the third column, small keys.
    rows = [b"id,text,n"]
    for i in range(3000):
        rows.append(rng.choice([b"%d,x,%d" % (i, rng.randint(-9, 9)), b"%d,x" % i]))
    return b"\n".join(rows) + b"\n"


def var_short_keys(rng):
    # Lines of 0 to 14 bytes: keys at 5,10 and 3,2 lie past the end of many,
    # whose records go to the error file; bytes above 127, a last line
    # without its newline code.
    out = [bytes(rng.choice(b"abAB 7\xe9") for _ in range(rng.randint(0, 14))) for _ in range(3000)]
    return b"".join(w + b"\n" for w in out) + b"last-line-0123"


def var_deep_keys(rng):
    # 12-byte keys from two 9-byte heads and three letters: groups larger
    # than a comparison's share agree over the first 8 bytes of their keys,
    # many keys are equal whole, and the records differ after the key.
    out = []
    for i in range(5000):
        head = rng.choice([b"common-aB", b"common-Ab"])
        out.append(head + bytes(rng.choice(b"xyz") for _ in range(3)) + b"#%d\n" % i)
    return b"".join(out)


def var_wide_numbers(rng):
    # A 20-byte integer key over nearly all of 64 bits, with ties: the
    # entry holds only the top bits of its place in that range.
    out = []
    for i in range(3000):
        n = rng.choice([rng.randint(-2 ** 62, 2 ** 62), rng.randint(-3, 3), 2 ** 62 - rng.randint(0, 2)])
        out.append(b"%20d|%d\n" % (n, i))
    return b"".join(out)


def csv_multi_delim(rng):
    # A two-byte delimiter and CR LF rows; quoted names holding the
    # delimiter and doubled quotes, empty and quoted-empty names.
    rows = [b"id::name::n"]
    for i in range(3000):
        name = rng.choice([b"ann", b"Ann", b'"a::b"', b'"x""y"', b'"x"y', b'""', b"", b"bob", b"b"])
        rows.append(b"%d::%s::%d" % (i, name, rng.randint(-5, 5)))
    return b"\r\n".join(rows) + b"\r\n"


def csv_shared_prefix(rng):
    # Every key value and every first column begins with the same bytes,
    # quoted or not (a doubled quote among them), with ties after them.
    rows = [b"day,user,n"]
    for i in range(3000):
        user = b"user-%03d" % rng.randint(0, 300)
        user = rng.choice([user, b'"' + user + b'"', b'"' + user.replace(b"-", b'-""') + b'"'])
        rows.append(b"2026-05-%02d,%s,%d" % (rng.randint(1, 28), user, i))
    return b"\n".join(rows) + b"\n"


def var_rest_keys(rng):
    # Lines of 0 to 12 bytes for keys without a length: many end before
    # the key's start, many keys agree over 8 bytes and more.
    out = lines(rng, 3000, alphabet=b"aab12 -", lo=0, hi=12)
    return b"".join(w + b"\n" for w in out)


def fixed_rest_keys(rng):
    return b"".join(bytes(rng.choice(b"ab1 -") for _ in range(12)) for _ in range(3000))


# General numbers whose exponents take 18 digits and more, zeros of any
# sign and exponent, and values one double holds: their prefixes tie or
# saturate, and the exact comparison decides.
EXPONENT_TEXTS = [b"1e1099511627778", b"1e1099511627777", b"10e1099511627776", b"1e0001", b"10",
                  b"0.1", b"0.1000000000000000000001", b"-0", b"0e999999999999999999",
                  b"-0e-99999999999999999999", b"1e1000000000000000000", b"10e999999999999999999",
                  b"1e1999999999999999999", b"0.1e2000000000000000000", b"-1e-1000000000000000000",
                  b"1e-400", b"-1e-400", b"1e400", b"inf", b"-inf", b"9007199254740993",
                  b"9007199254740992", b"x", b"nan", b"1e" + b"9" * 25, b"-1e" + b"9" * 25]


def var_exponents(rng):
    return b"".join(rng.choice(EXPONENT_TEXTS) + b" #%d\n" % (i % 5) for i in range(3000))


def fixed_exponents(rng):
    return b"".join(rng.choice(EXPONENT_TEXTS).ljust(28) + b"%04d" % i for i in range(3000))


def csv_exponents(rng):
    rows = [b"id,amount"]
    for i in range(3000):
        amount = rng.choice(EXPONENT_TEXTS)
        rows.append(b"%d,%s" % (i % 50, b'"%s"' % amount if rng.random() < 0.2 else amount))
    return b"\n".join(rows) + b"\n"


MAKERS = {f.__name__: f for f in (var_plain, var_crlf, var_long_prefix, var_edges, var_crlf_edges,
                                  var_keyed, fixed_binary, fixed_ties, csv_table,
                                  var_kinds, fixed_kinds, csv_kinds, csv_extremes, csv_ragged,
                                  var_short_keys, var_deep_keys, var_wide_numbers, csv_multi_delim,
                                  csv_shared_prefix, csv_decimals, csv_wide_decimals, var_decimals,
                                  fixed_numbers, fixed_decimals, fixed_mostly_text, var_rest_keys,
                                  fixed_rest_keys, var_exponents, fixed_exponents, csv_exponents)}

MULTI = ["-C", "-P", "\\r\\n", "-D", "::", "-H"]

# (data, arguments, whether the order is fully defined by the arguments)
CASES = [
    ("var_plain", [], True),
    ("var_plain", ["-R"], True),
    ("var_plain", ["-S"], True),
    ("var_plain", ["-R", "-S", "-U"], True),
    ("var_plain", ["-U"], True),
    ("var_crlf", ["-P", "\\r\\n"], True),
    ("var_crlf", ["-P", "\\r\\n", "-R", "-S"], True),
    ("var_edges", [], True),
    ("var_edges", ["-R"], True),
    ("var_edges", ["-S"], True),
    ("var_edges", ["-U"], True),
    ("var_edges", ["-R", "-S", "-U"], True),
    ("var_crlf_edges", ["-P", "\\r\\n"], True),
    ("var_crlf_edges", ["-P", "\\r\\n", "-R", "-U"], True),
    ("var_long_prefix", [], True),
    ("var_long_prefix", ["-R"], True),
    ("var_keyed", ["-K", "2,4"], False),
    ("var_keyed", ["-K", "2,4d"], False),
    ("var_keyed", ["-K", "2,4", "-S"], True),
    ("var_keyed", ["-K", "2,4d", "-S", "-U"], True),
    ("var_keyed", ["-K", "6,3n", "-K", "2,4d"], False),
    ("var_keyed", ["-K", "6,3nd", "-S"], True),
    ("var_keyed", ["-K", "2,4", "-K", "6,3n", "-S", "-U"], True),
    ("fixed_binary", ["-L", "20", "-K", "3,6"], True),
    ("fixed_binary", ["-L", "20", "-K", "3,6d"], True),
    ("fixed_binary", ["-L", "20"], True),
    ("fixed_binary", ["-L", "20", "-R", "-S"], True),
    ("fixed_ties", ["-L", "12", "-K", "0,3"], False),
    ("fixed_ties", ["-L", "12", "-K", "0,3", "-K", "3,5n"], False),
    ("fixed_ties", ["-L", "12", "-K", "3,5nd", "-S"], True),
    ("fixed_ties", ["-L", "12", "-K", "0,3d", "-S", "-U"], True),
    ("csv_table", ["-C", "-H", "-K", "3n"], False),
    ("csv_table", ["-C", "-H", "-K", "3n", "-S"], True),
    ("csv_table", ["-C", "-H", "-K", "3nd", "-N", "-S"], True),
    ("csv_table", ["-C", "-H", "-K", "3nd", "-S"], True),
    ("csv_table", ["-C", "-H", "-K", "3n", "-S", "-U"], True),
    ("csv_table", ["-C", "-H", "-K", "3nd", "-S", "-U"], True),
    ("csv_table", ["-C", "-D", "ci", "-K", "2n", "-S"], True),
    ("csv_extremes", ["-C", "-H", "-K", "3n", "-S"], True),
    ("csv_extremes", ["-C", "-H", "-K", "3nd", "-S", "-U"], True),
    ("csv_ragged", ["-C", "-H", "-K", "3n", "-S"], True),
    ("csv_ragged", ["-C", "-H", "-K", "3nd", "-S", "-U"], True),
    ("csv_table", ["-C", "-H", "-K", "2", "-K", "3n", "-N"], False),
    ("csv_table", ["-C", "-H", "-K", "2d", "-S", "-U"], True),
    ("csv_table", ["-C", "-H"], True),
    ("csv_table", ["-C", "-H", "-R", "-N", "-S"], True),
    ("var_kinds", ["-K", "0,4f"], False),
    ("var_kinds", ["-K", "0,4fd", "-S"], True),
    ("var_kinds", ["-K", "4,24g"], False),
    ("var_kinds", ["-K", "4,24dg", "-S"], True),
    ("var_kinds", ["-K", "4,24g", "-K", "0,4f", "-S", "-U"], True),
    ("var_kinds", ["-K", "4,24gd", "-S"], True),
    ("fixed_kinds", ["-L", "17", "-K", "0,3f"], False),
    ("fixed_kinds", ["-L", "17", "-K", "3,10g", "-S"], True),
    ("fixed_kinds", ["-L", "17", "-K", "3,10gd", "-K", "0,3f", "-S", "-U"], True),
    ("csv_kinds", ["-C", "-H", "-K", "2"], False),
    ("csv_kinds", ["-C", "-H", "-K", "2f", "-S"], True),
    ("csv_kinds", ["-C", "-H", "-K", "2df", "-N", "-S", "-U"], True),
    ("csv_kinds", ["-C", "-H", "-K", "3g"], False),
    ("csv_kinds", ["-C", "-H", "-K", "3g", "-S"], True),
    ("csv_kinds", ["-C", "-H", "-K", "3gd", "-N", "-S"], True),
    ("csv_kinds", ["-C", "-H", "-K", "3gd", "-S"], True),
    ("csv_kinds", ["-C", "-H", "-K", "3g", "-N"], False),
    ("csv_kinds", ["-C", "-H", "-K", "3n", "-S"], True),
    ("csv_kinds", ["-C", "-H", "-K", "3n", "-K", "2f", "-N", "-S", "-U"], True),
    ("var_short_keys", ["-K", "5,10"], False),
    ("var_short_keys", ["-K", "5,10", "-S"], True),
    ("var_short_keys", ["-K", "3,2n", "-K", "5,3fd", "-S", "-U"], True),
    ("var_long_prefix", ["-K", "0,72", "-S"], True),
    ("var_long_prefix", ["-K", "1,71d", "-S", "-U"], True),
    ("var_deep_keys", ["-K", "0,12"], False),
    ("var_deep_keys", ["-K", "0,12", "-S"], True),
    ("var_deep_keys", ["-K", "0,12d", "-S"], True),
    ("var_deep_keys", ["-K", "0,12f", "-S", "-U"], True),
    ("var_deep_keys", ["-K", "0,12fd", "-K", "13,4n", "-S"], True),
    ("var_deep_keys", ["-R", "-K", "0,3"], True),
    ("var_wide_numbers", ["-K", "0,20n", "-S"], True),
    ("var_wide_numbers", ["-K", "0,20nd", "-S", "-U"], True),
    ("var_wide_numbers", ["-K", "0,20n"], False),
    ("csv_kinds", ["-C", "-H", "-K", "2", "-S"], True),
    ("csv_kinds", ["-C", "-H", "-K", "2d", "-S", "-U"], True),
    ("csv_kinds", ["-C", "-H", "-K", "2", "-N", "-S"], True),
    ("csv_kinds", ["-C", "-H", "-K", "2d", "-N"], False),
    ("csv_kinds", ["-C", "-H", "-N", "-S"], True),
    ("csv_kinds", ["-C", "-H", "-R", "-U"], True),
    ("csv_table", ["-C", "-H", "-K", "2", "-K", "3n", "-S"], True),
    ("csv_table", ["-C", "-H", "-K", "4f", "-K", "3nd", "-K", "1n", "-S", "-U"], True),
    ("csv_table", ["-C", "-H", "-K", "3n"], False),
    ("csv_extremes", ["-C", "-H", "-K", "2", "-S"], True),
    ("csv_ragged", ["-C", "-H"], True),
    ("csv_ragged", ["-C", "-H", "-R", "-U"], True),
    ("csv_multi_delim", MULTI + ["-K", "2", "-S"], True),
    ("csv_multi_delim", MULTI + ["-K", "2d", "-K", "3n", "-S", "-U"], True),
    ("csv_multi_delim", MULTI + ["-K", "2f", "-N", "-S"], True),
    ("csv_multi_delim", MULTI + ["-S"], True),
    ("csv_multi_delim", MULTI + ["-R", "-N", "-U"], True),
    ("csv_multi_delim", MULTI + ["-K", "3n"], False),
    ("csv_shared_prefix", ["-C", "-H", "-K", "2", "-S"], True),
    ("csv_shared_prefix", ["-C", "-H", "-K", "2d", "-K", "1", "-S", "-U"], True),
    ("csv_shared_prefix", ["-C", "-H", "-K", "2f"], False),
    ("csv_shared_prefix", ["-C", "-H", "-S"], True),
    ("csv_shared_prefix", ["-C", "-H", "-R", "-U"], True),
    ("csv_decimals", ["-C", "-H", "-K", "2g", "-S"], True),
    ("csv_decimals", ["-C", "-H", "-K", "2gd", "-S", "-U"], True),
    ("csv_decimals", ["-C", "-H", "-K", "2g", "-N", "-S"], True),
    ("csv_decimals", ["-C", "-H", "-K", "2g", "-K", "3d", "-S"], True),
    ("csv_decimals", ["-C", "-H", "-K", "2gd"], False),
    ("csv_wide_decimals", ["-C", "-H", "-K", "2g", "-S"], True),
    ("csv_wide_decimals", ["-C", "-H", "-K", "2gd", "-N", "-S", "-U"], True),
    ("var_decimals", ["-K", "0,20g", "-S"], True),
    ("var_decimals", ["-K", "0,20gd", "-S", "-U"], True),
    ("var_decimals", ["-K", "0,20g"], False),
    ("fixed_numbers", ["-L", "24", "-K", "0,20n", "-S"], True),
    ("fixed_numbers", ["-L", "24", "-K", "0,20nd", "-S", "-U"], True),
    ("fixed_decimals", ["-L", "16", "-K", "0,12g", "-S"], True),
    ("fixed_decimals", ["-L", "16", "-K", "0,12gd", "-S", "-U"], True),
    ("fixed_decimals", ["-L", "16", "-K", "0,12g", "-K", "12,4d", "-S"], True),
    ("fixed_mostly_text", ["-L", "16", "-K", "0,12g", "-S"], True),
    ("fixed_mostly_text", ["-L", "16", "-K", "0,12gd", "-S", "-U"], True),
    ("fixed_mostly_text", ["-L", "16", "-K", "0,12f", "-S"], True),
    ("var_rest_keys", ["-K", "2,"], False),
    ("var_rest_keys", ["-K", "2,", "-S"], True),
    ("var_rest_keys", ["-K", "0,"], True),
    ("var_rest_keys", ["-K", "0,d", "-U"], True),
    ("var_rest_keys", ["-K", "1,n", "-S"], True),
    ("var_rest_keys", ["-K", "3,f", "-K", "0,1d", "-S", "-U"], True),
    ("fixed_rest_keys", ["-L", "12", "-K", "3,"], False),
    ("fixed_rest_keys", ["-L", "12", "-K", "3,", "-S"], True),
    ("fixed_rest_keys", ["-L", "12", "-K", "0,"], True),
    ("fixed_rest_keys", ["-L", "12", "-K", "2,nd", "-S", "-U"], True),
    ("var_exponents", ["-K", "0,g", "-S"], True),
    ("var_exponents", ["-K", "0,gd", "-S", "-U"], True),
    ("var_exponents", ["-K", "0,g"], False),
    ("fixed_exponents", ["-L", "32", "-K", "0,28g", "-S"], True),
    ("fixed_exponents", ["-L", "32", "-K", "0,28gd", "-S", "-U"], True),
    ("csv_exponents", ["-C", "-H", "-K", "2g", "-S"], True),
    ("csv_exponents", ["-C", "-H", "-K", "2gd", "-S", "-U"], True),
    ("csv_exponents", ["-C", "-H", "-K", "2g", "-K", "1nd", "-S"], True),
]


def sort(tmp_path, name, args, data, verbose, stdin=False):
    out = tmp_path / f"{name}.out"
    extra = ["-Verbose"] if verbose else []
    if stdin:
        res = run_tolvu([*extra, *args, "-O", str(out)], stdin=data)
    else:
        src = tmp_path / "in.dat"
        src.write_bytes(data)
        res = run_tolvu([*extra, *args, "-O", str(out), str(src)])
    assert res.rc == 0, res.err
    return out.read_bytes()


def merge(tmp_path, name, args, parts, verbose):
    out = tmp_path / f"{name}.out"
    paths = []
    for i, part in enumerate(parts):
        path = tmp_path / f"part{i}.dat"
        path.write_bytes(part)
        paths.append(str(path))
    extra = ["-Verbose"] if verbose else []
    res = run_tolvu([*extra, "-M", *args, "-O", str(out), *paths])
    assert res.rc == 0, res.err
    return out.read_bytes()


def records(blob, args):
    if "-L" in args:
        n = int(args[args.index("-L") + 1])
        return sorted(blob[i:i + n] for i in range(0, len(blob), n))
    return sorted(blob.splitlines(keepends=True))


@pytest.mark.sanitized_spread("road")
@pytest.mark.parametrize("road", ["files", "stdin", "external"])
@pytest.mark.parametrize("name,args,defined", CASES,
                         ids=[f"{c[0]}{''.join(c[1])}" for c in CASES])
def test_fast_sort_agrees_with_plain(tmp_path, road, name, args, defined):
    data = MAKERS[name](random.Random(name))
    road_args = ["-W", "1", "-T", f"{tmp_path}/"] if road == "external" else []
    stdin = road == "stdin"
    plain = sort(tmp_path, "plain", road_args + args, data, True, stdin)
    fast = sort(tmp_path, "fast", road_args + args, data, False, stdin)
    if defined:
        assert fast == plain
        return
    assert records(fast, args) == records(plain, args)
    # Sorted under the plain comparator: its stable sort leaves it as it is.
    stable = [a for a in args if a != "-U"] + ["-S"]
    assert sort(tmp_path, "check", stable, fast, True) == fast


MERGE_CASES = [c for c in CASES if "-L" not in c[1] and ("-S" in c[1] or c[0] != "var_keyed")
               and c[0] not in ("var_short_keys", "csv_multi_delim")
               and c[:2] != ("csv_extremes", ["-C", "-H", "-K", "2", "-S"])]


@pytest.mark.parametrize("name,args,defined", MERGE_CASES,
                         ids=[f"{c[0]}{''.join(c[1])}" for c in MERGE_CASES])
def test_fast_merge_agrees_with_plain(tmp_path, name, args, defined):
    """The presorted merge places its front file by binary search with an
    inline comparator outside verbose runs; the result is the same."""
    data = MAKERS[name](random.Random(name))
    lines = data.splitlines(keepends=True)
    header = [lines.pop(0)] if "-H" in args else []
    sort_args = [a for a in args if a != "-U"] + ["-S"]
    parts = [sort(tmp_path, f"p{i}", sort_args, b"".join(header + lines[i::5]), True)
             for i in range(5)]
    plain = merge(tmp_path, "plain", args, parts, True)
    fast = merge(tmp_path, "fast", args, parts, False)
    if defined:
        assert fast == plain
    else:
        assert records(fast, args) == records(plain, args)


def fixed_wide(rng):
    # 100-byte records with a 3-letter key of many ties: parts of 1.2 MB
    # cross the merge's 1 MB file buffer.
    return b"".join(bytes(rng.choice(b"ab") for _ in range(3)) + b"%03d" % rng.randint(0, 9)
                    + rng.randbytes(94) for _ in range(36000))


FIXED_MERGE_CASES = [
    ("fixed_ties", ["-L", "12", "-K", "0,3"]),
    ("fixed_ties", ["-L", "12", "-K", "0,3", "-U"]),
    ("fixed_ties", ["-L", "12", "-K", "3,5nd", "-K", "0,3", "-U"]),
    ("fixed_ties", ["-L", "12", "-R"]),
    ("fixed_ties", ["-L", "12", "-R", "-U"]),
    ("fixed_binary", ["-L", "20", "-K", "3,6"]),
    ("fixed_kinds", ["-L", "17", "-K", "3,10g", "-K", "0,3f", "-U"]),
    ("fixed_wide", ["-L", "100", "-K", "0,3"]),
    ("fixed_wide", ["-L", "100", "-K", "0,6", "-U"]),
    ("fixed_wide", ["-L", "100", "-R"]),
]


@pytest.mark.parametrize("name,args", FIXED_MERGE_CASES,
                         ids=[f"{c[0]}{''.join(c[1])}" for c in FIXED_MERGE_CASES])
def test_fast_fixed_merge_agrees_with_plain(tmp_path, name, args):
    """Fixed-length presorted files are merged through the loser tree
    outside verbose runs, the counted sorted list in them: equal records
    leave in file order either way, so the bytes are the same."""
    data = MAKERS.get(name, fixed_wide)(random.Random(name))
    n = int(args[args.index("-L") + 1])
    recs = [data[i:i + n] for i in range(0, len(data), n)]
    sort_args = [a for a in args if a != "-U"] + ["-S"]
    parts = [sort(tmp_path, f"p{i}", sort_args, b"".join(recs[i::3]), True) for i in range(3)]
    plain = merge(tmp_path, "plain", args, parts, True)
    fast = merge(tmp_path, "fast", args, parts, False)
    assert fast == plain
    if "-U" not in args:
        assert records(fast, args) == sorted(recs)


# Records too short for their keys, or lacking a key column, go to the
# error file in the same order either way, and the sorted records with
# them left out are the same bytes.
ERROR_CASES = [
    ("var_short_keys", ["-K", "5,10", "-S"]),
    ("var_short_keys", ["-K", "3,2n", "-U"]),
    ("var_short_keys", ["-K", "13,2d", "-K", "0,1", "-S", "-U"]),
    ("csv_ragged", ["-C", "-H", "-K", "3", "-S"]),
    ("csv_ragged", ["-C", "-H", "-K", "2", "-K", "3nd", "-S", "-U"]),
    ("csv_ragged", ["-C", "-H", "-K", "3n", "-S"]),
    ("csv_ragged", ["-C", "-H", "-N", "-K", "3nd", "-S"]),
    ("csv_ragged", ["-C", "-H", "-K", "3d", "-N", "-K", "2", "-S", "-U"]),
]


@pytest.mark.parametrize("stdin", [False, True], ids=["files", "stdin"])
@pytest.mark.parametrize("name,args", ERROR_CASES, ids=[f"{c[0]}{''.join(c[1])}" for c in ERROR_CASES])
def test_error_file_agrees_with_plain(tmp_path, name, args, stdin):
    data = MAKERS[name](random.Random(name))
    plain = sort(tmp_path, "plain", args + ["-E", str(tmp_path / "err.plain")], data, True, stdin)
    fast = sort(tmp_path, "fast", args + ["-E", str(tmp_path / "err.fast")], data, False, stdin)
    assert fast == plain
    err = (tmp_path / "err.fast").read_bytes()
    assert err == (tmp_path / "err.plain").read_bytes()
    assert err
    # Without an error file the records are counted in the warning.
    src = tmp_path / "in.dat"
    src.write_bytes(data)
    res = run_tolvu([*args, "-O", str(tmp_path / "quiet.out"), str(src)])
    assert res.rc == 0
    assert (tmp_path / "quiet.out").read_bytes() == fast
    dropped = err.count(b"\n")
    assert f"Records left out for lack of a sort key: {dropped} ".encode() in res.err


# Without -S, -U of an input held in memory keeps the first record of
# every group of equal keys in input order, as -S -U does.
UNIQUE_CASES = [
    ("var_deep_keys", ["-K", "0,12"]),
    ("var_keyed", ["-K", "2,4d", "-K", "6,3n"]),
    ("var_wide_numbers", ["-K", "0,20n"]),
    ("csv_kinds", ["-C", "-H", "-K", "2", "-N"]),
    ("csv_table", ["-C", "-H", "-K", "3nd"]),
    ("csv_extremes", ["-C", "-H", "-K", "3n"]),
    ("csv_multi_delim", MULTI + ["-K", "3n"]),
    ("csv_table", ["-C", "-H", "-N", "-K", "3n"]),
    ("csv_table", ["-C", "-H", "-N", "-K", "3nd", "-K", "2"]),
]


@pytest.mark.parametrize("stdin", [False, True], ids=["files", "stdin"])
@pytest.mark.parametrize("name,args", UNIQUE_CASES, ids=[f"{c[0]}{''.join(c[1])}" for c in UNIQUE_CASES])
def test_unique_keeps_first_in_input_order(tmp_path, name, args, stdin):
    data = MAKERS[name](random.Random(name))
    fast = sort(tmp_path, "fast", args + ["-U"], data, False, stdin)
    assert fast == sort(tmp_path, "plain", args + ["-S", "-U"], data, True, stdin)


@pytest.mark.parametrize("args", [[], ["-R", "-U"]], ids=["asc", "-R-U"])
def test_whole_lines_with_error_file(tmp_path, args):
    """A whole-record order sends no record to the error file, which is
    still made, empty, as the plain run makes it."""
    data = MAKERS["var_edges"](random.Random(11))
    plain = sort(tmp_path, "plain", args + ["-E", str(tmp_path / "err.plain")], data, True)
    assert sort(tmp_path, "fast", args + ["-E", str(tmp_path / "err.fast")], data, False) == plain
    assert (tmp_path / "err.fast").read_bytes() == (tmp_path / "err.plain").read_bytes() == b""
