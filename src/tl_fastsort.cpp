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
fastMergesortFn tl_fastsort_mergesortFor(tl_orderKind kind)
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
