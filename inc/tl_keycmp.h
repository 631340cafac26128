/*
 * tl_keycmp.h - how two extracted key fields order: the one comparison core
 * of the engine, as static inline functions.
 *
 * Where a record lies is the business of each layout (tl_sort's key walks,
 * the block and merge comparators, tl_fastsort's inline twins); which of
 * its bytes a byte key covers (tl_kcKeyText) and how the two fields found
 * compare is decided here and only here, so the plain comparators of
 * tl_sort and the inlined sorts of tl_fastsort cannot drift apart.  Every
 * comparison returns exactly -1, 0 or +1.
 *
 *   tl_kcBytes      sign of memcmp, eight bytes at a time
 *   tl_kcField      a byte-range key (fixed, variable) by its kind
 *   tl_kcBodyLen    the bytes of a record its order reads: a line without
 *                   its newline code
 *   tl_kcKeyText    the bytes of a byte key in a record (to its body's end
 *                   when the key has no length)
 *   tl_kcWhole      whole fixed records and lines, by their bodies
 *   tl_kcColumn     a CSV key column by its value, with the -N rule
 *   tl_kcWholeColumn  a column of a whole CSV record, a byte key's value
 *
 * Kinds (KeyInfo.type):
 *   Ascii, Datetime  bytes as unsigned, then the shorter field first
 *   Fold             the same with ASCII letters read as lower case
 *   Num              atol2 values (integers)
 *   General          decimal or floating-point numbers, see tl_kcGeneral
 *
 * CSV key values.  A column enclosed in double quotes is compared by what it
 * holds: the enclosing quotes are not part of the value and a doubled quote
 * inside stands for one quote character.  Example: the column "a""b" (seven
 * bytes) has the value a"b (three bytes); "" is the empty value, so -N puts
 * it last.  Only the comparison reads the value; the records themselves are
 * never changed.  Whole-record orders (-A, -R, no key) take every column
 * as a byte key, so "b" and b are one value there too.
 */
#ifndef TL_KEYCMP_H
#define TL_KEYCMP_H

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tl_sort.h"  /* KeyInfo_csv, the located CSV column */
#include "tl_types.h"
#include "tl_utils.h"

/* Sign of memcmp(a, b, n): unsigned bytes, the first difference decides. */
static inline int tl_kcBytes(const char *a, const char *b, long n)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    while (n >= 8) {
        uint64_t x, y;
        memcpy(&x, a, 8);
        memcpy(&y, b, 8);
        if (x != y) {
            x = __builtin_bswap64(x);
            y = __builtin_bswap64(y);
            return x < y ? -1 : 1;
        }
        a += 8;
        b += 8;
        n -= 8;
    }
