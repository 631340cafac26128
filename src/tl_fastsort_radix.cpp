/*
 * tl_fastsort_radix.cpp - the stable radix sort of record index items by
 * one byte key (a whole record, or a single byte key of a fixed or
 * variable-length record), on one thread and on several with a shared
 * first pass.  tl_fastsort_stable and tl_fastsort_parallel call it when
 * tl_fastsort_isRadix says the order is one it serves.
 *
 * When the order is the byte order of one key per record, the index is
 * sorted by the key's bytes, one position at a time: the entries are
 * counted into 257 buckets by their byte at position d (bucket 0: the key
 * ended before d, which orders first, as a shorter key does in the
 * comparators), moved in index order into a second table in bucket order,
 * and each bucket is sorted on by its byte at d + 1.  Every entry is
 * touched once per position instead of once per comparison level, which
 * is what costs on large inputs: each touch is a cache miss on the record.
 * Buckets of at most TL_FAST_RADIX_MIN entries are finished by insertion
 * on their next bytes, keys that agree over TL_FAST_RADIX_DEPTH bytes by
 * the merge sort.  A descending order lays the buckets out from the
 * highest byte down, so equal keys keep their order in either direction.
 *
 * The bucket of every entry at the current position is kept in a table of
 * 2 bytes per entry (pool, back side), so the key byte is read once per
 * position; without that table it is read twice, with the same result.
 *
 * On several threads the first pass is shared: every thread counts the
 * buckets of its own range at position d, the counts give every thread
 * its place in every bucket, and every thread moves its range into the
 * second table.  The buckets are then independent sorts, which the threads
 * take one after the other, largest first.  When the keys share their
 * first bytes the pass moves on to the next position; when one bucket
 * would hold much more than a thread's share the threads could not share
 * the work, and the merge of sorted ranges is used instead.
 */
#include "tl_fastsort.h"

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <new>

#include "tl_control.h"
#include "tl_fastsort_impl.h"
#include "tl_keycmp.h"
#include "tl_memory.h"
#include "tl_parallel.h"

/* One key that compares as plain bytes: the radix sort applies.  Folded
 * and numeric kinds do not order by their raw bytes. */
static int fastOneByteKey(void)
{
    if (argsInfo.keyNums != 1)
        return 0;
    int type = argsInfo.arrSortKey[0].type;
    return type == Ascii || type == Datetime;
}

/* 1 when the order is one the radix sort serves (with a bucket table):
 * whole records, or one byte key of a fixed or variable record. */
int tl_fastsort_isRadix(tl_orderKind kind)
{
    return kind == TL_ORDER_VAR_WHOLE || kind == TL_ORDER_FIX_WHOLE ||
           ((kind == TL_ORDER_FIX_KEYS || kind == TL_ORDER_VAR_KEYS) && fastOneByteKey());
}

/* The direction of the radix sorts' one key: the whole record's, or the
 * key's. */
static long fastRadixSeq(tl_orderKind kind)
{
    return kind == TL_ORDER_VAR_WHOLE || kind == TL_ORDER_FIX_WHOLE ? argsInfo.bRecSort
                                                                   : argsInfo.arrSortKey[0].srtSeq;
}

/* Where a record's key lies: its first byte and its length (a whole
 * record's body, tl_kcBodyLen). */
typedef const char *(*fastKeyOf)(const void *item, long *len);

static inline const char *fastKey_fixTotal(const void *item, long *len)
{
    *len = tl_kcBodyLen(argsInfo.recLen);
    return (const char *)item;
}

static inline const char *fastKey_varTotal(const void *item, long *len)
{
    const RecordInfo *r = (const RecordInfo *)item;
    *len = tl_kcBodyLen(r->len);
    return r->addr;
}

static inline const char *fastKey_fix(const void *item, long *len)
{
    tl_kcText t = tl_kcKeyText(&argsInfo.arrSortKey[0], (const char *)item, argsInfo.recLen);
    *len = t.n;
    return t.p;
}

static inline const char *fastKey_var(const void *item, long *len)
{
    const RecordInfo *r = (const RecordInfo *)item;
    tl_kcText t = tl_kcKeyText(&argsInfo.arrSortKey[0], r->addr, r->len);
    *len = t.n;
    return t.p;
}

/* Ascending comparison of two keys that agree over their first depth
 * bytes; depth is a global of the running sort because the comparison is a
 * template argument.  The recursion sets it before each comparison sort;
 * each thread has its own, since threads sort their ranges side by side. */
static thread_local long fastRadixDepth __attribute__((tls_model("initial-exec")));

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
    int r = n > 0 ? tl_kcBytes(pa + d, pb + d, n) : 0;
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

