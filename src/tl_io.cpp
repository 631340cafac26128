/*
 * tl_io.cpp - the writers of sorted records: a sorted index (or packed
 * entries) to the output, and a sorted chunk index as one block of the
 * temporary file.  Both walk the records in sorted order and leave out the
 * duplicates of -U the same way, and both gather records into large
 * buffers on the worker threads, so they share the bytes of a record
 * (tl_itemBytes) and live together.
 *
 * Interface:
 *
 *   tl_outputFile_list[_unique],    a sorted index (or packed entries) to
 *   tl_outputFile_packed            the output, the CSV header first
 *   tl_appendBlock,                 a sorted chunk index to the temporary
 *   tl_outputTempFile_list[_unique] file, one block
 *   tl_closeStream                  a stream closed (or flushed), checked
 *
 * Output goes through one small sink (tl_outSink): an -O file with a large
 * stream buffer, or standard output with records gathered in a pool buffer.
 * Every write, flush and close is checked, so output that did not reach its
 * file fails the sort.  The temporary file's block layout is in tl_sort.h.
 * Reading the inputs is tl_input's; opening -O and -E, tl_outfile's.
 */
#include "tl_io.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "tl_budget.h"
#include "tl_control.h"
#include "tl_list.h"
#include "tl_memory.h"
#include "tl_message.h"
#include "tl_outfile.h"
#include "tl_parallel.h"
#include "tl_pmerge.h"
#include "tl_sort.h"

/* ==== output writers ==== */

/*
 * After an in-memory sort the records are written in index order, each one
 * with a single fwrite of its bytes exactly as they stand in the input buffer
 * (newline code included), the CSV header line (-H) first.  An -O file gets a
 * 640 KB stream buffer from the C library.  Standard output may already have
 * been used (and its buffering cannot be changed then), so records for it are
 * gathered in a 640 KB pool buffer and handed over in large writes.
 *
 * Every write, flush and close is checked: output that did not reach its file
 * is a failed sort (MSG_OUTPUT_WRITE), never a silently short result.
 */

/* Where the writer sends records: one output stream and its state. */
typedef struct tl_outSink {
    FILE *fp;          /* the stream written */
    const char *name;  /* path for messages, or "stdout" */
    int bOpened;       /* 1: opened here, closed here */
    char *stage;       /* standard output: gathering buffer (pool), or NULL */
    long stageLen;     /* bytes waiting in stage */
    int bFailed;       /* 1 after any write that did not complete */
    int err;           /* then errno as the failed call left it */
    int fd;            /* the -O file's descriptor for early write-back, or -1 */
    long written;      /* bytes handed to the stream */
    long kicked;       /* bytes whose write-back has been started */
} tl_outSink;

/*
 * A large -O file is replaced by a rename at the end of the run, and the
 * file system then writes out every page still dirty before the rename
 * returns (ext4 does so to keep a replaced file from coming back empty
 * after a crash): for an output of a gigabyte that is seconds spent after
 * the sort is done.  So the write-back of the output is started as the
 * bytes go out, every TL_KICK_BYTES, and the disk works while the records
 * that follow are gathered; the rename finds little left to write.  Only
 * bytes that have surely left the stream's buffer are handed on.  This
 * changes when the pages reach the disk, never what they hold.
 */
#define TL_KICK_BYTES (32L << 20)

static void tl_sinkKick(tl_outSink *s)
{
#ifdef SYNC_FILE_RANGE_WRITE
    long upTo = s->written - TL_OUT_BUFSIZE;
    if (s->fd < 0 || upTo - s->kicked < TL_KICK_BYTES)
        return;
    /* A hint: when it is refused the rename writes the pages as before. */
    (void)sync_file_range(s->fd, (off64_t)s->kicked, (off64_t)(upTo - s->kicked), SYNC_FILE_RANGE_WRITE);
    s->kicked = upTo;
#else
    (void)s;
#endif
}

/* Notes the first failed call on the sink, with its reason. */
static void tl_sinkFailed(tl_outSink *s)
{
    if (!s->bFailed)
        s->err = errno;
    s->bFailed = 1;
}

/* Hands the gathered bytes to the stream. */
static void tl_sinkDrain(tl_outSink *s)
{
    if (s->stageLen > 0 && !s->bFailed &&
        fwrite(s->stage, 1, (size_t)s->stageLen, s->fp) != (size_t)s->stageLen)
        tl_sinkFailed(s);
    s->stageLen = 0;
}

