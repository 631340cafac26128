/*
 * tl_fastsort_keyed.cpp - the sort of packed entries by an order number
 * of their keys (tl_fastsort_packedKeys, interface in tl_fastsort.h), the
 * in-memory road's sort by keys of lines, CSV records and fixed records
 * whose key bits are not their bytes.
 *
 * Entries as tl_packedIndex_* make them for an order by keys: length, offset
 * and, from keyShift up, the top bits of an order number of the record's
 * first key, which orders as the key does and is equal for equal keys.
 * Order: by those bits; where they agree by the records' keys (the run's
 * key comparison, tie); where the keys are equal by offset, which is input
 * order.  That is the stable order, the one result of any sort of the run.
 *
 * A most-significant-digit radix sort runs over the bits, 8 at a time,
 * moving entries in place (fastFlagPermute) without touching a record.
 * Where the layout can read the numbers again (order), the key's bytes
 * from a depth on give a number of their own, so a group whose bits all
 * agree gets the next bits in place of the ones it shares: first the rest
 * of its number, then the number of the bytes after the ones that number
 * held whole, up to TL_FAST_RADIX_DEPTH bytes.  Groups of at most
 * TL_FAST_RADIX_MIN entries are finished by comparison on their numbers
 * at the current depth, read once into a table, and the records compared
 * only where those agree; so is a group whose numbers are spent.  The
 * parts a few splits leave are independent sorts, taken largest first by
 * the threads (on one thread too: each part taken is a step at which the
 * sort reports its progress and looks for a stop request); a part whose bits
 * all agree is read again on all the threads.  The leading bits every
 * record's first number shares are left out of the entries from the start
 * (recs->orderSkip).
 */
#include "tl_fastsort.h"

#include <algorithm>
#include <atomic>

#include "tl_control.h"
#include "tl_fastsort_impl.h"
#include "tl_fastsort_packed_impl.h"
#include "tl_parallel.h"

typedef struct FastKeyed {
    const char *base;
    int lenBits, keyShift;
    uint64_t offMask, lenMask;
    tl_packedTie tie;      /* NULL: the bits are the whole key */
    tl_packedOrder order;  /* NULL: the bits are all there is */
    long step0;            /* key bytes the number at depth 0 holds whole */
} FastKeyed;

/* Where a group stands: its bits hold the number of the key bytes from
 * depth on, up to its bit used (from the top), and agree above low. */
typedef struct FastKeyedAt {
    int low, used;
    long depth;
    int bEqual;  /* the keys are all equal: offset order is the order */
} FastKeyedAt;

static inline const char *fastKeyedAddr(const FastKeyed *K, uint64_t e)
{
    return K->base + (long)((e >> K->lenBits) & K->offMask);
}

static inline bool fastKeyedLess(const FastKeyed *K, uint64_t x, uint64_t y)
{
    if (x >> K->keyShift != y >> K->keyShift || K->tie == NULL)
        return x < y;
    int r = K->tie(fastKeyedAddr(K, x), (long)(x & K->lenMask), fastKeyedAddr(K, y),
                   (long)(y & K->lenMask));
    return r != 0 ? r < 0 : x < y;
}

static inline uint64_t fastKeyedOrder(const FastKeyed *K, uint64_t e, long depth)
{
    return K->order(fastKeyedAddr(K, e), (long)(e & K->lenMask), depth);
}

/* The depth of the number after the one at depth. */
static inline long fastKeyedNextDepth(const FastKeyed *K, long depth)
{
    return depth + (depth == 0 ? K->step0 : 8);
}

/* Whether a group whose bits all agree can be read further. */
static inline bool fastKeyedReadable(const FastKeyed *K, const FastKeyedAt *at)
{
    return K->order != NULL && (at->used < 64 || fastKeyedNextDepth(K, at->depth) < TL_FAST_RADIX_DEPTH);
}

/* Moves at past the bits its group shares, to the ones fastKeyedReread
 * puts in their place. */
static inline void fastKeyedAdvance(const FastKeyed *K, FastKeyedAt *at)
{
    if (at->used >= 64) {
        at->depth = fastKeyedNextDepth(K, at->depth);
        at->used = 0;
    }
    at->low = 64 - K->keyShift;
    at->used += at->low;
}

