/*
 * tl_partition.cpp - record boundaries for cutting inputs into ranges.
 *
 * The scan keeps three facts between blocks: whether the bytes since the
 * last record end hold an odd number of quotes (CSV only), how much of a
 * two-byte newline code the previous block ended with, and the count of
 * bytes seen.  A record end is the last byte of a newline code met with an
 * even quote count, exactly where the CSV index builder ends its records
 * (it counts the quotes of each record afresh, which is the same parity,
 * since every record end leaves the count even).
 *
 * A file is cut without scanning it whole.  The scan's state at any offset
 * q follows from the bytes before q alone: "in quotes" is the parity of
 * the quotes in [start, q), and half a CR LF is matched when byte q - 1 is
 * the CR and stands outside quotes.  So the file's quotes are counted
 * once, per block of TL_CUT_QBLOCK bytes, on several threads (lines have
 * no quotes and skip that), and the first record end at or after any
 * offset is found by a scan that starts just before it in the state the
 * counts give: a few bytes for lines, at most a block more for CSV.
 *
 *   quote parity at block starts:  P[0] = 0, P[k+1] = P[k] ^ (quotes of block k & 1)
 *   parity at q:                   P[q / B] ^ (quotes in [block start, q) & 1)
 */
#include "tl_partition.h"

#include <cstdlib>
#include <cstring>
#include <errno.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "tl_parallel.h"

int tl_cut_init(tl_cutState *st, const char *sep, int bQuote)
{
    size_t n = sep == NULL ? 0 : strlen(sep);
    if (n < 1 || n > 2) {
        return 1;
    }
    memset(st, 0, sizeof(*st));
    memcpy(st->sep, sep, n);
    st->sepLen = (int)n;
    st->bQuote = bQuote ? 1 : 0;
    return 0;
}

long tl_cut_scan(tl_cutState *st, const char *buf, long len, long long *ends, long max)
{
    long found = 0;
    const char first = st->sep[0];
    const char last = st->sep[st->sepLen - 1];
    for (long i = 0; i < len && found < max; i++) {
        char c = buf[i];
        if (st->bQuote && c == '"') {
            st->bInQuote = !st->bInQuote;
            st->matched = 0;
            continue;
        }
        if (st->bInQuote) {
            continue;
        }
        if (st->sepLen == 1) {
            if (c == first) {
                ends[found++] = st->offset + i + 1;
            }
            continue;
        }
        /* CR LF: an LF right after a CR outside quotes ends the record. */
        if (st->matched == 1 && c == last) {
            ends[found++] = st->offset + i + 1;
            st->matched = 0;
        } else {
            st->matched = (c == first) ? 1 : 0;
        }
        if (found == max) {
            st->offset += i + 1;
            return found;
        }
    }
    if (found == max && max > 0) {
        /* Stopped by a full ends array: resume just after the last end. */
        long consumed = (long)(ends[found - 1] - st->offset);
        st->offset += consumed;
        return found;
    }
    st->offset += len;
    return found;
}

/* Bytes per quote-counting block: the most a lookup rereads to learn the
 * quote parity where it begins. */
#define TL_CUT_QBLOCK (64L << 10)
/* Read size of the counting threads and of the lookups' forward scans. */
#define TL_CUT_READ (4L << 20)
#define TL_CUT_PEEK (4L << 10)

/* What the lookups need of one file: its descriptor, where its records
 * begin, its size and, for CSV, the quote parity at every block start. */
typedef struct {
    int fd;                  /* the file, read with pread only */
    long long start;         /* offset of the first record */
    long long size;          /* the file's size */
    const char *sep;         /* the newline code */
    int bQuote;              /* CSV: quotes count */
    unsigned char *parity;   /* parity[k]: odd quotes in [start, block k start) */
    long nBlocks;            /* blocks of TL_CUT_QBLOCK from start */
} tl_cutFile;

/* Reads len bytes at off into buf, all of them.  0, or 1 on a read error
 * or a file shorter than asked. */
