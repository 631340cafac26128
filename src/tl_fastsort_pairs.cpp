/*
 * tl_fastsort_pairs.cpp - the sorts of a table of cached keys: one numeric
 * key by its values, one general numeric key by order-preserving prefixes
 * of them, each a stable merge sort of (key, item) pairs, on one thread and
 * on several (every thread makes and sorts the pairs of its own range, the
 * ranges are merged on the threads).  tl_fastsort_stable and
 * tl_fastsort_parallel call them when tl_fastsort_isPairs says the order
 * is one key of those kinds.
 *
 * Reaching a key is what a comparison costs on a large index (for CSV
 * three dependent loads, each a cache miss); a table of pairs reads every
 * key once, in index order, and is contiguous and cheap to compare.
 */
#include "tl_fastsort.h"

#include "tl_control.h"
#include "tl_fastsort_impl.h"
#include "tl_fastsort_mergetree_impl.h"
#include "tl_keycmp.h"
#include "tl_memory.h"
#include "tl_parallel.h"
#include "tl_utils.h"

/* ---- one numeric key: sorting cached values ---------------------------- */

/* With a single numeric key almost all the time of a comparison goes into
 * reaching the key (for CSV three dependent loads, each a cache miss) and
 * reading it with atol2.  This path reads every key once, in index order,
 * into a table of (value, item) pairs, merge-sorts the table, which is
 * contiguous and cheap to compare, and writes the items back.  It orders
 * exactly as the comparator does (one key: its value decides), and stably,
 * so the result is the plain merge sort's; being stable, it serves only
 * the stable sort (see Determinism in tl_fastsort.cpp).  It needs 24 bytes per entry
 * (the pairs and half as many again for the merge), so it runs only where
 * that cannot break a budget: on the in-memory road of input files, whose
 * pool grows with the input, or when the pool's back side has the room. */
typedef struct FastNumEntry {
    int64_t key;  /* the key's atol2 value */
    void *item;   /* the list item */
} FastNumEntry;

typedef int64_t (*fastNumOf)(const void *item);

static inline int64_t fastNum_fix(const void *item)
{
    tl_kcText t = tl_kcKeyText(&argsInfo.arrSortKey[0], (const char *)item, argsInfo.recLen);
    return atol2(t.p, t.n);
}

static inline int64_t fastNum_var(const void *item)
{
    const RecordInfo *r = (const RecordInfo *)item;
    tl_kcText t = tl_kcKeyText(&argsInfo.arrSortKey[0], r->addr, r->len);
    return atol2(t.p, t.n);
}

static inline int64_t fastNum_csv(const void *item)
{
    const RecordInfo_csv *r = (const RecordInfo_csv *)item;
    KeyInfo_csv c = tl_kcKeyAt(r->keyInfo, 0);
    tl_kcText v = tl_kcCsvValue(r->addr + c.srtPos, c.len);  /* a quoted column by its value */
    return atol2(v.p, v.n);
}

/* 1 when x must come after y. */
template <int DESC>
static inline int fastNumAfter(const FastNumEntry *x, const FastNumEntry *y)
{
    return DESC ? x->key < y->key : x->key > y->key;
}

/* Stable merge sort of a table of (key, item) pairs, a[0..n), with tmp of
 * n / 2 + 1 entries; AFTER(x, y) is 1 when x must come after y, so equal
 * pairs keep their order, as in the plain merge. */
template <typename E, int (*AFTER)(const E *, const E *)>
static void fastPairMergesort(E *a, long n, E *tmp)
{
    if (n <= TL_FAST_INSERTION) {
        for (long i = 1; i < n; i++) {
            E v = a[i];
            long j = i;
            for (; j > 0 && AFTER(&a[j - 1], &v); j--)
                a[j] = a[j - 1];
            a[j] = v;
        }
        return;
    }
    long h = n / 2;
    fastPairMergesort<E, AFTER>(a, h, tmp);
    fastPairMergesort<E, AFTER>(a + h, n - h, tmp);
    if (tl_stopBefore(n) || !AFTER(&a[h - 1], &a[h]))
        return;
    memcpy(tmp, a, (size_t)h * sizeof *a);
    long i = 0, j = h, k = 0;
    while (i < h && j < n) {
        if (AFTER(&tmp[i], &a[j]))
            a[k++] = a[j++];
        else
            a[k++] = tmp[i++];
    }
    while (i < h)
        a[k++] = tmp[i++];
}

template <int DESC>
static void fastNumMergesort(FastNumEntry *a, long n, FastNumEntry *tmp)
{
    fastPairMergesort<FastNumEntry, fastNumAfter<DESC>>(a, n, tmp);
}

