/*
 * tl_pmerge.cpp - the final block merge on several threads (the road and
 * its limits are in tl_pmerge.h).
 *
 * Interface in call order: tl_fenceLog_start, tl_fenceLog_note and
 * tl_fenceLog_keep while the split writes each block; tl_pmerge_run once,
 * in place of the single-threaded merge.
 *
 * Ranges.  Splitters are sample records read at fences, sorted and picked
 * at even steps of the output bytes they stand for.  A range's boundary in
 * a block is the block's first record not below its splitter, so every
 * record equal to a splitter, in every block, falls into the range that
 * starts there; the output offset of a range is the sum over the blocks of
 * the output bytes before its boundary.
 *
 * Ties.  The one-threaded loser tree breaks a tie between blocks by the
 * block's index, and so does every range's tree: equal records leave in
 * block order, which is input order, in every range as in the whole.
 *
 * Threads.  Everything a worker uses (block buffers, output buffer, tree)
 * is taken from the pool before the threads start, within the budget; the
 * workers read the temporary file with pread and write the output with
 * pwrite, take ranges in turn, and report failures in their range's slot.
 * Every thread polls for stop requests as it merges; the run's own thread,
 * which takes a share of the ranges too, adds the bytes read to the
 * progress.
 */
#include "tl_pmerge.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <thread>

#include "tl_budget.h"
#include "tl_control.h"
#include "tl_fastsort.h"
#include "tl_list.h"
#include "tl_memory.h"
#include "tl_message.h"
#include "tl_parallel.h"

/* Gives every block of ps (NULL ones skipped) back to the pool. */
static void tl_pmFreeAll(std::initializer_list<void *> ps)
{
    for (void *q : ps) tl_free(memPool, q);
}

/* ==== fences ==== */

/* Whether the merge of this run may use several threads at all. */
static int tl_pmerge_wanted(void)
{
    return !VERBOSE && tl_threadCount() > 1 && argsInfo.bUnique != 1;
}

void tl_fenceLog_start(tl_fenceLog *log)
{
    log->n = 0;
    log->step = TL_FENCE_STEP;
    log->next = 0;
    log->bOn = tl_pmerge_wanted();
}

void tl_fenceLog_note(tl_fenceLog *log, long pos, long out, long rec)
{
    if (!log->bOn || pos < log->next) return;
    if (log->n == TL_FENCE_MAX) {
        for (long i = 0; 2 * i < log->n; i++) log->f[i] = log->f[2 * i];
        log->n = (log->n + 1) / 2;
        log->step *= 2;
        long last = log->f[log->n - 1].pos;
        if (pos < last + log->step) {
            log->next = last + log->step;
            return;
        }
    }
    tl_fence *f = &log->f[log->n++];
    f->pos = pos;
    f->out = out;
    f->rec = rec;
    log->next = pos + log->step;
}

void tl_fenceLog_keep(const tl_fenceLog *log, UnitDataInfo *unit)
{
    unit->fences = NULL;
    unit->fenceNum = 0;
    if (!log->bOn || log->n == 0) return;
    tl_fence *f = (tl_fence *)tl_malloc(memPool, log->n * (long)sizeof(tl_fence));
    if (!f) return;
    memcpy(f, log->f, log->n * sizeof(tl_fence));
    unit->fences = f;
    unit->fenceNum = log->n;
}

/* ==== reading blocks ==== */

/* Failures a worker reports for its range. */
enum { TL_PM_OK = 0, TL_PM_READ, TL_PM_WRITE, TL_PM_STOP };

/* A window on one block of the temporary file. */
typedef struct tl_pmCursor {
    char *buf;
    long cap;    /* bytes buf holds */
    long have;   /* valid bytes in buf */
    long off;    /* offset in buf of the current record */
    long next;   /* block offset of the byte after buf's valid bytes */
    long end;    /* block offset where reading stops */
    long start;  /* file offset of the block */
} tl_pmCursor;

/* pread until n bytes are in or the file ends; the bytes read, -1 on error.
 * errno is the error's, or 0 when the file ended first. */
