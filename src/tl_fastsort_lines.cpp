/*
 * tl_fastsort_lines.cpp - the sort of packed entries of lines by their
 * whole bytes (tl_fastsort_packedLines, interface in tl_fastsort.h), the
 * in-memory road's sort of whole lines.
 *
 * Entries that are 64-bit numbers holding a line's length (low lenBits
 * bits), its offset from base (above them) and, from keyShift up, its
 * first bytes as a big-endian number, zero after the end of its body, the
 * line without its newline code (tl_packedIndex_variable); the index gives
 * them grouped by their top byte.  Order: the whole-record comparison
 * (tl_kcWhole), the bodies' bytes compared as unsigned bytes and the
 * shorter first where one begins the other.
 *
 * A most-significant-digit radix sort runs over the prefix bits first, 8
 * at a time, moving entries in place (American flag permutation) without
 * touching a record: where two prefixes differ, both records hold the
 * bytes they differ in, or the shorter one ended there (its zero is below
 * any byte but a zero, and equal zeros go on), so the prefixes order as
 * the records do.  Entries whose prefixes are all equal agree over the
 * prefix's whole bytes; they are sorted by the records' bytes from there:
 * small groups on the next 8 bytes read once into a table, larger ones by
 * a radix pass on one byte at a time.  A descending order is the
 * ascending one reversed: records that compare equal are the same bytes.
 *
 * On several threads the groups of the top byte are independent sorts,
 * taken largest first; a group larger than a fair share is first split on
 * this thread by its next prefix digit.  Where that leaves a group too
 * large to share, the sort gives up and says so, for the usual index and
 * its merge of sorted ranges.
 */
#include "tl_fastsort.h"

#include <algorithm>
#include <atomic>

#include "tl_control.h"
#include "tl_fastsort_impl.h"
#include "tl_fastsort_packed_impl.h"
#include "tl_keycmp.h"
#include "tl_parallel.h"

typedef struct FastLines {
    const char *base;
    int lenBits, keyShift;
    uint64_t offMask, lenMask;
    long depth;  /* record bytes every prefix holds whole */
} FastLines;

/* The bytes of a line that its order reads: the entry's length without
 * the newline code (tl_kcBodyLen).  The writer takes the whole record. */
static inline long fastLineLen(const FastLines *L, uint64_t e)
{
    return tl_kcBodyLen((long)(e & L->lenMask));
}

static inline const char *fastLineAddr(const FastLines *L, uint64_t e)
{
    return L->base + (long)((e >> L->lenBits) & L->offMask);
}

/* The whole-record comparison of two lines that agree over d bytes. */
static inline int fastLineCmpFrom(const FastLines *L, uint64_t x, uint64_t y, long d)
{
    long lx = fastLineLen(L, x), ly = fastLineLen(L, y);
    long n = (lx < ly ? lx : ly) - d;
    int r = n > 0 ? tl_kcBytes(fastLineAddr(L, x) + d, fastLineAddr(L, y) + d, n) : 0;
    return r != 0 ? r : (lx > ly) - (lx < ly);
}

/* Bucket of a line at byte d: 0 when it ended before, else 1 + its byte.
 * The length is in the entry, so an ended line is not read. */
static inline unsigned fastLineByte(const FastLines *L, uint64_t e, long d)
{
    return d < fastLineLen(L, e) ? 1u + (unsigned char)fastLineAddr(L, e)[d] : 0u;
}

static inline void fastLinePrefetch(const FastLines *L, const uint64_t *a, long i, long n, long d)
{
    if (i + TL_FAST_PREFETCH < n)
        __builtin_prefetch(fastLineAddr(L, a[i + TL_FAST_PREFETCH]) + d);
}

/* Sorts n <= TL_FAST_RADIX_MIN lines that agree over d bytes on their next
 * 8 bytes, read once, the records compared further only where those are
 * equal. */
static void fastLinesSmall(const FastLines *L, uint64_t *a, long n, long d)
{
    struct Pre {
        uint64_t pre, e;
    } t[TL_FAST_RADIX_MIN];
    for (long i = 0; i < n; i++) {
        fastLinePrefetch(L, a, i, n, d);
        long len = fastLineLen(L, a[i]);
        t[i].pre = len > d ? fastBytePrefix(fastLineAddr(L, a[i]) + d, len - d) : 0;
        t[i].e = a[i];
    }
    std::sort(t, t + n, [L, d](const Pre &x, const Pre &y) {
        if (x.pre != y.pre)
            return x.pre < y.pre;
        return fastLineCmpFrom(L, x.e, y.e, d + 8) < 0;
    });
    for (long i = 0; i < n; i++)
        a[i] = t[i].e;
}

/* Lines that agree over their first bytes as far as any of them goes (a
 * prefix's zeros after a record's end included), all ended: one begins
 * the other, so the shorter goes first. */
