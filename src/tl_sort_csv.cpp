/*
 * tl_sort_csv.cpp
 *
 * What is particular to CSV records (-C): the index builder, which cuts
 * records and columns outside double quotes, the split's chunk size and
 * the presorted merge's comparators.  The rest of each road is tl_sort's
 * shared engine.
 *
 * Interface in call order: _tl_get_indexList_csv2 (in memory, per chunk and
 * per presorted load); tl_splitSortFile_csv, then tl_mergeSortFile_csv
 * (external); tl_mergeSortMultiFile_csv (-M).
 *
 * Data layout.  Each record is one RecordInfo_csv in a pool array
 * (recordInfoArray) pointing at its located columns in a second pool array
 * (keyInfoArray): keyNums entries per record with keys, every column
 * without.  A column is an offset and a length inside its record, quotes
 * included; nothing is copied or unquoted.  In the temporary file a record
 * carries its column table with it (drawn in tl_sort.h), so the merge never
 * parses CSV again.  The builder's passes are described below.
 *
 * Hidden inputs and outputs: argsInfo.sep, delimiter and quote, the keys
 * (arrSortKey, keyNums), and loadFileEnds / loadFileEndNums: when set (the
 * in-memory road's load buffer of several files, tl_inputFile) they are
 * offsets into the buffer being indexed, and a record never runs past one
 * of them, as if each file had been indexed on its own.  The builder sets
 * recordInfoArray, keyInfoArray and bufDealedSize and raises maxRecLen.
 * A last record of an input that a quote left open is noted through
 * tl_origin (tl_csvNoteOpenEnd), for the run's warning.
 */
#include "tl_sort_csv.h"
#include "tl_budget.h"
#include "tl_index.h"
#include "tl_memory.h"
#include "tl_list.h"
#include "tl_utils.h"
#include "tl_message.h"
#include "tl_origin.h"
#include "tl_sort.h"
#include "tl_parallel.h"
#include "tl_io.h"
#include "tl_keycmp.h"

#include <limits.h>
#include <stdlib.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

/* ==== index builder ==== */

/*
 * Three passes over a buffer of CSV text:
 *   1. cut it into records at the newline code found outside quotes (the
 *      quote count restarts at every record);
 *   2. without keys: locate every column of every record, packing the
 *      entries of all records one after another;
 *   3. with keys: for each record, last to first, locate the columns that the
 *      keys name, stopping once every key has its column; a record lacking
 *      one goes to the error file, so one buffer's rejects reach it last
 *      first.
 * Columns are cut at the delimiter found outside quotes, the count restarting
 * at every column.  Nothing is copied or unquoted: a column is an offset and
 * a length inside its record, quotes included.
 */

/* Bytes of r that its columns may cover: all of it but the newline code.
 * Only the input's last record can lack one (see tl_sort.h). */
static long columnSpan(const RecordInfo_csv *r)
{
    long sepLen = argsInfo.sep_len;
    if (r->len >= sepLen && memcmp(r->addr + r->len - sepLen, argsInfo.sep, (size_t)sepLen) == 0)
        return r->len - sepLen;
    return r->len;
}

/* The sequential cut's state (tl_cutSequential). */
typedef struct tl_csvSeq {
    char *cmt;    /* the buffer */
    long file;    /* the in-memory load buffer's next file end (loadFileEnds) */
} tl_csvSeq;

/* In the in-memory load buffer a record ends with its input file at the
 * latest, as it does when each file is cut on its own.  No newline code
 * outside quotes ends the bytes left: a record continued in the next chunk
 * or, at the end of the input (or of an input file), its last record (one
 * that opened a quote and never closed it).  Only such a last record is
 * held to the limit: a continued record is the caller's to carry. */
static inline void tl_csvSeqLimit(tl_csvSeq *s, char *p, char **plimit, int *pbEnd)
{
    while (s->file < loadFileEndNums && s->cmt + loadFileEnds[s->file] <= p)
        s->file++;
    if (s->file < loadFileEndNums && s->cmt + loadFileEnds[s->file] < *plimit) {
        *plimit = s->cmt + loadFileEnds[s->file];
        *pbEnd = 1;
    }
}

/* The last record [p, limit) of an input (or input file), which no newline
 * code outside quotes ends.  Its quotes counted from its start, as the cut
 * counts them, are odd in number when a quoted stretch is never closed:
 * the quote that opened it is noted for the run's warning.  A quote right
 * after the one that closed a stretch is a doubled quote inside it, and
 * the stretch goes on from where it opened. */
static void tl_csvNoteOpenEnd(const tl_csvSeq *s, const char *p, const char *limit)
{
    const char *open = NULL, *prev = NULL;
    long quotes = 0;
    for (const char *q = p; q < limit && (q = (const char *)memchr(q, argsInfo.quote, (size_t)(limit - q))) != NULL;
         q++) {
        if ((quotes & 1) == 0 && (prev == NULL || q - prev != 1))
            open = q;
        quotes++;
        prev = q;
    }
    if (quotes & 1)
        tl_noteOpenQuote(loadFileEndNums > 0 ? s->file : 0, open);
}

static inline char *tl_csvSeqFind(tl_csvSeq *s, char *p, char **plimit, int *pbEnd)
{
    tl_csvSeqLimit(s, p, plimit, pbEnd);
    char *found = tl_findstr_csv(p, *plimit - p, argsInfo.sep, argsInfo.quote);
    if (found == NULL && *pbEnd && p < *plimit)
        tl_csvNoteOpenEnd(s, p, *plimit);
    return found;
}

static long tl_csvSeqGrow(const tl_csvSeq *, long cap, char *)
{
    return 2 * cap;
}

static inline void tl_csvSeqFill(RecordInfo_csv *e, char *p, long len)
{
    e->addr = p;
    e->len = (int)len;
    e->keyInfo = NULL;
    e->num = 0;
}

