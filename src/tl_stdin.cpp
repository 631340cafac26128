/*
 * tl_stdin.cpp - the standard-input road: the reading of standard input (or
 * of the run's only input, a stream) in chunks, the in-memory sort of an
 * input that ends within the first chunk, and the spill of longer input as
 * sorted blocks of the temporary file, with chunk sizes that follow the
 * records' density.  It is a road of its own because a stream tells its
 * size only at its end: what the file roads decide from the sizes they
 * measured, this one decides as it reads.
 *
 * Order of use: tl_stdin opens the stream and reads the first chunk
 * (tl_stdin_sortStream); an empty input is an empty sort, an input that
 * ended is sorted in memory, anything longer goes through the temporary
 * file with tl_stdin_split as the road's split.
 *
 * Standard input can be read only once and its size is not known in
 * advance (nor is a lone input's that is a stream, which this road reads
 * the same way), so it is read in chunks into one pool buffer sized from the
 * budget (the split phase's chunk sizes; past the first chunk, by the
 * records' density, below):
 *
 *   buf | carried | read behind it ............ | sep_len spare |
 *         \--------------- chunk ------------/
 *
 * If the first read already reaches the end of the input, the buffer holds
 * everything and is handed to the in-memory sort; nothing touches the disk.
 * Otherwise the road goes through the temporary file's life cycle
 * (tl_tempfile.h): every chunk is indexed, sorted and appended as one
 * block, exactly as the split phase does for a named file, and the blocks
 * are merged into the output at the end.  Standard input cannot seek, so
 * the incomplete record at the end of a chunk (bytes after bufDealedSize)
 * is moved to the front of the buffer and the next read fills the buffer
 * behind it.  Fixed chunks are whole records and carry nothing.  The last
 * chunk is indexed as the end of the input, with the newline code appended
 * where the data lacks it (the spare bytes are for that), so its last
 * record is never lost, not even inside an unclosed CSV quote.
 *
 * With -H (CSV) the first line of standard input is its header line, cut
 * off the first chunk as the file roads cut it off a file, and written once
 * before the records.
 */
#include "tl_stdin.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "tl_budget.h"
#include "tl_control.h"
#include "tl_input.h"
#include "tl_io.h"
#include "tl_list.h"
#include "tl_memory.h"
#include "tl_message.h"
#include "tl_origin.h"
#include "tl_outfile.h"
#include "tl_sort.h"
#include "tl_tempfile.h"
#include "tl_utils.h"

/* Milliseconds between two clock stamps, truncated. */
static long tl_stdin_ms(clock_t from, clock_t to)
{
    return (long)(((double)(to - from)) * 1000.0 / TL_CLOCK_RATE);
}

/* Appends the newline code to the *len bytes at buf unless they already end
 * with it; buf has sep_len spare bytes behind *len. */
static void tl_stdin_completeLastRecord(char *buf, long *len)
{
    if (tl_endsWithSep(buf, *len))
        return;
    memcpy(buf + *len, argsInfo.sep, (size_t)argsInfo.sep_len);
    *len += argsInfo.sep_len;
}

/* The stream the road reads: standard input, or the run's one input when
 * that is a stream (tl_input.h); and that input, NULL for standard input. */
static FILE *tl_stdinIn = NULL;
static const FileInfo *tl_stdinFile = NULL;

/* tl_readStream of the road's stream. */
static long tl_stdin_read(char *dst, long want, int *bInputEnd)
{
    return tl_readStream(tl_stdinIn, tl_stdinFile, dst, want, bInputEnd);
}

/* A fixed-length input that is not a whole number of records: total bytes. */
static void tl_stdin_badSize(long total)
{
    if (tl_stdinFile != NULL)
        tl_printMsg(&MSG_INPUT_SIZE, total, 1L);
    else
        tl_printMsg(&MSG_STDIN_SIZE, total);
}

/* A pipe holds 64 KB by default: the producer and this reader then take
 * turns for every 64 KB, each waking the other.  A larger pipe lets both
 * run longer between turns.  Anything but a pipe, or a refusal, is left
 * as it is. */
#define TL_STDIN_PIPE_SIZE 0x100000

