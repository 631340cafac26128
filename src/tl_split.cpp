/*
 * tl_split.cpp
 *
 * The first half of the external road: an input file that does not fit the
 * budget is read in chunks, each chunk indexed, sorted and appended to the
 * temporary file as one block (tl_sort.h draws the block layout; the block
 * merge reads them back).  Its own file because the split is where the
 * budget meets the records: chunk sizes keep the chunk and its index inside
 * the budget's index room, for lines and CSV the first bytes of each
 * chunk are probed to learn how dense its records are (tl_fitChunk), and a
 * record longer than a chunk widens the read until it is whole or the
 * budget is spent (runBudget.recordRoom, tl_recordOverBudget, which the standard
 * input road and the presorted merge share).  A chunk's incomplete last
 * record is read again as the front of the next one, so every block holds
 * whole records and blocks follow input order.
 */
#include "tl_budget.h"
#include "tl_control.h"
#include "tl_sort.h"
#include "tl_input.h"
#include "tl_input.h"
#include "tl_io.h"
#include "tl_memory.h"
#include "tl_list.h"
#include "tl_message.h"
#include "tl_origin.h"

#include <string.h>


/* Sorts one chunk's index and appends it to tmp as a new block at
 * *runOffset; the index is released.  0, or 1 after a message. */
static int tl_writeBlock(tl_list *list, long bytes, FILE *tmp, long *runOffset)
{
    if (tl_sortIndex(list, bytes) != 0) {
        tl_printMsg(&MSG_SPLIT_MSORT);
        return 1;
    }
    /* A sort stopped part way leaves the chunk as it is: no block of it. */
    if (tl_pollStop()) {
        tl_releaseIndex(list);
        return 1;
    }

    if (tl_appendBlock(list, tmp, runOffset) != 0) return 1;
    if (VERBOSE) tl_printMsg(&MSG_SPLIT_V_BLOCK_DONE, dataInfo.cnt);
    return 0;
}

/* How often the n bytes at p hold the string s (occurrences not overlapping). */
static long tl_countStr(const char *p, long n, const char *s, long slen)
{
    long count = 0;
    const char *end = p + n;
    while (p + slen <= end) {
        const char *q = (const char *)memchr(p, s[0], end - p);
        if (!q || q + slen > end) break;
        if (memcmp(q, s, slen) == 0) {
            count++;
            p = q + slen;
        } else {
            p = q + 1;
        }
    }
    return count;
}

double tl_indexPerByte(tl_layout layout, const char *p, long n, long chunk)
{
    long recs = tl_countStr(p, n, argsInfo.sep, argsInfo.sep_len);
    if (recs == 0) return 0;
    /* The list slot and the stable sort's second slot. */
    double perRec = 2 * sizeof(void *) + tl_sortIndexExtra(chunk);
    if (layout == TL_LAYOUT_VARIABLE) {
        perRec += 2 * sizeof(RecordInfo);
    } else {
        perRec += 2 * sizeof(RecordInfo_csv);
        if (argsInfo.keyNums > 0) {
            perRec += sizeof(KeyInfo_csv) * argsInfo.keyNums;
        } else {
            long cols = tl_countStr(p, n, argsInfo.delimiter, argsInfo.delimiter_len);
            perRec += 2 * sizeof(KeyInfo_csv) * ((double)cols / recs + 1);
        }
    }
    return perRec * recs / n;
}

long tl_fitChunk(tl_layout layout, const char *p, long n, long fullSize)
{
    double perByte = tl_indexPerByte(layout, p, n, fullSize);
    if (perByte <= 0) return fullSize;
    double avail = runBudget.indexRoom;
    long fit = (long)(avail / (1.0 + perByte));
    if (fit < TL_SPLIT_MIN_CHUNK) fit = TL_SPLIT_MIN_CHUNK;
    return fit < fullSize ? fit : fullSize;
}

/* Lowers *readSize to what the first records of inFile allow (see
 * tl_fitChunk) before the chunk buffer is taken, so that the buffer and
 * the index both come from the pool; the bytes looked at (at most size,
 * the bytes left of the file) are read again.  0, or 1 after a message. */
static int tl_probeReadSize(FILE *inFile, const FileInfo *fi, tl_layout layout, long size, long *readSize)
{
    long probe = *readSize < TL_SPLIT_PROBE ? *readSize : TL_SPLIT_PROBE;
    if (probe > size) probe = size;
    if (probe <= 0) return 0;
    char *p = (char *)tl_qmalloc(memPool, probe);
    if (!p) {
        tl_printFailure(&MSG_SPLIT_BUF_ALLOC, ENOMEM, TL_KB_TRUNC(probe));
        return 1;
    }
    long got = (long)fread(p, 1, probe, inFile);
    if (got < probe && ferror(inFile)) {
        tl_printFailure(&MSG_SPLIT_READ, errno, fi->path);
        return 1;
    }
    *readSize = tl_fitChunk(layout, p, got, *readSize);
    tl_qfree(memPool, p);
    clearerr(inFile);
    if (got > 0 && fseek(inFile, -got, SEEK_CUR) != 0) {
        tl_printFailure(&MSG_SPLIT_READ, errno, fi->path);
        return 1;
    }
    return 0;
}