/* The two tables of a cached-key sort over n entries: *e (n entries) and
 * *tmp (n / 2 + 1, the merge sort's scratch), both from the pool.  Outside
 * the in-memory road they are taken only when the pool's back side has
 * room for them and 1 MB more; otherwise the caller's plain sort runs.  1
 * when both were had; 0 (nothing held) otherwise.
 * The caller gives both back with tl_qfree. */
template <typename E>
static int fastPairTables(long n, E **e, E **tmp)
{
    if (!tl_fastsort_tablesFit(n * (long)sizeof(E) + (n / 2 + 1) * (long)sizeof(E)))
        return 0;
    *e = (E *)tl_qmalloc(memPool, n * (long)sizeof(E));
    if (*e == NULL)
        return 0;
    *tmp = (E *)tl_qmalloc(memPool, (n / 2 + 1) * (long)sizeof(E));
    if (*tmp == NULL) {
        tl_qfree(memPool, *e);
        return 0;
    }
    return 1;
}

/* The items of the m sorted pairs e back into a[0..m), and both tables of
 * fastPairTables back to the pool, the newer first. */
template <typename E>
static void fastPairsDone(void **a, E *e, long m, E *tmp)
{
    for (long i = 0; i < m; i++)
        a[i] = e[i].item;
    tl_qfree(memPool, tmp);
    tl_qfree(memPool, e);
}

/* The cached-value sort with KEY; 0 (nothing moved) when its tables should
 * not or cannot be had. */
template <fastNumOf KEY>
static int fastNumSort(void **a, long n)
{
    FastNumEntry *e, *tmp;
    if (!fastPairTables(n, &e, &tmp))
        return 0;
    for (long i = 0; i < n; i++) {
        if (i + 2 * TL_FAST_PREFETCH < n)
            __builtin_prefetch(a[i + 2 * TL_FAST_PREFETCH]);
        e[i].item = a[i];
        e[i].key = KEY(a[i]);
    }
    if (argsInfo.arrSortKey[0].srtSeq == Desc)
        fastNumMergesort<1>(e, n, tmp);
    else
        fastNumMergesort<0>(e, n, tmp);
    fastPairsDone(a, e, n, tmp);
    return 1;
}

/* Whether the order is by one key of the given type. */
static int fastOneKeyOf(tl_orderKind kind, int type)
{
    return (kind == TL_ORDER_FIX_KEYS || kind == TL_ORDER_VAR_KEYS || kind == TL_ORDER_CSV_KEYS)
        && argsInfo.keyNums == 1 && argsInfo.arrSortKey[0].type == type;
}

/* Whether the cached-value sort applies: one numeric key, and for CSV no
 * -N (whose empty columns are not values). */
static int fastIsNum(tl_orderKind kind)
{
    return fastOneKeyOf(kind, Num) && (kind != TL_ORDER_CSV_KEYS || !argsInfo.bNullLastOut);
}

/* The cached-value sort where it applies; 0 (nothing moved) otherwise. */
static int fastNumSortFor(void **a, long n, tl_orderKind kind)
{
    if (!fastIsNum(kind))
        return 0;
    switch (kind) {
    case TL_ORDER_FIX_KEYS: return fastNumSort<fastNum_fix>(a, n);
    case TL_ORDER_VAR_KEYS: return fastNumSort<fastNum_var>(a, n);
    default: return fastNumSort<fastNum_csv>(a, n);
    }
}

/* ---- one general numeric key: sorting cached prefixes ------------------ */

/* The same idea for a single g key, whose text is costly to read: every key
 * is read once into an 8-byte prefix that orders as the value does (the
 * value as a double, its bits turned so that unsigned order is numeric
 * order; 0 for a text that is not a number, all ones for nan), and the
 * table of (prefix, item) pairs is merge-sorted.  Rounding to a double
 * never reverses two values, only merges close ones, so unequal prefixes
 * decide and equal ones are settled by the exact comparison of the key
 * texts; that is skipped when both keys have at most 15 significant digits
 * and a moderate exponent, where a double tells every value apart even
 * without its last bit (two such values lie at least four units of the
 * last place apart), which leaves that bit to hold the mark.  The
 * result is the stable merge sort's.  With -N a CSV key whose value is empty takes
 * no entry: such records follow the sorted ones in input order, as equal
 * keys that go last in either direction do in the stable sort. */
typedef struct FastGenEntry {
    uint64_t key;  /* bits 63..1: order-preserving prefix of the value;
                    * bit 0: 1 when equal prefixes mean equal values */
    void *item;    /* the list item */
} FastGenEntry;

typedef tl_kcText (*fastTextOf)(const void *item);

static inline tl_kcText fastText_fix(const void *item)
{
    return tl_kcKeyText(&argsInfo.arrSortKey[0], (const char *)item, argsInfo.recLen);
}

