/*
 * tl_fastsort.cpp - the record index sorts of a run that is not verbose
 * (interface and choice of algorithm in tl_fastsort.h).
 *
 * Comparators.  Each plain comparator of tl_sort has an inline twin here,
 * fastCmp_*, taking the list items themselves.  A twin applies the same
 * rules in the same order (tl_cmpField, tl_cmpField_csv, tl_cmpKeys_csv,
 * tl_cmpColumns_csv) and so returns the same -1, 0 or +1 for every pair;
 * only the byte comparison differs in how it gets there (eight bytes at a
 * time, most significant first).  The sorts are templates over the twin, so
 * the compiler inlines it into every loop.
 *
 * Radix sort (tl_fastRadix).  When the order is the byte order of one key
 * per record (a whole record, or a single byte key), the index is sorted by
 * the key's bytes, one position at a time: the entries are counted into 257
 * buckets by their byte at position d (bucket 0: the key ended before d,
 * which orders first, as a shorter key does in the comparators), permuted
 * in place into bucket order, and each bucket is sorted on by its byte at
 * d + 1.  Every entry is touched once per position instead of once per
 * comparison level, which is what costs on large inputs: each touch is a
 * cache miss on the record.  Buckets of fewer than TL_FAST_RADIX_MIN
 * entries, and keys that agree over more than TL_FAST_RADIX_DEPTH bytes,
 * are finished by the introsort on the bytes from d on.  A descending order
 * is the ascending one reversed: equal keys have no defined order without
 * -S, and a whole record that equals another is the same bytes.
 *
 * The bucket of every entry at the current position is kept in a table of
 * 2 bytes per entry (pool, back side), so the key byte is read once per
 * position; without that table it is read twice, with the same result.
 *
 * Determinism.  Without -S equal keys have no defined order, but a run
 * must not come out differently because memory was short: no unstable
 * sort here changes its permutation with the outcome of an allocation.
 * The stable sorts may fall back freely: a stable order is unique.
 */
#include "tl_fastsort.h"

#include "tl_list.h"
#include "tl_memory.h"
#include "tl_sort.h"
#include "tl_utils.h"

/* Ranges this short are finished by insertion sort. */
#define TL_FAST_INSERTION 16
/* Radix buckets this small are finished by comparison: counting 257
 * buckets does not pay for a handful of entries. */
#define TL_FAST_RADIX_MIN 64
/* Key positions sorted by radix before the comparison sort takes over; it
 * bounds the recursion (one frame per position) on long common prefixes. */
#define TL_FAST_RADIX_DEPTH 48
/* Entries ahead of the current one whose record is prefetched. */
#define TL_FAST_PREFETCH 8

/* ---- inline comparison ------------------------------------------------- */

/* Sign of memcmp(a, b, n): unsigned bytes, the first difference decides. */
static inline int fastBytes(const char *a, const char *b, long n)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    while (n >= 8) {
        uint64_t x, y;
        memcpy(&x, a, 8);
        memcpy(&y, b, 8);
        if (x != y) {
            x = __builtin_bswap64(x);
            y = __builtin_bswap64(y);
            return x < y ? -1 : 1;
        }
        a += 8;
        b += 8;
        n -= 8;
    }