/* Cuts the buffer of b into records; stores them in b->arr (doubled as
 * needed, capacity in b->cap) and returns their number, or -1 after a
 * message.  bufDealedSize becomes the bytes the records cover. */
static long cutRecords_csv(tl_indexBuild *b)
{
    tl_csvSeq s = {b->cmt, 0};
    return tl_cutSequential<RecordInfo_csv, tl_csvSeq, tl_csvSeqFind, tl_csvSeqGrow, tl_csvSeqFill>(b, &s);
}

/* ---- cutting on several threads ---- */

/*
 * A whole input is cut on several threads.  A record ends at the first
 * newline code after its start with an even number of quotes between the
 * two, or at the end of its input file.  So every record begins where the
 * quotes counted from the last file end before it are even in number, and
 * every newline code at such a place ends a record (when the newline code
 * holds no quote and none of its beginnings is also its end, so that its
 * occurrences never overlap).  The threads count the quotes of slices of
 * the buffer; the run's thread gets from those counts the parity at every
 * slice's start and moves each start to the first record boundary after it;
 * then every thread counts the records of its slice, the run's thread makes
 * the array, and every thread fills its part, each cutting exactly as the
 * sequential loop.
 */

/* The quote counts of the slices before their starts are moved. */
typedef struct tl_csvQuotes {
    char *cmt;
    long nominal[TL_CUT_MAX + 1];  /* slice starts before moving them */
    int quotesOdd[TL_CUT_MAX];     /* parity of the quotes of the slice */
    int hasFileEnd[TL_CUT_MAX];    /* a file ends inside the slice */
    int afterEndOdd[TL_CUT_MAX];   /* parity of the quotes after that end */
} tl_csvQuotes;

static long tl_countQuotes(const char *p, const char *end, char quote)
{
    long n = 0;
    while (p < end && (p = (const char *)memchr(p, quote, (size_t)(end - p))) != NULL) {
        n++;
        p++;
    }
    return n;
}

/* The record starting at p, inside [p, end) of the buffer of s: 1 with its
 * end in *pnext; 0 when none starts there; -1 when it is too long.  The
 * file ends are followed in s as in the sequential cut.  With bOpen the
 * bytes before end that no newline code ends are a record the input goes
 * on with, so none. */
static inline int tl_csvNext(tl_csvSeq *s, char *p, char *end, char **pnext, int bOpen = 0)
{
    char *limit = end;
    int bEnd = !bOpen;
    char *found = tl_csvSeqFind(s, p, &limit, &bEnd);
    return tl_cutRecord(p, limit, found, argsInfo.sep_len, bEnd, 0, pnext);
}

/*
 * The quick scan.  Where the newline code and the delimiter are one byte
 * each, distinct from each other and from the quote, a record that holds
 * no quote byte ends at its first newline code and its columns end at
 * every delimiter.  Such a record is cut, and its key column found, in one
 * pass that stops only at those three bytes, sixteen bytes at a time.  A
 * record with a quote, one that reaches the limit, or anything else out of
 * the way is left to the general cut (tl_csvNext, locateKeysOf), so every
 * record gets exactly the general cut's bounds and column.
 */
typedef struct tl_csvQuick {
    unsigned char nl, delim, quote;
    long keyCol;  /* the key's column, from 1; 0: the cut only */
} tl_csvQuick;

/* 1 when the run's bytes allow the quick scan, with *q set. */
static int tl_csvQuickInit(tl_csvQuick *q, long keyCol)
{
    memset(q, 0, sizeof *q);
    if (argsInfo.sep_len != 1 || argsInfo.delimiter_len != 1)
        return 0;
    q->nl = (unsigned char)argsInfo.sep[0];
    q->delim = (unsigned char)argsInfo.delimiter[0];
    q->quote = (unsigned char)argsInfo.quote;
    q->keyCol = keyCol;
    return q->nl != q->delim && q->nl != q->quote && q->delim != q->quote;
}

/* The first byte in [p, limit) that is a, b or c; limit when none is. */
static inline const unsigned char *tl_csvStop(const unsigned char *p, const unsigned char *limit,
                                              unsigned char a, unsigned char b, unsigned char c)
{
#ifdef __SSE2__
    const __m128i va = _mm_set1_epi8((char)a), vb = _mm_set1_epi8((char)b), vc = _mm_set1_epi8((char)c);
    for (; limit - p >= 16; p += 16) {
        __m128i x = _mm_loadu_si128((const __m128i *)(const void *)p);
        __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, va), _mm_cmpeq_epi8(x, vb)),
                                   _mm_cmpeq_epi8(x, vc));
        int m = _mm_movemask_epi8(hit);
        if (m != 0)
            return p + __builtin_ctz((unsigned)m);
    }
#endif
    for (; p < limit; p++)
        if (*p == a || *p == b || *p == c)
            return p;
    return limit;
}

/* The record at p, ending before limit, by the quick scan: 1 with its end
 * in *pnext and, when q->keyCol > 0, its key column at [*pkey, + *pkeyLen);
 * 0 when the general cut must take it. */
static inline int tl_csvQuickOne(const tl_csvQuick *q, char *p, char *limit, char **pnext, char **pkey,
                                 long *pkeyLen)
{
    const unsigned char *u = (const unsigned char *)p, *lim = (const unsigned char *)limit;
    const unsigned char *col = u;
    long c = 1;
    for (;;) {
        /* Past the key column only the record's end and quotes matter. */
        unsigned char d = c > q->keyCol ? q->nl : q->delim;
        const unsigned char *at = tl_csvStop(u, lim, q->nl, d, q->quote);
        if (at == lim || *at == q->quote)
            return 0;
        if (c == q->keyCol) {
            *pkey = (char *)col;
            *pkeyLen = (long)(at - col);
        }
        if (*at == q->nl) {
            if (c < q->keyCol || tl_recordTooLong(at + 1 - (const unsigned char *)p))
                return 0;
            *pnext = (char *)at + 1;
            return 1;
        }
        c++;
        col = u = at + 1;
    }
}