static inline tl_kcText fastText_var(const void *item)
{
    const RecordInfo *r = (const RecordInfo *)item;
    return tl_kcKeyText(&argsInfo.arrSortKey[0], r->addr, r->len);
}

static inline tl_kcText fastText_csv(const void *item)
{
    const RecordInfo_csv *r = (const RecordInfo_csv *)item;
    KeyInfo_csv c = tl_kcKeyAt(r->keyInfo, 0);
    return tl_kcCsvValue(r->addr + c.srtPos, c.len);
}

/* The prefix of a general number with its exactness mark (see above). */
static uint64_t fastGenPrefix(tl_kcText t)
{
    tl_kcNumber v = tl_kcGeneral(t.p, t.n);
    int digits;
    uint64_t bits = tl_kcGeneralBits(&v, &digits);
    int bExact = v.rank != 1 || v.bInf || v.sign == 0 || (digits <= 15 && v.exp > -290 && v.exp < 290);
    return (bits & ~(uint64_t)1) | (uint64_t)bExact;
}

/* 1 when x must come after y. */
template <fastTextOf TEXT, int DESC>
static inline int fastGenAfter(const FastGenEntry *x, const FastGenEntry *y)
{
    uint64_t kx = x->key >> 1, ky = y->key >> 1;
    if (kx != ky)
        return DESC ? kx < ky : kx > ky;
    if (x->key & y->key & 1)
        return 0;
    tl_kcText a = TEXT(x->item), b = TEXT(y->item);
    int r = tl_kcGeneral_cmp(a.p, a.n, b.p, b.n);
    return DESC ? r < 0 : r > 0;
}

template <fastTextOf TEXT, int DESC>
static void fastGenMergesort(FastGenEntry *a, long n, FastGenEntry *tmp)
{
    fastPairMergesort<FastGenEntry, fastGenAfter<TEXT, DESC>>(a, n, tmp);
}

/* The cached-prefix sort with TEXT; 0 (nothing moved) when its tables
 * should not or cannot be had, as for fastNumSort. */
template <fastTextOf TEXT>
static int fastGenSort(void **a, long n, int bNullLast)
{
    FastGenEntry *e, *tmp;
    if (!fastPairTables(n, &e, &tmp))
        return 0;
    long m = 0, empties = 0;
    for (long i = 0; i < n; i++) {
        if (i + 2 * TL_FAST_PREFETCH < n)
            __builtin_prefetch(a[i + 2 * TL_FAST_PREFETCH]);
        tl_kcText t = TEXT(a[i]);
        if (bNullLast && t.n == 0) {
            a[empties++] = a[i]; /* i >= empties: nothing unread is overwritten */
            continue;
        }
        e[m].item = a[i];
        e[m].key = fastGenPrefix(t);
        m++;
    }
    if (argsInfo.arrSortKey[0].srtSeq == Desc)
        fastGenMergesort<TEXT, 1>(e, m, tmp);
    else
        fastGenMergesort<TEXT, 0>(e, m, tmp);
    /* the empty ones, gathered at the front in input order, go to the end */
    memmove(a + m, a, (size_t)empties * sizeof *a);
    fastPairsDone(a, e, m, tmp);
    return 1;
}

/* One general numeric key: the cached-prefix sort; 0 (nothing moved) for
 * any other order. */
static int fastGenSortFor(void **a, long n, tl_orderKind kind)
{
    if (!fastOneKeyOf(kind, General))
        return 0;
    switch (kind) {
    case TL_ORDER_FIX_KEYS: return fastGenSort<fastText_fix>(a, n, 0);
    case TL_ORDER_VAR_KEYS: return fastGenSort<fastText_var>(a, n, 0);
    default: return fastGenSort<fastText_csv>(a, n, (int)argsInfo.bNullLastOut);
    }
}

/* ---- on several threads ------------------------------------------------ */

template <int DESC>
struct FastOrdNum {
    typedef FastNumEntry E;
    static inline int after(const FastNumEntry &x, const FastNumEntry &y)
    {
        return fastNumAfter<DESC>(&x, &y);
    }
};

/* The pair sorts: every range makes its pairs (item and cached key, MAKE)
 * and sorts them (SORT), the ranges are merged under ORD, and the items go
 * back in the merged order.  One integer key caches its value, one
 * general-number key its order-preserving prefix. */
template <typename E>
struct FastParPairs {
    void **base;
    E *e, *tmp;
    long n;
    int tasks;
    long start[TL_FAST_PAR_MAX + 1];
};