/* Where a record ends, found over successive pieces of it: at its first
 * newline code (CSV: with an even number of quotes before it). */
typedef struct tl_recordScan {
    long len;      /* bytes seen */
    long quotes;   /* CSV: quote bytes seen */
    char last[8];  /* the last sep_len bytes seen */
} tl_recordScan;

/* Feeds the n bytes at p; the record's length once its end is among them,
 * else -1.  Only for the failure path: byte by byte. */
static long tl_recordScanFeed(tl_recordScan *sc, const char *p, long n)
{
    long sl = argsInfo.sep_len;
    if (sl < 1 || sl > (long)sizeof sc->last) return -1;
    char quote = argsInfo.bCsv ? argsInfo.quote : 0;
    for (long i = 0; i < n; i++) {
        char c = p[i];
        if (quote != 0 && c == quote) sc->quotes++;
        memmove(sc->last, sc->last + 1, sl - 1);
        sc->last[sl - 1] = c;
        sc->len++;
        if (sc->len >= sl && c == argsInfo.sep[sl - 1] && (sc->quotes & 1) == 0
            && memcmp(sc->last, argsInfo.sep, sl) == 0)
            return sc->len;
    }
    return -1;
}

int tl_recordOverBudget(FILE *in, long rest, char *buf, long n, long cap)
{
    tl_recordScan sc;
    memset(&sc, 0, sizeof sc);
    long len = tl_recordScanFeed(&sc, buf, n);
    /* A stream without a newline code may go on for ever (a device of
     * zeros): only a stop request ends the scan then. */
    while (len < 0 && cap > 0 && rest != 0) {
        if (tl_pollStop()) return 1;
        long want = rest > 0 && rest < cap ? rest : cap;
        long got = (long)fread(buf, 1, want, in);
        if (got <= 0) break;
        if (rest > 0) rest -= got;
        len = tl_recordScanFeed(&sc, buf, got);
    }
    tl_printMsg(&MSG_RECORD_OVER_BUDGET, len < 0 ? sc.len : len, runBudget.external);
    return 1;
}

/* The split's read of up to n bytes of inFile into dst, never past the
 * left bytes before the file's measured end.  The bytes read; -1 after the
 * message when fewer arrived (a read failed, or the file shrank). */
static long tl_splitRead(FILE *inFile, const FileInfo *fi, char *dst, long n, long left)
{
    if (n > left) n = left;
    long got = tl_readChunk(inFile, dst, n);
    if (got == n) return got;
    int err = errno;
    if (!tl_reportShrunk(inFile, fi)) tl_printFailure(&MSG_SPLIT_READ, err, fi->path);
    return -1;
}

/* One file's split, beside the chunk buffer. */
typedef struct tl_splitState {
    FILE *in;
    const FileInfo *fi;
    tl_layout layout;
    char *buf;      /* the chunk buffer (pool) */
    long bufCap;    /* its bytes */
    long fullCap;   /* its bytes for chunks of ordinary records */
    long readSize;  /* bytes the next read of fixed records asks for */
    long fullSize;  /* the chunk size the budget gives */
    long left;      /* bytes of the file not yet read before its measured end
                     * (a carried tail is read again, so it counts again) */
    long wide;      /* a read at least this long: the record at the front
                     * of the chunk was longer than the last one */
} tl_splitState;

/* A chunk buffer of cap bytes in place of the one held; the failure names
 * kb's kilobytes.  0, or 1 after the message. */
static int tl_splitRenewBuf(tl_splitState *s, long cap, long kb)
{
    tl_qfree(memPool, s->buf);
    s->bufCap = cap;
    s->buf = (char *)tl_qmalloc(memPool, cap);
    if (!s->buf) {
        tl_printFailure(&MSG_SPLIT_BUF_ALLOC, ENOMEM, TL_KB_TRUNC(kb));
        return 1;
    }
    return 0;
}

/* Reads the next chunk into the buffer: readSize bytes of fixed records;
 * of lines and CSV records first the probe, then what tl_fitChunk allows
 * (at least wide).  The bytes read, or -1 after the message. */
static long tl_splitReadChunk(tl_splitState *s)
{
    if (s->layout == TL_LAYOUT_FIXED)
        return tl_splitRead(s->in, s->fi, s->buf, s->readSize, s->left);
    /* Look at the first bytes of the chunk before deciding how much of the
     * buffer to fill, so that short records and their index together stay
     * within the budget. */
    long probe = s->fullSize < TL_SPLIT_PROBE ? s->fullSize : TL_SPLIT_PROBE;
    long got = tl_splitRead(s->in, s->fi, s->buf, probe, s->left);
    if (got < 0) return -1;
    s->readSize = tl_fitChunk(s->layout, s->buf, got, s->fullSize);
    if (s->readSize < s->wide) s->readSize = s->wide;
    if (s->readSize > got && got < s->left) {
        long more = tl_splitRead(s->in, s->fi, s->buf + got, s->readSize - got, s->left - got);
        got = more < 0 ? -1 : got + more;
    }
    return got;
}

