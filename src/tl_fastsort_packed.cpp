/*
 * tl_fastsort_packed.cpp - the stable radix sort of packed entries by
 * their high bits (tl_fastsort_packed), and on it the sort of packed
 * entries of fixed-length records by their keys (tl_fastsort_packedFix);
 * interface in tl_fastsort.h.  The in-memory road sorts CSV records whose
 * key bits are the whole key, and fixed records, with them.
 *
 * Entries that are 64-bit numbers, in input order, whose bits from `from`
 * up are the key: a least-significant-digit radix sort over those bits
 * only, in digits of up to 11 bits, each pass stable, leaves equal keys in
 * input order.  A pass whose digit is the same in every entry moves
 * nothing and is skipped.  On several threads every thread counts the
 * digits of its own range, the counts give every thread its place in
 * every bucket (the ranges in order), and every thread moves its range:
 * the result is the one of one thread.
 */
#include "tl_fastsort.h"

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <new>

#include "tl_control.h"
#include "tl_fastsort_impl.h"
#include "tl_fastsort_packed_impl.h"
#include "tl_keycmp.h"
#include "tl_parallel.h"

#define TL_PACK_DIGIT 11
#define TL_PACK_BUCKETS (1L << TL_PACK_DIGIT)

typedef struct FastPackPass {
    const uint64_t *src;
    uint64_t *dst;
    long n;
    int shift;
    uint64_t mask;
    int threads;
    long *count;  /* TL_PACK_BUCKETS per thread: counts, then places */
    int loops;    /* the sort's loops over its entries (two a pass), each
                     its share of the sort's progress; 0: none counted */
} FastPackPass;

/* The end of the piece of a thread's range [i, hi) that a loop does before
 * it notes its progress. */
static inline long fastPackPieceEnd(long i, long hi)
{
    return hi - i > TL_STOP_GRAIN ? i + TL_STOP_GRAIN : hi;
}

static inline void fastPackNote(const FastPackPass *p, long m)
{
    if (p->loops > 0)
        tl_progressSortedShare(m, p->loops);
}

static void fastPackCount(void *ctx, int t)
{
    const FastPackPass *p = (const FastPackPass *)ctx;
    long lo = p->n * t / p->threads, hi = p->n * (t + 1) / p->threads;
    long *c = p->count + t * TL_PACK_BUCKETS;
    memset(c, 0, TL_PACK_BUCKETS * sizeof *c);
    const uint64_t *src = p->src;
    for (long i = lo; i < hi;) {
        long end = fastPackPieceEnd(i, hi), m = end - i;
        for (; i < end; i++)
            c[(src[i] >> p->shift) & p->mask]++;
        fastPackNote(p, m);
    }
}

static void fastPackMove(void *ctx, int t)
{
    const FastPackPass *p = (const FastPackPass *)ctx;
    long lo = p->n * t / p->threads, hi = p->n * (t + 1) / p->threads;
    long *place = p->count + t * TL_PACK_BUCKETS;
    const uint64_t *src = p->src;
    uint64_t *dst = p->dst;
    for (long i = lo; i < hi;) {
        long end = fastPackPieceEnd(i, hi), m = end - i;
        for (; i < end; i++) {
            uint64_t v = src[i];
            dst[place[(v >> p->shift) & p->mask]++] = v;
        }
        fastPackNote(p, m);
    }
}

/* Turns the counts of a pass into every thread's first place in every
 * bucket; 1 when one bucket holds every entry (the pass moves nothing). */
static int fastPackPlaces(FastPackPass *p)
{
    long place = 0;
    int bOneBucket = 0;
    for (long b = 0; b <= (long)p->mask; b++) {
        long before = place;
        for (int t = 0; t < p->threads; t++) {
            long c = p->count[t * TL_PACK_BUCKETS + b];
            p->count[t * TL_PACK_BUCKETS + b] = place;
            place += c;
        }
        if (place - before == p->n)
            bOneBucket = 1;
    }
    return bOneBucket;
}

uint64_t *tl_fastsort_packed(uint64_t *e, uint64_t *tmp, long n, int from, int threads)
{
    threads = fastPackedThreads(n, threads);
    long *count = (long *)malloc((size_t)threads * TL_PACK_BUCKETS * sizeof(long));
    if (count == NULL)
        return NULL;
    FastPackPass p;
    p.n = n;
    p.threads = threads;
    p.count = count;
    /* Every pass counts and moves every entry: each of those loops is an
     * equal share of the sort's progress, noted as the threads go. */
    p.loops = 2 * ((64 - from + TL_PACK_DIGIT - 1) / TL_PACK_DIGIT);
    for (int shift = from; shift < 64 && !tl_stopRequested(); shift += TL_PACK_DIGIT) {
        int bits = 64 - shift < TL_PACK_DIGIT ? 64 - shift : TL_PACK_DIGIT;
        p.src = e;
        p.dst = tmp;
        p.shift = shift;
        p.mask = (UINT64_C(1) << bits) - 1;
        tl_parallel_run(threads, fastPackCount, &p);
        if (fastPackPlaces(&p)) {
            tl_progressSortedShare(n, p.loops); /* the move it needs not make */
            continue;
        }
        tl_parallel_run(threads, fastPackMove, &p);
        uint64_t *swap = e;
        e = tmp;
        tmp = swap;
    }
    free(count);
    return e;
}

