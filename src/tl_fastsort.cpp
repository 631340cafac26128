/*
 * tl_fastsort.cpp - the record index sorts of a run that is not verbose
 * (interface and choice of algorithm in tl_fastsort.h): which sort serves
 * an order on one thread, and whether its tables may be had.
 *
 * The sorts each have their file:
 *   tl_fastsort_mergesort.cpp  insertion and stable merge sort, the
 *                              comparator's twin inline (any order)
 *   tl_fastsort_pairs.cpp      tables of cached keys: one numeric or one
 *                              general numeric key, one thread or several
 *   tl_fastsort_radix.cpp      radix sort by one byte key, one thread or
 *                              several (a shared first pass)
 *   tl_fastsort_threads.cpp    the sorts on threads (tl_fastsort_parallel)
 *   tl_fastsort_packed.cpp     packed entries by their high bits, and of
 *                              fixed-length records
 *   tl_fastsort_lines.cpp      packed entries of lines by their bytes
 *   tl_fastsort_keyed.cpp      packed entries by an order number of keys
 *   tl_fastsort_sink.cpp       the presorted merge's re-placing of its front
 *   tl_fastsort_check.cpp      the order check of a presorted load
 *   tl_fasttree.cpp            the loser tree of the block merge
 * with what they share in tl_fastsort_impl.h (comparator twins, tuning
 * figures, their calls to one another), tl_fastsort_mergetree_impl.h
 * (merge of sorted ranges on threads) and tl_fastsort_packed_impl.h.
 *
 * Determinism.  Every sort here is stable: equal keys keep their input
 * order, which is the one result of any of them, so a sort may fall back
 * to another freely (memory short, threads or not) without changing a
 * byte of the output.
 */
#include "tl_fastsort.h"

#include "tl_fastsort_impl.h"
#include "tl_memory.h"

/* Whether tables of need bytes may be taken from the pool's back side:
 * always on the in-memory road of input files, whose pool grows with the
 * input; elsewhere only when the back side has room for them and 1 MB more,
 * so that they never push the pool onto the C heap. */
int tl_fastsort_tablesFit(long need)
{
    int bInMemory = argsInfo.inFileNums != 0 && argsInfo.bMemory == 1;
    return bInMemory || tl_qroom(memPool) >= need + TL_MEM_RESERVE;
}

int tl_fastsort_stable(void **base, long n, tl_orderKind kind)
{
    fastMergesortFn sort = tl_fastsort_mergesortFor(kind);
    if (sort == NULL)
        return 0;
    if (n < 2)
        return 1;
    if (tl_fastsort_pairsStable(base, n, kind) || tl_fastsort_radixStable(base, n, kind, sort))
        return 1;
    void **tmp = (void **)tl_qmalloc(memPool, (n / 2 + 1) * (long)sizeof(void *));
    if (tmp == NULL)
        return 0;
    sort(base, n, tmp);
    tl_qfree(memPool, tmp);
    return 1;
}
