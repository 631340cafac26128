/*
 * tl_fastsort_mergesort.cpp - the stable merge sort of record index items,
 * finishing short ranges by insertion, with the order's comparator twin
 * inline (tl_fastsort_impl.h): the sort that serves every order the other
 * sorts do not, their fallback and the finish of their deep buckets.
 */
#include "tl_fastsort.h"

#include "tl_control.h"
#include "tl_fastsort_impl.h"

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

/* ---- by the order ------------------------------------------------------ */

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