/* Entries [lo, hi) of a group: the bits of their numbers at at (just
 * advanced) in place of their bits. */
static void fastKeyedReread(const FastKeyed *K, uint64_t *a, long lo, long hi, const FastKeyedAt *at)
{
    uint64_t low = (UINT64_C(1) << K->keyShift) - 1;
    int shift = at->used - at->low;
    for (long i = lo; i < hi; i++) {
        if (i + TL_FAST_PREFETCH < hi)
            __builtin_prefetch(fastKeyedAddr(K, a[i + TL_FAST_PREFETCH]));
        uint64_t v = fastKeyedOrder(K, a[i], at->depth) << shift;
        a[i] = (v & ~low) | (a[i] & low);
    }
}

/* Sorts n <= TL_FAST_RADIX_MIN entries that agree up to at. */
static void fastKeyedSmall(const FastKeyed *K, uint64_t *a, long n, const FastKeyedAt *at)
{
    for (long i = 0; i < n; i++)
        __builtin_prefetch(fastKeyedAddr(K, a[i]));
    if (K->order == NULL) {
        std::sort(a, a + n, [K](uint64_t x, uint64_t y) { return fastKeyedLess(K, x, y); });
        return;
    }
    long depth = at->used - at->low >= 64 ? fastKeyedNextDepth(K, at->depth) : at->depth;
    struct Pre {
        uint64_t pre, e;
    } t[TL_FAST_RADIX_MIN];
    for (long i = 0; i < n; i++)
        t[i] = Pre{fastKeyedOrder(K, a[i], depth), a[i]};
    std::sort(t, t + n, [K](const Pre &x, const Pre &y) {
        if (x.pre != y.pre)
            return x.pre < y.pre;
        return fastKeyedLess(K, x.e, y.e);
    });
    for (long i = 0; i < n; i++)
        a[i] = t[i].e;
}

/* Sorts n entries, as numbers, that agree above their low bits: most
 * significant digit first, in place, small groups by comparison; the
 * entries are noted in the sort's progress as they reach their places, so
 * that one large group (a key many records share) reports as it goes. */
static void fastNumbersBits(uint64_t *a, long n, int low)
{
    for (;;) {
        if (n <= TL_FAST_RADIX_MIN || low == 0) {
            std::sort(a, a + n);
            tl_progressSorted(n);
            return;
        }
        if (tl_stopBefore(n))
            return;
        int bits = low < 8 ? low : 8;
        long count[256];
        int bOne = fastPrefixSplit(0, a, n, low, bits, count);
        low -= bits;
        if (bOne)
            continue;
        long from = 0, placed = 0;
        for (long b = 0; b < (1L << bits) && !tl_stopBefore(n); b++) {
            if (count[b] > 1)
                fastNumbersBits(a + from, count[b], low);
            else
                placed += count[b];
            from += count[b];
        }
        tl_progressSorted(placed);
        return;
    }
}

/* Sorts n entries as numbers (fastNumbersBits from their highest bit that
 * differs). */
static void fastNumbersSort(uint64_t *a, long n)
{
    uint64_t differ = 0;
    for (long i = 1; i < n; i++)
        differ |= a[i] ^ a[0];
    fastNumbersBits(a, n, differ != 0 ? 64 - __builtin_clzll(differ) : 0);
}

/* Whether the keys of entries [lo, hi) of a all equal the key of a[0] (the
 * run's key comparison, K->tie); false too once *differ, when not NULL, is
 * set: another thread found a key that differs. */
static bool fastKeyedEqualRange(const FastKeyed *K, const uint64_t *a, long lo, long hi,
                                const std::atomic<int> *differ)
{
    const char *first = fastKeyedAddr(K, a[0]);
    long firstLen = (long)(a[0] & K->lenMask);
    for (long i = lo; i < hi; i++) {
        if (differ != NULL && tl_pollDue(i - lo) && differ->load(std::memory_order_relaxed))
            return false;
        if (i + TL_FAST_PREFETCH < hi)
            __builtin_prefetch(fastKeyedAddr(K, a[i + TL_FAST_PREFETCH]));
        if (K->tie(first, firstLen, fastKeyedAddr(K, a[i]), (long)(a[i] & K->lenMask)) != 0)
            return false;
    }
    return true;
}