static int tl_cutRead(int fd, char *buf, long len, long long off)
{
    for (long done = 0; done < len;) {
        ssize_t got = pread(fd, buf + done, (size_t)(len - done), (off_t)(off + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return 1;
        done += got;
    }
    return 0;
}

/* 1 when the n bytes at p hold an odd number of quotes.  Only the parity
 * is kept, one bit per byte lane of a 16-byte vector (the compiler's vector
 * type, on any processor), so the loop does a compare and an xor per 16
 * bytes. */
typedef unsigned char tl_cutVec __attribute__((vector_size(16)));

static int tl_cutOddQuotes(const char *p, long n)
{
    tl_cutVec odd = {0}, quote, v;
    memset(&quote, '"', sizeof(quote));
    long i = 0;
    for (; i + (long)sizeof(v) <= n; i += (long)sizeof(v)) {
        memcpy(&v, p + i, sizeof(v));
        odd ^= (tl_cutVec)(v == quote);
    }
    unsigned char all = 0;
    for (size_t j = 0; j < sizeof(odd); j++)
        all ^= odd[j];
    for (; i < n; i++)
        all ^= (unsigned char)(p[i] == '"');
    return all & 1;
}

/* One counting thread: the quote parity of each block of its share,
 * stored at parity[k + 1] (made a prefix by the caller). */
typedef struct {
    const tl_cutFile *f;
    int threads;
    int failed[64];          /* per task: a read failed */
} tl_cutCount;

static void tl_cutCountTask(void *ctx, int task)
{
    tl_cutCount *c = (tl_cutCount *)ctx;
    const tl_cutFile *f = c->f;
    long per = (f->nBlocks + c->threads - 1) / c->threads;
    long first = per * task, last = first + per < f->nBlocks ? first + per : f->nBlocks;
    const long perRead = TL_CUT_READ / TL_CUT_QBLOCK;
    char *buf = first < last ? (char *)malloc(TL_CUT_READ) : NULL;
    if (first < last && buf == NULL) {
        c->failed[task] = 1;
        return;
    }
    for (long k = first; k < last; k += perRead) {
        long n = last - k < perRead ? last - k : perRead;
        long long off = f->start + (long long)k * TL_CUT_QBLOCK;
        long long end = off + (long long)n * TL_CUT_QBLOCK;
        if (end > f->size)
            end = f->size;
        if (tl_cutRead(f->fd, buf, (long)(end - off), off) != 0) {
            c->failed[task] = 1;
            break;
        }
        for (long j = 0; j < n; j++) {
            long at = j * TL_CUT_QBLOCK;
            long len = (long)(end - off) - at < TL_CUT_QBLOCK ? (long)(end - off) - at
                                                              : TL_CUT_QBLOCK;
            f->parity[k + j + 1] = (unsigned char)tl_cutOddQuotes(buf + at, len);
        }
    }
    free(buf);
}

/* Opens the lookups on fd: counts the quotes (CSV) on threads threads.
 * 0, or 1 on a read error or lack of memory (nothing to free then). */
static int tl_cutOpen(tl_cutFile *f, int fd, const char *sep, int bQuote, long long start,
                      int threads)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return 1;
    f->fd = fd;
    f->start = start;
    f->size = (long long)st.st_size;
    f->sep = sep;
    f->bQuote = bQuote;
    f->parity = NULL;
    f->nBlocks = 0;
    if (!bQuote || start >= f->size)
        return 0;
    f->nBlocks = (long)((f->size - start + TL_CUT_QBLOCK - 1) / TL_CUT_QBLOCK);
    f->parity = (unsigned char *)calloc((size_t)f->nBlocks + 1, 1);
    if (f->parity == NULL)
        return 1;
    tl_cutCount c;
    memset(&c, 0, sizeof(c));
    c.f = f;
    c.threads = threads < 1 ? 1 : threads > 64 ? 64 : threads;
    if (c.threads > f->nBlocks)
        c.threads = (int)f->nBlocks;
    tl_parallel_run(c.threads, tl_cutCountTask, &c);
    for (int t = 0; t < c.threads; t++) {
        if (c.failed[t]) {
            free(f->parity);
            f->parity = NULL;
            return 1;
        }
    }
    for (long k = 0; k < f->nBlocks; k++)
        f->parity[k + 1] ^= f->parity[k];
    return 0;
}

/* The first want (1 or 2) record ends at or after offset at (start < at)
 * into ends[]; returns how many there are before the file ends, or -1 on a
 * read error or lack of memory. */
static long tl_cutNextEnds(const tl_cutFile *f, long long at, long want, long long *ends)
{
    if (at > f->size)
        return 0;
    /* The scan starts at q, one byte early: an end at exactly at is the
     * last byte of a newline code at at - 1. */
    long long q = at - 1 > f->start ? at - 1 : f->start;
    char *buf = (char *)malloc(TL_CUT_QBLOCK > TL_CUT_PEEK ? TL_CUT_QBLOCK : TL_CUT_PEEK);
    if (buf == NULL)
        return -1;
    int inQuote = 0;
    char before = 0;
    if (f->bQuote) {
        long k = (long)((q - f->start) / TL_CUT_QBLOCK);
        long long from = f->start + (long long)k * TL_CUT_QBLOCK;
        if (tl_cutRead(f->fd, buf, (long)(q - from), from) != 0) {
            free(buf);
            return -1;
        }
        inQuote = (f->parity[k] ^ tl_cutOddQuotes(buf, (long)(q - from))) != 0;
    }
    if (q > f->start && tl_cutRead(f->fd, &before, 1, q - 1) != 0) {
        free(buf);
        return -1;
    }
    tl_cutState st;
    tl_cut_init(&st, f->sep, f->bQuote);
    st.offset = q;
    st.bInQuote = inQuote;
    st.matched = st.sepLen == 2 && q > f->start && !inQuote && before == st.sep[0];
    long found = 0;
    while (found < want && st.offset < f->size) {
        long n = f->size - st.offset < TL_CUT_PEEK ? (long)(f->size - st.offset) : TL_CUT_PEEK;
        if (tl_cutRead(f->fd, buf, n, st.offset) != 0) {
            found = -1;
            break;
        }
        /* The scan moves st.offset past what it used, so the next read
         * goes on from there. */
        found += tl_cut_scan(&st, buf, n, ends + found, want - found);
    }
    free(buf);
    return found;
}

int tl_cut_plan(int fd, const char *sep, int bQuote, long long step, long long start,
                long nSamples, int threads, tl_cutPlan *plan)
{
    memset(plan, 0, sizeof(*plan));
    tl_cutFile f;
    size_t n = sep == NULL ? 0 : strlen(sep);
    if (n < 1 || n > 2 || step < 1 || start < 0 || nSamples < 0 ||
        tl_cutOpen(&f, fd, sep, bQuote, start, threads) != 0) {
        return 1;
    }
    int rc = 0;
    long cap = 16;
    plan->bounds = (long long *)malloc(sizeof(long long) * (size_t)cap);
    plan->samples = (long long *)malloc(sizeof(long long) * 2 * (size_t)(nSamples + 1));
    if (plan->bounds == NULL || plan->samples == NULL) {
        rc = 1;
        goto done;
    }
    /* The boundaries: the first end at or after start + step, then the
     * first at or after that end + step, and so on; none at the file's
     * end, which closes no range. */
    for (long long target = start + step; target < f.size;) {
        long long e = 0;
        long got = tl_cutNextEnds(&f, target, 1, &e);
        if (got < 0) {
            rc = 1;
            goto done;
        }
        if (got == 0 || e >= f.size)
            break;
        if (plan->nBounds == cap) {
            long long *bigger = (long long *)realloc(plan->bounds, sizeof(long long) * (size_t)cap * 2);
            if (bigger == NULL) {
                rc = 1;
                goto done;
            }
            plan->bounds = bigger;
            cap *= 2;
        }
        plan->bounds[plan->nBounds++] = e;
        target = e + step;
    }
    /* The samples: the record that begins at the first record boundary at
     * or after each of nSamples evenly spaced offsets, once each, and only
     * whole ones (ended by a newline code). */
    if (nSamples > 0 && start < f.size) {
        long long span = f.size - start;
        long long last = -1;
        for (long k = 0; k < nSamples; k++) {
            long long at = start + span * k / nSamples, e[2] = {start, 0};
            /* From the first offset the record at start itself; else the
             * record after the first end at or after the offset. */
            long got = at == start ? tl_cutNextEnds(&f, start + 1, 1, e + 1)
                                   : tl_cutNextEnds(&f, at, 2, e);
            if (got < 0) {
                rc = 1;
                goto done;
            }
            if (got < (at == start ? 1 : 2))
                break;
            long long a = e[0], b = e[1];
            if (a <= last)
                continue;
            plan->samples[2 * plan->nSamples] = a;
            plan->samples[2 * plan->nSamples + 1] = b;
            plan->nSamples++;
            last = a;
        }
    }
done:
    free(f.parity);
    if (rc != 0) {
        tl_cut_plan_free(plan);
        return 1;
    }
    return 0;
}

void tl_cut_plan_free(tl_cutPlan *plan)
{
    free(plan->bounds);
    free(plan->samples);
    memset(plan, 0, sizeof(*plan));
}

int tl_cut_file(FILE *fp, const char *sep, int bQuote, long long step, long long start,
                long long **out, long *count)
{
    *out = NULL;
    *count = 0;
    tl_cutPlan plan;
    if (tl_cut_plan(fileno(fp), sep, bQuote, step, start, 0, 1, &plan) != 0)
        return 1;
    free(plan.samples);
    *out = plan.bounds;
    *count = plan.nBounds;
    return 0;
}