static void tl_csvQuotesTask(void *ctx, int t)
{
    tl_csvQuotes *q = (tl_csvQuotes *)ctx;
    long lo = q->nominal[t], hi = q->nominal[t + 1], at = lo;
    for (long k = 0; k < loadFileEndNums; k++) {
        if (loadFileEnds[k] > lo && loadFileEnds[k] <= hi) {
            q->hasFileEnd[t] = 1;
            at = loadFileEnds[k];
        }
    }
    q->quotesOdd[t] = (int)(tl_countQuotes(q->cmt + lo, q->cmt + hi, argsInfo.quote) & 1);
    q->afterEndOdd[t] = (int)(tl_countQuotes(q->cmt + at, q->cmt + hi, argsInfo.quote) & 1);
}

static void tl_csvCutTask(void *ctx, int t)
{
    tl_cutSlices *c = (tl_cutSlices *)ctx;
    char *p = c->cmt + c->from[t], *end = c->cmt + c->from[t + 1];
    RecordInfo_csv *arr = c->arr != NULL ? (RecordInfo_csv *)c->arr + c->first[t] : NULL;
    long n = 0, bytes = 0;
    tl_csvSeq seq = {c->cmt, 0};
    tl_csvQuick q;
    int bQuick = tl_csvQuickInit(&q, 0);
    int bOpen = c->bOpenEnd && c->from[t + 1] == c->size;  /* the slice that holds the end */
    for (;;) {
        char *next, *limit = end, *col;
        int bEnd = 1;
        long colLen;
        tl_csvSeqLimit(&seq, p, &limit, &bEnd);
        if (!bQuick || !tl_csvQuickOne(&q, p, limit, &next, &col, &colLen)) {
            int r = tl_csvNext(&seq, p, end, &next, bOpen);
            if (r < 0) {
                tl_cutNoteLong(c, t, p, next - p);
                return;
            }
            if (r == 0)
                break;
        }
        if (arr != NULL) {
            arr[n].addr = p;
            arr[n].len = (int)(next - p);
            arr[n].keyInfo = NULL;
            arr[n].num = 0;
            bytes += next - p;
        }
        n++;
        p = next;
    }
    c->count[t] = n;
    c->bytes[t] = bytes;
}

/* The first record boundary at or after offset at, where the quotes since
 * the last file end are odd in number when bOdd. */
static long tl_csvBoundary(char *cmt, long size, long at, int bOdd)
{
    long lim = size;
    for (long k = 0; k < loadFileEndNums; k++) {
        if (loadFileEnds[k] >= at && loadFileEnds[k] < lim)
            lim = loadFileEnds[k];
    }
    char *p = cmt + at, *stop = cmt + lim;
    for (;;) {
        char *c = p < stop ? tl_findstr(p, stop - p, argsInfo.sep) : NULL;
        if (c == NULL)
            return lim;
        bOdd ^= (int)(tl_countQuotes(p, c, argsInfo.quote) & 1);
        if (!bOdd)
            return c - cmt + argsInfo.sep_len;
        p = c + argsInfo.sep_len;
    }
}

/* 1 when the input can be cut on threads (see above). */
static int tl_csvCanShareCut(void)
{
    const char *sep = argsInfo.sep;
    long len = argsInfo.sep_len;
    if (len < 1 || memchr(sep, argsInfo.quote, (size_t)len) != NULL)
        return 0;
    for (long k = 1; k < len; k++)
        if (memcmp(sep, sep + len - k, (size_t)k) == 0)
            return 0;
    return 1;
}

/* Slice starts moved to record boundaries: the threads count the quotes
 * of nominal slices, and each start goes to the first boundary after it
 * with the parity of the quotes before it. */
static int tl_csvCutStarts(tl_cutSlices *c)
{
    char *cmt = c->cmt;
    long size = c->size;
    int threads = c->tasks;
    tl_csvQuotes q;
    memset(&q, 0, sizeof q);
    q.cmt = cmt;
    for (int t = 0; t <= threads; t++)
        q.nominal[t] = t == threads ? size : size / threads * t;
    tl_parallel_run(threads, tl_csvQuotesTask, &q);

    int bOdd = 0;
    c->from[0] = 0;
    for (int t = 1; t <= threads; t++) {
        bOdd = q.hasFileEnd[t - 1] ? q.afterEndOdd[t - 1] : bOdd ^ q.quotesOdd[t - 1];
        if (t == threads) {
            c->from[t] = size;
        } else if (q.nominal[t] <= c->from[t - 1]) {
            c->from[t] = c->from[t - 1]; /* past the last boundary: empty slice */
        } else {
            c->from[t] = tl_csvBoundary(cmt, size, q.nominal[t], bOdd);
        }
    }
    return 0;
}

static const tl_cutSteps tl_cutSteps_csv = {
    tl_csvCutStarts, tl_csvCutTask, 0,
};

/* The whole input of b cut on b->threads threads into a new array b->arr
 * (pool); the number of records, or -1 after a message.  bufDealedSize
 * becomes the bytes the records cover. */
static long cutParallel_csv(tl_indexBuild *b)
{
    return tl_cutShared(b, &tl_cutSteps_csv, (long)sizeof(RecordInfo_csv));
}

/* The column that starts at q inside [q, stop): its end, and in *pnext the
 * start of the column after it, or NULL when it is the record's last. */
static char *columnEnd(char *q, char *stop, char **pnext)
{
    char *d = tl_findstr_csv(q, stop - q, argsInfo.delimiter, argsInfo.quote);
    if (d == NULL) {
        *pnext = NULL;
        return stop;
    }
    *pnext = d + argsInfo.delimiter_len;
    return d;
}