static void tl_stdin_widenPipe(void)
{
    struct stat st;
    int fd = fileno(tl_stdinIn);
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode))
        return;
    int size = fcntl(fd, F_GETPIPE_SZ);
    if (size >= 0 && size < TL_STDIN_PIPE_SIZE)
        (void)fcntl(fd, F_SETPIPE_SZ, TL_STDIN_PIPE_SIZE);
}

/* An empty standard input is an empty sort: nothing is written, an -O file
 * is left created and empty as a sort of empty input leaves it.  0, or 1
 * after a message. */
static int tl_stdin_emptySort(void)
{
    if (VERBOSE)
        tl_printMsg(&MSG_STDIN_V_NO_DATA);
    const char *path = argsInfo.outFile.path;
    if (path == NULL) {
        if (fflush(stdout) != 0) {
            tl_printFailure(&MSG_OUTPUT_WRITE, errno, "stdout");
            return 1;
        }
        return 0;
    }
    FILE *fp = tl_openOutputFile(path);
    if (fp == NULL) {
        tl_printFailure(&MSG_OUT_CREATE, errno, path);
        return 1;
    }
    if (fclose(fp) != 0) {
        tl_printFailure(&MSG_OUTPUT_WRITE, errno, path);
        return 1;
    }
    return 0;
}

/* -H: the input's first line, up to the first newline code within its first
 * MB (as on the file roads), is its header line.  It is kept in
 * argsInfo.header for the output and the *len bytes at buf lose it.  No
 * newline code there (an empty input included) is the header error, as for
 * a file.  0, or 1 after the message. */
static int tl_stdin_cutHeader(char *buf, long *len)
{
    long h = tl_csvHeaderEnd(buf, 0, *len);
    if (h < 0 || tl_keepCsvHeader(buf, h) != 0) {
        tl_printMsg(&MSG_IN_CSV_HEADER);
        return 1;
    }
    memmove(buf, buf + h, (size_t)(*len - h));
    *len -= h;
    return 0;
}

/* The whole input, len bytes in buf, sorted in memory; the in-memory sort
 * takes over buf.  0, or 1 after a message. */
static int tl_stdin_sortInMemory(char *buf, long len)
{
    if (tl_runLayout() == TL_LAYOUT_FIXED) {
        if (len % argsInfo.recLen != 0) {
            tl_stdin_badSize(len);
            return 1;
        }
        if (VERBOSE)
            argsInfo.totalRecNum = len / argsInfo.recLen;
    } else if (len > 0) {
        /* Nothing after a header line is no record at all. */
        tl_stdin_completeLastRecord(buf, &len);
    }
    /* The input's size, as the file roads know theirs: the writer shares
     * the output among the threads by it. */
    argsInfo.totalFileSize = len;
    return tl_msortInMemory(buf, len) == 0 ? 0 : 1;
}

/* Indexes the len bytes at buf (bInputEnd: they end the input), sorts them
 * and appends them to tmpFile as one block at *runOffset, which then moves
 * past the block.  *dealt receives the bytes of the whole records indexed
 * (all of them for fixed records and at the input's end).  A stretch
 * without records makes no block.  order (-M, else NULL): the records are
 * checked to follow the ones before them first.  0, or 1 after a message. */
static int tl_stdin_writeBlock(tl_mergeOrder *order, char *buf, long len, int bInputEnd,
                               long *runOffset, long *dealt)
{
    bufDealedSize = 0;
    tl_list *list = _tl_get_indexList_layout(buf, len, bInputEnd);
    if (list == NULL)
        return 1;
    *dealt = tl_runLayout() == TL_LAYOUT_FIXED ? len : bufDealedSize;

    long n = tl_list_len(list);
    if (n == 0) {
        tl_releaseIndex(list);
        return 0;
    }
    if (VERBOSE)
        argsInfo.totalRecNum += n;
    if (order != NULL && tl_checkInputOrder(order, list, NULL, n, NULL) != 0)
        return 1;
    if (tl_sortIndex(list, *dealt) != 0) {
        tl_printMsg(&MSG_STDIN_MSORT);
        return 1;
    }
    /* A sort stopped part way leaves the piece as it is: no block of it. */
    if (tl_pollStop()) {
        tl_releaseIndex(list);
        return 1;
    }
    if (tl_appendBlock(list, tmpFile, runOffset) != 0)
        return 1;
    if (VERBOSE)
        tl_printMsg(&MSG_SPLIT_V_BLOCK_DONE, dataInfo.cnt);
    return 0;
}