static long tl_pmRead(int fd, char *p, long n, long at)
{
    long done = 0;
    errno = 0;
    while (done < n) {
        ssize_t got = pread(fd, p + done, (size_t)(n - done), (off_t)(at + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (got == 0) break;
        done += got;
    }
    return done;
}

/* Makes the record at c->off whole in c->buf, reading at least chunk bytes
 * at a time when more are needed; *read grows by the bytes read.  The
 * record's size in the block, or -1 (a failed read, or the file does not
 * hold what the split wrote). */
static long tl_pmEnsure(int fd, tl_layout layout, tl_pmCursor *c, long chunk, long *read)
{
    for (;;) {
        long tail = c->have - c->off;
        long need = tl_blockRecSize(layout, c->buf + c->off, tail);
        if (need >= 0 && need <= tail) return need;
        if (c->off > 0) {
            memmove(c->buf, c->buf + c->off, tail);
            c->off = 0;
            c->have = tail;
        }
        long want = c->cap - tail;
        if (need > tail && need - tail > chunk) chunk = need - tail;
        if (want > chunk) want = chunk;
        if (want > c->end - c->next) want = c->end - c->next;
        if (want <= 0) {
            errno = 0;
            return -1;
        }
        long got = tl_pmRead(fd, c->buf + tail, want, c->start + c->next);
        if (got != want) return -1;
        c->have += got;
        c->next += got;
        if (read) *read += got;
    }
}

/* Places the cursor at block offset pos, nothing read. */
static void tl_pmSeek(tl_pmCursor *c, long pos, long end)
{
    c->have = 0;
    c->off = 0;
    c->next = pos;
    c->end = end;
}

/* The comparator's item for the block record at p: the record's address
 * (fixed), or *vr / *cr filled in. */
static void *tl_pmItem(tl_layout layout, const char *p, RecordInfo *vr, RecordInfo_csv *cr,
                       tl_blockRec *r)
{
    tl_blockRecAt(layout, p, r);
    if (layout == TL_LAYOUT_FIXED) return (void *)r->rec;
    if (layout == TL_LAYOUT_VARIABLE) {
        vr->addr = (char *)r->rec;
        vr->len = (int)r->len;
        return vr;
    }
    cr->addr = (char *)r->rec;
    cr->len = (int)r->len;
    cr->keyInfo = (KeyInfo_csv *)r->keys;
    cr->num = (int)r->num;
    return cr;
}

/* A block record held for comparisons, with its item. */
typedef struct tl_pmRec {
    char *bytes;  /* the whole block record (pool), or NULL */
    void *item;
    RecordInfo vr;
    RecordInfo_csv cr;
    long weight;  /* samples: output bytes the sample stands for */
    long size;    /* bytes of the block record */
} tl_pmRec;

static int tl_pmCompare(tl_cmpList_t cmp, const void *a, const void *b)
{
    return cmp(&a, &b);
}

/* ==== the plan ==== */

/* The boundary of one range in one block. */
typedef struct tl_pmBound {
    long rec, pos, out;  /* records, block bytes and output bytes before it */
} tl_pmBound;

/* What the threads share; set up by the run's thread. */
typedef struct tl_pmPlan {
    tl_layout layout;
    tl_cmpList_t cmp;
    tl_orderKind kind;
    int fdIn, fdOut;
    long n;                /* blocks with records, in block order */
    UnitDataInfo **units;  /* those blocks */
    long ranges;
    tl_pmBound *bound;     /* (ranges + 1) x n */
    long *outAt;           /* ranges: output offset of each range */
    /* splitter search */
    tl_pmRec *split;       /* candidate splitters, in order */
    long splits;
    long *keep;            /* per candidate: 1 when its boundaries were found,
                            * -1 when a read failed */
    std::atomic<long> nextTask;
    /* the merge */
    std::atomic<long> nextRange;
    std::atomic<int> abort;
    std::atomic<long long> readBytes;
    int *rangeRc;          /* per range */
    int *rangeErr;         /* per range: errno of its failed read or write */
    std::thread::id runThread;
} tl_pmPlan;

/* One thread's memory. */
typedef struct tl_pmWorker {
    tl_pmCursor *cur;  /* n */
    void **front;      /* n */
    long *tie;         /* n: each block's place among the blocks, its tie */
    long *left;        /* n: records of the range still to take */
    RecordInfo *vrs;
    RecordInfo_csv *crs;
    long *win;         /* 2n */
    tl_fastTree *tree;
    char *out;
    long outCap;
    char *scan;        /* the splitter search's window */
    long scanCap;
} tl_pmWorker;

static tl_pmBound *tl_pmBoundAt(tl_pmPlan *p, long r, long i)
{
    return &p->bound[r * p->n + i];
}

/* ==== boundaries ==== */

/* The item of a tl_pmRec (again after a move). */
static void *tl_pmRecItem(tl_pmPlan *p, tl_pmRec *rec)
{
    tl_blockRec r;
    rec->item = tl_pmItem(p->layout, rec->bytes, &rec->vr, &rec->cr, &r);
    return rec->item;
}

/* Reads the whole block record at block offset pos of unit u into a new
 * pool buffer held by *rec.  0, 1 when the record is longer than most
 * bytes (nothing read), or -1. */
static int tl_pmReadRecUpTo(tl_pmPlan *p, const UnitDataInfo *u, long pos, tl_pmRec *rec,
                            long most)
{
    char head[sizeof(RecordInfo_csv_temp)];
    long headLen = p->layout == TL_LAYOUT_FIXED ? 0
                   : p->layout == TL_LAYOUT_VARIABLE ? 4 : (long)sizeof head;
    long size = argsInfo.recLen;
    if (headLen > 0) {
        if (tl_pmRead(p->fdIn, head, headLen, u->startPos + pos) != headLen) return -1;
        int32_t len, num = 0;
        memcpy(&len, head, sizeof len);
        if (p->layout == TL_LAYOUT_CSV) memcpy(&num, head + 4, sizeof num);
        size = headLen + (long)sizeof(KeyInfo_csv) * num + len;
    }
    if (size <= 0 || pos + size > u->size) return -1;
    if (size > most) return 1;
    rec->size = size;
    rec->bytes = (char *)tl_malloc(memPool, size);
    if (!rec->bytes) return -1;
    if (tl_pmRead(p->fdIn, rec->bytes, size, u->startPos + pos) != size) {
        tl_free(memPool, rec->bytes);
        rec->bytes = NULL;
        return -1;
    }
    /* The item points into *rec: a copy of *rec must set it again. */
    tl_pmRecItem(p, rec);
    return 0;
}

static void tl_pmRecFree(tl_pmRec *rec)
{
    if (rec->bytes) tl_free(memPool, rec->bytes);
    rec->bytes = NULL;
}

/* The boundary of splitter s in block i: its first record not below s.
 * The window w->scan serves for the reads.  0, or -1 (a read failed). */
static int tl_pmFindBound(tl_pmPlan *p, tl_pmWorker *w, long i, const void *s, tl_pmBound *b)
{
    const UnitDataInfo *u = p->units[i];
    tl_pmCursor c = {w->scan, w->scanCap, 0, 0, 0, 0, u->startPos};
    RecordInfo vr;
    RecordInfo_csv cr;
    tl_blockRec r;
    /* The last fence whose record is below s. */
    long lo = -1, hi = u->fenceNum - 1;
    while (lo < hi) {
        long mid = (lo + hi + 1) / 2;
        tl_pmSeek(&c, u->fences[mid].pos, u->size);
        if (tl_pmEnsure(p->fdIn, p->layout, &c, 4096, NULL) < 0) return -1;
        void *item = tl_pmItem(p->layout, c.buf + c.off, &vr, &cr, &r);
        if (tl_pmCompare(p->cmp, item, s) < 0)
            lo = mid;
        else
            hi = mid - 1;
    }
    if (lo < 0) {
        b->rec = b->pos = b->out = 0;
        return 0;
    }
    const tl_fence *f = &u->fences[lo];
    long rec = f->rec, pos = f->pos, out = f->out;
    tl_pmSeek(&c, pos, u->size);
    /* The record at pos is below s. */
    for (;;) {
        long size = tl_pmEnsure(p->fdIn, p->layout, &c, 0x10000, NULL);
        if (size < 0) return -1;
        tl_pmItem(p->layout, c.buf + c.off, &vr, &cr, &r);
        pos += size;
        out += r.len;
        rec++;
        c.off += size;
        if (rec >= u->totalRecNum) break;
        if (tl_pmEnsure(p->fdIn, p->layout, &c, 0x10000, NULL) < 0) return -1;
        void *item = tl_pmItem(p->layout, c.buf + c.off, &vr, &cr, &r);
        if (tl_pmCompare(p->cmp, item, s) >= 0) break;
    }
    b->rec = rec;
    b->pos = pos;
    b->out = out;
    return 0;
}

typedef struct tl_pmSearch {
    tl_pmPlan *plan;
    tl_pmWorker *workers;
    tl_pmBound *cand;  /* splits x n */
} tl_pmSearch;

/* Task of the splitter search: the boundaries of the candidates taken in
 * turn, in every block. */
static void tl_pmSearchTask(void *ctx, int task)
{
    tl_pmSearch *sr = (tl_pmSearch *)ctx;
    tl_pmPlan *p = sr->plan;
    for (;;) {
        long k = p->nextTask.fetch_add(1);
        if (k >= p->splits) break;
        p->keep[k] = 1;
        for (long i = 0; i < p->n; i++) {
            if (tl_pmFindBound(p, &sr->workers[task], i, p->split[k].item,
                               &sr->cand[k * p->n + i]) != 0) {
                p->keep[k] = -1;
                break;
            }
        }
    }
}

/* ==== the merge of one range ==== */

/* pwrite of n bytes at *at, which moves past them.  0, or -1. */
static int tl_pmPut(tl_pmPlan *p, const char *s, long n, long *at)
{
    long done = 0;
    while (done < n) {
        ssize_t put = pwrite(p->fdOut, s + done, (size_t)(n - done), (off_t)(*at + done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return -1;
        done += put;
    }
    *at += n;
    return 0;
}

/* Writes the worker's output buffer at *at.  0, or -1. */
static int tl_pmFlush(tl_pmPlan *p, tl_pmWorker *w, long *used, long *at)
{
    if (tl_pmPut(p, w->out, *used, at) != 0) return -1;
    *used = 0;
    return 0;
}

/* Every thread polls for a stop request as it merges; the run's own thread
 * adds what the threads read to the progress first, unless the merge is
 * ending already.  1 when the merge is to stop. */
static int tl_pmPoll(tl_pmPlan *p, long taken)
{
    if (!tl_pollDue(taken)) return p->abort.load(std::memory_order_relaxed);
    if (std::this_thread::get_id() == p->runThread && !p->abort.load()) {
        long long d = p->readBytes.exchange(0);
        if (d > 0) tl_progressAdd(d);
    }
    if (tl_pollStop()) {
        p->abort.store(1);
        return 1;
    }
    return p->abort.load(std::memory_order_relaxed);
}

/* Merges range r.  TL_PM_OK, or the failure with *err the errno of the
 * failed call (0: the temporary file ended early). */
static int tl_pmMergeRange(tl_pmPlan *p, tl_pmWorker *w, long r, int *err)
{
    long n = p->n;
    long read = 0;
    int rc = TL_PM_OK;
    tl_blockRec rb;
    for (long i = 0; i < n; i++) {
        const tl_pmBound *b0 = tl_pmBoundAt(p, r, i), *b1 = tl_pmBoundAt(p, r + 1, i);
        tl_pmCursor *c = &w->cur[i];
        c->start = p->units[i]->startPos;
        tl_pmSeek(c, b0->pos, b1->pos);
        w->left[i] = b1->rec - b0->rec;
        w->front[i] = NULL;
        if (w->left[i] > 0) {
            if (tl_pmEnsure(p->fdIn, p->layout, c, c->cap, &read) < 0) {
                if (rc == TL_PM_OK) *err = errno;
                rc = TL_PM_READ;
            } else {
                w->front[i] = tl_pmItem(p->layout, c->buf, &w->vrs[i], &w->crs[i], &rb);
            }
        }
    }
    long at = p->outAt[r], used = 0;
    if (rc == TL_PM_OK) {
        tl_fastTree_rebuild(w->tree, w->win);
        for (long taken = 0;; taken++) {
            if (tl_pmPoll(p, taken)) { rc = TL_PM_STOP; break; }
            if (read > 0) {
                p->readBytes.fetch_add(read, std::memory_order_relaxed);
                read = 0;
            }
            long k = tl_fastTree_winner(w->tree);
            if (k < 0) break;
            tl_pmCursor *c = &w->cur[k];
            tl_blockRec rec;
            tl_blockRecAt(p->layout, c->buf + c->off, &rec);
            if (rec.len > w->outCap - used && tl_pmFlush(p, w, &used, &at) != 0) {
                rc = TL_PM_WRITE;
                *err = errno;
                break;
            }
            if (rec.len > w->outCap) {
                if (tl_pmPut(p, rec.rec, rec.len, &at) != 0) {
                    rc = TL_PM_WRITE;
                    *err = errno;
                    break;
                }
            } else {
                memcpy(w->out + used, rec.rec, rec.len);
                used += rec.len;
            }
            c->off += tl_blockRecSize(p->layout, c->buf + c->off, c->have - c->off);
            if (--w->left[k] == 0) {
                w->front[k] = NULL;
            } else {
                if (tl_pmEnsure(p->fdIn, p->layout, c, c->cap, &read) < 0) {
                    rc = TL_PM_READ;
                    *err = errno;
                    break;
                }
                w->front[k] = tl_pmItem(p->layout, c->buf + c->off, &w->vrs[k], &w->crs[k], &rb);
            }
            tl_fastTree_replay(w->tree, k);
        }
    }
    if (rc == TL_PM_OK && tl_pmFlush(p, w, &used, &at) != 0) {
        rc = TL_PM_WRITE;
        *err = errno;
    }
    if (read > 0) p->readBytes.fetch_add(read, std::memory_order_relaxed);
    return rc;
}

typedef struct tl_pmMerge {
    tl_pmPlan *plan;
    tl_pmWorker *workers;
} tl_pmMerge;

static void tl_pmMergeTask(void *ctx, int task)
{
    tl_pmMerge *m = (tl_pmMerge *)ctx;
    tl_pmPlan *p = m->plan;
    for (;;) {
        if (p->abort.load()) break;
        long r = p->nextRange.fetch_add(1);
        if (r >= p->ranges) break;
        int err = 0;
        int rc = tl_pmMergeRange(p, &m->workers[task], r, &err);
        p->rangeRc[r] = rc;
        p->rangeErr[r] = err;
        if (rc != TL_PM_OK) p->abort.store(1);
    }
    /* Out of ranges: one more look, and on the run's own thread a report,
     * even when the other threads took every range before it came. */
    tl_pmPoll(p, 0);
}

/* ==== setup ==== */

/* Bytes of output gathered by a worker before one write. */
#define TL_PM_GATHER 0x80000L
/* Smallest block window of a worker worth starting a thread for. */
#define TL_PM_MIN_WINDOW 0x8000L
/* Most sample records taken from the fences, and the longest one taken. */
#define TL_PM_SAMPLES 4096L
#define TL_PM_SAMPLE_MAX 0x10000L
/* Ranges per thread: more ranges than threads even out their speeds. */
#define TL_PM_RANGES_PER_THREAD 4

/* Whether out is a regular file written at known offsets. */
static int tl_pmOutputFits(FILE *out)
{
    int fd = fileno(out);
    if (fd < 0) return 0;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    int fl = fcntl(fd, F_GETFL);
    if (fl < 0 || (fl & O_APPEND)) return 0;
    return 1;
}

static void tl_pmWorkersFree(tl_pmWorker *ws, int threads, long n)
{
    if (!ws) return;
    for (int t = 0; t < threads; t++) {
        tl_pmWorker *w = &ws[t];
        tl_fastTree_destroy(w->tree);
        if (w->cur)
            for (long i = 0; i < n; i++) tl_free(memPool, w->cur[i].buf);
        tl_pmFreeAll({w->scan, w->out, w->win, w->crs, w->vrs, w->left, w->tie, w->front, w->cur});
    }
    tl_free(memPool, ws);
}

/* The threads' memory: small tables, then a window per block of the size
 * given (never below the block's longest record) and the output buffer.
 * 0, or -1 with nothing kept. */
static int tl_pmWorkersTake(tl_pmPlan *p, tl_pmWorker **out, int threads, long window,
                            long scanCap)
{
    long n = p->n;
    tl_pmWorker *ws = (tl_pmWorker *)tl_malloc(memPool, threads * (long)sizeof(tl_pmWorker));
    if (!ws) return -1;
    memset(ws, 0, threads * sizeof(tl_pmWorker));
    int ok = 1;
    for (int t = 0; t < threads && ok; t++) {
        tl_pmWorker *w = &ws[t];
        w->cur = (tl_pmCursor *)tl_malloc(memPool, n * (long)sizeof(tl_pmCursor));
        if (w->cur) memset(w->cur, 0, n * sizeof(tl_pmCursor));
        w->front = (void **)tl_malloc(memPool, n * (long)sizeof(void *));
        w->tie = (long *)tl_malloc(memPool, n * (long)sizeof(long));
        w->left = (long *)tl_malloc(memPool, n * (long)sizeof(long));
        w->vrs = (RecordInfo *)tl_malloc(memPool, n * (long)sizeof(RecordInfo));
        w->crs = (RecordInfo_csv *)tl_malloc(memPool, n * (long)sizeof(RecordInfo_csv));
        w->win = (long *)tl_malloc(memPool, 2 * n * (long)sizeof(long));
        if (!w->cur || !w->front || !w->tie || !w->left || !w->vrs || !w->crs || !w->win) {
            ok = 0;
            break;
        }
        for (long i = 0; i < n; i++) {
            w->front[i] = NULL;
            w->tie[i] = i;
        }
        w->tree = tl_fastTree_create(n, p->kind, w->front, w->tie);
        w->scanCap = scanCap;
        w->scan = (char *)tl_malloc(memPool, scanCap);
        if (!w->tree || !w->scan) ok = 0;
    }
    for (int t = 0; t < threads && ok; t++) {
        tl_pmWorker *w = &ws[t];
        for (long i = 0; i < n && ok; i++) {
            const UnitDataInfo *u = p->units[i];
            long cap = window < u->maxRecSize ? u->maxRecSize : window;
            if (cap > u->size) cap = u->size;
            w->cur[i].cap = cap;
            w->cur[i].buf = (char *)tl_malloc(memPool, cap);
            if (!w->cur[i].buf) ok = 0;
        }
        w->outCap = TL_PM_GATHER;
        w->out = ok ? (char *)tl_malloc(memPool, w->outCap) : NULL;
        if (!w->out) ok = 0;
    }
    if (!ok) {
        tl_pmWorkersFree(ws, threads, n);
        return -1;
    }
    *out = ws;
    return 0;
}

/* Sample records at the fences, sorted; each stands for the output bytes
 * up to the next fence taken in its block.  0, or -1. */
static int tl_pmSamples(tl_pmPlan *p, tl_pmRec **out, long *count)
{
    long fences = 0;
    for (long i = 0; i < p->n; i++) fences += p->units[i]->fenceNum;
    long stride = fences / TL_PM_SAMPLES + 1;
    tl_pmRec *s = (tl_pmRec *)tl_malloc(memPool, (fences / stride + p->n + 1) * (long)sizeof(tl_pmRec));
    if (!s) return -1;
    long m = 0;
    int rc = 0;
    long room = runBudget.rangeSamples;
    for (long i = 0; i < p->n && rc == 0; i++) {
        const UnitDataInfo *u = p->units[i];
        for (long f = stride / 2; f < u->fenceNum; f += stride) {
            long nf = f + stride < u->fenceNum ? f + stride : -1;
            long upto = nf >= 0 ? u->fences[nf].out : u->outBytes;
            long from = u->fences[f].out;
            tl_pmRec *r = &s[m];
            memset(r, 0, sizeof *r);
            /* A long record is no sample: its bytes would crowd the pool. */
            long most = room < TL_PM_SAMPLE_MAX ? room : TL_PM_SAMPLE_MAX;
            int got = tl_pmReadRecUpTo(p, u, u->fences[f].pos, r, most);
            if (got > 0) continue;
            if (got < 0) { rc = -1; break; }
            room -= r->size;
            r->weight = upto - from;
            m++;
        }
    }
    /* Sorted through an index: an item points into its own entry. */
    long *idx = rc == 0 ? (long *)tl_malloc(memPool, (m + 1) * (long)sizeof(long)) : NULL;
    tl_pmRec *sorted = idx ? (tl_pmRec *)tl_malloc(memPool, (m + 1) * (long)sizeof(tl_pmRec)) : NULL;
    if (sorted) {
        for (long k = 0; k < m; k++) {
            idx[k] = k;
            tl_pmRecItem(p, &s[k]);
        }
        tl_cmpList_t cmp = p->cmp;
        std::sort(idx, idx + m, [&](long a, long b) {
            return tl_pmCompare(cmp, s[a].item, s[b].item) < 0;
        });
        for (long k = 0; k < m; k++) {
            sorted[k] = s[idx[k]];
            tl_pmRecItem(p, &sorted[k]);
        }
        tl_free(memPool, s);
        s = sorted;
    } else {
        rc = -1;
    }
    tl_free(memPool, idx);
    if (rc != 0) {
        for (long k = 0; k < m; k++) tl_pmRecFree(&s[k]);
        tl_free(memPool, s);
        return -1;
    }
    *out = s;
    *count = m;
    return 0;
}

/* Reports the failure of the range that failed first in output order, in
 * the single-threaded merge's words.  1.  A range that only stopped
 * because another one failed (TL_PM_STOP) may come before it; a stop
 * request alone has been reported already. */
static int tl_pmFailed(const tl_pmPlan *p)
{
    for (long r = 0; r < p->ranges; r++) {
        if (p->rangeRc[r] == TL_PM_READ) {
            tl_printFailure(&MSG_BLOCK_READ, p->rangeErr[r], argsInfo.tmpFile.path);
            return 1;
        }
        if (p->rangeRc[r] == TL_PM_WRITE) {
            tl_printFailure(&MSG_OUTPUT_WRITE, p->rangeErr[r],
                            argsInfo.outFile.path ? argsInfo.outFile.path : "stdout");
            return 1;
        }
    }
    return 1;
}

/* Everything the plan took from the pool. */
typedef struct tl_pmHeld {
    tl_pmRec *samples;
    long sampleNum;
    tl_pmRec *split;
    tl_pmBound *cand;
    tl_pmWorker *workers;
    int threads;
} tl_pmHeld;

static void tl_pmRelease(tl_pmPlan *p, tl_pmHeld *h)
{
    tl_pmWorkersFree(h->workers, h->threads, p->n);
    tl_free(memPool, h->cand);
    if (h->samples) {
        for (long k = 0; k < h->sampleNum; k++) tl_pmRecFree(&h->samples[k]);
        tl_free(memPool, h->samples);
    }
    tl_pmFreeAll({h->split, p->rangeRc, p->outAt, p->bound, p->keep, p->units});
}

/* The ranges: splitters picked from the samples, their boundaries in
 * every block, the output offsets of each range.  0, or -1. */
static int tl_pmPlanRanges(tl_pmPlan *p, tl_pmHeld *h, long wantRanges)
{
    long n = p->n;
    long long total = 0;
    for (long k = 0; k < h->sampleNum; k++) total += h->samples[k].weight;
    h->split = (tl_pmRec *)tl_malloc(memPool, wantRanges * (long)sizeof(tl_pmRec));
    if (!h->split) return -1;
    long splits = 0;
    long long acc = 0;
    for (long k = 0; k < h->sampleNum && splits < wantRanges - 1; k++) {
        long long target = total * (splits + 1) / wantRanges;
        if (acc >= target && acc > 0
            && (splits == 0 || tl_pmCompare(p->cmp, h->split[splits - 1].item, h->samples[k].item) < 0))
        {
            h->split[splits] = h->samples[k];
            tl_pmRecItem(p, &h->split[splits++]);
        }
        acc += h->samples[k].weight;
    }
    p->split = h->split;
    p->splits = splits;
    p->keep = (long *)tl_malloc(memPool, (splits + 1) * (long)sizeof(long));
    h->cand = (tl_pmBound *)tl_malloc(memPool, (splits + 1) * n * (long)sizeof(tl_pmBound));
    if (!p->keep || !h->cand) return -1;

    tl_pmSearch sr = {p, h->workers, h->cand};
    p->nextTask.store(0);
    tl_parallel_run(h->threads, tl_pmSearchTask, &sr);
    for (long k = 0; k < splits; k++)
        if (p->keep[k] < 0) return -1;

    long ranges = splits + 1;
    p->bound = (tl_pmBound *)tl_malloc(memPool, (ranges + 1) * n * (long)sizeof(tl_pmBound));
    if (!p->bound) return -1;
    for (long i = 0; i < n; i++) {
        tl_pmBound *b = tl_pmBoundAt(p, 0, i);
        b->rec = b->pos = b->out = 0;
    }
    memcpy(tl_pmBoundAt(p, 1, 0), h->cand, splits * n * sizeof(tl_pmBound));
    for (long i = 0; i < n; i++) {
        const UnitDataInfo *u = p->units[i];
        tl_pmBound *b = tl_pmBoundAt(p, ranges, i);
        b->rec = u->totalRecNum;
        b->pos = u->size;
        b->out = u->outBytes;
    }
    p->ranges = ranges;
    p->outAt = (long *)tl_malloc(memPool, ranges * (long)sizeof(long));
    /* The failures and their reasons, in one block. */
    p->rangeRc = (int *)tl_malloc(memPool, 2 * ranges * (long)sizeof(int));
    if (!p->outAt || !p->rangeRc) return -1;
    p->rangeErr = p->rangeRc + ranges;
    return 0;
}

int tl_pmerge_run(FILE *in, FILE *out, tl_layout layout)
{
    if (!tl_pmerge_wanted() || argsInfo.bUnique) return -1;
    long n = 0;
    long long blockBytes = 0, outBytes = 0;
    long maxRec = 0;
    for (long i = 0; i < dataInfo.cnt; i++) {
        UnitDataInfo *u = (UnitDataInfo *)tl_list_get(dataInfo.list, i);
        u->index = i;
        if (u->totalRecNum <= 0) continue;
        if (u->fenceNum <= 0) return -1;
        n++;
        blockBytes += u->size;
        outBytes += u->outBytes;
        if (u->maxRecSize > maxRec) maxRec = u->maxRecSize;
    }
    if (n == 0) return -1;
    int threads = tl_parallel_threads((long)blockBytes);
    if (threads < 2 || !tl_pmOutputFits(out)) return -1;

    /* The memory of the threads, within what the single-threaded merge
     * would share among its block buffers. */
    long avail = runBudget.rangeRoom;
    long scanCap = 0x40000L;
    if (scanCap < maxRec) scanCap = maxRec;
    long window = 0;
    for (; threads >= 2; threads--) {
        long per = avail / threads - TL_PM_GATHER - scanCap;
        window = per > 0 ? per / n / 4 * 3 : 0;
        long need = 0;
        for (long i = 0; i < dataInfo.cnt; i++) {
            const UnitDataInfo *u = (const UnitDataInfo *)tl_list_get(dataInfo.list, i);
            if (u->totalRecNum > 0) need += window < u->maxRecSize ? u->maxRecSize : window;
        }
        if (window >= TL_PM_MIN_WINDOW && need <= per / 4 * 3) break;
    }
    if (threads < 2) return -1;

    if (fflush(out) != 0 || fflush(in) != 0) return -1;
    long base = ftell(out);
    if (base < 0) return -1;

    tl_pmPlan p;
    p.layout = layout;
    tl_order order = tl_selectOrder();
    p.cmp = order.cmp;
    p.kind = order.kind;
    p.fdIn = fileno(in);
    p.fdOut = fileno(out);
    p.n = n;
    p.units = NULL;
    p.ranges = 0;
    p.bound = NULL;
    p.outAt = NULL;
    p.split = NULL;
    p.splits = 0;
    p.keep = NULL;
    p.nextTask.store(0);
    p.nextRange.store(0);
    p.abort.store(0);
    p.readBytes.store(0);
    p.rangeRc = NULL;
    p.rangeErr = NULL;
    p.runThread = std::this_thread::get_id();
    tl_pmHeld h = {NULL, 0, NULL, NULL, NULL, threads};

    int rc = -1;
    p.units = (UnitDataInfo **)tl_malloc(memPool, n * (long)sizeof(UnitDataInfo *));
    if (p.units) {
        long k = 0;
        for (long i = 0; i < dataInfo.cnt; i++) {
            UnitDataInfo *u = (UnitDataInfo *)tl_list_get(dataInfo.list, i);
            if (u->totalRecNum > 0) p.units[k++] = u;
        }
        if (tl_pmSamples(&p, &h.samples, &h.sampleNum) == 0
            && tl_pmWorkersTake(&p, &h.workers, threads, window, scanCap) == 0
            && tl_pmPlanRanges(&p, &h, (long)threads * TL_PM_RANGES_PER_THREAD) == 0)
            rc = 0;
    }
    if (rc != 0) {
        tl_pmRelease(&p, &h);
        return -1;
    }

    for (long r = 0; r < p.ranges; r++) {
        long at = base;
        for (long i = 0; i < n; i++) at += tl_pmBoundAt(&p, r, i)->out;
        p.outAt[r] = at;
        p.rangeRc[r] = TL_PM_OK;
    }
    tl_pmMerge m = {&p, h.workers};
    tl_parallel_run(threads, tl_pmMergeTask, &m);
    long long rest = p.readBytes.exchange(0);
    if (rest > 0 && !p.abort.load()) tl_progressAdd(rest);

    rc = 0;
    for (long r = 0; r < p.ranges; r++)
        if (p.rangeRc[r] != TL_PM_OK) rc = 1;
    /* A request that came with the last report stops the merge too. */
    if (rc == 0 && (p.abort.load() || tl_pollStop())) rc = 1;
    if (rc != 0) {
        tl_pmFailed(&p);
    } else if (fseek(out, base + (long)outBytes, SEEK_SET) != 0) {
        tl_printFailure(&MSG_OUTPUT_WRITE, errno, argsInfo.outFile.path ? argsInfo.outFile.path : "stdout");
        rc = 1;
    }
    tl_pmRelease(&p, &h);
    return rc;
}