/* Without keys: every column of the n records, packed in record order.
 * Returns the table (pool), or NULL after a message. */
static KeyInfo_csv *locateAllColumns(RecordInfo_csv *arr, long n, tl_list *list)
{
    long cap = n > 0 ? n : 1, k = 0;
    KeyInfo_csv *tab = (KeyInfo_csv *)tl_malloc_hwm(memPool, cap * (long)sizeof(KeyInfo_csv));
    if (tab == NULL) {
        tl_printFailure(&MSG_INDEX_MEMORY, ENOMEM, cap * (long)sizeof(KeyInfo_csv));
        return NULL;
    }
    for (long j = 0; j < n; j++) {
        RecordInfo_csv *r = &arr[j];
        if (r->len > argsInfo.maxRecLen)
            argsInfo.maxRecLen = r->len;
        char *stop = r->addr + columnSpan(r);
        char *q = r->addr;
        while (q != NULL) {
            char *next;
            char *colEnd = columnEnd(q, stop, &next);
            if (k == cap) {
                KeyInfo_csv *grown = (KeyInfo_csv *)tl_realloc(memPool, tab, 2 * cap * (long)sizeof(KeyInfo_csv));
                if (grown == NULL) {
                    tl_printFailure(&MSG_INDEX_MEMORY, ENOMEM, 2 * cap * (long)sizeof(KeyInfo_csv));
                    return NULL;
                }
                tab = grown;
                cap *= 2;
            }
            tab[k].srtPos = (int)(q - r->addr);
            tab[k].len = (int)(colEnd - q);
            k++;
            r->num++;
            q = next;
        }
        tl_list_set(list, j, r);
    }
    /* The table may have moved while growing: point the records at it only
     * now. */
    k = 0;
    for (long j = 0; j < n; j++) {
        arr[j].keyInfo = tab + k;
        k += arr[j].num;
    }
    return tab;
}

/* With keys: the key columns of the n records, keyNums entries per record,
 * entry i holding the column of key i (every key naming a column receives
 * it).  Records lacking a key column go to the error file and leave the
 * list, which is then compacted to the kept records in input order.
 * Returns the table (pool), or NULL after a message. */
/* The key columns of one record into its keyNums entries at keyInfo; num
 * counts the keys that found their column.  It reads only the record and
 * the run's settings, so records can be done on several threads. */
static void locateKeysOf(RecordInfo_csv *r, KeyInfo_csv *keyInfo)
{
    long keyNums = argsInfo.keyNums;
    const KeyInfo *keys = argsInfo.arrSortKey;
    r->keyInfo = keyInfo;
    char *stop = r->addr + columnSpan(r);
    char *q = r->addr;
    for (long c = 1; q != NULL && r->num < keyNums; c++) {
        char *next;
        char *colEnd = columnEnd(q, stop, &next);
        for (long m = 0; m < keyNums; m++) {
            if (keys[m].srtPos == c) {
                r->keyInfo[m].srtPos = (int)(q - r->addr);
                r->keyInfo[m].len = (int)(colEnd - q);
                r->num++;
            }
        }
        q = next;
    }
}

/* Key columns located on several threads, each a range of records. */
typedef struct tl_csvKeyJob {
    RecordInfo_csv *arr;
    KeyInfo_csv *tab;
    long n;
    int tasks;
} tl_csvKeyJob;

static void locateKeysTask(void *ctx, int t)
{
    const tl_csvKeyJob *job = (const tl_csvKeyJob *)ctx;
    long keyNums = argsInfo.keyNums;
    long lo = job->n * t / job->tasks, hi = job->n * (t + 1) / job->tasks;
    for (long j = lo; j < hi; j++)
        locateKeysOf(&job->arr[j], job->tab + keyNums * j);
}

static KeyInfo_csv *locateKeyColumns(RecordInfo_csv *arr, long n, tl_list *list, int threads)
{
    long keyNums = argsInfo.keyNums;
    long bytes = keyNums * n * (long)sizeof(KeyInfo_csv);
    KeyInfo_csv *tab = (KeyInfo_csv *)tl_malloc_hwm(memPool, bytes);
    if (tab == NULL) {
        tl_printFailure(&MSG_INDEX_MEMORY, ENOMEM, bytes);
        return NULL;
    }
    /* With threads the columns are all located first; the walk below then
     * only sorts the records into the list and the error file, in the
     * same order as without. */
    int bLocated = threads > 1 && n >= 2L * threads;
    if (bLocated) {
        tl_csvKeyJob job = {arr, tab, n, threads};
        tl_parallel_run(threads, locateKeysTask, &job);
    }
    long kept = 0; /* list slots 0 .. kept - 1 are filled; the error file
                      gets the others in input order */
    for (long j = 0; j < n; j++) {
        RecordInfo_csv *r = &arr[j];
        if (r->len > argsInfo.maxRecLen)
            argsInfo.maxRecLen = r->len;
        if (!bLocated)
            locateKeysOf(r, tab + keyNums * j);
        if (r->num < keyNums) {
            if (tl_writeErrRecord(r->addr, r->len) != 0)
                return NULL;
            continue;
        }
        tl_list_set(list, kept++, r);
    }
    if (kept < n)
        tl_list_delete(list, kept, n - kept);
    return tab;
}

/* ---- the layout's steps of the index frame (tl_index.h) ---- */

/* A buffer is cut on threads where the newline code allows it
 * (tl_csvCanShareCut).  A chunk begins with a record, so the parity walk
 * starts even there as for a whole input; the bytes of a chunk that the
 * input goes on after that no newline code outside quotes ends are the
 * record the caller carries, left by the last slice as the sequential cut
 * leaves them. */