/* Writes n bytes; after a failure nothing more is attempted. */
static void tl_sinkWrite(tl_outSink *s, const char *data, long n)
{
    if (s->bFailed || n <= 0)
        return;
    if (s->stage != NULL) {
        if (s->stageLen + n > TL_OUT_BUFSIZE)
            tl_sinkDrain(s);
        if (n < TL_OUT_BUFSIZE) {
            memcpy(s->stage + s->stageLen, data, (size_t)n);
            s->stageLen += n;
            return;
        }
    }
    if (fwrite(data, 1, (size_t)n, s->fp) != (size_t)n)
        tl_sinkFailed(s);
    s->written += n;
    tl_sinkKick(s);
}

/* Makes the sink for outFile, or for the -O file / standard output when
 * outFile is NULL.  0, or 1 after a message with nothing opened. */
static int tl_sinkOpen(tl_outSink *s, FILE *outFile)
{
    memset(s, 0, sizeof(*s));
    s->fd = -1;
    const char *path = argsInfo.outFile.path;
    if (outFile != NULL) {
        s->fp = outFile;
        s->name = (outFile != stdout && path != NULL) ? path : "stdout";
    } else if (path != NULL) {
        s->fp = tl_openOutputFile(path);
        if (s->fp == NULL) {
            tl_printFailure(&MSG_OUT_CREATE, errno, path);
            return 1;
        }
        s->bOpened = 1;
        s->name = path;
        if (setvbuf(s->fp, NULL, _IOFBF, TL_OUT_BUFSIZE) != 0) {
            tl_printMsg(&MSG_OUT_SETBUF);
            fclose(s->fp);
            return 1;
        }
        struct stat st;
        int fd = fileno(s->fp);
        if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
            s->fd = fd;
    } else {
        s->fp = stdout;
        s->name = "stdout";
    }
    /* Without a gathering buffer standard output is written record by
     * record: slower, never wrong. */
    if (s->fp == stdout && memPool != NULL)
        s->stage = (char *)tl_malloc(memPool, TL_OUT_BUFSIZE);
    return 0;
}

/* Drains, then closes what the sink opened or flushes what it was given.
 * bReport prints MSG_OUTPUT_WRITE when anything was lost.  0, or 1. */
static int tl_sinkClose(tl_outSink *s, int bReport)
{
    tl_sinkDrain(s);
    if (s->stage != NULL) {
        tl_free(memPool, s->stage);
        s->stage = NULL;
    }
    if (s->bOpened) {
        if (fclose(s->fp) != 0)
            tl_sinkFailed(s);
    } else if (fflush(s->fp) != 0) {
        tl_sinkFailed(s);
    }
    if (s->bFailed && bReport)
        tl_printFailure(&MSG_OUTPUT_WRITE, s->err, s->name);
    return s->bFailed;
}

/* The bytes of one list item of the run's layout. */
static inline void tl_itemBytes(tl_layout layout, void *item, const char **addr, long *len)
{
    if (layout == TL_LAYOUT_FIXED) {
        *addr = (const char *)item;
        *len = argsInfo.recLen;
    } else if (layout == TL_LAYOUT_VARIABLE) {
        const RecordInfo *ri = (const RecordInfo *)item;
        *addr = ri->addr;
        *len = ri->len;
    } else {
        const RecordInfo_csv *rc = (const RecordInfo_csv *)item;
        *addr = rc->addr;
        *len = rc->len;
    }
}

/* How many items ahead the writers ask the processor for index entries. */
#define TL_PREFETCH_AHEAD 16
/* The same for packed entries, which are read in order and cost nothing to
 * look ahead in. */
#define TL_PACKED_AHEAD 48

/*
 * Where the writers take the sorted records from.  Both sources give, for
 * position i, the record's bytes, whether -U leaves it out (it equals the
 * record before it in sorted order, written or not), and a hint to fetch
 * what a later position will need.
 *
 * tl_listSource: the items of a sorted index list.  After sorting,
 * consecutive items point all over the buffer and nearly every one is a
 * cache miss: the hint asks for the index entry a few items ahead, and for
 * the bytes of a nearer one whose entry has arrived by now.
 *
 * tl_packedSource: packed entries (tl_packedRecs) whose offset and length
 * are in the entry itself, so only the record's bytes are fetched.
 */
struct tl_listSource {
    void *const *items;
    long n;
    tl_layout layout;
    tl_cmpIfEqual_t isDifferent;  /* -U, or NULL */

    void bytes(long i, const char **addr, long *len) const { tl_itemBytes(layout, items[i], addr, len); }
    bool isDup(long i) const
    {
        return isDifferent != NULL && i > 0 && isDifferent(items[i - 1], items[i]) == 0;
    }
    void ahead(long i, long to) const
    {
        if (i + TL_PREFETCH_AHEAD < to)
            __builtin_prefetch(items[i + TL_PREFETCH_AHEAD]);
        if (layout != TL_LAYOUT_FIXED && i + TL_PREFETCH_AHEAD / 2 < to) {
            const char *p;
            long len;
            bytes(i + TL_PREFETCH_AHEAD / 2, &p, &len);
            __builtin_prefetch(p);
        }
    }
};