static void fastLinesByLength(const FastLines *L, uint64_t *a, long n)
{
    if (n > 1)
        std::sort(a, a + n, [L](uint64_t x, uint64_t y) { return fastLineLen(L, x) < fastLineLen(L, y); });
}

/* Sorts n lines that agree over d bytes by their bytes from d on.  Where a
 * prefix stood for them, agreeing means as far as a zero after a record's
 * end: the lines that end by d (bucket 0) go by their lengths. */
static void fastLinesBytes(const FastLines *L, uint64_t *a, long n, long d)
{
    for (;;) {
        if (tl_stopBefore(n))
            return;
        if (n <= TL_FAST_RADIX_MIN) {
            fastLinesSmall(L, a, n, d);
            tl_progressSorted(n);
            return;
        }
        if (d >= TL_FAST_RADIX_DEPTH) {
            std::sort(a, a + n, [L, d](uint64_t x, uint64_t y) { return fastLineCmpFrom(L, x, y, d) < 0; });
            tl_progressSorted(n);
            return;
        }
        long count[257] = {0};
        for (long i = 0; i < n; i++) {
            fastLinePrefetch(L, a, i, n, d);
            count[fastLineByte(L, a[i], d)]++;
        }
        if (count[0] == n) {
            fastLinesByLength(L, a, n);
            tl_progressSorted(n);
            return;
        }
        int shared = 0;
        for (int b = 1; b < 257 && !shared; b++)
            shared = count[b] == n;
        if (shared) {
            d++;
            continue;
        }
        long first[258];
        fastFlagPermute(a, count, 257, first, [L, d](uint64_t v) { return (long)fastLineByte(L, v, d); });
        fastLinesByLength(L, a, count[0]);
        long placed = count[0];  /* noted once, not line by line */
        for (int b = 1; b < 257 && !tl_stopBefore(n); b++) {
            if (count[b] > 1)
                fastLinesBytes(L, a + first[b], count[b], d + 1);
            else
                placed += count[b];
        }
        tl_progressSorted(placed);
        return;
    }
}

/* Sorts n entries whose prefixes agree above their low bits, the prefixes
 * holding the records' bytes from depth - L->depth on (records agreeing
 * before that). */
static void fastLinesBits(const FastLines *L, uint64_t *a, long n, int low, long depth)
{
    for (;;) {
        if (tl_stopBefore(n))
            return;
        if (low == 0) {
            fastLinesBytes(L, a, n, depth);
            return;
        }
        if (n <= TL_FAST_RADIX_MIN) {
            /* By the prefix (the bits below it are the offset and length),
             * then every group of equal prefixes by the records. */
            std::sort(a, a + n);
            long placed = 0;
            for (long i = 0; i < n;) {
                long j = i + 1;
                while (j < n && a[j] >> L->keyShift == a[i] >> L->keyShift)
                    j++;
                if (j - i > 1)
                    fastLinesBytes(L, a + i, j - i, depth);
                else
                    placed++;
                i = j;
            }
            tl_progressSorted(placed);
            return;
        }
        int bits = low < 8 ? low : 8;
        long count[256];
        if (fastPrefixSplit(L->keyShift, a, n, low, bits, count)) {
            low -= bits;
            continue;
        }
        long at = 0, placed = 0;
        for (long b = 0; b < (1L << bits) && !tl_stopBefore(n); b++) {
            if (count[b] > 1)
                fastLinesBits(L, a + at, count[b], low - bits, depth);
            else
                placed += count[b];
            at += count[b];
        }
        tl_progressSorted(placed);
        return;
    }
}

/* A range of entries still to sort, agreeing above its low prefix bits,
 * their prefixes read up to depth (fastLinesBits). */
typedef struct FastLinesPart {
    long lo, n;
    int low;
    long depth;
} FastLinesPart;

typedef struct FastLinesPar {
    const FastLines *L;
    uint64_t *a;
    long n;
    int threads;
    FastLinesPart *parts;
    long nParts;
    std::atomic<long> nextPart;
    FastLinesPart re;                 /* the part whose prefixes are read again */
    long reLen[TL_FAST_PAR_MAX];      /* per thread: its longest record */
} FastLinesPar;

static void fastLinesParTask(void *ctx, int)
{
    FastLinesPar *p = (FastLinesPar *)ctx;
    for (const FastLinesPart *q; (q = fastParNext(p)) != NULL;)
        fastLinesBits(p->L, p->a + q->lo, q->n, q->low, q->depth);
}

/* Every thread's range of the part p->re: the prefix bits of each entry
 * replaced by its record's bytes from p->re.depth on. */