/* Fills e[0..n) with the n entries of a and their 8-byte prefixes from
 * byte d on, the keys of the entries ahead prefetched. */
template <fastKeyOf KEY>
static void fastLoadPrefixes(void **a, long n, long d, FastPrefix *e)
{
    for (long i = 0; i < n; i++) {
        if (i + TL_FAST_PREFETCH < n) {
            long len;
            __builtin_prefetch(KEY(a[i + TL_FAST_PREFETCH], &len) + d);
        }
        e[i].prefix = fastPrefixAt<KEY>(a[i], d);
        e[i].item = a[i];
    }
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

/* The bucket of a[i] at position d for a pass that moves the entries: the
 * one the count kept in bucket[i], or, without that table, read again from
 * the key (prefetching ahead up to end). */
template <fastKeyOf KEY>
static inline unsigned fastBucketOf(void **a, const uint16_t *bucket, long i, long end, long d)
{
    if (bucket != NULL)
        return bucket[i];
    if (i + TL_FAST_PREFETCH < end) {
        long len;
        __builtin_prefetch(KEY(a[i + TL_FAST_PREFETCH], &len) + d);
    }
    return fastBucket<KEY>(a[i], d);
}

/* Counts the key bytes at position d of a[0..n) into count (bucket 0: the
 * key ended before d), keeping each entry's bucket in bucket[i] when the
 * table is there.  Returns 0 when every key ended, b > 0 when every entry
 * has byte b - 1 there (nothing to move), -1 otherwise. */
template <fastKeyOf KEY>
static inline void fastCountRange(void **a, long lo, long hi, long d, uint16_t *bucket, long *count)
{
    for (long i = lo; i < hi; i++) {
        /* Two steps ahead: the entry's descriptor, then its key byte
         * (whose address the descriptor holds, for lines). */
        if (i + 2 * TL_FAST_PREFETCH < hi)
            __builtin_prefetch(a[i + 2 * TL_FAST_PREFETCH]);
        if (i + TL_FAST_PREFETCH < hi) {
            long len;
            __builtin_prefetch(KEY(a[i + TL_FAST_PREFETCH], &len) + d);
        }
        unsigned b = fastBucket<KEY>(a[i], d);
        if (bucket != NULL)
            bucket[i] = (uint16_t)b;
        count[b]++;
    }
}

template <fastKeyOf KEY>
static inline int fastCountBytes(void **a, long n, long d, uint16_t *bucket, long *count)
{
    fastCountRange<KEY>(a, 0, n, d, bucket, count);
    if (count[0] == n)
        return 0;
    for (int b = 1; b < 257; b++)
        if (count[b] == n)
            return b;
    return -1;
}

/* Stable radix sort of a[0..n) by their keys from position d on, in the
 * direction desc (equal keys keep their order either way).  Each pass
 * counts the bytes at d, moves the entries in index order into tmp (n
 * entries) by bucket, and copies them back; bucket (n entries, or NULL)
 * keeps each entry's byte between the count and the move.  Buckets too
 * small to pay for a pass go to fastStableSmall, and keys still
 * equal after the deepest pass to merge, the stable comparison sort; both
 * give the very same order. */

/* Stable sort of n <= TL_FAST_RADIX_MIN entries whose keys agree over d
 * bytes, in the direction desc: insertion on the next 8 key bytes read once
 * into a table, the keys themselves compared only where those are equal.
 * An entry moves past another only when its key goes strictly before, so
 * equal keys keep their order. */
template <fastKeyOf KEY>
static void fastStableSmall(void **a, long n, long d, int desc)
{
    FastPrefix e[TL_FAST_RADIX_MIN];
    fastLoadPrefixes<KEY>(a, n, d, e);
    fastRadixDepth = d;
    for (long i = 1; i < n; i++) {
        FastPrefix x = e[i];
        long j = i;
        while (j > 0) {
            const FastPrefix *y = &e[j - 1];
            int r = y->prefix != x.prefix ? (y->prefix < x.prefix ? -1 : 1)
                                          : fastCmp_keyFrom<KEY>(y->item, x.item);
            if (desc ? r >= 0 : r <= 0)
                break; /* y goes first, or they are equal */
            e[j] = *y;
            j--;
        }
        e[j] = x;
    }
    for (long i = 0; i < n; i++)
        a[i] = e[i].item;
}

template <fastKeyOf KEY>
static void fastStableRadix(void **a, void **tmp, uint16_t *bucket, long n, long d, int desc,
                            fastMergesortFn merge)
{
    for (;;) {
        if (tl_stopBefore(n))
            return;
        if (n <= TL_FAST_RADIX_MIN) {
            fastStableSmall<KEY>(a, n, d, desc);
            return;
        }
        if (d >= TL_FAST_RADIX_DEPTH) {
            merge(a, n, tmp);
            return;
        }
        long count[257] = {0};
        int shared = fastCountBytes<KEY>(a, n, d, bucket, count);
        if (shared == 0)
            return; /* every key ended: all equal, already in input order */
        if (shared > 0) {
            d++;
            continue;
        }
        /* first[b]: where bucket b starts; a descending order lays the
         * buckets out from the highest byte down, shorter keys last. */
        long first[257], next[257];
        long at = 0;
        for (int k = 0; k < 257; k++) {
            int b = desc ? 256 - k : k;
            first[b] = at;
            next[b] = at;
            at += count[b];
        }
        for (long i = 0; i < n; i++)
            tmp[next[fastBucketOf<KEY>(a, bucket, i, n, d)]++] = a[i];
        memcpy(a, tmp, (size_t)n * sizeof(void *));
        /* Bucket 0 holds equal keys; the others go on at d + 1. */
        for (int b = 1; b < 257 && !tl_stopBefore(n); b++)
            if (count[b] > 1)
                fastStableRadix<KEY>(a + first[b], tmp + first[b],
                                     bucket != NULL ? bucket + first[b] : NULL, count[b], d + 1,
                                     desc, merge);
        return;
    }
}

/* The stable radix sort where the order is a radix one (tl_fastsort_isRadix):
 * a second table of n items and the bucket table (n entries, or none) from
 * the pool.  Like the pair sorts it runs only where its tables cannot break
 * a budget.  0 when it did not sort. */
int tl_fastsort_radixStable(void **base, long n, tl_orderKind kind, fastMergesortFn merge)
{
    if (!tl_fastsort_isRadix(kind))
        return 0;
    if (!tl_fastsort_tablesFit(n * (long)(sizeof(void *) + sizeof(uint16_t))))
        return 0;
    void **tmp = (void **)tl_qmalloc(memPool, n * (long)sizeof(void *));
    if (tmp == NULL)
        return 0;
    uint16_t *bucket = (uint16_t *)tl_qmalloc(memPool, n * (long)sizeof(uint16_t));
    int desc = fastRadixSeq(kind) == Desc;
    switch (kind) {
    case TL_ORDER_VAR_WHOLE:
        fastStableRadix<fastKey_varTotal>(base, tmp, bucket, n, 0, desc, merge);
        break;
    case TL_ORDER_FIX_WHOLE:
        fastStableRadix<fastKey_fixTotal>(base, tmp, bucket, n, 0, desc, merge);
        break;
    case TL_ORDER_FIX_KEYS: fastStableRadix<fastKey_fix>(base, tmp, bucket, n, 0, desc, merge); break;
    default: fastStableRadix<fastKey_var>(base, tmp, bucket, n, 0, desc, merge); break;
    }
    if (bucket != NULL)
        tl_qfree(memPool, bucket);
    tl_qfree(memPool, tmp);
    return 1;
}

/* ---- on several threads: a shared first pass --------------------------- */

typedef struct FastParRadix {
    void **base, **tmp;
    uint16_t *bucket;  /* n entries, or NULL */
    long n;
    long d;            /* key position of the shared pass */
    int tasks;
    long start[TL_FAST_PAR_MAX + 1];
    long (*count)[257];       /* per task */
    long (*place)[257];       /* per task: where its next entry of bucket b goes */
    int order[257];           /* buckets, largest first */
    long first[258];
    std::atomic<int> nextBucket;
    long srtSeq;
    fastMergesortFn stable;   /* the merge sort of the buckets' deep ends */
} FastParRadix;

template <fastKeyOf KEY>
static void fastParRadixCount(void *ctx, int t)
{
    FastParRadix *p = (FastParRadix *)ctx;
    long *count = p->count[t];
    memset(count, 0, sizeof p->count[t]);
    fastCountRange<KEY>(p->base, p->start[t], p->start[t + 1], p->d, p->bucket, count);
}

template <fastKeyOf KEY>
static void fastParRadixMove(void *ctx, int t)
{
    FastParRadix *p = (FastParRadix *)ctx;
    long *place = p->place[t];
    void **a = p->base, **out = p->tmp;
    long hi = p->start[t + 1], d = p->d;
    for (long i = p->start[t]; i < hi; i++)
        out[place[fastBucketOf<KEY>(a, p->bucket, i, hi, d)]++] = a[i];
}

template <fastKeyOf KEY>
static void fastParRadixBuckets(void *ctx, int t)
{
    (void)t;
    FastParRadix *p = (FastParRadix *)ctx;
    for (;;) {
        int k = p->nextBucket.fetch_add(1);
        if (k >= 257 || tl_stopRequested())
            return;
        int b = p->order[k];
        long lo = p->first[b], m = p->first[b + 1] - lo;
        if (b == 0 || m < 2)
            continue; /* bucket 0: every key ended at d, all equal */
        /* The index is free scratch now. */
        fastStableRadix<KEY>(p->tmp + lo, p->base + lo, p->bucket != NULL ? p->bucket + lo : NULL,
                             m, p->d + 1, p->srtSeq == Desc, p->stable);
    }
}

/* The sorted second table back into the index; a descending order
 * reverses the order of the buckets only, each bucket being sorted in the
 * descending order already. */
static void fastParRadixBack(void *ctx, int t)
{
    FastParRadix *p = (FastParRadix *)ctx;
    long lo = p->n * t / p->tasks, hi = p->n * (t + 1) / p->tasks;
    if (p->srtSeq == Desc) {
        for (int b = 0; b < 257; b++) {
            long m = p->first[b + 1] - p->first[b];
            long out = p->n - p->first[b + 1]; /* where bucket b goes */
            long from = out > lo ? out : lo, to = out + m < hi ? out + m : hi;
            if (from < to)
                memcpy(p->base + from, p->tmp + p->first[b] + (from - out),
                       (size_t)(to - from) * sizeof(void *));
        }
    } else {
        memcpy(p->base + lo, p->tmp + lo, (size_t)(hi - lo) * sizeof(void *));
    }
}

/* 1 when it sorted; 0 (nothing moved) when the keys do not spread over
 * the buckets well enough to share the work. */
template <fastKeyOf KEY>
static int fastParRadix(FastParRadix *p)
{
    int T = p->tasks;
    long total[257];
    for (p->d = 0;; p->d++) {
        if (p->d >= TL_FAST_RADIX_DEPTH)
            return 0;
        tl_parallel_run(T, fastParRadixCount<KEY>, p);
        long most = 0;
        for (int b = 0; b < 257; b++) {
            total[b] = 0;
            for (int t = 0; t < T; t++)
                total[b] += p->count[t][b];
            if (b > 0 && total[b] > most)
                most = total[b];
        }
        if (total[0] == p->n)
            return 0; /* every key ended: all are equal, the range sorts see it at once */
        if (most < p->n)
            break;
    }
    long most = 0;
    for (int b = 1; b < 257; b++)
        most = total[b] > most ? total[b] : most;
    if (most > 2 * (p->n / T) + TL_FAST_PAR_MIN_RUN)
        return 0;
    p->first[0] = 0;
    for (int b = 0; b < 257; b++) {
        p->first[b + 1] = p->first[b] + total[b];
        long at = p->first[b];
        for (int t = 0; t < T; t++) {
            p->place[t][b] = at;
            at += p->count[t][b];
        }
    }
    tl_parallel_run(T, fastParRadixMove<KEY>, p);
    for (int b = 0; b < 257; b++)
        p->order[b] = b;
    std::sort(p->order, p->order + 257, [&](int x, int y) {
        return total[x] != total[y] ? total[x] > total[y] : x < y;
    });
    p->nextBucket.store(0);
    tl_parallel_run(T, fastParRadixBuckets<KEY>, p);
    tl_parallel_run(T, fastParRadixBack, p);
    return 1;
}

/* The shared radix sort where the order is a radix one (tl_fastsort_isRadix); 0
 * when it did not sort (see fastParRadix). */
int tl_fastsort_radixParallel(tl_orderKind kind, void **base, void **tmp, uint16_t *bucket, long n,
                              int threads, const long *start, fastMergesortFn stable)
{
    FastParRadix *p = new (std::nothrow) FastParRadix;
    long (*count)[257] = (long (*)[257])calloc((size_t)threads, sizeof *count);
    long (*place)[257] = (long (*)[257])calloc((size_t)threads, sizeof *place);
    int done = 0;
    if (p != NULL && count != NULL && place != NULL) {
        p->base = base;
        p->tmp = tmp;
        p->bucket = bucket;
        p->n = n;
        p->tasks = threads;
        memcpy(p->start, start, (size_t)(threads + 1) * sizeof(long));
        p->count = count;
        p->place = place;
        p->stable = stable;
        p->srtSeq = fastRadixSeq(kind);
        switch (kind) {
        case TL_ORDER_VAR_WHOLE: done = fastParRadix<fastKey_varTotal>(p); break;
        case TL_ORDER_FIX_WHOLE: done = fastParRadix<fastKey_fixTotal>(p); break;
        case TL_ORDER_FIX_KEYS: done = fastParRadix<fastKey_fix>(p); break;
        case TL_ORDER_VAR_KEYS: done = fastParRadix<fastKey_var>(p); break;
        default: break;
        }
    }
    free(place);
    free(count);
    delete p;
    return done;
}