struct tl_packedSource {
    const tl_packedRecs *r;
    long n;
    int bUnique;

    void bytes(long i, const char **addr, long *len) const
    {
        uint64_t e = r->e[i];
        long field = (long)((e >> r->lenBits) & ((UINT64_C(1) << r->offBits) - 1));
        if (r->recLen > 0) {
            *addr = r->base + field * r->recLen;
            *len = r->recLen;
            return;
        }
        *addr = r->base + field;
        *len = (long)(e & ((UINT64_C(1) << r->lenBits) - 1));
    }
    bool isDup(long i) const
    {
        if (!bUnique || i == 0 || (r->e[i] >> r->keyShift) != (r->e[i - 1] >> r->keyShift))
            return false;
        if (!r->bWhole && r->recLen == 0 && r->tie == NULL)
            return true;
        const char *a, *b;
        long la, lb;
        bytes(i - 1, &a, &la);
        bytes(i, &b, &lb);
        if (r->recLen > 0)
            return memcmp(a + r->keyAt, b + r->keyAt, (size_t)r->keyLen) == 0;
        if (r->tie != NULL)
            return r->tie(a, la, b, lb) == 0;
        return tl_diffBytes(a, la, b, lb) == 0;
    }
    void ahead(long i, long to) const
    {
        if (i + TL_PACKED_AHEAD < to) {
            const char *p;
            long len;
            bytes(i + TL_PACKED_AHEAD, &p, &len);
            __builtin_prefetch(p);
            if (len > 64 && len <= 256)
                __builtin_prefetch(p + 64);
            __builtin_prefetch(p + len - 1);
        }
    }
};

/* Record i of src through sink, unless -U leaves it out: equal keys stand
 * together in sorted order, so comparing with the predecessor (written or
 * not) keeps the first of each group. */
template <typename SRC>
static inline void tl_writeRecord(tl_outSink *sink, const SRC *src, long i)
{
    if (src->isDup(i))
        return;
    const char *addr;
    long len;
    src->bytes(i, &addr, &len);
    tl_sinkWrite(sink, addr, len);
}

/* ---- output gathered on several threads ---- */

/*
 * With worker threads, and on one thread when the input is large, the
 * sorted records are copied, in list order, into
 * large buffers, one per thread, and the run's own thread writes the
 * buffers in order, one call each.  Every round cuts the next stretch of
 * the list into one piece per thread; the pieces of the next round are
 * gathered while the run's thread writes the present ones (two sets of
 * buffers).  A piece whose records do not all fit in its buffer stops at
 * the first that does not; the run's thread writes the rest of the piece
 * record by record, before the next buffer, so nothing moves out of order.
 * With -U a record is left out when it equals the record before it in the
 * list (written or not), also across pieces: exactly the rule of the
 * single-threaded writer.  The buffers come from the pool, where the
 * sort's freed scratch usually holds them without new pages.
 */

/* Most bytes of gathering buffers for all threads together, both sets. */
#define TL_GATHER_TOTAL (32L << 20)
/* Bounds of one buffer. */
#define TL_GATHER_MIN (256L << 10)
#define TL_GATHER_MAX (4L << 20)

typedef struct tl_gatherPiece {
    long from, to;   /* the piece's items */
    char *buf;       /* its buffer, cap bytes */
    long len;        /* bytes gathered */
    long stop;       /* first item not gathered (to when all were) */
} tl_gatherPiece;

template <typename SRC>
struct tl_gather {
    const SRC *src;
    long cap;
    tl_gatherPiece *pieces;       /* the set of the round being gathered */
};

template <typename SRC>
static void tl_gatherTask(void *ctx, int t)
{
    const tl_gather<SRC> *g = (const tl_gather<SRC> *)ctx;
    const SRC *src = g->src;
    tl_gatherPiece *p = &g->pieces[t];
    long len = 0, i = p->from;
    for (; i < p->to; i++) {
        src->ahead(i, p->to);
        if (src->isDup(i))
            continue;
        const char *addr;
        long n;
        src->bytes(i, &addr, &n);
        if (n <= 0)
            continue;
        if (len + n > g->cap)
            break;
        memcpy(p->buf + len, addr, (size_t)n);
        len += n;
    }
    p->len = len;
    p->stop = i;
}

/* Cuts items [pos, n) into the next round's pieces of per items each;
 * returns where the round ends. */
static long tl_gatherCut(tl_gatherPiece *pieces, int threads, long pos, long n, long per)
{
    for (int t = 0; t < threads; t++) {
        pieces[t].from = pos;
        pos = n - pos > per ? pos + per : n;
        pieces[t].to = pos;
    }
    return pos;
}