/* ---- packed entries of fixed-length records ---------------------------- */

/*
 * Entries that are 64-bit numbers: the record's number (its place in the
 * buffer, counted in records) in the low idxBits bits, and in the top
 * 8 * bytes bits the key's first bytes as a big-endian number, each byte
 * turned (255 - b) for a descending key (tl_fastsort_fixPrefix).  Order:
 * the key's bytes as unsigned bytes in the key's direction, equal keys in
 * input order, which is the stable sort's order, whatever the threads.
 *
 * The radix sort over the prefix bits (below) keeps equal prefixes in
 * record order.  A run of entries whose prefixes
 * are equal agrees over those key bytes; when the key goes on, the run's
 * entries are made again from the next key bytes of their records and
 * sorted as numbers (prefix, then record number: all distinct, so any sort
 * gives the one order), and so on down the key.  Runs are independent: the
 * threads take the runs that begin in their share of the entries.
 */

typedef struct FastFixRuns {
    uint64_t *e;
    long n;
    const char *key;  /* the first record's key */
    long recLen, keyLen;
    int bytes;        /* key bytes an entry holds at most */
    int idxBits;
    int bDesc;
    long start[TL_FAST_PAR_MAX + 1];  /* thread t's runs begin from start[t] */
} FastFixRuns;

static void fastFixRunsFrom(const FastFixRuns *c, uint64_t *e, long n, long depth, int shift);

/* Sorts the n entries at e, which agree over their first depth key bytes
 * and are in record order, by the key's bytes from depth on.  Small runs,
 * and runs that agree over more than TL_FAST_RADIX_DEPTH bytes (which
 * bounds the recursion), are finished by a stable comparison sort. */
static void fastFixRefine(const FastFixRuns *c, uint64_t *e, long n, long depth)
{
    int bytes = c->keyLen - depth < c->bytes ? (int)(c->keyLen - depth) : c->bytes;
    if (bytes <= 0)
        return; /* equal keys: left in record order */
    uint64_t idxMask = (UINT64_C(1) << c->idxBits) - 1;
    if (n <= TL_FAST_INSERTION || depth >= TL_FAST_RADIX_DEPTH) {
        const char *key = c->key + depth;
        long recLen = c->recLen, rest = c->keyLen - depth;
        int bDesc = c->bDesc;
        std::stable_sort(e, e + n, [=](uint64_t x, uint64_t y) {
            int r = tl_kcBytes(key + (long)(x & idxMask) * recLen, key + (long)(y & idxMask) * recLen, rest);
            return bDesc ? r > 0 : r < 0;
        });
        return;
    }
    for (long i = 0; i < n; i++) {
        uint64_t idx = e[i] & idxMask;
        e[i] = tl_fastsort_fixPrefix(c->key + (long)idx * c->recLen + depth, bytes, c->bDesc) | idx;
    }
    std::sort(e, e + n);
    fastFixRunsFrom(c, e, n, depth + bytes, 64 - 8 * bytes);
}

/* Refines every run of entries equal above shift among the n at e, whose
 * prefixes held the key bytes up to depth. */
static void fastFixRunsFrom(const FastFixRuns *c, uint64_t *e, long n, long depth, int shift)
{
    if (depth >= c->keyLen)
        return;
    for (long i = 0; i < n;) {
        uint64_t top = e[i] >> shift;
        long j = i + 1;
        while (j < n && e[j] >> shift == top)
            j++;
        if (tl_pollStopPast(i, j))
            return;
        if (j - i > 1)
            fastFixRefine(c, e + i, j - i, depth);
        i = j;
    }
}

/* Thread t's share: the runs from start[t] to start[t + 1], cut where a
 * run begins before any thread rewrites its entries. */
static void fastFixRunsTask(void *ctx, int t)
{
    const FastFixRuns *c = (const FastFixRuns *)ctx;
    long lo = c->start[t], hi = c->start[t + 1];
    if (lo < hi)
        fastFixRunsFrom(c, c->e + lo, hi - lo, c->bytes, 64 - 8 * c->bytes);
}

/*
 * On several threads the prefixes are sorted most significant digit first:
 * one shared pass on the top digit (stable, from e into tmp) cuts the
 * entries into buckets, and the threads take the buckets one at a time,
 * each sorted on the rest of its bits by the least-significant-digit sort
 * with the bucket's own stretch of e as its scratch, so that its passes
 * stay in the processor's cache.  A bucket too large for one thread's
 * share is sorted afterwards on all of them.  Every bucket's result is
 * left in tmp.
 */
