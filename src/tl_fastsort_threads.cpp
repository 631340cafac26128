/*
 * tl_fastsort_threads.cpp - the record index sorts shared between worker
 * threads (tl_fastsort_parallel, interface in tl_fastsort.h): the sorts of
 * tl_fastsort_stable on one range per thread, merged on the threads; the
 * pair sorts and the radix sort with their own forms on threads.
 *
 * The index is cut into one range per thread, in input order, and every
 * thread sorts its range with the stable merge sort of the order; the
 * sorted ranges are then merged on the threads
 * (tl_fastsort_mergetree_impl.h).
 *
 * Every table is taken from the pool before the first thread starts and
 * given back after the last one ended; the threads only read the run's
 * settings and write their own pieces of the tables.
 */
#include "tl_fastsort.h"

#include "tl_fastsort_impl.h"
#include "tl_fastsort_mergetree_impl.h"
#include "tl_memory.h"
#include "tl_parallel.h"

/* Orders for the merges: after(x, y) is 1 when x must come after y. */
template <fastItemCmp CMP>
struct FastOrdItem {
    typedef void *E;
    static inline int after(void *x, void *y) { return CMP(x, y) > 0; }
};

/* The record index sort: every range by the merge sort, tmp being the
 * stable merge's scratch and bucket (or NULL) the radix sort's. */
typedef struct FastParSort {
    void **base;
    void **tmp;
    uint16_t *bucket;
    tl_orderKind kind;
    fastMergesortFn stable; /* the merge sort of a range */
    long start[TL_FAST_PAR_MAX + 1];
} FastParSort;

static void fastParSortTask(void *ctx, int t)
{
    FastParSort *p = (FastParSort *)ctx;
    long lo = p->start[t], n = p->start[t + 1] - lo;
    p->stable(p->base + lo, n, p->tmp + lo);
}

/* Copies the sorted items back where the caller wants them. */
typedef struct FastParCopy {
    void **dst;
    void *const *items;
    long n;
    int tasks;
} FastParCopy;

static void fastParCopyTask(void *ctx, int t)
{
    FastParCopy *c = (FastParCopy *)ctx;
    long lo = c->n * t / c->tasks, hi = c->n * (t + 1) / c->tasks;
    memcpy(c->dst + lo, c->items + lo, (size_t)(hi - lo) * sizeof(void *));
}

template <fastItemCmp CMP>
static void fastParItems(FastParSort *p, long n, int threads)
{
    tl_parallel_run(threads, fastParSortTask, p);
    void **res = fastParMerge<FastOrdItem<CMP>>(p->base, p->tmp, n, p->start, threads, threads);
    if (res != p->base) {
        FastParCopy c = {p->base, res, n, threads};
        tl_parallel_run(threads, fastParCopyTask, &c);
    }
}

int tl_fastsort_parallel(void **base, long n, tl_orderKind kind, int threads)
{
    fastMergesortFn stable = tl_fastsort_mergesortFor(kind);
    if (stable == NULL)
        return 0;
    if (threads > TL_FAST_PAR_MAX)
        threads = TL_FAST_PAR_MAX;
    if (n / TL_FAST_PAR_MIN_RUN < threads)
        threads = (int)(n / TL_FAST_PAR_MIN_RUN);
    if (threads < 2)
        return 0;
    long start[TL_FAST_PAR_MAX + 1];
    for (int t = 0; t <= threads; t++)
        start[t] = n * t / threads;

    /* One numeric or general numeric key: pairs. */
    if (tl_fastsort_isPairs(kind))
        return tl_fastsort_pairsParallel(base, n, kind, threads, start);

    FastParSort p;
    p.base = base;
    p.kind = kind;
    p.stable = stable;
    memcpy(p.start, start, sizeof start);
    p.tmp = (void **)tl_qmalloc(memPool, n * (long)sizeof(void *));
    if (p.tmp == NULL)
        return 0;
    p.bucket = NULL;
    if (tl_fastsort_isRadix(kind))
        p.bucket = (uint16_t *)tl_qmalloc(memPool, n * (long)sizeof(uint16_t));

    /* The shared pass moves every range into the buckets in input order, so
     * the buckets only need a stable sort each. */
    if (!tl_fastsort_isRadix(kind) ||
        !tl_fastsort_radixParallel(kind, base, p.tmp, p.bucket, n, threads, start, p.stable)) {
        switch (kind) {
        case TL_ORDER_FIX_KEYS: fastParItems<fastCmp_fix>(&p, n, threads); break;
        case TL_ORDER_FIX_WHOLE: fastParItems<fastCmp_fixTotal>(&p, n, threads); break;
        case TL_ORDER_VAR_KEYS: fastParItems<fastCmp_var>(&p, n, threads); break;
        case TL_ORDER_VAR_WHOLE: fastParItems<fastCmp_varTotal>(&p, n, threads); break;
        case TL_ORDER_CSV_KEYS: fastParItems<fastCmp_csv>(&p, n, threads); break;
        default: fastParItems<fastCmp_csvTotal>(&p, n, threads); break;
        }
    }

    if (p.bucket != NULL)
        tl_qfree(memPool, p.bucket);
    tl_qfree(memPool, p.tmp);
    return 1;
}