/* Writes the records of src through sink with threads threads; 0 when it
 * did (failed writes are noted in the sink), 1 when its buffers could not
 * be had and nothing was written, -1 when a stop request ended it.  Every
 * round looks for a stop request before its buffers are written, and
 * counts the records written in the progress. */
template <typename SRC>
static int tl_writeGathered(tl_outSink *sink, const SRC *src, long mean, int threads)
{
    long n = src->n;
    long cap = TL_GATHER_TOTAL / (2L * threads);
    cap = cap < TL_GATHER_MIN ? TL_GATHER_MIN : cap > TL_GATHER_MAX ? TL_GATHER_MAX : cap;
    tl_gatherPiece *sets = (tl_gatherPiece *)calloc((size_t)(2 * threads), sizeof *sets);
    long memBytes = 2L * threads * cap;
    char *mem = NULL;
    if (sets != NULL)
        mem = (char *)(memPool != NULL ? tl_malloc(memPool, memBytes) : malloc((size_t)memBytes));
    if (mem == NULL) {
        free(sets);
        return 1;
    }
    for (int t = 0; t < 2 * threads; t++)
        sets[t].buf = mem + (long)t * cap;

    /* Items per piece: a buffer's worth at the input's mean record length,
     * with room to spare for longer ones. */
    long per = cap / (mean + mean / 4 + 1);
    if (per < 1)
        per = 1;

    tl_gather<SRC> g;
    g.src = src;
    g.cap = cap;

    int cur = 0;
    g.pieces = sets;
    long pos = tl_gatherCut(g.pieces, threads, 0, n, per);
    tl_parallel_step step;
    tl_parallel_start(&step, threads, tl_gatherTask<SRC>, &g);
    int bStop = 0;
    for (;;) {
        tl_parallel_join(&step);
        tl_gatherPiece *done = sets + cur * threads;
        bStop = tl_pollStop() != 0;
        int bMore = pos < n && !sink->bFailed && !bStop;
        if (bMore) {
            cur ^= 1;
            g.pieces = sets + cur * threads;
            pos = tl_gatherCut(g.pieces, threads, pos, n, per);
            tl_parallel_start(&step, threads, tl_gatherTask<SRC>, &g);
        }
        for (int t = 0; t < threads && !bStop; t++) {
            tl_gatherPiece *p = &done[t];
            tl_sinkWrite(sink, p->buf, p->len);
            for (long i = p->stop; i < p->to && !sink->bFailed; i++)
                tl_writeRecord(sink, src, i);
        }
        if (!bMore)
            break;
        tl_progressShare(done[threads - 1].to, n);
    }
    if (memPool != NULL)
        tl_free(memPool, mem);
    else
        free(mem);
    free(sets);
    return bStop ? -1 : 0;
}

/* Opens the sink and writes the CSV header line; 0, or 1 (after a message
 * when the output could not be made). */
static int tl_outputOpen(tl_outSink *sink, FILE *outFile)
{
    if (tl_sinkOpen(sink, outFile) != 0)
        return 1;
    if (tl_runLayout() == TL_LAYOUT_CSV && argsInfo.bHeader && argsInfo.header != NULL &&
        argsInfo.headerLen > 0)
        tl_sinkWrite(sink, argsInfo.header, argsInfo.headerLen);
    return 0;
}

/* The records of src, in order, through an open sink, which it closes. */
template <typename SRC>
static int tl_outputRecords(tl_outSink *sink, const SRC *src, long mean)
{
    long n = src->n;
    /* Gathered also on one thread when the input is large: copying the
     * records into large buffers and writing each with one call costs far
     * less than a stream write per record. */
    int threads = n > 1 ? tl_parallel_threads(argsInfo.totalFileSize) : 1;
    int bGather = n > 1 && tl_parallel_sized(argsInfo.totalFileSize);
    int gathered = bGather ? tl_writeGathered(sink, src, mean, threads) : 1;
    if (gathered == 0)
        return tl_sinkClose(sink, 1);
    if (gathered < 0) {
        tl_sinkClose(sink, 0);
        return 1;
    }
    for (long i = 0; i < n && !sink->bFailed; i++) {
        if (tl_pollStopAt(i)) {
            tl_sinkClose(sink, 0);
            return 1;
        }
        src->ahead(i, n);
        tl_writeRecord(sink, src, i);
    }
    return tl_sinkClose(sink, 1);
}