static void tl_share_csv(tl_indexBuild *b)
{
    int threads = b->size > 0 ? tl_parallel_threads(b->size) : 1;
    if (threads > TL_CUT_MAX)
        threads = TL_CUT_MAX;
    b->threads = threads > 1 && tl_csvCanShareCut() ? threads : 1;
    b->bOpenEnd = !b->bInputEnd;
}

/* Locates the columns (every one without keys, the keys' with them) and
 * publishes their table as keyInfoArray. */
static int tl_place_csv(tl_indexBuild *b, long n, tl_list *list)
{
    RecordInfo_csv *arr = (RecordInfo_csv *)b->arr;
    KeyInfo_csv *tab = argsInfo.keyNums < 1 ? locateAllColumns(arr, n, list)
                                            : locateKeyColumns(arr, n, list, tl_parallel_threads(b->size));
    if (tab == NULL)
        return 1;
    keyInfoArray = (char *)tab;
    return 0;
}

static const tl_indexSteps tl_steps_csv = {
    "_tl_get_indexList_csv", (long)sizeof(RecordInfo_csv),
    tl_share_csv, cutRecords_csv, cutParallel_csv, tl_place_csv,
};

/* ---- the packed index of the in-memory road ---- */

/*
 * One numeric key over a whole input held in memory: every record becomes
 * one 64-bit number, its key value (as the comparator reads it) turned so
 * that ascending numbers give the run's direction, above its offset and
 * its length.  Entries are made as (value, offset and length) pairs in one
 * pass over the records, sliced between threads as the cut above is; the
 * pairs are then packed in place into the first half of their array, whose
 * second half is given back.  Equal keys stay in offset order, which is
 * input order.
 *
 * Any other order (several keys, byte keys, -N, whole records) and a key
 * whose values need more bits than are left take the same entry with the
 * top bits of an order number (tl_keycmp.h) of the first key's value, or
 * of the value of a whole record's first column, in place of the value:
 * records whose bits agree are settled by the run's comparison, their
 * columns located again from the records (tl_csvTie, tl_csvWholeTie).
 *
 * A record that lacks a key column keeps its pair, marked, until the
 * pairs are packed: then the marked ones go to the error file from the
 * last to the first, as the usual index sends them, and leave the
 * entries.  Where a record is longer than the length field, or fewer than
 * 8 bits are left for the number, the usual index is built instead.
 */

#define TL_PACK_LEN_BITS 24
#define TL_PACK_OFF_BITS 40
/* The marks of a pair whose record lacks a key column, and of one whose
 * numeric first key is empty (-N puts it last); offsets stay below 2^38. */
#define TL_PACK_MISSING (UINT64_C(1) << 63)
#define TL_PACK_EMPTY (UINT64_C(1) << 62)
/* Keys whose columns a comparison locates again on the stack. */
#define TL_PACK_KEYS_MAX 16
/* Fewest bits of an order number worth an entry. */
#define TL_PACK_MIN_ORDER_BITS 8

/* The run's order of two records that hold their key columns. */
static int tl_csvTie(const char *a, long la, const char *b, long lb)
{
    KeyInfo_csv ka[TL_PACK_KEYS_MAX], kb[TL_PACK_KEYS_MAX];
    RecordInfo_csv ra = {(char *)a, (int)la, NULL, 0}, rb = {(char *)b, (int)lb, NULL, 0};
    locateKeysOf(&ra, ka);
    locateKeysOf(&rb, kb);
    return tl_kcKeys_csv(a, ka, b, kb);
}

/* The order number of the bytes from depth on of a byte first key's value,
 * or of a whole record's first column's value, of a record that holds its
 * key columns. */
static uint64_t tl_csvOrder(const char *rec, long len, long depth)
{
    RecordInfo_csv r = {(char *)rec, (int)len, NULL, 0};
    int bNullLast = depth == 0 && argsInfo.bNullLastOut;
    if (argsInfo.keyNums < 1) {
        char *after;
        char *end = columnEnd(r.addr, r.addr + columnSpan(&r), &after);
        return tl_kcTextOrder(tl_kcTextFrom(tl_kcCsvValue(rec, end - rec), depth), Ascii,
                              (int)argsInfo.bRecSort, bNullLast);
    }
    KeyInfo_csv k[TL_PACK_KEYS_MAX];
    locateKeysOf(&r, k);
    const KeyInfo *k0 = &argsInfo.arrSortKey[0];
    tl_kcText v = tl_kcTextFrom(tl_kcCsvValue(rec + k[0].srtPos, k[0].len), depth);
    return tl_kcTextOrder(v, k0->type, k0->srtSeq, bNullLast);
}

/* The whole-record order of two records, column by column as
 * tl_kcColumns_csv walks their located columns. */
static int tl_csvWholeTie(const char *a, long la, const char *b, long lb)
{
    RecordInfo_csv ra = {(char *)a, (int)la, NULL, 0}, rb = {(char *)b, (int)lb, NULL, 0};
    char *qa = ra.addr, *qb = rb.addr;
    char *stopA = qa + columnSpan(&ra), *stopB = qb + columnSpan(&rb);
    while (qa != NULL && qb != NULL) {
        char *nextA, *nextB;
        char *endA = columnEnd(qa, stopA, &nextA), *endB = columnEnd(qb, stopB, &nextB);
        int r = tl_kcWholeColumn(qa, endA - qa, qb, endB - qb);
        if (r != 0)
            return r;
        qa = nextA;
        qb = nextB;
    }
    return tl_kcWholeRest(qa != NULL, qb != NULL);
}

typedef struct tl_csvKeyed {
    int64_t key;     /* a Num key's value, else its order number */
    uint64_t offLen; /* offset << TL_PACK_LEN_BITS | length */
} tl_csvKeyed;

typedef struct tl_csvKeyStats {
    int64_t min, max;  /* of the keys */
    long maxLen;       /* longest record */
    long bytes;        /* bytes of the records */
    int bMissed;       /* a record too long for the entry, or no memory */
    long missing;      /* records that lack a key column */
    tl_kcShared shared; /* a byte or General key's order numbers */
    tl_kcDecimals dec; /* a General key's numbers */
} tl_csvKeyStats;

