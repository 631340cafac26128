/*
 * tl_fastsort_check.cpp - the order check of a presorted merge's load
 * (tl_fastsort_firstDescent, interface in tl_fastsort.h).
 *
 * Every record a presorted input gives is checked against the one before
 * it; with the comparator's inline twin the check costs no call per
 * record, which on a large merge is most of its comparisons.
 */
#include "tl_fastsort.h"

#include "tl_fastsort_impl.h"
#include "tl_list.h"

/* The first of the n items at(i) that sorts strictly before the item above
 * it (prev above item 0 when not NULL), or -1 when they are in order. */
template <fastItemCmp CMP, typename AT>
static long fastFirstDescent(const void *prev, long n, AT at)
{
    for (long i = 0; i < n; i++) {
        const void *cur = at(i);
        if (prev != NULL && CMP(prev, cur) > 0)
            return i;
        prev = cur;
    }
    return -1;
}

template <typename AT>
static long fastFirstDescentBy(tl_orderKind kind, const void *prev, long n, AT at)
{
    switch (kind) {
    case TL_ORDER_FIX_KEYS: return fastFirstDescent<fastCmp_fix>(prev, n, at);
    case TL_ORDER_FIX_WHOLE: return fastFirstDescent<fastCmp_fixTotal>(prev, n, at);
    case TL_ORDER_VAR_KEYS: return fastFirstDescent<fastCmp_var>(prev, n, at);
    case TL_ORDER_VAR_WHOLE: return fastFirstDescent<fastCmp_varTotal>(prev, n, at);
    case TL_ORDER_CSV_KEYS: return fastFirstDescent<fastCmp_csv>(prev, n, at);
    case TL_ORDER_CSV_WHOLE: return fastFirstDescent<fastCmp_csvTotal>(prev, n, at);
    default: return -2;
    }
}

long tl_fastsort_firstDescent(tl_list *items, long n, const void *prev, tl_orderKind kind)
{
    return fastFirstDescentBy(kind, prev, n, [items](long i) { return (const void *)tl_list_at(items, i); });
}

long tl_fastsort_firstDescentFix(const char *buf, long n, long recLen, const void *prev,
                                 tl_orderKind kind)
{
    return fastFirstDescentBy(kind, prev, n, [buf, recLen](long i) { return (const void *)(buf + i * recLen); });
}