/* The common body of both writers. */
static int tl_outputFile_list_common(tl_list *list, FILE *outFile, int bUnique)
{
    if (list == NULL && outFile != NULL)
        return 1;
    tl_outSink sink;
    if (list == NULL) {
        /* The caller failed before it had records; the output exists,
         * empty, and the caller reports the failure. */
        if (tl_sinkOpen(&sink, outFile) != 0)
            return 1;
        tl_sinkClose(&sink, 0);
        return 1;
    }
    if (tl_outputOpen(&sink, outFile) != 0)
        return 1;

    tl_listSource src;
    src.items = list->tab + list->start;
    src.n = tl_list_len(list);
    src.layout = tl_runLayout();
    src.isDifferent = bUnique ? tl_selectCmpIfEqual() : NULL;
    long mean = src.layout == TL_LAYOUT_FIXED ? argsInfo.recLen
                                              : argsInfo.totalFileSize / (src.n > 0 ? src.n : 1);
    return tl_outputRecords(&sink, &src, mean);
}

int tl_outputFile_packed(const tl_packedRecs *recs, int bUnique)
{
    tl_outSink sink;
    if (tl_outputOpen(&sink, NULL) != 0)
        return 1;
    tl_packedSource src;
    src.r = recs;
    src.n = recs->n;
    src.bUnique = bUnique;
    return tl_outputRecords(&sink, &src, argsInfo.totalFileSize / (recs->n > 0 ? recs->n : 1));
}

int tl_outputFile_list(tl_list *list, FILE *outFile)
{
    return tl_outputFile_list_common(list, outFile, 0);
}

int tl_outputFile_list_unique(tl_list *list, FILE *outFile)
{
    return tl_outputFile_list_common(list, outFile, 1);
}


/* ==== block writers ==== */

/*
 * Block writers: the records of a sorted chunk index, in index order, to the
 * temporary file in its block layout (drawn in tl_sort.h).  A run that is
 * not verbose lays each block out in a gather buffer from the pool and
 * writes it a few MB at a time (below); a verbose run, or one without room
 * in the pool for the buffer, streams the records one by one through the
 * temporary stream.
 */

/* Writes one index item as a block record; *bytes receives its size in the
 * file.  0, or -1 after a failed or short write. */
static int tl_writeTempRecord(FILE *tmp, tl_layout shape, const void *item, long *bytes)
{
    if (shape == TL_LAYOUT_FIXED) {
        long n = argsInfo.recLen;
        *bytes = n;
        return (long)fwrite(item, 1, n, tmp) == n ? 0 : -1;
    }
    if (shape == TL_LAYOUT_VARIABLE) {
        const RecordInfo *r = (const RecordInfo *)item;
        int32_t len = r->len;
        *bytes = sizeof len + len;
        if (fwrite(&len, sizeof len, 1, tmp) != 1) return -1;
        return (long)fwrite(r->addr, 1, len, tmp) == len ? 0 : -1;
    }
    const RecordInfo_csv *r = (const RecordInfo_csv *)item;
    RecordInfo_csv_temp head = {r->len, r->num};
    *bytes = sizeof head + sizeof(KeyInfo_csv) * (long)r->num + r->len;
    if (fwrite(&head, sizeof head, 1, tmp) != 1) return -1;
    if (r->num > 0 && fwrite(r->keyInfo, sizeof(KeyInfo_csv), r->num, tmp) != (size_t)r->num)
        return -1;
    return (long)fwrite(r->addr, 1, r->len, tmp) == r->len ? 0 : -1;
}

/* Counts a record written to a block: bytes in its block form, and the
 * record itself (without the length field or key table of that form) as
 * output bytes. */
static void tl_countTempRecord(UnitDataInfo *unit, tl_layout shape, void *item, long bytes)
{
    const char *addr;
    long len;
    tl_itemBytes(shape, item, &addr, &len);
    unit->size += bytes;
    unit->totalRecNum++;
    unit->outBytes += len;
    if (bytes > unit->maxRecSize) unit->maxRecSize = bytes;
}

/* ---- gathered block writes ----
 *
 * Written record by record, a block costs two or three stream calls per
 * record and a cache miss for every record it copies.  The split instead
 * lays a block out in a gather buffer taken from the pool (the room the
 * sort's scratch left, so within the budget) and writes it with one call
 * per buffer: one pass on the run's own thread picks the records, keeps
 * the counts and fences and notes where every slice of TL_BGATHER_STRIDE
 * records begins in the buffer; the slices are then copied by threads.
 * With room for two buffers, one is written by a thread of its own while
 * the next is picked and copied: the kernel's copy of a block into the
 * page cache is the slowest of these steps, and it no longer waits for
 * the others.  The writes keep their order (a buffer is written once the
 * one before it is), and only that thread touches the stream meanwhile.
 * The bytes are those of tl_writeTempRecord, in the same order. */

#define TL_BGATHER_MAX (8L << 20)    /* the gather buffer at most */
#define TL_BGATHER_MIN (256L << 10)  /* below this room, records go one by one */
#define TL_BGATHER_STRIDE 4096L      /* records per copy slice */
#define TL_BGATHER_SLICES 256L       /* slices per buffer at most */

