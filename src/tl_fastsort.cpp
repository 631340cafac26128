/*
 * tl_fastsort.cpp - the record index sorts of a run that is not verbose
 * (interface and choice of algorithm in tl_fastsort.h).
 *
 * Determinism.  Every sort here is stable: equal keys keep their input
 * order, which is the one result of any of them, so a sort may fall back
 * to another freely (memory short, threads or not) without changing a
 * byte of the output.
 */
#include "tl_fastsort.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <algorithm>
#include <atomic>
#include <new>
#include <type_traits>

#include "tl_control.h"
#include "tl_fastsort_impl.h"
#include "tl_fastsort_mergetree_impl.h"
#include "tl_keycmp.h"
#include "tl_list.h"
#include "tl_memory.h"
#include "tl_parallel.h"
#include "tl_sort.h"
#include "tl_utils.h"

/* ---- insertion sort ---------------------------------------------------- */

/* Stable: an entry moves past another only when it orders strictly
 * before it. */
template <fastItemCmp CMP>
static void fastInsertion(void **a, long n)
{
    for (long i = 1; i < n; i++) {
        void *v = a[i];
        long j = i;
        for (; j > 0 && CMP(a[j - 1], v) > 0; j--)
            a[j] = a[j - 1];
        a[j] = v;
    }
}

/* ---- stable merge sort ------------------------------------------------- */

/* Sorts a[0..n) stably; tmp holds at least n / 2 + 1 entries.  Equal
 * entries keep their order: the right run's entry goes first only when the
 * comparator puts the left one after it, as in the plain merge. */
template <fastItemCmp CMP>
static void fastMergesort(void **a, long n, void **tmp)
{
    if (n <= TL_FAST_INSERTION) {
        fastInsertion<CMP>(a, n);
        return;
    }
    long h = n / 2;
    fastMergesort<CMP>(a, h, tmp);
    fastMergesort<CMP>(a + h, n - h, tmp);
    if (tl_stopBefore(n) || CMP(a[h - 1], a[h]) <= 0)
        return; /* the runs are in order already */
    memcpy(tmp, a, (size_t)h * sizeof(void *));
    long i = 0, j = h, k = 0;
    while (i < h && j < n) {
        if (CMP(tmp[i], a[j]) > 0)
            a[k++] = a[j++];
        else
            a[k++] = tmp[i++];
    }
    /* Entries left in the right run are already in place. */
    while (i < h)
        a[k++] = tmp[i++];
}

/* ---- dispatch ---------------------------------------------------------- */

/* The comparison merge sort of the order, or NULL for one it does not
 * know. */
static fastMergesortFn fastMergesortFor(tl_orderKind kind)
{
    switch (kind) {
    case TL_ORDER_FIX_KEYS: return fastMergesort<fastCmp_fix>;
    case TL_ORDER_FIX_WHOLE: return fastMergesort<fastCmp_fixTotal>;
    case TL_ORDER_VAR_KEYS: return fastMergesort<fastCmp_var>;
    case TL_ORDER_VAR_WHOLE: return fastMergesort<fastCmp_varTotal>;
    case TL_ORDER_CSV_KEYS: return fastMergesort<fastCmp_csv>;
    case TL_ORDER_CSV_WHOLE: return fastMergesort<fastCmp_csvTotal>;
    default: return NULL;
    }
}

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
    fastMergesortFn sort = fastMergesortFor(kind);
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

/* ---- sorting on several threads ---------------------------------------- */

/*
 * The index is cut into one range per thread, in input order, and every
 * thread sorts its range with the sorts above; the sorted ranges are then
 * merged on the threads (tl_fastsort_mergetree_impl.h).
 *
 * Every table is taken from the pool before the first thread starts and
 * given back after the last one ended; the threads only read the run's
 * settings and write their own pieces of the tables.
 */

/* Orders for the merges: after(x, y) is 1 when x must come after y. */
template <fastItemCmp CMP>
struct FastOrdItem {
    typedef void *E;
    static inline int after(void *x, void *y) { return CMP(x, y) > 0; }
};

/* The record index sort: every range by the sorts above, tmp being the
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
    fastMergesortFn stable = fastMergesortFor(kind);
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