/* The chunk buffer and what it holds, from the first read on. */
typedef struct tl_stdinChunk {
    char *buf;        /* pool, chunk + sep_len bytes */
    long chunk;       /* bytes a read may fill */
    long len;         /* bytes of the chunk at hand */
    int bInputEnd;    /* 1: the chunk at hand ends the input */
    long totalRead;   /* bytes of standard input read so far */
    tl_mergeOrder *order; /* -M: the order check across the chunks, else NULL */
} tl_stdinChunk;

/* The chunk at hand as the origin of the cuts that follow: its len bytes
 * are the last read of standard input so far (before the newline code
 * that completes a last record). */
static void tl_stdin_origin(const tl_stdinChunk *c)
{
    tl_originSet(0, TL_ORIGIN_STDIN, c->totalRead);
    tl_originPlace(0, c->buf, c->totalRead - c->len);
}

/*
 * The first chunk is read at the size that decides whether the input is
 * sorted in memory, and its index may not fit beside it: short lines need
 * more bytes of index than of data.  Beyond that chunk the road follows the
 * records' density, as the split of a named file does:
 *
 *   - the chunk at hand is indexed in pieces that fit, with its buffer, in
 *     the budget (tl_stdin_pieceSize), each piece one block;
 *   - the buffer then shrinks to a chunk that fits together with its index
 *     (tl_fitChunk), so that the chunks after it are one block each.
 *
 * The blocks' merge gives the same output whatever the blocks' sizes.  A
 * verbose run keeps the first chunk's size throughout, one block a chunk,
 * so that its report shows the same chunk and block figures on every
 * machine.
 */

/* Bytes of the chunk at hand indexed as one block: the whole chunk, or
 * less where its index would not fit beside the buffer. */
static long tl_stdin_pieceSize(const tl_stdinChunk *c)
{
    tl_layout layout = tl_runLayout();
    if (VERBOSE || layout == TL_LAYOUT_FIXED)
        return c->len;
    long probe = c->len < TL_SPLIT_PROBE ? c->len : TL_SPLIT_PROBE;
    double perByte = tl_indexPerByte(layout, c->buf, probe, c->chunk);
    double avail = (double)(runBudget.indexRoom - c->chunk - argsInfo.sep_len);
    if (perByte <= 0 || c->len * perByte <= avail)
        return c->len;
    long piece = (long)(avail / perByte);
    return piece > TL_SPLIT_MIN_CHUNK ? piece : TL_SPLIT_MIN_CHUNK;
}

/* Writes the c->len bytes of the chunk at hand as blocks (see above).
 * *carried receives the bytes of an incomplete last record, moved to the
 * front of the buffer.  0, or 1 after a message. */
static int tl_stdin_writeChunk(tl_stdinChunk *c, long *runOffset, long *carried)
{
    *carried = 0;
    long piece = tl_stdin_pieceSize(c);
    long pos = 0;
    while (pos < c->len) {
        long n = c->len - pos;
        int bWhole = n <= piece;
        if (!bWhole)
            n = piece;
        long dealt = 0;
        if (tl_stdin_writeBlock(c->order, c->buf + pos, n, bWhole && c->bInputEnd, runOffset,
                                &dealt) != 0)
            return 1;
        pos += dealt;
        if (bWhole)
            break;
        /* A piece without one whole record: its record is longer, and the
         * piece doubles until the record fits. */
        if (dealt == 0)
            piece = 2 * piece;
    }

    long rest = c->len - pos;
    if (rest > 0) {
        /* Whatever the builder left over at the end of the input would be
         * lost: not a record this engine can sort.  A chunk that is one
         * unfinished record stays as it is, for the caller to widen. */
        if (c->bInputEnd) {
            tl_printMsg(&MSG_INVALID_RECLEN);
            return 1;
        }
        if (pos > 0)
            memmove(c->buf, c->buf + pos, (size_t)rest);
        *carried = rest;
    }
    return 0;
}

/* After the first chunk: a buffer larger than a chunk that fits with its
 * index is given back and a buffer of that size taken in its place, the
 * carried bytes moving along.  The freed pages go back to the system, so
 * that the smaller buffer and the index are all that stays resident.  Kept
 * as it is when the carried record alone is half the smaller chunk (the
 * pieces keep that buffer's index within the budget).  0, or 1 after a
 * message. */