#endif
    for (; n > 0; a++, b++, n--) {
        unsigned char x = (unsigned char)*a, y = (unsigned char)*b;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

/* A key's text as the comparison reads it: n bytes at p; with bDoubled, a
 * pair of quote characters inside stands for one. */
typedef struct tl_kcText {
    const char *p;  /* first byte of the value */
    long n;         /* bytes of the value as stored (a doubled quote counts 2) */
    int bDoubled;   /* 1: p[0..n) holds doubled quotes to read as one */
} tl_kcText;

static inline tl_kcText tl_kcPlain(const char *p, long n)
{
    tl_kcText t = { p, n < 0 ? 0 : n, 0 };
    return t;
}

/* The value of a CSV column of n bytes at p: inside its quotes when it is
 * enclosed in them, else the column as it is. */
static inline tl_kcText tl_kcCsvValue(const char *p, long n)
{
    tl_kcText t = tl_kcPlain(p, n);
    if (t.n >= 2 && p[0] == '"' && p[t.n - 1] == '"') {
        t.p = p + 1;
        t.n -= 2;
        t.bDoubled = t.n > 0 && memchr(t.p, '"', (size_t)t.n) != NULL;
    }
    return t;
}

static inline unsigned char tl_kcLower(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? (unsigned char)(c + ('a' - 'A')) : c;
}

/* Two texts byte by byte (folded when bFold), then the shorter first. */
static inline int tl_kcText_cmp(tl_kcText a, tl_kcText b, int bFold)
{
    if (!bFold && !a.bDoubled && !b.bDoubled) {
        int r = tl_kcBytes(a.p, b.p, a.n < b.n ? a.n : b.n);
        return r != 0 ? r : (a.n > b.n) - (a.n < b.n);
    }
    long i = 0, j = 0;
    while (i < a.n && j < b.n) {
        unsigned char x = (unsigned char)a.p[i++], y = (unsigned char)b.p[j++];
        if (a.bDoubled && x == '"' && i < a.n && a.p[i] == '"')
            i++;
        if (b.bDoubled && y == '"' && j < b.n && b.p[j] == '"')
            j++;
        if (bFold) {
            x = tl_kcLower(x);
            y = tl_kcLower(y);
        }
        if (x != y)
            return x < y ? -1 : 1;
    }
    return (i < a.n) - (j < b.n);
}

/* ---- general numbers ----------------------------------------------------
 *
 * A General key is read, after leading blanks, as an optional sign and then
 * digits with an optional fraction (1, 1., .5, 1.5) and an optional
 * exponent (e or E, optional sign, digits), or as inf, infinity or nan in
 * any case; reading stops at the first byte that does not continue it, so
 * 12.5kg is 12.5.  Anything else (an empty key, "abc", "-", ".") is not a
 * number.
 *
 * The comparison is exact for every form: a finite number is held as its
 * significant digits D (leading and trailing zeros dropped) and a decimal
 * exponent E with value 0.D x 10^E, pointing into the key bytes; nothing is
 * rounded, so 20-digit ids with fractions and 1e3 against 1000 order by
 * their true values.  E is exact too, whatever the length of the written
 * exponent (tl_kcExp): 1e1099511627778 is above 1e1099511627777, and no
 * two different numbers are ever equal.
 *
 * Order: not a number, then -inf, negative numbers, zero (-0 = 0), positive
 * numbers, inf, and nan last (every nan equal).  Equal values are equal
 * keys, so 1.0, 1 and 1e0 are duplicates for -U.
 */

/* The exponent E of a number, exactly: sign x (H x 10^18 + t), H the digit
 * text [h, h + hn) without leading zeros (hn 0: H is 0) and t an integer
 * within (-2^32, 10^18 + 2^32).  An exponent as written of up to 18
 * digits, plus the shift of the decimal point (below 2^31: a key is
 * shorter than that), is t alone; a longer one keeps its digits above the
 * last 18 in the key bytes, and the shift goes into t.  Example: 1.5e-7
 * is 0.15 x 10^-6, sign -1, hn 0, t 6. */
typedef struct tl_kcExp {
    int sign;       /* -1 or +1 (+1 for 0) */
    const char *h;  /* digits above the last 18 of a long exponent */
    long hn;        /* their count */
    int64_t t;
} tl_kcExp;

#define TL_KC_TEN18 INT64_C(1000000000000000000)
/* tl_kcNumber.exp of an exponent that needs H: beyond every exponent that
 * t holds alone, so the saturated values order as the exact ones do. */
#define TL_KC_EXP_LIMIT ((int64_t)1 << 61)

typedef struct tl_kcNumber {
    int rank;          /* 0 not a number, 1 a number (infinity included), 2 nan */
    int sign;          /* -1, 0 (zero) or +1 */
    int bInf;          /* 1: infinite */
    tl_kcExp e;        /* value = 0.D x 10^E when finite and not zero */
    int64_t exp;       /* E where t holds it, else +-TL_KC_EXP_LIMIT: for
                        * rounding to a double and counting decimals */
    const char *d0;    /* first significant digit */
    const char *d1;    /* one past the last significant digit; a '.' may lie between */
} tl_kcNumber;

static inline int tl_kcIsDigit(char c)
{
    return c >= '0' && c <= '9';
}

/* The blanks atol2 skips: space and the control characters 9 to 13. */
static inline int tl_kcIsBlank(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

/* 1 when the n bytes at p begin with the lower-case word w in any case. */
static inline int tl_kcWord(const char *p, long n, const char *w)
{
    long k = (long)strlen(w);
    if (n < k)
        return 0;
    for (long i = 0; i < k; i++)
        if (tl_kcLower((unsigned char)p[i]) != (unsigned char)w[i])
            return 0;
    return 1;
}

/* The exponent of sign esign and digits [x, x + xn) (no leading zero)
 * plus shift, the place of the decimal point. */
static inline tl_kcExp tl_kcExpOf(int esign, const char *x, long xn, int64_t shift)
{
    tl_kcExp e = { 1, x, 0, 0 };
    long low = xn > 18 ? xn - 18 : 0;
    int64_t t = 0;
    for (long k = low; k < xn; k++)
        t = t * 10 + (x[k] - '0');
    if (low == 0) {
        t = esign * t + shift;
        e.sign = t < 0 ? -1 : 1;
        e.t = t < 0 ? -t : t;
        return e;
    }
    e.sign = esign;
    e.hn = low;
    e.t = t + esign * shift;
    return e;
}

/* Two digit texts without leading zeros as integers: 0 when equal, +-1
 * when a is one more or one less than b, +-2 when they lie further apart. */
static inline int tl_kcDigitsCmp(const char *a, long na, const char *b, long nb)
{
    int s = (na > nb) - (na < nb);
    long i = 0;
    if (s == 0) {
        while (i < na && a[i] == b[i])
            i++;
        if (i == na)
            return 0;
        s = a[i] > b[i] ? 1 : -1;
    }
    const char *hi = s > 0 ? a : b, *lo = s > 0 ? b : a;
    long n = s > 0 ? na : nb, pad = n - (s > 0 ? nb : na);
    if (pad > 1)
        return 2 * s;
    /* hi = lo + 1: lo, led by pad zeros, is hi up to one digit that is one
     * less, and all nines after it where hi has zeros */
    for (; i < n; i++) {
        char y = i < pad ? '0' : lo[i - pad];
        if (hi[i] != y)
            break;
    }
    if (hi[i] != (i < pad ? '0' : lo[i - pad]) + 1)
        return 2 * s;
    for (i++; i < n; i++)
        if (hi[i] != '0' || lo[i - pad] != '9')
            return 2 * s;
    return s;
}

/* Two exact exponents: -1, 0 or +1. */
static inline int tl_kcExpCmp(const tl_kcExp *a, const tl_kcExp *b)
{
    if (a->sign != b->sign)
        return a->sign < b->sign ? -1 : 1;
    int h = tl_kcDigitsCmp(a->h, a->hn, b->h, b->hn);
    int64_t x = a->t, y = b->t;
    if (h == 1)
        x += TL_KC_TEN18;
    else if (h == -1)
        y += TL_KC_TEN18;
    /* H two or more apart outweighs any difference of the t's */
    int m = h >= 2 ? 1 : h <= -2 ? -1 : (x > y) - (x < y);
    return a->sign > 0 ? m : -m;
}

static inline tl_kcNumber tl_kcGeneral(const char *p, long n)
{
    tl_kcNumber v = { 0, 0, 0, { 1, p, 0, 0 }, 0, p, p };
    long i = 0;
    while (i < n && tl_kcIsBlank(p[i]))
        i++;
    int sign = 1;
    if (i < n && (p[i] == '+' || p[i] == '-')) {
        sign = p[i] == '-' ? -1 : 1;
        i++;
    }
    if (i < n && !tl_kcIsDigit(p[i]) && p[i] != '.') {
        if (tl_kcWord(p + i, n - i, "inf")) {
            v.rank = 1;
            v.sign = sign;
            v.bInf = 1;
        } else if (tl_kcWord(p + i, n - i, "nan")) {
            v.rank = 2;
        }
        return v;
    }
    long i0 = i;
    while (i < n && tl_kcIsDigit(p[i]))
        i++;
    long i1 = i, f0 = i, f1 = i;
    if (i < n && p[i] == '.') {
        f0 = f1 = ++i;
        while (i < n && tl_kcIsDigit(p[i]))
            i++;
        f1 = i;
    }
    if (i1 == i0 && f1 == f0)
        return v; /* no digit: not a number */
    const char *x = p;
    long xn = 0;
    int esign = 1;
    if (i < n && (p[i] == 'e' || p[i] == 'E')) {
        long e = i + 1;
        if (e < n && (p[e] == '+' || p[e] == '-')) {
            esign = p[e] == '-' ? -1 : 1;
            e++;
        }
        if (e < n && tl_kcIsDigit(p[e])) {
            while (e < n && p[e] == '0')
                e++;
            long e0 = e;
            while (e < n && tl_kcIsDigit(p[e]))
                e++;
            x = p + e0;
            xn = e - e0;
        }
    }
    v.rank = 1;
    long first = -1;
    for (long k = i0; k < i1 && first < 0; k++)
        if (p[k] != '0')
            first = k;
    for (long k = f0; k < f1 && first < 0; k++)
        if (p[k] != '0')
            first = k;
    if (first < 0)
        return v; /* zero, whatever its sign */
    long last = -1;
    for (long k = f1 - 1; k >= f0 && last < 0; k--)
        if (p[k] != '0')
            last = k;
    for (long k = i1 - 1; k >= i0 && last < 0; k--)
        if (p[k] != '0')
            last = k;
    v.sign = sign;
    v.e = tl_kcExpOf(esign, x, xn, first < i1 ? (int64_t)(i1 - first) : -(int64_t)(first - f0));
    v.exp = v.e.sign * (v.e.hn == 0 ? v.e.t : TL_KC_EXP_LIMIT);
    v.d0 = p + first;
    v.d1 = p + last + 1;
    return v;
}

/* Magnitudes of two finite non-zero numbers: exponent, then digits. */
static inline int tl_kcMagnitude(const tl_kcNumber *a, const tl_kcNumber *b)
{
    int e = tl_kcExpCmp(&a->e, &b->e);
    if (e != 0)
        return e;
    const char *x = a->d0, *y = b->d0;
    while (x < a->d1 && y < b->d1) {
        if (*x == '.') {
            x++;
            continue;
        }
        if (*y == '.') {
            y++;
            continue;
        }
        if (*x != *y)
            return *x < *y ? -1 : 1;
        x++;
        y++;
    }
    /* D has no trailing zero: the one with digits left is larger */
    return (x < a->d1) - (y < b->d1);
}

static inline int tl_kcGeneral_cmp(const char *a, long la, const char *b, long lb)
{
    tl_kcNumber x = tl_kcGeneral(a, la), y = tl_kcGeneral(b, lb);
    if (x.rank != y.rank)
        return x.rank < y.rank ? -1 : 1;
    if (x.rank != 1)
        return 0;
    if (x.sign != y.sign)
        return x.sign < y.sign ? -1 : 1;
    if (x.sign == 0)
        return 0;
    int m = (x.bInf || y.bInf) ? x.bInf - y.bInf : tl_kcMagnitude(&x, &y);
    return x.sign > 0 ? m : -m;
}

/* ---- one key field ------------------------------------------------------ */

/* Two key texts by kind, ascending. */
static inline int tl_kcKind(tl_kcText a, tl_kcText b, int type)
{
    switch (type) {
    case Num: {
        /* a quote character ends a number, so a doubled one needs no care */
        int64_t x = atol2(a.p, a.n);
        int64_t y = atol2(b.p, b.n);
        return (x > y) - (x < y);
    }
    case General:
        return tl_kcGeneral_cmp(a.p, a.n, b.p, b.n);
    case Fold:
        return tl_kcText_cmp(a, b, 1);
    default:
        return tl_kcText_cmp(a, b, 0);
    }
}

/* A byte-range key: a[0..la) against b[0..lb), srtSeq Desc reverses. */
static inline int tl_kcField(const char *a, long la, const char *b, long lb, int type, int srtSeq)
{
    int r = tl_kcKind(tl_kcPlain(a, la), tl_kcPlain(b, lb), type);
    return srtSeq == Desc ? -r : r;
}

/* A CSV key column by its value.  With -N (bNullLast) an empty value is "no
 * value" and goes last in either direction, so that rule comes before, not
 * through, the direction. */
static inline int tl_kcColumn(const char *a, long la, const char *b, long lb, int type,
                              int srtSeq, int bNullLast)
{
    tl_kcText x = tl_kcCsvValue(a, la), y = tl_kcCsvValue(b, lb);
    if (bNullLast && (x.n == 0 || y.n == 0))
        return (x.n == 0) - (y.n == 0);
    int r = tl_kcKind(x, y, type);
    return srtSeq == Desc ? -r : r;
}

/* A column of a whole CSV record: without keys every column is a byte
 * key by its value, in the run's direction (bRecSort), -N rule included. */
static inline int tl_kcWholeColumn(const char *a, long la, const char *b, long lb)
{
    return tl_kcColumn(a, la, b, lb, Ascii, (int)argsInfo.bRecSort, (int)argsInfo.bNullLastOut);
}

/* Whole CSV records whose shared columns tie, by their counts of columns
 * (or by whether each has a column left): fewer first for Asc, last for
 * Desc. */
static inline int tl_kcWholeRest(long na, long nb)
{
    int r = (na > nb) - (na < nb);
    return argsInfo.bRecSort == Desc ? -r : r;
}

/* ---- order numbers of keys ---------------------------------------------
 *
 * A packed index carries, for every record, a number taken from its first
 * key whose order agrees with the key's: where two numbers differ the keys
 * order as the numbers do, and keys that compare equal give equal numbers.
 * Cut to its top bits a number keeps both properties, so only records
 * whose numbers agree are compared through the key core above.
 */

/* The first 8 bytes of a text as the comparison reads it (folded when bFold,
 * a doubled quote as one), as a big-endian number, zero after its end. */
static inline uint64_t tl_kcTextPrefix(tl_kcText t, int bFold)
{
    uint64_t v = 0;
    if (!bFold && !t.bDoubled && t.n >= 8) {
        memcpy(&v, t.p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        v = __builtin_bswap64(v);
#endif
        return v;
    }
    int k = 0;
    for (long i = 0; i < t.n && k < 8; k++) {
        unsigned char c = (unsigned char)t.p[i++];
        if (t.bDoubled && c == '"' && i < t.n && t.p[i] == '"')
            i++;
        v |= (uint64_t)(bFold ? tl_kcLower(c) : c) << (56 - 8 * k);
    }
    return v;
}

/* The text t from its character depth on (a doubled quote one character). */
static inline tl_kcText tl_kcTextFrom(tl_kcText t, long depth)
{
    if (!t.bDoubled) {
        long k = depth < t.n ? depth : t.n;
        t.p += k;
        t.n -= k;
        return t;
    }
    long i = 0;
    for (long k = 0; k < depth && i < t.n; k++) {
        i++;
        if (t.p[i - 1] == '"' && i < t.n && t.p[i] == '"')
            i++;
    }
    t.p += i;
    t.n -= i;
    return t;
}

/* An ascending order number v of a key's value in the key's direction;
 * with bNullLast (CSV -N) an empty value (bEmpty) is above every other,
 * which stay below 2^63. */
static inline uint64_t tl_kcOrderIn(uint64_t v, int srtSeq, int bNullLast, int bEmpty)
{
    if (srtSeq == Desc)
        v = ~v;
    if (bNullLast)
        v = bEmpty ? ~UINT64_C(0) : v >> 1;
    return v;
}

/* The order number of a byte key (Ascii, Datetime, Fold) in its direction,
 * -N as tl_kcOrderIn (the other values then hold 7 bytes whole).  Of a
 * key's bytes from a depth on (tl_kcTextFrom) it orders the keys that
 * agree before that depth, -N then left out: those keys are all empty or
 * none is. */
static inline uint64_t tl_kcTextOrder(tl_kcText t, int type, int srtSeq, int bNullLast)
{
    return tl_kcOrderIn(tl_kcTextPrefix(t, type == Fold), srtSeq, bNullLast, t.n == 0);
}

/* The powers of ten that are doubles exactly. */
static const double tl_kcPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                    1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                    1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

/* The ascending order number of a General value: the value rounded to a
 * double, its bits turned so that unsigned order is numeric order; 0 for
 * a text that is not a number, all ones for nan.  Rounding to the nearest
 * double never reverses two values and gives equal values (1.0, 1, 1e0)
 * one double, so where two numbers differ the values order as they do.
 * *pDigits, when not NULL, is set to the count of significant digits. */
static inline uint64_t tl_kcGeneralBits(const tl_kcNumber *v, int *pDigits)
{
    if (pDigits != NULL)
        *pDigits = 0;
    if (v->rank == 0)
        return 0;
    if (v->rank == 2)
        return ~UINT64_C(0);
    double d = 0.0;
    if (v->bInf) {
        d = HUGE_VAL;
    } else if (v->sign != 0) {
        /* the significant digits as an integer text and a power of ten, so
         * that no decimal point (a matter of locale) is involved; more than
         * 40 digits are cut, which keeps the order of the values */
        char buf[72];
        int k = 0, digits = 0;
        uint64_t m = 0;
        for (const char *q = v->d0; q < v->d1; q++) {
            if (*q == '.')
                continue;
            digits++;
            if (k < 40)
                buf[k++] = *q;
            m = m * 10 + (uint64_t)(*q - '0');  /* wraps past 19 digits, then unread */
        }
        int64_t e = v->exp - k;
        if (digits <= 15 && e >= -22 && e <= 22) {
            /* both m (below 2^53) and the power of ten are doubles exactly,
             * so one operation rounds as strtod does */
            d = e >= 0 ? (double)m * tl_kcPow10[e] : (double)m / tl_kcPow10[-e];
        } else {
            if (e > 100000)
                e = 100000;
            if (e < -100000)
                e = -100000;
            snprintf(buf + k, sizeof buf - (size_t)k, "e%ld", (long)e);
            d = strtod(buf, NULL);
        }
        if (pDigits != NULL)
            *pDigits = digits;
    }
    if (v->sign < 0)
        d = -d;
    uint64_t bits;
    memcpy(&bits, &d, sizeof bits);
    return (bits >> 63) ? ~bits : bits | ((uint64_t)1 << 63);
}

/* The order number of a General key in its direction, -N as tl_kcOrderIn. */
static inline uint64_t tl_kcGeneralOrder(tl_kcText t, int srtSeq, int bNullLast)
{
    tl_kcNumber v = tl_kcGeneral(t.p, t.n);
    return tl_kcOrderIn(tl_kcGeneralBits(&v, NULL), srtSeq, bNullLast, t.n == 0);
}

/* Decimals of General keys.  Where every number of a run's General key
 * (no number and nan aside) has at most F digits after the point, and at
 * most 15 digits in all once each is scaled by 10^F, the values times
 * 10^F are integers that order as the values do, and a packed index takes
 * them as a Num key's (tl_kcNumOrder), exact where their range fits its
 * bits: money, measurements and whole numbers are sorted without reading
 * a key twice.
 *   tl_kcDecimalsNote   notes a key's value, given its tl_kcGeneralBits
 *                       number and its count of significant digits
 *   tl_kcGeneralNoted   reads a key and notes it
 *   tl_kcDecimalsJoin   joins the notes of two sets of keys
 *   tl_kcDecimalsScale  F, or -1 when some value does not fit
 *   tl_kcDecimalsRange  lo and hi for scale F: one below and one above the
 *                       noted values times 10^F
 *   tl_kcDecimalsValue  a noted key's value times 10^F, again from its
 *                       number; no number gives lo, nan hi */
typedef struct tl_kcDecimals {
    uint64_t least, most; /* order numbers of the least and greatest number */
    int bAny;             /* a number noted (zero too) */
    int bInf;             /* an infinity, which no scale holds */
    int frac;             /* most digits after the point */
    int64_t exp;          /* greatest exponent of a number other than zero */
} tl_kcDecimals;

#define TL_KC_DECIMAL_DIGITS 15
#define TL_KC_DECIMAL_SCALE_MAX 22

static inline void tl_kcDecimalsNote(tl_kcDecimals *s, const tl_kcNumber *v, uint64_t bits, int digits)
{
    if (v->rank != 1)
        return;
    if (v->bInf) {
        s->bInf = 1;
        return;
    }
    if (!s->bAny) {
        s->least = s->most = bits;
        s->exp = INT64_MIN;
        s->bAny = 1;
    }
    s->least = bits < s->least ? bits : s->least;
    s->most = bits > s->most ? bits : s->most;
    if (v->sign == 0)
        return;
    int64_t frac = (int64_t)digits - v->exp;
    if (frac > s->frac)
        s->frac = frac > TL_KC_DECIMAL_SCALE_MAX ? TL_KC_DECIMAL_SCALE_MAX + 1 : (int)frac;
    if (v->exp > s->exp)
        s->exp = v->exp;
}

/* A General key's tl_kcGeneralBits number, its value noted in s. */
static inline uint64_t tl_kcGeneralNoted(tl_kcText t, tl_kcDecimals *s)
{
    tl_kcNumber v = tl_kcGeneral(t.p, t.n);
    int digits;
    uint64_t bits = tl_kcGeneralBits(&v, &digits);
    tl_kcDecimalsNote(s, &v, bits, digits);
    return bits;
}

static inline void tl_kcDecimalsJoin(tl_kcDecimals *s, const tl_kcDecimals *o)
{
    s->bInf |= o->bInf;
    if (!o->bAny)
        return;
    if (!s->bAny) {
        int bInf = s->bInf;
        *s = *o;
        s->bInf = bInf;
        return;
    }
    s->least = o->least < s->least ? o->least : s->least;
    s->most = o->most > s->most ? o->most : s->most;
    s->frac = o->frac > s->frac ? o->frac : s->frac;
    s->exp = o->exp > s->exp ? o->exp : s->exp;
}

static inline int tl_kcDecimalsScale(const tl_kcDecimals *s)
{
    if (s->bInf || s->frac > TL_KC_DECIMAL_SCALE_MAX)
        return -1;
    if (s->bAny && s->exp != INT64_MIN && s->exp + s->frac > TL_KC_DECIMAL_DIGITS)
        return -1;
    return s->frac;
}

static inline int64_t tl_kcDecimalsValue(uint64_t bits, int scale, int64_t lo, int64_t hi)
{
    if (bits == 0)
        return lo;
    if (bits == ~UINT64_C(0))
        return hi;
    bits = (bits >> 63) ? bits & ~((uint64_t)1 << 63) : ~bits;
    double d;
    memcpy(&d, &bits, sizeof d);
    /* d is the double nearest a value of at most 15 digits times 10^-scale:
     * scaled back it lies within a quarter of that integer */
    return (int64_t)llround(d * tl_kcPow10[scale]);
}

static inline void tl_kcDecimalsRange(const tl_kcDecimals *s, int scale, int64_t *lo, int64_t *hi)
{
    *lo = s->bAny ? tl_kcDecimalsValue(s->least, scale, 0, 0) - 1 : -1;
    *hi = s->bAny ? tl_kcDecimalsValue(s->most, scale, 0, 0) + 1 : 1;
}

/* The leading bits a set of order numbers shares, the bits an entry need
 * not hold: note every number (tl_kcSharedNote), join the notes of two
 * sets (tl_kcSharedJoin), read the count (tl_kcSharedBits, 64 when all
 * are equal or there are none). */
typedef struct tl_kcShared {
    uint64_t first, diff;
    int bAny;
} tl_kcShared;

static inline void tl_kcSharedNote(tl_kcShared *s, uint64_t v)
{
    if (!s->bAny) {
        s->first = v;
        s->bAny = 1;
    }
    s->diff |= v ^ s->first;
}

static inline void tl_kcSharedJoin(tl_kcShared *s, const tl_kcShared *o)
{
    if (!o->bAny)
        return;
    if (!s->bAny) {
        *s = *o;
        return;
    }
    s->diff |= o->diff | (o->first ^ s->first);
}

static inline int tl_kcSharedBits(const tl_kcShared *s)
{
    return s->diff == 0 ? 64 : __builtin_clzll(s->diff);
}

/* Bits that hold v: the width a packed entry's field needs for it. */
static inline int tl_bitsFor(uint64_t v)
{
    return v == 0 ? 0 : 64 - __builtin_clzll(v);
}

/* The order number of a Num key's value x among values from min to max, in
 * its direction: its distance from the first, as many top bits as that
 * range needs. */
static inline uint64_t tl_kcNumOrder(int64_t x, int64_t min, int64_t max, int srtSeq)
{
    uint64_t range = (uint64_t)max - (uint64_t)min;
    if (range == 0)
        return 0;
    uint64_t u = srtSeq == Desc ? (uint64_t)max - (uint64_t)x : (uint64_t)x - (uint64_t)min;
    return u << __builtin_clzll(range);
}

/* ---- the key walks ------------------------------------------------------
 *
 * All -K keys of two records, in -K order; the first unequal key decides.
 * Which keys and how each compares come from argsInfo; where the records'
 * bytes and key tables lie is the caller's (tl_sort's comparators over
 * each record shape, tl_fastsort's inline twins).
 */

/* The bytes of a record of len bytes that its order reads: a line
 * without its newline code (every line in an index ends with it, the
 * input's last one given it when it lacks it), a fixed record whole
 * (sep_len is 0 for fixed records).  So "abc" sorts before "abc<TAB>x",
 * as a line that begins another does, whatever the newline code's bytes.
 * Every road that compares whole records or finds a byte key asks here. */
static inline long tl_kcBodyLen(long len)
{
    long n = len - argsInfo.sep_len;
    return n > 0 ? n : 0;
}

/* The bytes of byte key k (fixed records, lines) in the record of len
 * bytes at rec: a fixed record's recLen, a line's bytes with its newline
 * code.  A key with a length is its len bytes from srtPos (the index keeps
 * only the records that hold them); a key without one (len 0) reaches from
 * srtPos to the end of the record's body (tl_kcBodyLen), and is empty in a
 * record that ends before srtPos. */
static inline long tl_kcKeyLen(const KeyInfo *k, long len)
{
    if (k->len > 0)
        return k->len;
    long n = tl_kcBodyLen(len) - k->srtPos;
    return n > 0 ? n : 0;
}

static inline tl_kcText tl_kcKeyText(const KeyInfo *k, const char *rec, long len)
{
    long n = tl_kcKeyLen(k, len);
    return tl_kcPlain(n > 0 ? rec + k->srtPos : rec, n);
}

/* Whole fixed or variable records of la / lb bytes at a, b (-A, -R, no
 * key): their bodies as bytes, the shorter first where one begins the
 * other, in the run's direction (bRecSort). */
static inline int tl_kcWhole(const char *a, long la, const char *b, long lb)
{
    return tl_kcField(a, tl_kcBodyLen(la), b, tl_kcBodyLen(lb), Ascii, (int)argsInfo.bRecSort);
}

/* The keys of fixed or variable records of la / lb bytes at a, b. */
static inline int tl_kcKeys(const char *a, long la, const char *b, long lb)
{
    for (long i = 0; i < argsInfo.keyNums; i++) {
        const KeyInfo *k = &argsInfo.arrSortKey[i];
        int r = tl_kcKind(tl_kcKeyText(k, a, la), tl_kcKeyText(k, b, lb), k->type);
        if (r != 0)
            return k->srtSeq == Desc ? -r : r;
    }
    return 0;
}

/* tl_kcKeys in the shape of a packed index's tie (tl_packedRecs.tie). */
static inline int tl_kcKeysTie(const char *a, long la, const char *b, long lb)
{
    return tl_kcKeys(a, la, b, lb);
}

/* Entry i of a CSV key table.  The tables of temporary-file blocks follow
 * records of any length and so lie at any byte offset of a block buffer: the
 * entry is copied out rather than read through a misaligned struct. */
static inline KeyInfo_csv tl_kcKeyAt(const KeyInfo_csv *keys, long i)
{
    KeyInfo_csv k;
    memcpy(&k, (const char *)keys + i * (long)sizeof k, sizeof k);
    return k;
}

/* The keys of two CSV records: record bytes at a / b, key tables ka / kb
 * (entry i = the column of key i), each column by its value (-N rule). */
static inline int tl_kcKeys_csv(const char *a, const KeyInfo_csv *ka, const char *b,
                                const KeyInfo_csv *kb)
{
    for (long i = 0; i < argsInfo.keyNums; i++) {
        const KeyInfo *k = &argsInfo.arrSortKey[i];
        KeyInfo_csv ca = tl_kcKeyAt(ka, i), cb = tl_kcKeyAt(kb, i);
        int r = tl_kcColumn(a + ca.srtPos, ca.len, b + cb.srtPos, cb.len, k->type, k->srtSeq,
                            (int)argsInfo.bNullLastOut);
        if (r != 0)
            return r;
    }
    return 0;
}

/* Whole CSV records with na / nb located columns: pairwise by value
 * (tl_kcWholeColumn), then tl_kcWholeRest. */
static inline int tl_kcColumns_csv(const char *a, const KeyInfo_csv *ka, long na, const char *b,
                                   const KeyInfo_csv *kb, long nb)
{
    long common = na < nb ? na : nb;
    for (long i = 0; i < common; i++) {
        KeyInfo_csv ca = tl_kcKeyAt(ka, i), cb = tl_kcKeyAt(kb, i);
        int r = tl_kcWholeColumn(a + ca.srtPos, ca.len, b + cb.srtPos, cb.len);
        if (r != 0)
            return r;
    }
    return tl_kcWholeRest(na, nb);
}

#endif