static void fastLinesPrefixTask(void *ctx, int t)
{
    FastLinesPar *p = (FastLinesPar *)ctx;
    const FastLines *L = p->L;
    uint64_t *a = p->a + p->re.lo;
    long n = p->re.n, d = p->re.depth;
    long lo = n * t / p->threads, hi = n * (t + 1) / p->threads, most = 0;
    uint64_t low = (UINT64_C(1) << L->keyShift) - 1;
    for (long i = lo; i < hi; i++) {
        fastLinePrefetch(L, a, i, hi, d);
        long len = fastLineLen(L, a[i]);
        uint64_t v = len > d ? fastBytePrefix(fastLineAddr(L, a[i]) + d, len - d) : 0;
        a[i] = (v & ~low) | (a[i] & low);
        most = len > most ? len : most;
    }
    p->reLen[t] = most;
}

static void fastLinesReverseTask(void *ctx, int t)
{
    FastLinesPar *p = (FastLinesPar *)ctx;
    long half = p->n / 2;
    long lo = half * t / p->threads, hi = half * (t + 1) / p->threads;
    for (long i = lo; i < hi; i++) {
        uint64_t v = p->a[i];
        p->a[i] = p->a[p->n - 1 - i];
        p->a[p->n - 1 - i] = v;
    }
}

/* Shares the largest part of p larger than share, when there is one: split
 * by its next prefix digit on this thread, or, when its prefixes are all
 * equal, its prefixes read again from the records further on, on the
 * threads, for the next split.  1 when a part was worked on. */
static int fastLinesShare(FastLinesPar *p, long share)
{
    const FastLines *L = p->L;
    FastLinesPart *parts = p->parts;
    long most = -1;
    for (long k = 0; k < p->nParts; k++)
        if (parts[k].n > share && (most < 0 || parts[k].n > parts[most].n))
            most = k;
    if (most < 0)
        return 0;
    FastLinesPart q = parts[most];
    parts[most] = parts[--p->nParts];
    long count[256];
    int bSplit = 0, bits = 0;
    while (q.low > 0 && !bSplit) {
        bits = q.low < 8 ? q.low : 8;
        bSplit = !fastPrefixSplit(L->keyShift, p->a + q.lo, q.n, q.low, bits, count);
        q.low -= bits;
    }
    if (bSplit) {
        long at = q.lo;
        for (long b = 0; b < (1L << bits); b++) {
            if (count[b] > 1)
                parts[p->nParts++] = FastLinesPart{at, count[b], q.low, q.depth};
            at += count[b];
        }
        return 1;
    }
    /* One prefix for the whole part: the next bytes of its records. */
    p->re = q;
    tl_parallel_run(p->threads, fastLinesPrefixTask, p);
    long longest = 0;
    for (int t = 0; t < p->threads; t++)
        longest = p->reLen[t] > longest ? p->reLen[t] : longest;
    if (longest <= q.depth) {
        fastLinesByLength(L, p->a + q.lo, q.n); /* all ended: done */
        return 1;
    }
    q.low = 64 - L->keyShift;
    q.depth += q.low / 8;
    parts[p->nParts++] = q;
    return 1;
}

int tl_fastsort_packedLines(uint64_t *e, long n, const char *base, int lenBits, int offBits,
                            const long *firstByte, int bDesc, int threads)
{
    threads = fastPackedThreads(n, threads);
    FastLines L;
    L.base = base;
    L.lenBits = lenBits;
    L.keyShift = lenBits + offBits;
    L.offMask = (UINT64_C(1) << offBits) - 1;
    L.lenMask = (UINT64_C(1) << lenBits) - 1;
    long depth = (64 - L.keyShift) / 8;  /* bytes every prefix holds whole */
    int low = 64 - L.keyShift - 8;       /* below the top byte, which the index sorted */

    FastLinesPar *p = fastParNew<FastLinesPar, FastLinesPart>(256 + TL_LINES_SPLITS * 256);
    if (p == NULL)
        return 0;
    FastLinesPart *parts = p->parts;
    p->L = &L;
    p->a = e;
    p->n = n;
    p->threads = threads;
    for (int b = 0; b < 256; b++) {
        long m = firstByte[b + 1] - firstByte[b];
        if (m > 1)
            parts[p->nParts++] = FastLinesPart{firstByte[b], m, low, depth};
    }
    /* One thread sorts the parts as they are. */
    long share = threads > 1 ? 2 * (n / threads) + TL_FAST_PAR_MIN_RUN : n;
    for (int split = 0; split < TL_LINES_SPLITS && !tl_stopRequested() && fastLinesShare(p, share); split++)
        ;
    int bShared = 1;
    for (long k = 0; k < p->nParts; k++)
        bShared &= parts[k].n <= share;
    if (!bShared) {
        fastParDelete(p);
        return 0;
    }
    fastParLargestFirst(p);
    fastParNoteOutside(p);
    tl_parallel_run(threads, fastLinesParTask, p);
    if (bDesc)
        tl_parallel_run(threads, fastLinesReverseTask, p);
    fastParDelete(p);
    return 1;
}
