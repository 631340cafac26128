/*
 * tl_fastsort_packed_impl.h - what the sorts of packed entries share
 * (tl_fastsort_packed.cpp, tl_fastsort_lines.cpp, tl_fastsort_keyed.cpp):
 * how many threads a sort takes, the in-place radix pass over a digit of
 * the entries' prefix bits, and the table of parts that the threads take
 * one after the other, largest first.
 *
 * The pieces are templates or small functions over the entries, so each
 * sort's file compiles them into its own loops; the functions are marked
 * [[maybe_unused]] since not every file that includes them calls each.
 */
#ifndef TL_FASTSORT_PACKED_IMPL_H
#define TL_FASTSORT_PACKED_IMPL_H

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <type_traits>

#include "tl_control.h"
#include "tl_fastsort_impl.h"

/* Threads a sort of n packed entries uses of the threads offered: every one
 * with a range worth its start, at least one. */
[[maybe_unused]]
static int fastPackedThreads(long n, int threads)
{
    if (threads > TL_FAST_PAR_MAX)
        threads = TL_FAST_PAR_MAX;
    if (n / TL_FAST_PAR_MIN_RUN < threads)
        threads = (int)(n / TL_FAST_PAR_MIN_RUN);
    if (threads < 1)
        threads = 1;
    return threads;
}

/* Times a part too large for a thread's share is split, at most. */
#define TL_LINES_SPLITS 32

/* American flag permutation of packed entries: a[0 ..) moved in place so
 * that the count[0] entries of digit 0 come first, then those of digit 1
 * and so on (buckets digits, at most 257); first[b] is where digit b's
 * entries begin, first[buckets] their total.  Each entry is carried round
 * its cycle until it lands in its own bucket. */
template <typename DIGIT>
static void fastFlagPermute(uint64_t *a, const long *count, long buckets, long *first, DIGIT digit)
{
    long next[257];
    first[0] = 0;
    for (long b = 0; b < buckets; b++) {
        first[b + 1] = first[b] + count[b];
        next[b] = first[b];
    }
    for (long b = 0; b < buckets; b++) {
        while (next[b] < first[b + 1]) {
            uint64_t v = a[next[b]];
            long c = digit(v);
            while (c != b) {
                uint64_t w = a[next[c]];
                a[next[c]++] = v;
                v = w;
                c = digit(v);
            }
            a[next[b]++] = v;
        }
    }
}

/* One radix pass over the prefix digit of `bits` bits just below the top
 * `low` bits of the prefix not yet sorted (counted up from keyShift): the
 * n entries moved in place into digit order, count[0 .. 2^bits) their
 * numbers.  1 when every entry has the same digit (nothing moved). */
[[maybe_unused]]
static int fastPrefixSplit(int keyShift, uint64_t *a, long n, int low, int bits, long *count)
{
    int shift = keyShift + low - bits;
    uint64_t mask = (UINT64_C(1) << bits) - 1;
    long buckets = 1L << bits;
    memset(count, 0, (size_t)buckets * sizeof *count);
    for (long i = 0; i < n; i++)
        count[(a[i] >> shift) & mask]++;
    for (long b = 0; b < buckets; b++)
        if (count[b] == n)
            return 1;
    long first[257];
    fastFlagPermute(a, count, buckets, first, [shift, mask](uint64_t v) { return (long)((v >> shift) & mask); });
    return 0;
}

/* ---- parts shared between threads -------------------------------------- */

/* A packed sort's shared state PAR with a table of cap parts PART (its
 * members parts and nParts); NULL, nothing held, when either cannot be
 * had. */
template <typename PAR, typename PART>
static PAR *fastParNew(long cap)
{
    PAR *p = new (std::nothrow) PAR;
    PART *parts = p != NULL ? (PART *)malloc((size_t)cap * sizeof(PART)) : NULL;
    if (parts == NULL) {
        delete p;
        return NULL;
    }
    p->parts = parts;
    p->nParts = 0;
    return p;
}

template <typename PAR>
static void fastParDelete(PAR *p)
{
    free(p->parts);
    delete p;
}

/* The next part of p that no thread has taken, NULL when none is left or
 * the run is to stop.  The run's own thread reports the sort's progress at
 * every call, besides the reports of the entries it places: also when the
 * other threads took every part before it came. */
template <typename PAR>
static auto fastParNext(PAR *p) -> decltype(p->parts)
{
    tl_progressSortedNow();
    if (tl_stopRequested())
        return NULL;
    long k = p->nextPart.fetch_add(1);
    return k < p->nParts ? &p->parts[k] : NULL;
}

/* Before the threads take the parts of p: the entries of no part (ones
 * alone in their group, groups found sorted while the parts were cut) are
 * in their places. */
template <typename PAR>
static void fastParNoteOutside(const PAR *p)
{
    long inParts = 0;
    for (long k = 0; k < p->nParts; k++)
        inParts += p->parts[k].n;
    tl_progressSorted(p->n - inParts);
}

/* The parts of p largest first, as the threads take them, then by place. */
template <typename PAR>
static void fastParLargestFirst(PAR *p)
{
    typedef typename std::remove_pointer<decltype(p->parts)>::type PART;
    std::sort(p->parts, p->parts + p->nParts, [](const PART &x, const PART &y) {
        return x.n != y.n ? x.n > y.n : x.lo < y.lo;
    });
    p->nextPart.store(0);
}

#endif