typedef struct FastFixBuckets {
    uint64_t *e, *tmp;
    const long *start;   /* bucket b from start[b] to start[b + 1] */
    long large;          /* buckets larger than this are left for all threads */
    int from;
    std::atomic<long> next;
    std::atomic<int> bFailed;
} FastFixBuckets;

/* Sorts the m entries of one bucket at tmp + lo, scratch at e + lo. */
static int fastFixBucket(uint64_t *e, uint64_t *tmp, long lo, long m, int from, int threads)
{
    uint64_t *r = tl_fastsort_packed(tmp + lo, e + lo, m, from, threads);
    if (r == NULL)
        return 1;
    if (r != tmp + lo)
        memcpy(tmp + lo, r, (size_t)m * sizeof *r);
    return 0;
}

static void fastFixBucketsTask(void *ctx, int t)
{
    (void)t;
    FastFixBuckets *c = (FastFixBuckets *)ctx;
    for (;;) {
        long b = c->next.fetch_add(1);
        if (b >= TL_PACK_BUCKETS || tl_stopRequested())
            return;
        long lo = c->start[b], m = c->start[b + 1] - lo;
        if (m <= 1)
            tl_progressSorted(m); /* in its place already */
        else if (m <= c->large && fastFixBucket(c->e, c->tmp, lo, m, c->from, 1) != 0)
            c->bFailed.store(1);
    }
}

/* The prefixes from bit `from` up sorted on threads (several): tmp, or NULL
 * when a table could not be had. */
static uint64_t *fastFixSortPrefixes(uint64_t *e, uint64_t *tmp, long n, int from, int threads)
{
    long *count = (long *)malloc((size_t)threads * TL_PACK_BUCKETS * sizeof(long));
    long *start = (long *)malloc((TL_PACK_BUCKETS + 1) * sizeof(long));
    FastFixBuckets *c = new (std::nothrow) FastFixBuckets;
    if (count == NULL || start == NULL || c == NULL) {
        delete c;
        free(start);
        free(count);
        return NULL;
    }
    FastPackPass p;
    p.src = e;
    p.dst = tmp;
    p.n = n;
    p.shift = 64 - TL_PACK_DIGIT;
    p.mask = TL_PACK_BUCKETS - 1;
    p.threads = threads;
    p.count = count;
    p.loops = 0; /* the buckets' sorts count every entry */
    tl_parallel_run(threads, fastPackCount, &p);
    fastPackPlaces(&p);
    for (long b = 0; b < TL_PACK_BUCKETS; b++)
        start[b] = count[b];
    start[TL_PACK_BUCKETS] = n;
    tl_parallel_run(threads, fastPackMove, &p);

    c->e = e;
    c->tmp = tmp;
    c->start = start;
    c->large = n / threads;
    c->from = from;
    c->next.store(0);
    c->bFailed.store(0);
    tl_parallel_run(threads, fastFixBucketsTask, c);
    int bFailed = c->bFailed.load();
    for (long b = 0; b < TL_PACK_BUCKETS && !bFailed; b++) {
        long m = start[b + 1] - start[b];
        if (m > c->large)
            bFailed = fastFixBucket(e, tmp, start[b], m, from, threads);
    }
    delete c;
    free(start);
    free(count);
    return bFailed ? NULL : tmp;
}

uint64_t *tl_fastsort_packedFix(uint64_t *e, uint64_t *tmp, long n, const char *key, long recLen,
                                long keyLen, int bytes, int idxBits, int bDesc, int threads)
{
    threads = fastPackedThreads(n, threads);
    int from = 64 - 8 * bytes;
    uint64_t *sorted = threads > 1 && from < 64 - TL_PACK_DIGIT ? fastFixSortPrefixes(e, tmp, n, from, threads)
                                                                 : tl_fastsort_packed(e, tmp, n, from, threads);
    if (sorted == NULL || keyLen <= bytes)
        return sorted;
    FastFixRuns c;
    c.e = sorted;
    c.n = n;
    c.key = key;
    c.recLen = recLen;
    c.keyLen = keyLen;
    c.bytes = bytes;
    c.idxBits = idxBits;
    c.bDesc = bDesc;
    /* Each cut moves on to where a run begins, never back before the cut
     * before it: every run is one thread's. */
    int shift = 64 - 8 * bytes;
    c.start[0] = 0;
    for (int t = 1; t < threads; t++) {
        long p = n * t / threads;
        if (p < c.start[t - 1])
            p = c.start[t - 1];
        while (p > 0 && p < n && sorted[p] >> shift == sorted[p - 1] >> shift)
            p++;
        c.start[t] = p;
    }
    c.start[threads] = n;
    tl_parallel_run(threads, fastFixRunsTask, &c);
    return sorted;
}