/* A buffer written behind the pass. */
typedef struct tl_blockWrite {
    FILE *tmp;
    const char *buf;
    long used;
    int rc;    /* 0, or -1 when the write failed */
    int err;   /* then errno on the thread that wrote */
} tl_blockWrite;

typedef struct tl_blockGather {
    char *buf;
    long cap;
    char *spare;   /* the other buffer when there are two, else NULL */
    tl_blockWrite write;
    tl_parallel_step step;
    int bWriting;  /* step writes spare's bytes */
    tl_layout shape;
    void **items;  /* the records of the buffer, in block order */
    long n;
    long used;     /* bytes laid out */
    long offs[TL_BGATHER_SLICES + 1]; /* where slice k starts in buf */
    int tasks;     /* copy tasks of the current flush */
    int threads;   /* copy tasks at most */
} tl_blockGather;

/* The bytes an index item takes in its block. */
static long tl_blockItemBytes(tl_layout shape, const void *item)
{
    if (shape == TL_LAYOUT_FIXED) return argsInfo.recLen;
    if (shape == TL_LAYOUT_VARIABLE) return (long)sizeof(int32_t) + ((const RecordInfo *)item)->len;
    const RecordInfo_csv *r = (const RecordInfo_csv *)item;
    return (long)sizeof(RecordInfo_csv_temp) + (long)sizeof(KeyInfo_csv) * r->num + r->len;
}

/* Lays an index item out at out as tl_writeTempRecord writes it; the byte
 * after it. */
static char *tl_putBlockItem(char *out, tl_layout shape, const void *item)
{
    if (shape == TL_LAYOUT_FIXED) {
        memcpy(out, item, argsInfo.recLen);
        return out + argsInfo.recLen;
    }
    if (shape == TL_LAYOUT_VARIABLE) {
        const RecordInfo *r = (const RecordInfo *)item;
        int32_t len = r->len;
        memcpy(out, &len, sizeof len);
        memcpy(out + sizeof len, r->addr, len);
        return out + sizeof len + len;
    }
    const RecordInfo_csv *r = (const RecordInfo_csv *)item;
    RecordInfo_csv_temp head = {r->len, r->num};
    memcpy(out, &head, sizeof head);
    out += sizeof head;
    if (r->num > 0) {
        memcpy(out, r->keyInfo, sizeof(KeyInfo_csv) * r->num);
        out += sizeof(KeyInfo_csv) * r->num;
    }
    memcpy(out, r->addr, r->len);
    return out + r->len;
}

static void tl_blockGatherTask(void *ctx, int task)
{
    tl_blockGather *g = (tl_blockGather *)ctx;
    long slices = (g->n + TL_BGATHER_STRIDE - 1) / TL_BGATHER_STRIDE;
    long s0 = slices * task / g->tasks;
    long s1 = slices * (task + 1) / g->tasks;
    long end = s1 * TL_BGATHER_STRIDE < g->n ? s1 * TL_BGATHER_STRIDE : g->n;
    char *out = g->buf + g->offs[s0];
    for (long k = s0 * TL_BGATHER_STRIDE; k < end; k++) {
        /* The records lie anywhere in the chunk: ask for the entry, then
         * for its bytes, a few records ahead. */
        if (k + 16 < end) __builtin_prefetch(g->items[k + 16]);
        if (k + 8 < end) {
            const char *addr;
            long len;
            tl_itemBytes(g->shape, g->items[k + 8], &addr, &len);
            __builtin_prefetch(addr);
        }
        out = tl_putBlockItem(out, g->shape, g->items[k]);
    }
}

/* Writes used bytes of buf to tmp.  0, or -1 after a failed or short write. */
static int tl_blockWriteAll(FILE *tmp, const char *buf, long used)
{
    return (long)fwrite(buf, 1, used, tmp) == used ? 0 : -1;
}

/* Task 1 of a write step writes the buffer; task 0 has nothing to do. */
static void tl_blockWriteTask(void *ctx, int task)
{
    tl_blockWrite *w = (tl_blockWrite *)ctx;
    if (task == 1) {
        w->rc = tl_blockWriteAll(w->tmp, w->buf, w->used);
        w->err = errno;
    }
}

/* Waits for the buffer written behind, if any.  0, or -1 with errno as its
 * failed write left it. */
static int tl_blockGatherWait(tl_blockGather *g)
{
    if (!g->bWriting)
        return 0;
    tl_parallel_join(&g->step);
    g->bWriting = 0;
    if (g->write.rc != 0)
        errno = g->write.err;
    return g->write.rc;
}