template <typename E, auto MAKE, auto SORT>
static void fastParPairTask(void *ctx, int t)
{
    FastParPairs<E> *p = (FastParPairs<E> *)ctx;
    long lo = p->start[t], hi = p->start[t + 1];
    void **a = p->base;
    E *e = p->e;
    for (long i = lo; i < hi; i++) {
        if (i + 2 * TL_FAST_PREFETCH < hi)
            __builtin_prefetch(a[i + 2 * TL_FAST_PREFETCH]);
        e[i].item = a[i];
        e[i].key = MAKE(a[i]);
    }
    SORT(e + lo, hi - lo, p->tmp + lo);
}

/* The items of the merged pairs (p->e) back into base. */
template <typename E>
static void fastParPairCopyTask(void *ctx, int t)
{
    FastParPairs<E> *p = (FastParPairs<E> *)ctx;
    long lo = p->n * t / p->tasks, hi = p->n * (t + 1) / p->tasks;
    for (long i = lo; i < hi; i++)
        p->base[i] = p->e[i].item;
}

template <typename ORD, void (*TASK)(void *, int)>
static int fastParPairs(void **base, long n, int threads, const long *start)
{
    typedef typename ORD::E E;
    E *e = (E *)tl_qmalloc(memPool, n * (long)sizeof *e);
    if (e == NULL)
        return 0;
    E *tmp = (E *)tl_qmalloc(memPool, n * (long)sizeof *tmp);
    if (tmp == NULL) {
        tl_qfree(memPool, e);
        return 0;
    }
    FastParPairs<E> p;
    p.base = base;
    p.e = e;
    p.tmp = tmp;
    p.n = n;
    p.tasks = threads;
    memcpy(p.start, start, (size_t)(threads + 1) * sizeof(long));
    tl_parallel_run(threads, TASK, &p);
    p.e = fastParMerge<ORD>(e, tmp, n, start, threads, threads);
    tl_parallel_run(threads, fastParPairCopyTask<E>, &p);
    tl_qfree(memPool, tmp);
    tl_qfree(memPool, e);
    return 1;
}

template <fastNumOf KEY>
static int fastParNum(void **base, long n, int threads, const long *start)
{
    if (argsInfo.arrSortKey[0].srtSeq == Desc)
        return fastParPairs<FastOrdNum<1>, fastParPairTask<FastNumEntry, KEY, fastNumMergesort<1>>>(
            base, n, threads, start);
    return fastParPairs<FastOrdNum<0>, fastParPairTask<FastNumEntry, KEY, fastNumMergesort<0>>>(
        base, n, threads, start);
}

template <fastTextOf TEXT, int DESC>
struct FastOrdGen {
    typedef FastGenEntry E;
    static inline int after(const FastGenEntry &x, const FastGenEntry &y)
    {
        return fastGenAfter<TEXT, DESC>(&x, &y);
    }
};

template <fastTextOf TEXT>
static uint64_t fastGenKeyOf(const void *item)
{
    return fastGenPrefix(TEXT(item));
}

template <fastTextOf TEXT>
static int fastParGen(void **base, long n, int threads, const long *start)
{
    if (argsInfo.arrSortKey[0].srtSeq == Desc)
        return fastParPairs<FastOrdGen<TEXT, 1>,
                            fastParPairTask<FastGenEntry, fastGenKeyOf<TEXT>, fastGenMergesort<TEXT, 1>>>(
            base, n, threads, start);
    return fastParPairs<FastOrdGen<TEXT, 0>,
                        fastParPairTask<FastGenEntry, fastGenKeyOf<TEXT>, fastGenMergesort<TEXT, 0>>>(
        base, n, threads, start);
}

/* ---- entry points ------------------------------------------------------ */

int tl_fastsort_pairsStable(void **a, long n, tl_orderKind kind)
{
    return fastNumSortFor(a, n, kind) || fastGenSortFor(a, n, kind);
}

int tl_fastsort_isPairs(tl_orderKind kind)
{
    return fastIsNum(kind) || fastOneKeyOf(kind, General);
}

int tl_fastsort_pairsParallel(void **base, long n, tl_orderKind kind, int threads, const long *start)
{
    /* One numeric key: pairs. */
    if (fastIsNum(kind)) {
        switch (kind) {
        case TL_ORDER_FIX_KEYS: return fastParNum<fastNum_fix>(base, n, threads, start);
        case TL_ORDER_VAR_KEYS: return fastParNum<fastNum_var>(base, n, threads, start);
        default: return fastParNum<fastNum_csv>(base, n, threads, start);
        }
    }
    /* One general numeric key the same way; CSV with -N sets its empty
     * values apart first, which the one-thread prefix sort does. */
    switch (kind) {
    case TL_ORDER_FIX_KEYS: return fastParGen<fastText_fix>(base, n, threads, start);
    case TL_ORDER_VAR_KEYS: return fastParGen<fastText_var>(base, n, threads, start);
    default:
        if (argsInfo.bNullLastOut)
            return 0;
        return fastParGen<fastText_csv>(base, n, threads, start);
    }
}