/* After a chunk of lines or CSV records (got bytes read, chunk indexed)
 * has its index list: steps the file back over the chunk's incomplete
 * last record, which the next chunk reads again, and widens the read when
 * the chunk held no whole record.  0, or 1 after the message (list then
 * released when the record is longer than the budget allows). */
static int tl_splitCarry(tl_splitState *s, tl_list *list, long chunk, long got, int bLast)
{
    long carry = chunk - bufDealedSize;
    if (carry <= 0 || bLast) {
        s->wide = 0;
        return 0;
    }
    if (fseek(s->in, -carry, SEEK_CUR) != 0) {
        tl_printFailure(&MSG_SPLIT_READ, errno, s->fi->path);
        return 1;
    }
    s->left += carry;
    if (bufDealedSize != 0) {
        s->wide = 0;
        return 0;
    }
    /* A chunk without one complete record: its first record is longer than
     * the read, which doubles (and the buffer with it) until the record is
     * whole, within the budget. */
    if (got >= runBudget.recordRoom) {
        tl_releaseIndex(list);
        return tl_recordOverBudget(s->in, s->left, s->buf, 0, s->bufCap);
    }
    s->wide = 2 * got < runBudget.recordRoom ? 2 * got : runBudget.recordRoom;
    if (s->wide + argsInfo.sep_len > s->bufCap)
        return tl_splitRenewBuf(s, s->wide + argsInfo.sep_len, s->wide);
    return 0;
}

int _tl_splitSortChunks(FILE *inFile, const FileInfo *fi, FILE *tmp, tl_layout layout, long readSize,
                        long bufCap, long size, long *runOffset)
{
    if (layout != TL_LAYOUT_FIXED && tl_probeReadSize(inFile, fi, layout, size, &readSize) != 0) return 1;
    if (bufCap > readSize + argsInfo.sep_len) bufCap = readSize + argsInfo.sep_len;
    tl_splitState s;
    s.in = inFile;
    s.fi = fi;
    s.layout = layout;
    s.bufCap = s.fullCap = bufCap;
    s.readSize = s.fullSize = readSize;
    s.left = size;
    s.wide = 0;
    s.buf = (char *)tl_qmalloc(memPool, bufCap);
    if (!s.buf) {
        tl_printFailure(&MSG_SPLIT_BUF_ALLOC, ENOMEM, TL_KB_TRUNC(readSize));
        return 1;
    }

    while (s.left > 0) {
        if (tl_pollStop()) return 1;
        /* Past a long record the buffer shrinks back (its bytes are read
         * again from the file), so that the chunks after it and their index
         * share the budget as before. */
        if (s.wide == 0 && s.bufCap > s.fullCap && tl_splitRenewBuf(&s, s.fullCap, s.fullCap) != 0)
            return 1;
        /* A chunk is its input's origin (tl_origin.h) from where the read
         * starts; the caller has set the input. */
        tl_originPlace(0, s.buf, (long long)ftello(inFile));
        long got = tl_splitReadChunk(&s);
        if (got < 0) return 1;
        s.left -= got;

        long chunk = got;
        int bLast = 0;
        if (layout == TL_LAYOUT_FIXED) {
            if (got < s.readSize) s.readSize = got;
        } else {
            /* The file's last chunk, which reaches its measured end: its last
             * record gets the newline code it may lack (the buffer always
             * has sep_len bytes to spare). */
            bLast = s.left == 0;
            if (bLast && !tl_endsWithSep(s.buf, chunk)) {
                memcpy(s.buf + chunk, argsInfo.sep, argsInfo.sep_len);
                chunk += argsInfo.sep_len;
                argsInfo.totalFileSize += argsInfo.sep_len;
            }
        }

        tl_list *list = _tl_get_indexList_layout(s.buf, chunk, bLast);
        if (!list) return 1;
        if (layout != TL_LAYOUT_FIXED) {
            if (tl_splitCarry(&s, list, chunk, got, bLast) != 0) return 1;
            if (VERBOSE) argsInfo.totalRecNum += tl_list_len(list);
        }

        if (tl_list_len(list) == 0) {
            /* Every record of the chunk went to the error file. */
            tl_releaseIndex(list);
            continue;
        }
        if (tl_writeBlock(list, chunk, tmp, runOffset) != 0) return 1;
        tl_progressAdd(layout == TL_LAYOUT_FIXED ? chunk : bufDealedSize);
    }
    tl_qfree(memPool, s.buf);
    return 0;
}