/* Sorts n entries whose bits agree, when the keys are all equal or can be
 * read no further: 1 when it did, 0 when the bits are to be read further.
 * A large run of equal keys (texts that are no number among general
 * numbers, many copies of one value) is common, and costly to read again
 * and again down to TL_FAST_RADIX_DEPTH bytes and to sort by comparisons,
 * so it is looked for first (a run of keys that differ ends the look at
 * its first difference): where every key equals the first one (always,
 * where the bits are the whole key and can be read no further), offset
 * order, which is input order, is the order.  Otherwise the run's
 * comparison sorts what cannot be read further. */
static int fastKeyedAgreed(const FastKeyed *K, uint64_t *a, long n, const FastKeyedAt *at)
{
    bool bReadable = fastKeyedReadable(K, at);
    if (at->bEqual || (K->tie != NULL ? fastKeyedEqualRange(K, a, 1, n, NULL) : !bReadable)) {
        fastNumbersSort(a, n);
        return 1;
    }
    if (bReadable)
        return 0;
    std::sort(a, a + n, [K](uint64_t x, uint64_t y) { return fastKeyedLess(K, x, y); });
    tl_progressSorted(n);
    return 1;
}

/* Sorts n entries that agree up to at. */
static void fastKeyedBits(const FastKeyed *K, uint64_t *a, long n, FastKeyedAt at)
{
    for (;;) {
        if (tl_stopBefore(n))
            return;
        if (n <= TL_FAST_RADIX_MIN) {
            fastKeyedSmall(K, a, n, &at);
            tl_progressSorted(n);
            return;
        }
        if (at.low == 0) {
            if (fastKeyedAgreed(K, a, n, &at))
                return;
            fastKeyedAdvance(K, &at);
            fastKeyedReread(K, a, 0, n, &at);
            continue;
        }
        int bits = at.low < 8 ? at.low : 8;
        long count[256];
        if (fastPrefixSplit(K->keyShift, a, n, at.low, bits, count)) {
            at.low -= bits;
            continue;
        }
        FastKeyedAt sub = at;
        sub.low -= bits;
        long from = 0, placed = 0;
        for (long b = 0; b < (1L << bits) && !tl_stopBefore(n); b++) {
            if (count[b] > 1)
                fastKeyedBits(K, a + from, count[b], sub);
            else
                placed += count[b];
            from += count[b];
        }
        tl_progressSorted(placed);
        return;
    }
}

typedef struct FastKeyedPart {
    long lo, n;
    FastKeyedAt at;
} FastKeyedPart;

typedef struct FastKeyedPar {
    const FastKeyed *K;
    uint64_t *a;
    long n;
    int threads;
    FastKeyedPart *parts;
    long nParts;
    std::atomic<long> nextPart;
    FastKeyedPart re;  /* the part read again, or whose keys are compared */
    std::atomic<int> differ;  /* a key of re differs from its first */
} FastKeyedPar;

static void fastKeyedParTask(void *ctx, int)
{
    FastKeyedPar *p = (FastKeyedPar *)ctx;
    for (const FastKeyedPart *q; (q = fastParNext(p)) != NULL;)
        fastKeyedBits(p->K, p->a + q->lo, q->n, q->at);
}

static void fastKeyedRereadTask(void *ctx, int t)
{
    FastKeyedPar *p = (FastKeyedPar *)ctx;
    long n = p->re.n;
    fastKeyedReread(p->K, p->a + p->re.lo, n * t / p->threads, n * (t + 1) / p->threads, &p->re.at);
}

static void fastKeyedEqualTask(void *ctx, int t)
{
    FastKeyedPar *p = (FastKeyedPar *)ctx;
    long n = p->re.n, lo = n * t / p->threads;
    if (!fastKeyedEqualRange(p->K, p->a + p->re.lo, lo > 0 ? lo : 1, n * (t + 1) / p->threads, &p->differ))
        p->differ.store(1);
}

