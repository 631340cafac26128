/*
 * tl_fastsort_mergetree_impl.h - the merge of sorted ranges on several
 * threads, which the threaded sorts of record index items
 * (tl_fastsort_threads.cpp) and of cached-key pairs (tl_fastsort_pairs.cpp)
 * share.
 *
 * The sorted ranges of the threads are merged in pairs, level by level,
 * into a second table and back; each level's output is cut evenly between
 * the threads by position, and a thread finds where its piece of a merge
 * starts in the two runs by a binary search (merge path: the first k outputs of a merge of A and B are
 * the first i of A and the first k - i of B, for the i at which the
 * order of A[i] and B[k - i - 1] turns).  Ties take the left run first and
 * the left run holds the earlier records, so the result is the
 * single-threaded one.
 *
 * The merge is a template over its order ORD: ORD::E is the entry type and
 * ORD::after(x, y) is 1 when x must come after y, inlined into the loops.
 */
#ifndef TL_FASTSORT_MERGETREE_IMPL_H
#define TL_FASTSORT_MERGETREE_IMPL_H

#include <string.h>

#include "tl_control.h"
#include "tl_fastsort_impl.h"
#include "tl_parallel.h"

/* How many of the first k outputs of the merge of a and b come from a. */
template <typename ORD>
static long fastCoRank(const typename ORD::E *a, long na, const typename ORD::E *b, long nb, long k)
{
    long lo = k > nb ? k - nb : 0, hi = k < na ? k : na;
    while (lo < hi) {
        long mid = lo + (hi - lo) / 2;
        if (!ORD::after(a[mid], b[k - mid - 1]))
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

/* One level of the merge tree: runs (boundaries in start) of src merged
 * in pairs into dst, a lone last run copied. */
template <typename ORD>
struct FastParLevel {
    typename ORD::E *src, *dst;
    long n;
    int tasks;
    int runs;
    long start[TL_FAST_PAR_MAX + 1];
};

template <typename ORD>
static void fastParLevelTask(void *ctx, int t)
{
    typedef typename ORD::E E;
    FastParLevel<ORD> *lv = (FastParLevel<ORD> *)ctx;
    long lo = lv->n * t / lv->tasks, hi = lv->n * (t + 1) / lv->tasks;
    for (int r = 0; r < lv->runs && lo < hi; r += 2) {
        int bLone = r + 1 == lv->runs;
        long s0 = lv->start[r], s1 = lv->start[r + 1];
        long s2 = bLone ? s1 : lv->start[r + 2];
        if (s2 <= lo)
            continue;
        long from = lo, to = hi < s2 ? hi : s2;
        if (bLone) {
            memcpy(lv->dst + from, lv->src + from, (size_t)(to - from) * sizeof(E));
        } else {
            const E *a = lv->src + s0, *b = lv->src + s1;
            long na = s1 - s0, nb = s2 - s1;
            long i = fastCoRank<ORD>(a, na, b, nb, from - s0), j = from - s0 - i;
            long ie = fastCoRank<ORD>(a, na, b, nb, to - s0), je = to - s0 - ie;
            E *out = lv->dst + from;
            while (i < ie && j < je) {
                if (ORD::after(a[i], b[j]))
                    *out++ = b[j++];
                else
                    *out++ = a[i++];
            }
            while (i < ie)
                *out++ = a[i++];
            while (j < je)
                *out++ = b[j++];
        }
        lo = to;
    }
}

/* Merges the sorted runs of a (boundaries start[0..runs]) with tmp as the
 * second table; returns the table that holds the result. */
template <typename ORD>
static typename ORD::E *fastParMerge(typename ORD::E *a, typename ORD::E *tmp, long n,
                                     const long *start, int runs, int threads)
{
    FastParLevel<ORD> lv;
    lv.src = a;
    lv.dst = tmp;
    lv.n = n;
    lv.tasks = threads;
    lv.runs = runs;
    memcpy(lv.start, start, (size_t)(runs + 1) * sizeof(long));
    while (lv.runs > 1 && !tl_stopRequested()) {
        tl_parallel_run(threads, fastParLevelTask<ORD>, &lv);
        int m = 0;
        for (int r = 0; r < lv.runs; r += 2)
            lv.start[m++] = lv.start[r];
        lv.start[m] = n;
        lv.runs = m;
        typename ORD::E *t = lv.src;
        lv.src = lv.dst;
        lv.dst = t;
    }
    return lv.src;
}

#endif