/* Copies the buffer's records into it and writes it, or with a spare
 * buffer starts its write and takes the spare.  0, or -1. */
static int tl_blockGatherFlush(tl_blockGather *g, FILE *tmp)
{
    if (g->n == 0) return 0;
    long slices = (g->n + TL_BGATHER_STRIDE - 1) / TL_BGATHER_STRIDE;
    g->tasks = slices < g->threads ? (int)slices : g->threads;
    if (g->tasks > 1)
        tl_parallel_run(g->tasks, tl_blockGatherTask, g);
    else
        tl_blockGatherTask(g, 0);
    long used = g->used;
    g->items += g->n;
    g->n = 0;
    g->used = 0;
    if (tl_blockGatherWait(g) != 0)
        return -1;
    if (g->spare == NULL)
        return tl_blockWriteAll(tmp, g->buf, used);
    g->write.tmp = tmp;
    g->write.buf = g->buf;
    g->write.used = used;
    g->write.rc = 0;
    tl_parallel_start(&g->step, 2, tl_blockWriteTask, &g->write);
    g->bWriting = 1;
    char *next = g->spare;
    g->spare = g->buf;
    g->buf = next;
    return 0;
}

/* The pass of tl_writeBlockGathered over g, whose buffers are set. */
static int tl_writeBlockPass(tl_blockGather &g, tl_list *list, FILE *tmp, UnitDataInfo *unit,
                             int bUnique, tl_fenceLog *log)
{
    g.shape = tl_runLayout();
    void **entries = tl_list_entries(list);
    g.items = entries;
    g.n = 0;
    g.used = 0;
    g.threads = tl_parallel_threads(g.cap);
    tl_cmpIfEqual_t differs = bUnique ? tl_selectCmpIfEqual() : NULL;
    long n = tl_list_len(list);
    long kept = 0;
    void *prev = NULL;
    for (long i = 0; i < n; i++) {
        if (tl_pollStopAt(i)) return -1;
        /* The entries lie anywhere in the index: ask for them ahead. */
        if (i + 16 < n) __builtin_prefetch(entries[i + 16]);
        void *item = entries[i];
        if (bUnique) {
            int dup = i > 0 && differs(prev, item) == 0;
            prev = item;
            if (dup) continue;
            entries[kept] = item;
        }
        kept++;
        if (log) tl_fenceLog_note(log, unit->size, unit->outBytes, unit->totalRecNum);
        long bytes = tl_blockItemBytes(g.shape, item);
        if (g.used + bytes > g.cap || g.n == TL_BGATHER_STRIDE * TL_BGATHER_SLICES) {
            if (tl_blockGatherFlush(&g, tmp) != 0) return -1;
        }
        if (bytes > g.cap) {
            /* A record longer than the buffer goes on its own, after the
             * buffers before it. */
            long wrote;
            if (tl_blockGatherWait(&g) != 0) return -1;
            if (tl_writeTempRecord(tmp, g.shape, item, &wrote) != 0) return -1;
            g.items++;
        } else {
            if (g.n % TL_BGATHER_STRIDE == 0) g.offs[g.n / TL_BGATHER_STRIDE] = g.used;
            g.n++;
            g.used += bytes;
        }
        tl_countTempRecord(unit, g.shape, item, bytes);
    }
    return tl_blockGatherFlush(&g, tmp);
}

/* tl_writeBlockRecords through gather buffers of cap bytes at buf (and at
 * spare, when not NULL): the same counts, fences and bytes.  With bUnique
 * the records kept move to the front of the index's entries, which the
 * caller releases after. */
static int tl_writeBlockGathered(tl_list *list, FILE *tmp, UnitDataInfo *unit, int bUnique,
                                 tl_fenceLog *log, char *buf, char *spare, long cap)
{
    tl_blockGather g;
    g.buf = buf;
    g.spare = spare;
    g.cap = cap;
    g.bWriting = 0;
    int rc = tl_writeBlockPass(g, list, tmp, unit, bUnique, log);
    /* Every return waits for the write behind: the buffers are the caller's.
     * The first failure's reason is the one kept. */
    int err = errno;
    if (tl_blockGatherWait(&g) != 0) {
        if (rc == 0)
            err = errno;
        rc = -1;
    }
    errno = err;
    return rc;
}

/* Writes the records of list (bUnique: the first of each run of equal
 * ones) as one block, counting them into unitDataInfo when given and
 * noting the block's fences in log when given.  0, or -1. */
