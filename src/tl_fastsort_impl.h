/*
 * tl_fastsort_impl.h - what the inline sorts of tl_fastsort*.cpp and the
 * loser tree share: their tuning figures, the inline twins of the
 * in-memory comparators, and the 8-byte prefix of a key's bytes.
 *
 * Comparators.  Each plain comparator of tl_sort has an inline twin here,
 * fastCmp_*, taking the list items themselves.  Both walk the keys with
 * the same inline functions of tl_keycmp.h (tl_kcKeys, tl_kcKeys_csv,
 * tl_kcColumns_csv) over the same field core, so a twin returns the same
 * -1, 0 or +1 for every pair.  The sorts are templates over the twin, so
 * the compiler inlines it into every loop (or, for a walk over several
 * keys, calls one copy with every rule inlined, see fastKeys); that is why
 * the twins live in a header every sort's file includes.  Which twin
 * (and which sort) serves a run is said by the order kind the sort module
 * chose with its comparator (tl_orderKind); nothing here looks at a
 * comparator's address.
 *
 * Private to the sort kernels: the rest of the engine sees tl_fastsort.h.
 */
#ifndef TL_FASTSORT_IMPL_H
#define TL_FASTSORT_IMPL_H

#include <stdint.h>
#include <string.h>

#include "tl_fastsort.h"
#include "tl_keycmp.h"
#include "tl_sort.h"

/* Ranges this short are finished by insertion sort. */
#define TL_FAST_INSERTION 16
/* Radix buckets this small are finished by comparison: counting 257
 * buckets does not pay for a handful of entries. */
#define TL_FAST_RADIX_MIN 64
/* Key positions sorted by radix before the comparison sort takes over; it
 * bounds the recursion (one frame per position) on long common prefixes. */
#define TL_FAST_RADIX_DEPTH 48
/* Entries ahead of the current one whose record is prefetched. */
#define TL_FAST_PREFETCH 8
/* Ranges shorter than this are not worth a thread of their own. */
#define TL_FAST_PAR_MIN_RUN 256L
/* Most threads one sort uses. */
#define TL_FAST_PAR_MAX 256

/* ---- inline comparison ------------------------------------------------- */

/* The byte comparison, the field rules and the key walks are the shared
 * core of tl_keycmp.h, inlined here as in tl_sort. */

/* The walks over several keys (tl_kcKeys here, the CSV twins below) are
 * each one function per file, out of line, with everything they call
 * compiled into them (flatten).  Inlined whole into a sort's loops instead,
 * they grow the loops so much that the compiler leaves the rule of a key
 * kind (tl_kcKind) behind a call, one per key compared: 10 to 15 % more
 * instructions on a sort by several keys.  The walks over whole records
 * are short, and left to the compiler. */
static inline __attribute__((noinline, flatten)) int fastKeys(const char *a, long la, const char *b, long lb)
{
    return tl_kcKeys(a, la, b, lb);
}

/* The twins of the six in-memory comparators; items, not entry pointers. */
static inline int fastCmp_fix(const void *a, const void *b)
{
    return fastKeys((const char *)a, argsInfo.recLen, (const char *)b, argsInfo.recLen);
}

static inline int fastCmp_fixTotal(const void *a, const void *b)
{
    return tl_kcWhole((const char *)a, argsInfo.recLen, (const char *)b, argsInfo.recLen);
}

static inline int fastCmp_var(const void *a, const void *b)
{
    const RecordInfo *ra = (const RecordInfo *)a, *rb = (const RecordInfo *)b;
    return fastKeys(ra->addr, ra->len, rb->addr, rb->len);
}

static inline int fastCmp_varTotal(const void *a, const void *b)
{
    const RecordInfo *ra = (const RecordInfo *)a, *rb = (const RecordInfo *)b;
    return tl_kcWhole(ra->addr, ra->len, rb->addr, rb->len);
}

static inline __attribute__((noinline, flatten)) int fastCmp_csv(const void *a, const void *b)
{
    const RecordInfo_csv *ra = (const RecordInfo_csv *)a, *rb = (const RecordInfo_csv *)b;
    return tl_kcKeys_csv(ra->addr, ra->keyInfo, rb->addr, rb->keyInfo);
}

static inline __attribute__((noinline, flatten)) int fastCmp_csvTotal(const void *a, const void *b)
{
    const RecordInfo_csv *ra = (const RecordInfo_csv *)a, *rb = (const RecordInfo_csv *)b;
    return tl_kcColumns_csv(ra->addr, ra->keyInfo, ra->num, rb->addr, rb->keyInfo, rb->num);
}

typedef int (*fastItemCmp)(const void *a, const void *b);

/* A stable comparison sort of n items with a scratch table of n / 2 + 1. */
typedef void (*fastMergesortFn)(void **, long, void **);

typedef int (*fastItemCmp)(const void *a, const void *b);

/* A stable comparison sort of n items with a scratch table of n / 2 + 1. */
typedef void (*fastMergesortFn)(void **, long, void **);

/* The first up to eight bytes at p (n of them) as a big-endian number,
 * zero-padded: it orders as the bytes do wherever two such numbers differ. */
static inline uint64_t fastBytePrefix(const char *p, long n)
{
    uint64_t v = 0;
    if (n >= 8) {
        memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        v = __builtin_bswap64(v);
#endif
        return v;
    }
    for (long i = 0; i < 8; i++)
        v = (v << 8) | (i < n ? (unsigned char)p[i] : 0);
    return v;
}

/* ---- the kernels' calls to one another --------------------------------- */

/* tl_fastsort_mergesort.cpp: the comparison merge sort of the order, NULL
 * for one it does not know. */
fastMergesortFn tl_fastsort_mergesortFor(tl_orderKind kind);

/* tl_fastsort.cpp: whether tables of need bytes may be taken from the
 * pool's back side (always on the in-memory road of input files). */
int tl_fastsort_tablesFit(long need);

/* tl_fastsort_radix.cpp: whether the radix sort serves the order (whole
 * records, or one byte key of a fixed or variable record); the sort on one
 * thread, 0 when it did not sort (not a radix order, or no room for its
 * tables); and the sort on threads with a shared first pass over the
 * ranges start[0 .. threads] with the caller's tables tmp and bucket (or
 * NULL), 0 (nothing moved) when the keys do not spread well enough. */
int tl_fastsort_isRadix(tl_orderKind kind);
int tl_fastsort_radixStable(void **base, long n, tl_orderKind kind, fastMergesortFn merge);
int tl_fastsort_radixParallel(tl_orderKind kind, void **base, void **tmp, uint16_t *bucket, long n,
                              int threads, const long *start, fastMergesortFn stable);

/* tl_fastsort_pairs.cpp: the sort of a table of cached keys where the order
 * is one numeric key (not CSV with -N) or one general numeric key
 * (tl_fastsort_isPairs); on one thread, 0 (nothing moved) when it does not
 * apply or its tables should not or cannot be had; on threads over the
 * ranges start[0 .. threads], 0 (nothing moved) when a table could not be
 * had or the order is a CSV general numeric key with -N. */
int tl_fastsort_isPairs(tl_orderKind kind);
int tl_fastsort_pairsStable(void **a, long n, tl_orderKind kind);
int tl_fastsort_pairsParallel(void **base, long n, tl_orderKind kind, int threads, const long *start);

#endif