static void tl_csvKeyStatsInit(tl_csvKeyStats *st)
{
    memset(st, 0, sizeof *st);
    st->min = INT64_MAX;
    st->max = INT64_MIN;
}

/* The entry *e of the record of len bytes at p in the buffer cmt.  col,
 * when not NULL, is the record's only key column [col, + colLen), which
 * the quick scan found; else the key columns are located here, and a
 * record that lacks one is marked.  0. */
static inline int tl_csvKeyedSet(char *cmt, char *p, long len, char *col, long colLen, tl_csvKeyed *e,
                                 tl_csvKeyStats *st)
{
    e->offLen = (uint64_t)(p - cmt) << TL_PACK_LEN_BITS | (uint64_t)len;
    if (len > st->maxLen)
        st->maxLen = len;
    st->bytes += len;
    if (col == NULL && argsInfo.keyNums > 0) {
        RecordInfo_csv r = {p, (int)len, NULL, 0};
        KeyInfo_csv k[TL_PACK_KEYS_MAX];
        locateKeysOf(&r, k);
        if (r.num < argsInfo.keyNums) {
            e->key = 0;
            e->offLen |= TL_PACK_MISSING;
            st->missing++;
            return 0;
        }
        col = p + k[0].srtPos;
        colLen = k[0].len;
    }
    int64_t key;
    int type = argsInfo.keyNums > 0 ? argsInfo.arrSortKey[0].type : Ascii;
    if (type == Num || type == General) {
        tl_kcText v = tl_kcCsvValue(col, colLen);  /* a quoted column by its value */
        if (v.n == 0 && argsInfo.bNullLastOut) {
            e->key = 0;
            e->offLen |= TL_PACK_EMPTY;
            return 0;
        }
        if (type == General) {
            /* its ascending order number, scaled when all are read */
            e->key = (int64_t)tl_kcGeneralNoted(v, &st->dec);
            tl_kcSharedNote(&st->shared, (uint64_t)e->key);
            return 0;
        }
        key = atol2(v.p, v.n);
    } else {
        key = (int64_t)tl_csvOrder(p, len, 0);
        tl_kcSharedNote(&st->shared, (uint64_t)key);
    }
    e->key = key;
    if (key < st->min)
        st->min = key;
    if (key > st->max)
        st->max = key;
    return 0;
}

/* The record [p, next) of the buffer cmt into *e, marked when it lacks a
 * key column; 1 when it has no place in a packed index. */
static inline int tl_csvKeyedOne(char *cmt, char *p, char *next, tl_csvKeyed *e, tl_csvKeyStats *st)
{
    RecordInfo_csv r = {p, (int)(next - p), NULL, 0};
    if (r.len >= (1L << TL_PACK_LEN_BITS))
        return 1;
    return tl_csvKeyedSet(cmt, p, r.len, NULL, 0, e, st);
}

/* The quick scan for the packed entries, or NULL: it finds one column, so
 * it serves a run with a single key, whose missing column it leaves to
 * the general cut. */
static inline const tl_csvQuick *tl_csvKeyedQuickOf(tl_csvQuick *quick)
{
    if (argsInfo.keyNums != 1)
        return NULL;
    return tl_csvQuickInit(quick, argsInfo.arrSortKey[0].srtPos) ? quick : NULL;
}

/* The same for a record whose key column the quick scan found. */
static inline int tl_csvKeyedQuick(char *cmt, char *p, char *next, char *col, long colLen, tl_csvKeyed *e,
                                   tl_csvKeyStats *st)
{
    long len = next - p;
    if (len >= (1L << TL_PACK_LEN_BITS))
        return 1;
    return tl_csvKeyedSet(cmt, p, len, col, colLen, e, st);
}

/* The next record at p inside [p, end) with its entry *e, by the quick scan
 * when q is not NULL and it can, else by the general cut: 1 with its end
 * in *pnext, 0 when none starts at p, -1 when it is too long, 2 when it has
 * no place in a packed index. */
static inline int tl_csvKeyedNext(const tl_csvQuick *q, tl_csvSeq *seq, char *p, char *end, char **pnext,
                                  tl_csvKeyed *e, tl_csvKeyStats *st)
{
    if (q != NULL) {
        char *limit = end, *col = NULL;
        int bEnd = 1;
        long colLen = 0;
        tl_csvSeqLimit(seq, p, &limit, &bEnd);
        if (tl_csvQuickOne(q, p, limit, pnext, &col, &colLen))
            return tl_csvKeyedQuick(seq->cmt, p, *pnext, col, colLen, e, st) ? 2 : 1;
    }
    int r = tl_csvNext(seq, p, end, pnext);
    if (r <= 0)
        return r;
    return tl_csvKeyedOne(seq->cmt, p, *pnext, e, st) ? 2 : 1;
}

/* The packed road's pass over the counted slices of a cut. */
typedef struct tl_csvKeyedCut {
    const tl_cutSlices *c;
    tl_csvKeyed *keyed;         /* the entries */
    tl_csvKeyStats *stats;      /* per slice */
} tl_csvKeyedCut;

/* The slice's records into their pairs. */
static void tl_csvKeyedSlice(void *ctx, int t)
{
    const tl_csvKeyedCut *k = (const tl_csvKeyedCut *)ctx;
    const tl_cutSlices *c = k->c;
    char *p = c->cmt + c->from[t], *end = c->cmt + c->from[t + 1];
    tl_csvKeyed *e = k->keyed + c->first[t];
    tl_csvKeyStats *st = &k->stats[t];
    tl_csvKeyStatsInit(st);
    tl_csvSeq seq = {c->cmt, 0};
    tl_csvQuick quick;
    const tl_csvQuick *q = tl_csvKeyedQuickOf(&quick);
    /* A slice cut short is never read: the builder looks for the request
     * after the pass. */
    for (long seen = 0; !tl_pollStopAt(seen); seen++) {
        char *next;
        int r = tl_csvKeyedNext(q, &seq, p, end, &next, e++, st);
        if (r <= 0) /* the count found none too long */
            break;
        if (r == 2) {
            st->bMissed = 1;
            return;
        }
        p = next;
    }
}