static int tl_writeBlockRecords(tl_list *list, FILE *tmp, UnitDataInfo *unitDataInfo,
                                int bUnique, tl_fenceLog *log)
{
    if (unitDataInfo) {
        unitDataInfo->size = 0;
        unitDataInfo->totalRecNum = 0;
        unitDataInfo->maxRecSize = 0;
        unitDataInfo->outBytes = 0;
    }
    if (!list) return 0;
    /* A verbose run keeps the record-by-record path. */
    if (!VERBOSE && unitDataInfo && tl_list_len(list) > 0 && tl_list_entries(list) != NULL) {
        long room = tl_qroom(memPool) - TL_BGATHER_MIN;
        long cap = room < TL_BGATHER_MAX ? room : TL_BGATHER_MAX;
        /* Two buffers, written on a thread of their own, where the run may
         * use threads and the room holds two of a useful size, each within
         * the budget's share for them. */
        long share = runBudget.blockGather;
        int bTwo = tl_threadCount() > 1 && (cap < share ? cap : share) >= TL_BGATHER_MIN;
        if (bTwo && cap > share)
            cap = share;
        if (cap >= TL_BGATHER_MIN) {
            char *buf = (char *)tl_qmalloc(memPool, bTwo ? 2 * cap : cap);
            if (buf != NULL) {
                int rc = tl_writeBlockGathered(list, tmp, unitDataInfo, bUnique, log, buf,
                                               bTwo ? buf + cap : NULL, cap);
                tl_qfree(memPool, buf);
                return rc;
            }
        }
    }
    tl_layout shape = tl_runLayout();
    tl_cmpIfEqual_t differs = bUnique ? tl_selectCmpIfEqual() : NULL;
    long n = tl_list_len(list);
    for (long i = 0; i < n; i++) {
        if (tl_pollStopAt(i)) return -1;
        void *item = tl_list_get(list, i);
        if (bUnique && i > 0 && differs(tl_list_get(list, i - 1), item) == 0) continue;
        if (log && unitDataInfo)
            tl_fenceLog_note(log, unitDataInfo->size, unitDataInfo->outBytes,
                             unitDataInfo->totalRecNum);
        long bytes;
        if (tl_writeTempRecord(tmp, shape, item, &bytes) != 0) return -1;
        if (unitDataInfo) tl_countTempRecord(unitDataInfo, shape, item, bytes);
    }
    return 0;
}

int tl_outputTempFile_list(tl_list *list, FILE *tmp, UnitDataInfo *unitDataInfo)
{
    return tl_writeBlockRecords(list, tmp, unitDataInfo, 0, NULL);
}

int tl_outputTempFile_list_unique(tl_list *list, FILE *tmp, UnitDataInfo *unitDataInfo)
{
    return tl_writeBlockRecords(list, tmp, unitDataInfo, 1, NULL);
}

int tl_appendBlock(tl_list *list, FILE *tmp, long *runOffset)
{
    /* The block is written through a record on the stack, and the pool's
     * record is taken only once the chunk's index is given back: so the
     * block records (and the block list's table) pile up at the bottom of
     * the pool instead of between the index of one chunk and the next, and
     * every chunk's index reuses the same pages. */
    UnitDataInfo block;
    memset(&block, 0, sizeof block);
    block.startPos = *runOffset;
    /* The fences go on the stack too, for the same reason. */
    tl_fenceLog log;
    tl_fenceLog_start(&log);
    int written = tl_writeBlockRecords(list, tmp, &block, argsInfo.bUnique == 1, &log);
    int err = errno;
    tl_releaseIndex(list);
    if (written < 0) {
        /* A stop request has said why already. */
        if (!tl_stopRequested())
            tl_printFailure(&MSG_SPLIT_WRITE, err, argsInfo.tmpFile.path);
        return 1;
    }
    UnitDataInfo *unit = tl_unitDataInfo_create();
    if (unit == NULL) {
        tl_printFailure(&MSG_SPLIT_UNIT_ALLOC, ENOMEM, (long)sizeof(UnitDataInfo));
        return 1;
    }
    if (tl_list_append(dataInfo.list, unit) != 0) {
        tl_unitDataInfo_destroy(unit);
        tl_printFailure(&MSG_SPLIT_LIST_EXTEND, ENOMEM);
        return 1;
    }
    *unit = block;
    tl_fenceLog_keep(&log, unit);
    dataInfo.cnt++;
    *runOffset += unit->size;
    return 0;
}

/* ==== streams ==== */

static int tl_isStdStream(FILE *f)
{
    return f == stdin || f == stdout || f == stderr;
}

int tl_closeStream(FILE *f)
{
    if (f == NULL)
        return 0;
    int bLost = ferror(f) != 0;
    int bFailed = tl_isStdStream(f) ? fflush(f) != 0 : fclose(f) != 0;
    if (!bLost && !bFailed)
        return 0;
    /* Data lost by an earlier write shows only in the error indicator, its
     * reason gone: the system's word for written data lost is EIO. */
    if (!bFailed)
        errno = EIO;
    return EOF;
}