#endif
    for (; n > 0; a++, b++, n--) {
        unsigned char x = (unsigned char)*a, y = (unsigned char)*b;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

/* tl_cmpField inline. */
static inline int fastField(const char *a, long la, const char *b, long lb, int type, int srtSeq)
{
    if (la < 0)
        la = 0;
    if (lb < 0)
        lb = 0;
    int r;
    if (type == Num) {
        int64_t x = atol2(a, la);
        int64_t y = atol2(b, lb);
        r = (x > y) - (x < y);
    } else {
        r = fastBytes(a, b, la < lb ? la : lb);
        if (r == 0)
            r = (la > lb) - (la < lb);
    }
    return srtSeq == Desc ? -r : r;
}

/* tl_cmpField_csv inline (the -N rule first). */
static inline int fastField_csv(const char *a, long la, const char *b, long lb, int type, int srtSeq)
{
    if (argsInfo.bNullLastOut && (la == 0 || lb == 0))
        return (la == 0) - (lb == 0);
    return fastField(a, la, b, lb, type, srtSeq);
}

/* Key table entry i, copied out as tl_sort reads it (it may be misaligned). */
static inline KeyInfo_csv fastKeyAt(const KeyInfo_csv *keys, long i)
{
    KeyInfo_csv k;
    memcpy(&k, (const char *)keys + i * (long)sizeof k, sizeof k);
    return k;
}

static inline int fastKeys(const char *a, const char *b)
{
    for (long i = 0; i < argsInfo.keyNums; i++) {
        const KeyInfo *k = &argsInfo.arrSortKey[i];
        int r = fastField(a + k->srtPos, k->len, b + k->srtPos, k->len, k->type, k->srtSeq);
        if (r != 0)
            return r;
    }
    return 0;
}

/* The twins of the six in-memory comparators; items, not entry pointers. */
static inline int fastCmp_fix(const void *a, const void *b)
{
    return fastKeys((const char *)a, (const char *)b);
}

static inline int fastCmp_fixTotal(const void *a, const void *b)
{
    return fastField((const char *)a, argsInfo.recLen, (const char *)b, argsInfo.recLen,
                     Ascii, (int)argsInfo.bRecSort);
}

static inline int fastCmp_var(const void *a, const void *b)
{
    return fastKeys(((const RecordInfo *)a)->addr, ((const RecordInfo *)b)->addr);
}

static inline int fastCmp_varTotal(const void *a, const void *b)
{
    const RecordInfo *ra = (const RecordInfo *)a, *rb = (const RecordInfo *)b;
    return fastField(ra->addr, ra->len, rb->addr, rb->len, Ascii, (int)argsInfo.bRecSort);
}

static inline int fastCmp_csv(const void *a, const void *b)
{
    const RecordInfo_csv *ra = (const RecordInfo_csv *)a, *rb = (const RecordInfo_csv *)b;
    for (long i = 0; i < argsInfo.keyNums; i++) {
        const KeyInfo *k = &argsInfo.arrSortKey[i];
        KeyInfo_csv ca = fastKeyAt(ra->keyInfo, i), cb = fastKeyAt(rb->keyInfo, i);
        int r = fastField_csv(ra->addr + ca.srtPos, ca.len, rb->addr + cb.srtPos, cb.len,
                              k->type, k->srtSeq);
        if (r != 0)
            return r;
    }
    return 0;
}

static inline int fastCmp_csvTotal(const void *a, const void *b)
{
    const RecordInfo_csv *ra = (const RecordInfo_csv *)a, *rb = (const RecordInfo_csv *)b;
    long common = ra->num < rb->num ? ra->num : rb->num;
    for (long i = 0; i < common; i++) {
        KeyInfo_csv ca = fastKeyAt(ra->keyInfo, i), cb = fastKeyAt(rb->keyInfo, i);
        int r = fastField_csv(ra->addr + ca.srtPos, ca.len, rb->addr + cb.srtPos, cb.len,
                              Ascii, (int)argsInfo.bRecSort);
        if (r != 0)
            return r;
    }
    int r = (ra->num > rb->num) - (ra->num < rb->num);
    return argsInfo.bRecSort == Desc ? -r : r;
}

/* ---- introsort (unstable) ---------------------------------------------- */

typedef int (*fastItemCmp)(const void *a, const void *b);

static inline void fastSwap(void **a, void **b)
{
    void *t = *a;
    *a = *b;
    *b = t;
}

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

template <fastItemCmp CMP>
static void fastSiftDown(void **a, long root, long n)
{
    void *v = a[root];
    for (;;) {
        long child = 2 * root + 1;
        if (child >= n)
            break;
        if (child + 1 < n && CMP(a[child], a[child + 1]) < 0)
            child++;
        if (CMP(v, a[child]) >= 0)
            break;
        a[root] = a[child];
        root = child;
    }
    a[root] = v;
}

template <fastItemCmp CMP>
static void fastHeapsort(void **a, long n)
{
    for (long i = n / 2 - 1; i >= 0; i--)
        fastSiftDown<CMP>(a, i, n);
    for (long end = n - 1; end > 0; end--) {
        fastSwap(&a[0], &a[end]);
        fastSiftDown<CMP>(a, 0, end);
    }
}

/* Quicksort with a median-of-three pivot and Hoare's partition (equal keys
 * split evenly, so many duplicates cost nothing extra); the smaller side by
 * recursion, the larger by the loop, heapsort once depth runs out. */
template <fastItemCmp CMP>
static void fastIntrosort(void **a, long n, int depth)
{
    while (n > TL_FAST_INSERTION) {
        if (depth-- == 0) {
            fastHeapsort<CMP>(a, n);
            return;
        }
        long m = n / 2;
        if (CMP(a[m], a[0]) < 0)
            fastSwap(&a[m], &a[0]);
        if (CMP(a[n - 1], a[m]) < 0) {
            fastSwap(&a[n - 1], &a[m]);
            if (CMP(a[m], a[0]) < 0)
                fastSwap(&a[m], &a[0]);
        }
        void *pivot = a[m];
        long i = 0, j = n - 1;
        for (;;) {
            while (CMP(a[i], pivot) < 0)
                i++;
            while (CMP(pivot, a[j]) < 0)
                j--;
            if (i >= j)
                break;
            fastSwap(&a[i], &a[j]);
            i++;
            j--;
        }
        /* a[0..j] <= pivot <= a[j+1..n-1], both sides non-empty. */
        long left = j + 1;
        if (left < n - left) {
            fastIntrosort<CMP>(a, left, depth);
            a += left;
            n -= left;
        } else {
            fastIntrosort<CMP>(a + left, n - left, depth);
            n = left;
        }
    }
    fastInsertion<CMP>(a, n);
}

template <fastItemCmp CMP>
static void fastSort(void **a, long n)
{
    int depth = 0;
    for (long k = n; k > 1; k >>= 1)
        depth += 2;
    fastIntrosort<CMP>(a, n, depth);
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
    if (CMP(a[h - 1], a[h]) <= 0)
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

/* ---- radix sort over one byte key -------------------------------------- */

/* Where a record's key lies: its first byte and its length. */
typedef const char *(*fastKeyOf)(const void *item, long *len);

static inline const char *fastKey_fixTotal(const void *item, long *len)
{
    *len = argsInfo.recLen;
    return (const char *)item;
}

static inline const char *fastKey_varTotal(const void *item, long *len)
{
    const RecordInfo *r = (const RecordInfo *)item;
    *len = r->len;
    return r->addr;
}

static inline const char *fastKey_fix(const void *item, long *len)
{
    const KeyInfo *k = &argsInfo.arrSortKey[0];
    *len = k->len;
    return (const char *)item + k->srtPos;
}

static inline const char *fastKey_var(const void *item, long *len)
{
    const KeyInfo *k = &argsInfo.arrSortKey[0];
    *len = k->len;
    return ((const RecordInfo *)item)->addr + k->srtPos;
}

/* Ascending comparison of two keys that agree over their first depth
 * bytes; depth is a global of the running sort because the comparison is a
 * template argument.  The recursion sets it before each comparison sort. */
static long fastRadixDepth;

template <fastKeyOf KEY>
static inline int fastCmp_keyFrom(const void *a, const void *b)
{
    long la, lb;
    const char *pa = KEY(a, &la), *pb = KEY(b, &lb);
    if (la < 0)
        la = 0;
    if (lb < 0)
        lb = 0;
    long d = fastRadixDepth;
    long n = (la < lb ? la : lb) - d;
    int r = n > 0 ? fastBytes(pa + d, pb + d, n) : 0;
    return r != 0 ? r : (la > lb) - (la < lb);
}

/* A small radix bucket is sorted on the next 8 key bytes, read once into a
 * table on the stack (zeros after the key's end), so that most comparisons
 * touch no record; equal prefixes fall back to the whole comparison.  The
 * prefix order agrees with it: where two prefixes first differ, either both
 * keys have those bytes, or the key that ended there is the shorter one
 * (whose zero is less than any byte but a zero, and equal zeros go on). */
typedef struct FastPrefix {
    uint64_t prefix;   /* key bytes d .. d + 7, most significant first */
    void *item;        /* the list item */
} FastPrefix;

/* Comparison of two FastPrefix addresses; the key comparison of the items
 * is CMP. */
template <fastItemCmp CMP>
static inline int fastCmp_prefix(const void *a, const void *b)
{
    const FastPrefix *x = (const FastPrefix *)a, *y = (const FastPrefix *)b;
    if (x->prefix != y->prefix)
        return x->prefix < y->prefix ? -1 : 1;
    return CMP(x->item, y->item);
}

template <fastKeyOf KEY>
static inline uint64_t fastPrefixAt(const void *item, long d)
{
    long len;
    const char *p = KEY(item, &len);
    uint64_t v = 0;
    for (long k = 0; k < 8; k++)
        v = (v << 8) | (d + k < len ? (unsigned char)p[d + k] : 0u);
    return v;
}

/* Sorts n <= TL_FAST_RADIX_MIN entries whose keys agree over d bytes. */
template <fastKeyOf KEY, fastItemCmp CMP>
static void fastSortSmall(void **a, long n, long d)
{
    FastPrefix e[TL_FAST_RADIX_MIN];
    void *p[TL_FAST_RADIX_MIN];
    for (long i = 0; i < n; i++) {
        if (i + TL_FAST_PREFETCH < n) {
            long len;
            __builtin_prefetch(KEY(a[i + TL_FAST_PREFETCH], &len) + d);
        }
        e[i].prefix = fastPrefixAt<KEY>(a[i], d);
        e[i].item = a[i];
        p[i] = &e[i];
    }
    fastSort<fastCmp_prefix<CMP>>(p, n);
    for (long i = 0; i < n; i++)
        a[i] = ((FastPrefix *)p[i])->item;
}

/* Bucket of an entry at position d: 0 when its key is d bytes or shorter,
 * else 1 + its byte at d. */
template <fastKeyOf KEY>
static inline unsigned fastBucket(const void *item, long d)
{
    long len;
    const char *p = KEY(item, &len);
    return d < len ? 1u + (unsigned char)p[d] : 0u;
}

/* Sorts a[0..n) by their keys from position d on.  bucket, when not NULL,
 * is a table of n entries that keeps each entry's bucket between the two
 * passes; without it the bucket is read again from the key, which gives the
 * very same permutation, only more slowly.  So the result never depends on
 * whether the table could be had. */
template <fastKeyOf KEY>
static void fastRadix(void **a, uint16_t *bucket, long n, long d)
{
    for (;;) {
        if (n < TL_FAST_RADIX_MIN || d >= TL_FAST_RADIX_DEPTH) {
            fastRadixDepth = d;
            if (n <= TL_FAST_RADIX_MIN)
                fastSortSmall<KEY, fastCmp_keyFrom<KEY>>(a, n, d);
            else
                fastSort<fastCmp_keyFrom<KEY>>(a, n);
            return;
        }
        long count[257] = {0};
        for (long i = 0; i < n; i++) {
            /* Two steps ahead: the entry's descriptor, then its key byte
             * (whose address the descriptor holds, for lines). */
            if (i + 2 * TL_FAST_PREFETCH < n)
                __builtin_prefetch(a[i + 2 * TL_FAST_PREFETCH]);
            if (i + TL_FAST_PREFETCH < n) {
                long len;
                __builtin_prefetch(KEY(a[i + TL_FAST_PREFETCH], &len) + d);
            }
            unsigned b = fastBucket<KEY>(a[i], d);
            if (bucket != NULL)
                bucket[i] = (uint16_t)b;
            count[b]++;
        }
        if (count[0] == n)
            return; /* every key ended: all equal */
        int only = -1;
        for (int b = 1; b < 257; b++)
            if (count[b] == n)
                only = b;
        if (only > 0) {
            d++; /* one common byte: nothing to move */
            continue;
        }

        /* American flag permutation: next[b] is where bucket b's next
         * entry goes; each entry is carried round its cycle until it lands
         * in its own bucket. */
        long first[258], next[257];
        first[0] = 0;
        for (int b = 0; b < 257; b++) {
            first[b + 1] = first[b] + count[b];
            next[b] = first[b];
        }
        for (int b = 0; b < 257; b++) {
            while (next[b] < first[b + 1]) {
                long at = next[b];
                void *v = a[at];
                unsigned c = bucket != NULL ? bucket[at] : fastBucket<KEY>(v, d);
                while (c != (unsigned)b) {
                    long j = next[c]++;
                    void *tv = a[j];
                    unsigned tc = bucket != NULL ? bucket[j] : fastBucket<KEY>(tv, d);
                    a[j] = v;
                    if (bucket != NULL)
                        bucket[j] = (uint16_t)c;
                    v = tv;
                    c = tc;
                }
                a[at] = v;
                if (bucket != NULL)
                    bucket[at] = (uint16_t)c;
                next[b]++;
            }
        }
        /* Bucket 0 holds equal keys; the others go on at d + 1. */
        for (int b = 1; b < 257; b++)
            if (count[b] > 1)
                fastRadix<KEY>(a + first[b], bucket != NULL ? bucket + first[b] : NULL,
                               count[b], d + 1);
        return;
    }
}

static void fastReverse(void **a, long n)
{
    for (long i = 0, j = n - 1; i < j; i++, j--)
        fastSwap(&a[i], &a[j]);
}

/* Radix sort by KEY, in the direction srtSeq. */
template <fastKeyOf KEY>
static void fastRadixSort(void **a, long n, long srtSeq)
{
    uint16_t *bucket = (uint16_t *)tl_qmalloc(memPool, n * (long)sizeof(uint16_t));
    fastRadix<KEY>(a, bucket, n, 0);
    if (bucket != NULL)
        tl_qfree(memPool, bucket);
    if (srtSeq == Desc)
        fastReverse(a, n);
}

/* ---- one numeric key: sorting cached values -------------------------- */

/* With a single numeric key almost all the time of a comparison goes into
 * reaching the key (for CSV three dependent loads, each a cache miss) and
 * reading it with atol2.  This path reads every key once, in index order,
 * into a table of (value, item) pairs, merge-sorts the table, which is
 * contiguous and cheap to compare, and writes the items back.  It orders
 * exactly as the comparator does (one key: its value decides), and stably,
 * so the result is the plain merge sort's; being stable, it serves only
 * the stable sort (see Determinism above).  It needs 24 bytes per entry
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
    const KeyInfo *k = &argsInfo.arrSortKey[0];
    return atol2((const char *)item + k->srtPos, k->len < 0 ? 0 : k->len);
}

static inline int64_t fastNum_var(const void *item)
{
    const KeyInfo *k = &argsInfo.arrSortKey[0];
    return atol2(((const RecordInfo *)item)->addr + k->srtPos, k->len < 0 ? 0 : k->len);
}

static inline int64_t fastNum_csv(const void *item)
{
    const RecordInfo_csv *r = (const RecordInfo_csv *)item;
    KeyInfo_csv c = fastKeyAt(r->keyInfo, 0);
    return atol2(r->addr + c.srtPos, c.len < 0 ? 0 : c.len);
}

/* 1 when x must come after y. */
template <int DESC>
static inline int fastNumAfter(const FastNumEntry *x, const FastNumEntry *y)
{
    return DESC ? x->key < y->key : x->key > y->key;
}

template <int DESC>
static void fastNumMergesort(FastNumEntry *a, long n, FastNumEntry *tmp)
{
    if (n <= TL_FAST_INSERTION) {
        for (long i = 1; i < n; i++) {
            FastNumEntry v = a[i];
            long j = i;
            for (; j > 0 && fastNumAfter<DESC>(&a[j - 1], &v); j--)
                a[j] = a[j - 1];
            a[j] = v;
        }
        return;
    }
    long h = n / 2;
    fastNumMergesort<DESC>(a, h, tmp);
    fastNumMergesort<DESC>(a + h, n - h, tmp);
    if (!fastNumAfter<DESC>(&a[h - 1], &a[h]))
        return;
    memcpy(tmp, a, (size_t)h * sizeof *a);
    long i = 0, j = h, k = 0;
    while (i < h && j < n) {
        if (fastNumAfter<DESC>(&tmp[i], &a[j]))
            a[k++] = a[j++];
        else
            a[k++] = tmp[i++];
    }
    while (i < h)
        a[k++] = tmp[i++];
}

/* Bytes a back-side buffer can take without the pool going to the C heap. */
static long fastPoolRoom(void)
{
    const tl_mmu *last = memPool->edge_mmu->prev;
    return last != memPool->edge_mmu && last->status == Free ? last->size : 0;
}

/* The cached-value sort with KEY; 0 (nothing moved) when its tables should
 * not or cannot be had. */
template <fastNumOf KEY>
static int fastNumSort(void **a, long n)
{
    long need = n * (long)sizeof(FastNumEntry) + (n / 2 + 1) * (long)sizeof(FastNumEntry);
    int bInMemory = argsInfo.inFileNums != 0 && argsInfo.bMemory == 1;
    if (!bInMemory && fastPoolRoom() < need + (1L << 20))
        return 0;
    FastNumEntry *e = (FastNumEntry *)tl_qmalloc(memPool, n * (long)sizeof *e);
    if (e == NULL)
        return 0;
    FastNumEntry *tmp = (FastNumEntry *)tl_qmalloc(memPool, (n / 2 + 1) * (long)sizeof *tmp);
    if (tmp == NULL) {
        tl_qfree(memPool, e);
        return 0;
    }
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
    for (long i = 0; i < n; i++)
        a[i] = e[i].item;
    tl_qfree(memPool, tmp);
    tl_qfree(memPool, e);
    return 1;
}

/* One numeric key (and for CSV no -N, whose empty columns are not values):
 * the cached-value sort applies. */
static int fastNumSortFor(void **a, long n, tl_fastsort_cmp_t cmp)
{
    if (argsInfo.keyNums != 1 || argsInfo.arrSortKey[0].type != Num)
        return 0;
    if (cmp == _cmpList)
        return fastNumSort<fastNum_fix>(a, n);
    if (cmp == _cmpList_variable)
        return fastNumSort<fastNum_var>(a, n);
    if (cmp == _cmpList_csv && !argsInfo.bNullLastOut)
        return fastNumSort<fastNum_csv>(a, n);
    return 0;
}

/* ---- presorted merge: placing the front file --------------------------- */

/* The table of the presorted merge holds its files (UnitDataInfo), ordered
 * by their current records; after the front file's record advanced it is
 * re-placed (tl_list_isort).  These are the twins of the merge comparators
 * (tl_sort), over the items. */
static inline const void *fastMergeCurrent(const void *unit)
{
    const UnitDataInfo *u = (const UnitDataInfo *)unit;
    const tl_list *ls = u->RecordList;
    long slot = ls->start + u->currRec;
    if (slot >= ls->tab_size)
        slot %= ls->tab_size;
    return ls->tab[slot];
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

/* Moves entry 0 past the entries it orders after (CMP exactly 1), which
 * form a prefix of the sorted rest: a binary search for the prefix's end,
 * then one block move. */
template <fastItemCmp CMP>
static void fastSink(void **a, long n)
{
    void *item = a[0];
    if (CMP(item, a[1]) != 1)
        return;
    long lo = 1, hi = n; /* item passes entry lo, not entry hi */
    while (hi - lo > 1) {
        long mid = lo + (hi - lo) / 2;
        if (CMP(item, a[mid]) == 1)
            lo = mid;
        else
            hi = mid;
    }
    memmove(a, a + 1, (size_t)lo * sizeof *a);
    a[lo] = item;
}

int tl_fastsort_sink(void **base, long n, tl_fastsort_cmp_t cmp)
{
    if (n < 2)
        return 0;
    if (cmp == _cmpList_merge_totalRec_variable)
        fastSink<fastCmp_merge_varTotal>(base, n);
    else if (cmp == _cmpList_merge_totalRec_variable_stabilize)
        fastSink<fastStabilized<fastCmp_merge_varTotal>>(base, n);
    else if (cmp == _cmpList_merge_variable)
        fastSink<fastCmp_merge_var>(base, n);
    else if (cmp == _cmpList_merge_variable_stabilize)
        fastSink<fastStabilized<fastCmp_merge_var>>(base, n);
    else if (cmp == _cmpList_merge_csv)
        fastSink<fastCmp_merge_csv>(base, n);
    else if (cmp == _cmpList_merge_csv_stabilize)
        fastSink<fastStabilized<fastCmp_merge_csv>>(base, n);
    else if (cmp == _cmpList_merge_totalRec_csv)
        fastSink<fastCmp_merge_csvTotal>(base, n);
    else if (cmp == _cmpList_merge_totalRec_csv_stabilize)
        fastSink<fastStabilized<fastCmp_merge_csvTotal>>(base, n);
    else
        return 0;
    return 1;
}

/* ---- dispatch ---------------------------------------------------------- */

/* One key that compares as bytes: the radix sort applies. */
static int fastOneByteKey(void)
{
    return argsInfo.keyNums == 1 && argsInfo.arrSortKey[0].type != Num;
}

int tl_fastsort_unstable(void **base, long n, tl_fastsort_cmp_t cmp)
{
    if (n < 2)
        return cmp == _cmpList || cmp == _cmpList_totalRec || cmp == _cmpList_variable ||
               cmp == _cmpList_totalRec_variable || cmp == _cmpList_csv ||
               cmp == _cmpList_totalRec_csv;
    if (cmp == _cmpList_totalRec_variable)
        fastRadixSort<fastKey_varTotal>(base, n, argsInfo.bRecSort);
    else if (cmp == _cmpList_totalRec)
        fastRadixSort<fastKey_fixTotal>(base, n, argsInfo.bRecSort);
    else if (cmp == _cmpList && fastOneByteKey())
        fastRadixSort<fastKey_fix>(base, n, argsInfo.arrSortKey[0].srtSeq);
    else if (cmp == _cmpList_variable && fastOneByteKey())
        fastRadixSort<fastKey_var>(base, n, argsInfo.arrSortKey[0].srtSeq);
    else if (cmp == _cmpList)
        fastSort<fastCmp_fix>(base, n);
    else if (cmp == _cmpList_variable)
        fastSort<fastCmp_var>(base, n);
    else if (cmp == _cmpList_csv)
        fastSort<fastCmp_csv>(base, n);
    else if (cmp == _cmpList_totalRec_csv)
        fastSort<fastCmp_csvTotal>(base, n);
    else
        return 0;
    return 1;
}

int tl_fastsort_stable(void **base, long n, tl_fastsort_cmp_t cmp)
{
    void (*sort)(void **, long, void **);
    if (cmp == _cmpList)
        sort = fastMergesort<fastCmp_fix>;
    else if (cmp == _cmpList_totalRec)
        sort = fastMergesort<fastCmp_fixTotal>;
    else if (cmp == _cmpList_variable)
        sort = fastMergesort<fastCmp_var>;
    else if (cmp == _cmpList_totalRec_variable)
        sort = fastMergesort<fastCmp_varTotal>;
    else if (cmp == _cmpList_csv)
        sort = fastMergesort<fastCmp_csv>;
    else if (cmp == _cmpList_totalRec_csv)
        sort = fastMergesort<fastCmp_csvTotal>;
    else
        return 0;
    if (n < 2)
        return 1;
    if (fastNumSortFor(base, n, cmp))
        return 1;
    void **tmp = (void **)tl_qmalloc(memPool, (n / 2 + 1) * (long)sizeof(void *));
    if (tmp == NULL)
        return 0;
    sort(base, n, tmp);
    tl_qfree(memPool, tmp);
    return 1;
}

/* ---- loser tree over the front records of sorted runs ------------------- */

/*
 * The block merge of a run that is not verbose picks its next record with a
 * loser tree: node[p] for p in 1 .. n - 1 holds the run that lost the match
 * at p, node[0] the overall winner; leaf i (run i) sits at n + i, and the
 * match at p is played between its children 2p and 2p + 1.  After the
 * winner's front record changes, only the matches on its way to the root
 * are played again: log2 n comparisons per record, each an inline twin of
 * the in-memory comparator that orders the items.
 *
 * Where the order starts with a byte key (or the whole record) or one
 * numeric key of a fixed or variable-length record, every front keeps the
 * first eight bytes of that key (or its value) as an unsigned number that
 * orders as the key does; two fronts whose numbers differ are ordered
 * without touching their records, and only equal numbers need the twin.
 */

struct tl_fastTree {
    long n;
    long *node;     /* node[0] winner, node[1 .. n - 1] losers */
    void **front;   /* caller's items; NULL for a finished run */
    const long *tie;/* caller's tie-breaks: lower first among equal records */
    uint64_t *pre;  /* cached key prefixes, NULL when none is kept */
    int preKind;    /* what the prefix is taken from (fastPre*) */
    void (*replay)(tl_fastTree *t, long run);
};

enum { fastPreNone, fastPreFixKey, fastPreFixTotal, fastPreVarKey, fastPreVarTotal };

/* The first up to eight bytes at p (n of them) as a big-endian number,
 * zero-padded: it orders as the bytes do wherever two such numbers differ. */
static inline uint64_t fastBytePrefix(const char *p, long n)
{
    uint64_t v = 0;
    if (n >= 8) {
        memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        v = __builtin_bswap64(v);
#endif
        return v;
    }
    for (long i = 0; i < 8; i++)
        v = (v << 8) | (i < n ? (unsigned char)p[i] : 0);
    return v;
}

static uint64_t fastPrefixOf(const tl_fastTree *t, const void *item)
{
    const char *rec;
    long len;
    if (t->preKind == fastPreFixKey || t->preKind == fastPreFixTotal) {
        rec = (const char *)item;
        len = argsInfo.recLen;
    } else {
        rec = ((const RecordInfo *)item)->addr;
        len = ((const RecordInfo *)item)->len;
    }
    uint64_t v;
    int seq;
    if (t->preKind == fastPreFixTotal || t->preKind == fastPreVarTotal) {
        v = fastBytePrefix(rec, len);
        seq = (int)argsInfo.bRecSort;
    } else {
        const KeyInfo *k = &argsInfo.arrSortKey[0];
        if (k->type == Num)
            v = (uint64_t)atol2(rec + k->srtPos, k->len) ^ 0x8000000000000000ULL;
        else
            v = fastBytePrefix(rec + k->srtPos, k->len);
        seq = (int)k->srtSeq;
    }
    return seq == Desc ? ~v : v;
}

/* Whether run i's front goes before run j's; a finished run goes last. */
template <fastItemCmp CMP, bool PRE>
static inline bool fastTreeBefore(const tl_fastTree *t, long i, long j)
{
    const void *a = t->front[i], *b = t->front[j];
    if (b == NULL)
        return a != NULL;
    if (a == NULL)
        return false;
    if (PRE) {
        uint64_t x = t->pre[i], y = t->pre[j];
        if (x != y)
            return x < y;
    }
    int r = CMP(a, b);
    if (r != 0)
        return r < 0;
    return t->tie[i] < t->tie[j];
}

template <fastItemCmp CMP, bool PRE>
static void fastTreeReplay(tl_fastTree *t, long run)
{
    if (PRE && t->front[run] != NULL)
        t->pre[run] = fastPrefixOf(t, t->front[run]);
    long w = run;
    long *node = t->node;
    for (long p = (t->n + run) >> 1; p > 0; p >>= 1) {
        if (fastTreeBefore<CMP, PRE>(t, node[p], w)) {
            long l = node[p];
            node[p] = w;
            w = l;
        }
    }
    node[0] = w;
}

/* All matches from the leaves up; win is scratch of 2n entries. */
template <fastItemCmp CMP, bool PRE>
static void fastTreeBuild(tl_fastTree *t, long *win)
{
    long n = t->n;
    for (long i = 0; i < n; i++) {
        win[n + i] = i;
        if (PRE && t->front[i] != NULL)
            t->pre[i] = fastPrefixOf(t, t->front[i]);
    }
    for (long p = n - 1; p > 0; p--) {
        long a = win[2 * p], b = win[2 * p + 1];
        if (fastTreeBefore<CMP, PRE>(t, b, a)) {
            win[p] = b;
            t->node[p] = a;
        } else {
            win[p] = a;
            t->node[p] = b;
        }
    }
    t->node[0] = n > 1 ? win[1] : 0;
}

tl_fastTree *tl_fastTree_create(long n, tl_fastsort_cmp_t cmp, void **front, const long *tie)
{
    if (n < 1)
        return NULL;
    int preKind = fastPreNone;
    const KeyInfo *k0 = argsInfo.keyNums > 0 ? &argsInfo.arrSortKey[0] : NULL;
    int bKeyPre = k0 != NULL && (k0->type == Num || k0->type == Ascii);
    if (cmp == _cmpList_totalRec)
        preKind = fastPreFixTotal;
    else if (cmp == _cmpList_totalRec_variable)
        preKind = fastPreVarTotal;
    else if (cmp == _cmpList && bKeyPre)
        preKind = fastPreFixKey;
    else if (cmp == _cmpList_variable && bKeyPre)
        preKind = fastPreVarKey;

    void (*replay)(tl_fastTree *, long);
    void (*build)(tl_fastTree *, long *);
    bool pre = preKind != fastPreNone;
#define TL_FAST_TREE_PICK(C)                                                   \
    do {                                                                       \
        replay = pre ? fastTreeReplay<C, true> : fastTreeReplay<C, false>;     \
        build = pre ? fastTreeBuild<C, true> : fastTreeBuild<C, false>;        \
    } while (0)
    if (cmp == _cmpList)
        TL_FAST_TREE_PICK(fastCmp_fix);
    else if (cmp == _cmpList_totalRec)
        TL_FAST_TREE_PICK(fastCmp_fixTotal);
    else if (cmp == _cmpList_variable)
        TL_FAST_TREE_PICK(fastCmp_var);
    else if (cmp == _cmpList_totalRec_variable)
        TL_FAST_TREE_PICK(fastCmp_varTotal);
    else if (cmp == _cmpList_csv)
        TL_FAST_TREE_PICK(fastCmp_csv);
    else if (cmp == _cmpList_totalRec_csv)
        TL_FAST_TREE_PICK(fastCmp_csvTotal);
    else
        return NULL;
#undef TL_FAST_TREE_PICK

    tl_fastTree *t = (tl_fastTree *)tl_malloc(memPool, (long)sizeof(tl_fastTree));
    if (t == NULL)
        return NULL;
    t->n = n;
    t->front = front;
    t->tie = tie;
    t->preKind = preKind;
    t->replay = replay;
    t->node = (long *)tl_malloc(memPool, n * (long)sizeof(long));
    t->pre = pre ? (uint64_t *)tl_malloc(memPool, n * (long)sizeof(uint64_t)) : NULL;
    long *win = (long *)tl_malloc(memPool, 2 * n * (long)sizeof(long));
    if (t->node == NULL || (pre && t->pre == NULL) || win == NULL) {
        tl_free(memPool, win);
        tl_fastTree_destroy(t);
        return NULL;
    }
    build(t, win);
    tl_free(memPool, win);
    return t;
}

void tl_fastTree_destroy(tl_fastTree *t)
{
    if (t == NULL)
        return;
    tl_free(memPool, t->node);
    tl_free(memPool, t->pre);
    tl_free(memPool, t);
}

long tl_fastTree_winner(const tl_fastTree *t)
{
    long w = t->node[0];
    return t->front[w] != NULL ? w : -1;
}

void tl_fastTree_replay(tl_fastTree *t, long run)
{
    t->replay(t, run);
}