/* Whether the keys of part q of p are all equal, compared on the threads. */
static bool fastKeyedPartEqual(FastKeyedPar *p, const FastKeyedPart *q)
{
    p->re = *q;
    p->differ.store(0);
    tl_parallel_run(p->threads, fastKeyedEqualTask, p);
    return !p->differ.load();
}

/* Works on the largest part of p larger than share that can be cut: split
 * by its next digit on this thread, or, when its bits all agree, read
 * again on the threads.  1 when a part was worked on. */
static int fastKeyedShare(FastKeyedPar *p, long share)
{
    const FastKeyed *K = p->K;
    long most = -1;
    for (long k = 0; k < p->nParts; k++) {
        const FastKeyedPart *q = &p->parts[k];
        if (q->n > share && (q->at.low > 0 || fastKeyedReadable(K, &q->at)) &&
            (most < 0 || q->n > p->parts[most].n))
            most = k;
    }
    if (most < 0)
        return 0;
    FastKeyedPart q = p->parts[most];
    p->parts[most] = p->parts[--p->nParts];
    long count[256];
    int bSplit = 0, bits = 0;
    while (q.at.low > 0 && !bSplit) {
        bits = q.at.low < 8 ? q.at.low : 8;
        bSplit = !fastPrefixSplit(K->keyShift, p->a + q.lo, q.n, q.at.low, bits, count);
        q.at.low -= bits;
    }
    if (!bSplit) {
        /* Keys all equal (fastKeyedAgreed): nothing to read again, and the
         * part is not looked at again here. */
        if (K->tie != NULL && fastKeyedPartEqual(p, &q)) {
            q.at.bEqual = 1;
            q.at.depth = TL_FAST_RADIX_DEPTH;
            q.at.used = 64;
        }
        if (fastKeyedReadable(K, &q.at)) {
            fastKeyedAdvance(K, &q.at);
            p->re = q;
            tl_parallel_run(p->threads, fastKeyedRereadTask, p);
        }
        p->parts[p->nParts++] = q;
        return 1;
    }
    long from = q.lo;
    for (long b = 0; b < (1L << bits); b++) {
        if (count[b] > 1)
            p->parts[p->nParts++] = FastKeyedPart{from, count[b], q.at};
        from += count[b];
    }
    return 1;
}

int tl_fastsort_packedKeys(uint64_t *e, const tl_packedRecs *recs, const long *groups, int threads)
{
    long n = recs->n;
    threads = fastPackedThreads(n, threads);
    FastKeyed K;
    K.base = recs->base;
    K.lenBits = recs->lenBits;
    K.keyShift = recs->lenBits + recs->offBits;
    K.offMask = (UINT64_C(1) << recs->offBits) - 1;
    K.lenMask = (UINT64_C(1) << recs->lenBits) - 1;
    K.tie = recs->tie;
    K.order = recs->order;
    K.step0 = recs->orderStep0;
    FastKeyedAt at = {64 - K.keyShift, recs->orderSkip + 64 - K.keyShift, 0, 0};
    FastKeyedAt below = at;
    below.low -= 8;
    FastKeyedPar *p = fastParNew<FastKeyedPar, FastKeyedPart>(256 + TL_LINES_SPLITS * 256);
    if (p == NULL)
        return 0;
    p->K = &K;
    p->a = e;
    p->n = n;
    p->threads = threads;
    if (groups == NULL)
        p->parts[p->nParts++] = FastKeyedPart{0, n, at};
    for (int b = 0; groups != NULL && b < 256; b++)
        if (groups[b + 1] - groups[b] > 1)
            p->parts[p->nParts++] = FastKeyedPart{groups[b], groups[b + 1] - groups[b], below};
    long share = n / (4L * threads) + TL_FAST_PAR_MIN_RUN;
    for (int split = 0; split < TL_LINES_SPLITS && !tl_stopRequested() && fastKeyedShare(p, share); split++)
        ;
    fastParLargestFirst(p);
    fastParNoteOutside(p);
    tl_parallel_run(threads, fastKeyedParTask, p);
    fastParDelete(p);
    return 1;
}