/* The pairs of the size bytes at cmt on one thread, into *parr (pool), whose
 * capacity grows as the records come; their number, or -1 after a
 * message.  st gathers what tl_csvKeyedOne notes; memory that cannot be
 * had sets its bMissed too (with at least the array held), or gives 0 with
 * nothing held. */
static long tl_csvKeyedAll(char *cmt, long size, tl_csvKeyed **parr, tl_csvKeyStats *st)
{
    /* Room for records of 16 bytes on average: pages past the last pair
     * are never touched, so the room costs no memory. */
    long cap = size / 16 + 1024;
    tl_csvKeyed *e = (tl_csvKeyed *)tl_malloc_hwm(memPool, cap * (long)sizeof *e);
    if (e == NULL)
        return 0; /* the usual index then meets the shortage and says so */
    tl_csvKeyStatsInit(st);
    char *p = cmt, *end = cmt + size;
    long n = 0;
    tl_csvSeq seq = {cmt, 0};
    tl_csvQuick quick;
    const tl_csvQuick *q = tl_csvKeyedQuickOf(&quick);
    for (;;) {
        char *next;
        if (tl_pollStopAt(n)) {
            tl_free(memPool, e);
            return -1; /* the run stops; its end says why */
        }
        if (n == cap) {
            tl_csvKeyed *grown = (tl_csvKeyed *)tl_realloc(memPool, e, 2 * cap * (long)sizeof *e);
            if (grown == NULL) {
                st->bMissed = 1;
                break;
            }
            e = grown;
            cap *= 2;
        }
        int r = tl_csvKeyedNext(q, &seq, p, end, &next, &e[n], st);
        if (r < 0) {
            tl_free(memPool, e);
            tl_reportLongRecord(p, next - p);
            return -1;
        }
        if (r == 0)
            break;
        if (r == 2) {
            st->bMissed = 1;
            break;
        }
        n++;
        p = next;
    }
    *parr = e;
    return n;
}

