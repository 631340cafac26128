/*
 * tl_fastsort_sink.cpp - placing the front file of the presorted merge
 * again after its record advanced (tl_fastsort_sink, interface in
 * tl_fastsort.h).
 *
 * The table of the presorted merge holds its files (UnitDataInfo), ordered
 * by their current records; after the front file's record advanced it is
 * re-placed, where tl_list_isort's swaps would take it: past every entry it
 * orders after, found by a binary search, then one block move.  The merge
 * comparators have inline twins here over the items, so that no comparison
 * is a call; equal records go by the files' index, which keeps the merge
 * stable.
 */
#include "tl_fastsort.h"

#include "tl_fastsort_impl.h"
#include "tl_list.h"
#include "tl_sort.h"

/* The twins of the merge comparators (tl_sort), over the items. */
static inline const void *fastMergeCurrent(const void *unit)
{
    const UnitDataInfo *u = (const UnitDataInfo *)unit;
    return tl_list_at(u->RecordList, u->currRec);
}

static inline int fastMergeByIndex(const void *a, const void *b)
{
    return ((const UnitDataInfo *)a)->index < ((const UnitDataInfo *)b)->index ? -1 : 1;
}

static inline int fastCmp_merge_var(const void *a, const void *b)
{
    return fastCmp_var(fastMergeCurrent(a), fastMergeCurrent(b));
}

static inline int fastCmp_merge_varTotal(const void *a, const void *b)
{
    return fastCmp_varTotal(fastMergeCurrent(a), fastMergeCurrent(b));
}

static inline int fastCmp_merge_csv(const void *a, const void *b)
{
    return fastCmp_csv(fastMergeCurrent(a), fastMergeCurrent(b));
}

static inline int fastCmp_merge_csvTotal(const void *a, const void *b)
{
    return fastCmp_csvTotal(fastMergeCurrent(a), fastMergeCurrent(b));
}

template <fastItemCmp CMP>
static inline int fastStabilized(const void *a, const void *b)
{
    int r = CMP(a, b);
    return r != 0 ? r : fastMergeByIndex(a, b);
}

/* Moves entry 0 past the entries it orders after (passes(item, entry)
 * 1), which form a prefix of the sorted rest: a binary search for the
 * prefix's end, then one block move. */
template <typename PASSES>
static inline void fastSinkBy(void **a, long n, PASSES passes)
{
    void *item = a[0];
    if (!passes(item, a[1]))
        return;
    long lo = 1, hi = n; /* item passes entry lo, not entry hi */
    while (hi - lo > 1) {
        long mid = lo + (hi - lo) / 2;
        if (passes(item, a[mid]))
            lo = mid;
        else
            hi = mid;
    }
    memmove(a, a + 1, (size_t)lo * sizeof *a);
    a[lo] = item;
}

/* The sink with an inline twin over the entries themselves. */
template <fastItemCmp CMP>
static void fastSink(void **a, long n)
{
    fastSinkBy(a, n, [](const void *x, const void *y) { return CMP(x, y) == 1; });
}

/* The sink over presorted files, equal records by file index. */
template <fastItemCmp CMP>
static void fastSinkFiles(void **a, long n)
{
    fastSink<fastStabilized<CMP>>(a, n);
}

void tl_fastsort_sink(void **base, long n, const tl_order *order)
{
    if (n < 2)
        return;
    if (order->entry == TL_ENTRY_FILE) {
        switch (order->kind) {
        case TL_ORDER_VAR_KEYS: fastSinkFiles<fastCmp_merge_var>(base, n); return;
        case TL_ORDER_VAR_WHOLE: fastSinkFiles<fastCmp_merge_varTotal>(base, n); return;
        case TL_ORDER_CSV_KEYS: fastSinkFiles<fastCmp_merge_csv>(base, n); return;
        case TL_ORDER_CSV_WHOLE: fastSinkFiles<fastCmp_merge_csvTotal>(base, n); return;
        default: break;
        }
    }
    /* No twin: the named comparator, over entry pointers. */
    tl_cmpList_t cmp = order->cmpTie;
    fastSinkBy(base, n, [cmp](void *x, void *y) { return cmp(&x, &y) == 1; });
}