static int tl_stdin_shrink(tl_stdinChunk *c, long fit, long carried)
{
    if (fit >= c->chunk || 2 * carried > fit)
        return 0;
    char *kept = NULL;
    if (carried > 0) {
        kept = (char *)malloc((size_t)carried);
        if (kept == NULL)
            return 0;
        memcpy(kept, c->buf, (size_t)carried);
    }
    tl_qfree(memPool, c->buf);
    tl_mem_pool_trim(memPool);
    c->buf = (char *)tl_qmalloc(memPool, fit + argsInfo.sep_len);
    if (c->buf == NULL) {
        free(kept);
        tl_printFailure(&MSG_SPLIT_BUF_ALLOC, ENOMEM, TL_KB_TRUNC(fit));
        return 1;
    }
    if (kept != NULL)
        memcpy(c->buf, kept, (size_t)carried);
    free(kept);
    c->chunk = fit;
    return 0;
}

/* The split of standard input (the road's tl_tempRoad.split): the chunk at
 * hand and every one after it become blocks of tmpFile.  The buffer goes
 * back to the pool once the input is used up, before the merge wants the
 * room.  0, or 1 after a message. */
static int tl_stdin_split(void *ctx)
{
    tl_stdinChunk *c = (tl_stdinChunk *)ctx;
    if (dataInfo.list == NULL)
        dataInfo.list = __tl_list_create();
    if (dataInfo.list == NULL) {
        tl_printFailure(&MSG_SPLIT_LIST_EXTEND, ENOMEM);
        return 1;
    }
    tl_layout layout = tl_runLayout();
    long runOffset = 0; /* where the next block starts in the temporary file */
    long carried = 0;   /* bytes of an incomplete record at buf's front */
    for (int bFirst = 1;; bFirst = 0) {
        tl_stdin_origin(c);
        if (c->bInputEnd) {
            if (layout != TL_LAYOUT_FIXED) {
                tl_stdin_completeLastRecord(c->buf, &c->len);
            } else if (c->len % argsInfo.recLen != 0) {
                tl_stdin_badSize(c->totalRead);
                return 1;
            }
        }
        /* The records' density is learnt before the chunk's bytes move. */
        long fit = c->chunk;
        if (bFirst && !VERBOSE && layout != TL_LAYOUT_FIXED)
            fit = tl_fitChunk(layout, c->buf, c->len < TL_SPLIT_PROBE ? c->len : TL_SPLIT_PROBE, c->chunk);
        if (tl_stdin_writeChunk(c, &runOffset, &carried) != 0)
            return 1;
        if (c->bInputEnd)
            break;
        if (tl_stdin_shrink(c, fit, carried) != 0)
            return 1;

        if (carried >= c->chunk) {
            /* The buffer holds one record and not yet its end: it doubles,
             * the record's first part moving along, within the budget. */
            long room = runBudget.recordRoom;
            if (c->chunk >= room)
                return tl_recordOverBudget(tl_stdinIn, -1, c->buf, carried, c->chunk);
            long wider = 2 * c->chunk < room ? 2 * c->chunk : room;
            char *p = (char *)tl_malloc(memPool, wider + argsInfo.sep_len);
            if (p == NULL) {
                tl_printFailure(&MSG_SPLIT_BUF_ALLOC, ENOMEM, TL_KB_TRUNC(wider));
                return 1;
            }
            memcpy(p, c->buf, (size_t)carried);
            tl_qfree(memPool, c->buf);
            c->buf = p;
            c->chunk = wider;
        }
        long got = tl_stdin_read(c->buf + carried, c->chunk - carried, &c->bInputEnd);
        if (got < 0)
            return 1;
        c->len = carried + got;
        c->totalRead += got;
        tl_progressAdd(got);
        if (c->len == 0)
            break;
    }
    tl_qfree(memPool, c->buf);
    c->buf = NULL;
    _tl_mergeMulti_orderRelease(c->order, 1);
    c->order = NULL;
    return 0;
}

static void tl_stdin_noteSplitStart(void)
{
    tl_printMsg(&MSG_STDIN_V_TMP_START, tl_GetTimeInfo());
}