int tl_packedIndex_csv(char *cmt, long size, tl_packedRecs *out)
{
    if (argsInfo.keyNums > TL_PACK_KEYS_MAX || size < 1 || size >= (1L << (TL_PACK_OFF_BITS - 2)))
        return 0;
    if (tl_openErrFile() != 0)
        return -1;
    tl_indexBuild b;
    memset(&b, 0, sizeof b);
    b.size = size;
    b.bInputEnd = 1;
    tl_share_csv(&b);

    tl_csvKeyed *e = NULL;
    tl_csvKeyStats st;
    long n;
    if (b.threads > 1) {
        tl_cutSlices *c = tl_cutCount(&tl_cutSteps_csv, cmt, size, b.threads, 0, &n);
        if (c == NULL)
            return -1;
        long bytes = (n > 0 ? n : 1) * (long)sizeof *e;
        e = (tl_csvKeyed *)tl_malloc_hwm(memPool, bytes);
        tl_csvKeyedCut k = {c, e, (tl_csvKeyStats *)calloc((size_t)b.threads, sizeof(tl_csvKeyStats))};
        if (e == NULL || k.stats == NULL) {
            /* The usual index then meets the shortage and says so. */
            if (e != NULL)
                tl_free(memPool, e);
            free(k.stats);
            free(c);
            return 0;
        }
        tl_parallel_run(b.threads, tl_csvKeyedSlice, &k);
        if (tl_stopRequested()) {
            tl_free(memPool, e);
            free(k.stats);
            free(c);
            return -1;
        }
        tl_csvKeyStatsInit(&st);
        for (int t = 0; t < b.threads; t++) {
            const tl_csvKeyStats *s = &k.stats[t];
            st.bMissed |= s->bMissed;
            st.missing += s->missing;
            if (s->min < st.min)
                st.min = s->min;
            if (s->max > st.max)
                st.max = s->max;
            if (s->maxLen > st.maxLen)
                st.maxLen = s->maxLen;
            tl_kcSharedJoin(&st.shared, &s->shared);
            tl_kcDecimalsJoin(&st.dec, &s->dec);
            st.bytes += s->bytes;
        }
        free(k.stats);
        free(c);
    } else {
        n = tl_csvKeyedAll(cmt, size, &e, &st);
        if (n < 0)
            return -1;
        if (e == NULL)
            return 0;
    }

    const KeyInfo *k0 = argsInfo.keyNums > 0 ? &argsInfo.arrSortKey[0] : NULL;
    /* A General key whose values are decimals that a scale makes integers
     * orders as a Num key of those integers (tl_kcDecimals). */
    int bGen = k0 != NULL && k0->type == General;
    int scale = bGen ? tl_kcDecimalsScale(&st.dec) : -1;
    int bNum = (k0 != NULL && k0->type == Num) || scale >= 0;
    int srtSeq = k0 != NULL ? k0->srtSeq : 0;
    if (scale >= 0)
        tl_kcDecimalsRange(&st.dec, scale, &st.min, &st.max);
    int lenBits = tl_bitsFor((uint64_t)st.maxLen);
    int offBits = tl_bitsFor((uint64_t)size);
    int keyShift = offBits + lenBits;
    int keyBits = n > 0 && bNum ? tl_bitsFor((uint64_t)st.max - (uint64_t)st.min) : 64;
    /* -N's empty values take the top number, which shares no bits */
    int skip = bNum || (bGen && argsInfo.bNullLastOut) ? 0 : tl_kcSharedBits(&st.shared);
    int bExact = bNum && argsInfo.keyNums == 1 && !argsInfo.bNullLastOut && keyBits + keyShift <= 64;
    if (st.bMissed || n - st.missing < 1 || (!bExact && keyShift > 64 - TL_PACK_MIN_ORDER_BITS)) {
        tl_free(memPool, e);
        return 0;
    }

    uint64_t lenMask = (UINT64_C(1) << TL_PACK_LEN_BITS) - 1;
    uint64_t offMask = (UINT64_C(1) << (TL_PACK_OFF_BITS - 2)) - 1;
    /* In input order, as the entries are. */
    for (long i = 0; st.missing > 0 && i < n; i++) {
        if (!(e[i].offLen & TL_PACK_MISSING))
            continue;
        const char *rec = cmt + (long)((e[i].offLen >> TL_PACK_LEN_BITS) & offMask);
        if (tl_writeErrRecord(rec, (long)(e[i].offLen & lenMask)) != 0) {
            tl_free(memPool, e);
            return -1;
        }
    }

    /* Pair i is read before entry j <= i is written, and entry j lies in
     * pair j / 2 or below, all read already. */
    uint64_t *packed = (uint64_t *)e;
    long kept = 0;
    for (long i = 0; i < n; i++) {
        tl_csvKeyed x = e[i];
        if (x.offLen & TL_PACK_MISSING)
            continue;
        uint64_t off = (x.offLen >> TL_PACK_LEN_BITS) & offMask, len = x.offLen & lenMask;
        uint64_t key;
        if (scale >= 0 && !(x.offLen & TL_PACK_EMPTY))
            x.key = tl_kcDecimalsValue((uint64_t)x.key, scale, st.min, st.max);
        if (bExact) {
            key = srtSeq == Desc ? (uint64_t)st.max - (uint64_t)x.key : (uint64_t)x.key - (uint64_t)st.min;
            key = keyBits > 0 ? key << keyShift : 0;
        } else {
            if (bGen && !bNum)
                key = skip >= 64 ? 0
                                 : tl_kcOrderIn((uint64_t)x.key, srtSeq, (int)argsInfo.bNullLastOut,
                                                (x.offLen & TL_PACK_EMPTY) != 0) << skip;
            else if (!bNum)
                key = skip >= 64 ? 0 : (uint64_t)x.key << skip;
            else if (!argsInfo.bNullLastOut)
                key = tl_kcNumOrder(x.key, st.min, st.max, srtSeq);
            else  /* empty values last, the others below 2^63 */
                key = x.offLen & TL_PACK_EMPTY ? ~UINT64_C(0) : tl_kcNumOrder(x.key, st.min, st.max, srtSeq) >> 1;
            key = key >> keyShift << keyShift;
        }
        packed[kept++] = key | off << lenBits | len;
    }
    n = kept;
    uint64_t *shrunk = (uint64_t *)tl_realloc_both(memPool, packed, n * (long)sizeof *packed);
    if (shrunk != NULL)
        packed = shrunk;

    if (st.maxLen > argsInfo.maxRecLen)
        argsInfo.maxRecLen = st.maxLen;
    bufDealedSize = st.bytes;
    out->e = packed;
    out->n = n;
    out->base = cmt;
    out->lenBits = lenBits;
    out->offBits = offBits;
    out->keyShift = keyShift;
    out->bWhole = 0;
    out->tie = bExact ? NULL : argsInfo.keyNums > 0 ? tl_csvTie : tl_csvWholeTie;
    out->order = bExact || bNum || bGen ? NULL : tl_csvOrder;
    out->orderStep0 = argsInfo.bNullLastOut ? 7 : 8;
    out->orderSkip = skip;
    return 1;
}

/* The chunk form: a chunk that the input goes on after. */
tl_list *_tl_get_indexList_csv(char *cmt, long size)
{
    return tl_buildIndex(&tl_steps_csv, cmt, size, 0);
}

tl_list *_tl_get_indexList_csv2(char *cmt, long size, int bInputEnd)
{
    return tl_buildIndex(&tl_steps_csv, cmt, size, bInputEnd);
}

/* ==== split phase ==== */

/* Chunks as the budget's chunk share sizes them.  The block list is
 * reserved up front for the expected number of blocks. */
int tl_splitSortFile_csv(FILE *inFile, const FileInfo *fi, FILE *tmp, long size)
{
    long chunk = runBudget.chunk;
    long readSize, expected;
    if (chunk > size) {
        readSize = size;
        expected = 1;
    } else {
        readSize = chunk - argsInfo.sep_len;
        expected = (size + chunk - 1) / chunk;
    }
    if (tl_list_enlarge(dataInfo.list, expected) != 0) {
        tl_printFailure(&MSG_SPLIT_LIST_EXTEND, ENOMEM);
        return 1;
    }
    long bufCap = readSize + argsInfo.sep_len;
    if (VERBOSE) tl_printMsg(&MSG_SPLIT_V_BUFSIZE_FIRST, TL_KB_TRUNC(bufCap));
    return _tl_splitSortChunks(inFile, fi, tmp, TL_LAYOUT_CSV, readSize, bufCap, size,
                               &tl_splitSort_offset_csv);
}

/* ==== block merge ==== */

int tl_mergeSortFile_csv(FILE *inFile, FILE *outFile)
{
    return _tl_mergeBlocks(inFile, outFile, TL_LAYOUT_CSV);
}

/* ==== presorted merge ==== */

/* Merge of presorted CSV files: loads indexed by _tl_get_indexList_csv2, the
 * current record a RecordInfo_csv with its located columns.  With -H each
 * file's first line is merged like any other record. */
int tl_mergeSortMultiFile_csv(void)
{
    return _tl_mergeMulti_lines();
}