static void tl_stdin_noteSplitDone(void)
{
    tl_printMsg(&MSG_TMP_V_BLOCKS, dataInfo.cnt);
    tl_printMsg(&MSG_STDIN_V_SPLIT_TIME, tl_stdin_ms(start, finish));
    tl_printMsg(&MSG_STDIN_V_SPLIT_DONE, tl_GetTimeInfo());
    tl_printMsg(&MSG_STDIN_V_MERGE_START, tl_GetTimeInfo());
}

static void tl_stdin_noteMergeDone(void)
{
    tl_printMsg(&MSG_STDIN_V_MERGE_TIME, tl_stdin_ms(start, finish));
    tl_printMsg(&MSG_STDIN_V_DONE, tl_GetTimeInfo());
}

/* The stage does not change this road's message (the file road's starts
 * a line of its own once its output has been opened). */
static void tl_stdin_reportUndeleted(enum tl_tempStage stage, const char *path, int err)
{
    (void)stage;
    tl_printFailure(&MSG_TMP_DELETE, err, path);
}

/* The road over tl_stdinIn, which tl_stdin has set. */
static int tl_stdin_sortStream(void)
{
    tl_stdinChunk c;
    memset(&c, 0, sizeof c);
    c.chunk = runBudget.chunk;
    if (VERBOSE)
        tl_printMsg(&MSG_STDIN_V_BUFSIZE, TL_KB_UP(c.chunk));
    c.buf = (char *)tl_qmalloc(memPool, c.chunk + argsInfo.sep_len);
    if (c.buf == NULL) {
        tl_printFailure(&MSG_SPLIT_BUF_ALLOC, ENOMEM, TL_KB_TRUNC(c.chunk));
        return 1;
    }

    /* Input that fits this one buffer is sorted in it, read all over as
     * the in-memory road reads its input; longer input fills the whole
     * buffer with every chunk, so huge pages add nothing to what is
     * resident either way. */
    tl_hugePages(c.buf, c.chunk);
    tl_stdin_widenPipe();

    /* A previous run in this process may have left the end-of-file mark. */
    clearerr(tl_stdinIn);
    tl_progressStart(TL_PHASE_STDIN, -1);

    /* The first chunk decides the road.  With -H the header line comes off
     * it first; a chunk that was nothing but the header line is read
     * again. */
    int bHeader = tl_runLayout() == TL_LAYOUT_CSV && argsInfo.bHeader;
    for (;;) {
        long got = tl_stdin_read(c.buf, c.chunk, &c.bInputEnd);
        if (got < 0)
            return 1;
        c.len = got;
        c.totalRead += got;
        tl_progressAdd(got);
        if (!bHeader)
            break;
        if (tl_stdin_cutHeader(c.buf, &c.len) != 0)
            return 1;
        bHeader = 0;
        if (c.len > 0 || c.bInputEnd)
            break;
    }

    /* A header line alone is still sorted: its output is the line. */
    if (c.len == 0 && argsInfo.header == NULL) {
        tl_qfree(memPool, c.buf);
        return tl_stdin_emptySort();
    }
    if (c.bInputEnd) {
        tl_stdin_origin(&c);
        return tl_stdin_sortInMemory(c.buf, c.len);
    }
    if (tl_isCheckOnly()) {
        tl_printMsg(&MSG_CHECK_TOO_LARGE);
        return 1;
    }
    /* -M: the order promised is checked chunk by chunk, the first record
     * of each against the last of the one before. */
    if (argsInfo.bMerge && (c.order = _tl_mergeMulti_orderCreate(1)) == NULL)
        return 1;

    /* A failed header write is not a failed merge here, and the merge-done
     * line comes before the removal. */
    const tl_tempRoad road = {tl_stdin_split, &c, tl_stdin_noteSplitStart, tl_stdin_noteSplitDone,
                              tl_stdin_noteMergeDone, tl_stdin_reportUndeleted, &MSG_STDIN_TMP_PATH, 0, 1};
    return tl_sortThroughTempFile(&road);
}

int tl_stdin(void)
{
    const FileInfo *fi = tl_streamInput();
    FILE *in = fi != NULL ? tl_openStream(fi) : stdin;
    if (in == NULL)
        return 1;
    tl_stdinIn = in;
    tl_stdinFile = fi;
    int rc = tl_stdin_sortStream();
    if (fi != NULL)
        fclose(in); /* read only: nothing to lose */
    tl_stdinIn = NULL;
    tl_stdinFile = NULL;
    return rc;
}
