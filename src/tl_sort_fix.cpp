/*
 * tl_sort_fix.cpp
 *
 * What is particular to fixed-length records (-L): the index builder, the
 * split's chunk size and the presorted merge of fixed-length files.  The
 * rest of each road is tl_sort's shared engine.
 *
 * Interface in call order: _tl_get_indexList (in memory and per chunk);
 * tl_splitSortFile, then tl_mergeSortFile (external);
 * tl_mergeSortMultiFile_fix (-M).
 *
 * Data layout.  A record has no descriptor: its index item is the address
 * of its first byte, and record i of a buffer starts at i * recLen.  In the
 * temporary file a block is the records' bytes one after another, and a
 * block buffer is always a whole number of records.  The algorithm of each
 * step is in the comment above it.
 */
#include "tl_sort_fix.h"
#include "tl_budget.h"
#include "tl_memory.h"
#include "tl_list.h"
#include "tl_utils.h"
#include "tl_message.h"
#include "tl_sort.h"
#include "tl_fastsort.h"
#include "tl_control.h"
#include "tl_io.h"
#include "tl_keycmp.h"
#include "tl_parallel.h"

/* ==== index builder ==== */

/* Fixed-length records need no descriptor: an item is the record's first
 * byte, and record i starts at cmt + i * recLen.  The list is sized once and
 * filled by slot. */
tl_list *_tl_get_indexList(char *cmt, long size)
{
    long recLen = argsInfo.recLen;
    long n = (recLen > 0 && size > 0) ? size / recLen : 0;

    tl_list *list = __tl_list_create();
    if (list == NULL || tl_list_init(list, n) != 0) {
        tl_printFailure(&MSG_INDEX_MEMORY, ENOMEM, (long)(n * (long)sizeof(void *)));
        return NULL;
    }
    for (long i = 0; i < n; i++)
        tl_list_set(list, i, cmt + i * recLen);

    tl_reportIndexTime("_tl_get_indexList");
    return list;
}

/* ==== packed index ==== */

/* The packed road's entries (tl_packedRecs with recLen): record i's number
 * in the low idxBits bits, its key's first bytes above (tl_fastsort_fixPrefix),
 * made on threads, each for its share of the records. */
typedef struct tl_fixPack {
    const char *key;  /* the first record's key */
    long n, recLen;
    int bytes, bDesc, threads;
    uint64_t *e;
} tl_fixPack;

static void tl_fixPackTask(void *ctx, int t)
{
    const tl_fixPack *c = (const tl_fixPack *)ctx;
    long lo = c->n * t / c->threads, hi = c->n * (t + 1) / c->threads;
    const char *p = c->key + lo * c->recLen;
    for (long i = lo; i < hi; i++, p += c->recLen)
        c->e[i] = tl_fastsort_fixPrefix(p, c->bytes, c->bDesc) | (uint64_t)i;
}

/*
 * Records whose order is not their key's bytes: several keys, or a first
 * key that is a number, a general number or folded text.  Each record gets
 * one entry as a line does (tl_packedIndex_variable): the top bits an order
 * number of its first key (tl_keycmp.h), then its offset and its length,
 * the records whose bits agree settled by the run's comparison
 * (tl_kcKeysTie).  A Num key whose range the bits hold, and a General key of
 * decimals that a scale makes such integers, need no comparison.  Two
 * passes over shares of the records on threads: the first notes the
 * range, the decimals or the shared leading bits of the numbers, the
 * second makes the entries.
 */
typedef struct tl_fixKeyed {
    const char *cmt;
    long n, recLen;
    int threads, pass;
    const KeyInfo *k;
    int64_t min[256], max[256];    /* per share: a Num key's values */
    tl_kcDecimals dec[256];        /* per share: a General key's numbers */
    tl_kcShared shared[256];       /* per share: the other numbers */
    int64_t lo, hi;                /* of all: Num values, scaled General values */
    int scale;                     /* General: tl_kcDecimalsScale, or -1 */
    int skip, keyShift, lenBits;
    uint64_t *e;
} tl_fixKeyed;

/* Pass 1: the first key's number of the record at p, noted in share t: a
 * Num key's value, a General key's tl_kcGeneralBits, a byte key's order
 * number in its direction. */
static inline uint64_t tl_fixKeyNumber(tl_fixKeyed *c, const char *p, int t)
{
    const KeyInfo *k = c->k;
    tl_kcText text = tl_kcKeyText(k, p, c->recLen);
    if (k->type == Num) {
        int64_t x = atol2(text.p, text.n);
        c->min[t] = x < c->min[t] ? x : c->min[t];
        c->max[t] = x > c->max[t] ? x : c->max[t];
        return (uint64_t)x;
    }
    uint64_t v;
    if (k->type == General) {
        tl_kcNumber num = tl_kcGeneral(text.p, text.n);
        int digits;
        v = tl_kcGeneralBits(&num, &digits);
        tl_kcDecimalsNote(&c->dec[t], &num, v, digits);
    } else {
        v = tl_kcTextOrder(text, k->type, k->srtSeq, 0);
    }
    tl_kcSharedNote(&c->shared[t], v);
    return v;
}

/* Pass 2: the order number in the run's direction of a key's number. */
static inline uint64_t tl_fixKeyOrder(const tl_fixKeyed *c, uint64_t v)
{
    const KeyInfo *k = c->k;
    if (k->type == Num)
        return tl_kcNumOrder((int64_t)v, c->lo, c->hi, k->srtSeq);
    if (k->type == General) {
        if (c->scale >= 0)
            return tl_kcNumOrder(tl_kcDecimalsValue(v, c->scale, c->lo, c->hi), c->lo, c->hi,
                                 k->srtSeq);
        v = tl_kcOrderIn(v, k->srtSeq, 0, 0);
    }
    return c->skip >= 64 ? 0 : v << c->skip;
}

/* Pass 1 keeps every key's number in its entry; pass 2 turns it into the
 * entry. */
static void tl_fixKeyedTask(void *ctx, int t)
{
    tl_fixKeyed *c = (tl_fixKeyed *)ctx;
    long lo = c->n * t / c->threads, hi = c->n * (t + 1) / c->threads;
    if (c->pass == 1) {
        c->min[t] = INT64_MAX;
        c->max[t] = INT64_MIN;
        const char *p = c->cmt + lo * c->recLen;
        for (long i = lo; i < hi; i++, p += c->recLen)
            c->e[i] = tl_fixKeyNumber(c, p, t);
        return;
    }
    for (long i = lo; i < hi; i++)
        c->e[i] = tl_fixKeyOrder(c, c->e[i]) >> c->keyShift << c->keyShift |
                  (uint64_t)(i * c->recLen) << c->lenBits | (uint64_t)c->recLen;
}

static int tl_packedIndex_fixKeyed(char *cmt, long n, tl_packedRecs *out)
{
    long recLen = argsInfo.recLen;
    int lenBits = tl_bitsFor((uint64_t)recLen);
    int keyShift = lenBits + tl_bitsFor((uint64_t)(n * recLen));
    if (keyShift > 64 - 8)
        return 0;
    tl_fixKeyed *c = (tl_fixKeyed *)calloc(1, sizeof *c);
    if (c == NULL)
        return 0;
    c->cmt = cmt;
    c->n = n;
    c->recLen = recLen;
    c->k = &argsInfo.arrSortKey[0];
    long threads = tl_parallel_threads(n * recLen);
    threads = threads > 256 ? 256 : threads;  /* the per-share tables */
    c->threads = (int)(threads > n ? n : threads);
    c->e = (uint64_t *)tl_malloc_hwm(memPool, n * (long)sizeof *c->e);
    if (c->e == NULL) {
        free(c);
        return 0;
    }
    c->pass = 1;
    tl_parallel_run(c->threads, tl_fixKeyedTask, c);

    tl_kcShared shared;
    tl_kcDecimals dec;
    memset(&shared, 0, sizeof shared);
    memset(&dec, 0, sizeof dec);
    c->lo = INT64_MAX;
    c->hi = INT64_MIN;
    for (int t = 0; t < c->threads; t++) {
        c->lo = c->min[t] < c->lo ? c->min[t] : c->lo;
        c->hi = c->max[t] > c->hi ? c->max[t] : c->hi;
        tl_kcSharedJoin(&shared, &c->shared[t]);
        tl_kcDecimalsJoin(&dec, &c->dec[t]);
    }
    c->scale = c->k->type == General ? tl_kcDecimalsScale(&dec) : -1;
    if (c->scale >= 0)
        tl_kcDecimalsRange(&dec, c->scale, &c->lo, &c->hi);
    int bNum = c->k->type == Num || c->scale >= 0;
    c->skip = bNum ? 0 : tl_kcSharedBits(&shared);
    c->keyShift = keyShift;
    c->lenBits = lenBits;
    int bExact = bNum && argsInfo.keyNums == 1 &&
                 tl_bitsFor((uint64_t)c->hi - (uint64_t)c->lo) <= 64 - keyShift;
    c->pass = 2;
    tl_parallel_run(c->threads, tl_fixKeyedTask, c);

    memset(out, 0, sizeof *out);
    out->e = c->e;
    out->n = n;
    out->base = cmt;
    out->lenBits = lenBits;
    out->offBits = keyShift - lenBits;
    out->keyShift = keyShift;
    out->tie = bExact ? NULL : tl_kcKeysTie;
    out->orderStep0 = 8;
    free(c);
    return 1;
}

int tl_packedIndex_fix(char *cmt, long size, tl_packedRecs *out)
{
    long recLen = argsInfo.recLen;
    long n = recLen > 0 && size > 0 ? size / recLen : 0;
    int bWhole = argsInfo.bRecSort != 0;
    const KeyInfo *k = &argsInfo.arrSortKey[0];
    if (n < 1)
        return 0;
    /* The keys' bytes must be the order: the whole record, or one key of
     * a kind that compares its bytes; any other keys take the entries of
     * lines. */
    if (!bWhole && (argsInfo.keyNums != 1 || (k->type != Ascii && k->type != Datetime)))
        return argsInfo.keyNums > 0 ? tl_packedIndex_fixKeyed(cmt, n, out) : 0;
    long keyAt = bWhole ? 0 : k->srtPos, keyLen = bWhole ? recLen : tl_kcKeyLen(k, recLen);
    int bDesc = (bWhole ? argsInfo.bRecSort : k->srtSeq) == Desc;
    int idxBits = 64 - __builtin_clzll((unsigned long long)n);
    int bytes = (64 - idxBits) / 8;
    if (bytes > keyLen)
        bytes = (int)keyLen;
    if (bytes < 1)
        return 0;
    uint64_t *e = (uint64_t *)tl_malloc_hwm(memPool, n * (long)sizeof *e);
    if (e == NULL)
        return 0;
    tl_fixPack c;
    c.key = cmt + keyAt;
    c.n = n;
    c.recLen = recLen;
    c.bytes = bytes;
    c.bDesc = bDesc;
    c.e = e;
    int threads = tl_parallel_threads(size);
    c.threads = threads < 1 ? 1 : threads > 256 ? 256 : (long)threads > n ? (int)n : threads;
    tl_parallel_run(c.threads, tl_fixPackTask, &c);

    memset(out, 0, sizeof *out);
    out->e = e;
    out->n = n;
    out->base = cmt;
    out->lenBits = 0;
    out->offBits = idxBits;
    out->keyShift = 64 - 8 * bytes;
    out->bWhole = bWhole;
    out->recLen = recLen;
    out->keyAt = keyAt;
    out->keyLen = keyLen;
    return 1;
}

/* ==== split phase ==== */

/* Chunks of whole records, as the budget's chunk share sizes them. */
int tl_splitSortFile(FILE *inFile, const FileInfo *fi, FILE *tmp, long size)
{
    long readSize = runBudget.chunk;
    if (VERBOSE) tl_printMsg(&MSG_SPLIT_V_BUFSIZE_FIX, TL_KB_TRUNC(readSize));
    return _tl_splitSortChunks(inFile, fi, tmp, TL_LAYOUT_FIXED, readSize, readSize, size,
                               &tl_splitSort_offset_fix);
}

/* ==== block merge ==== */

int tl_mergeSortFile(FILE *inFile, FILE *outFile)
{
    return _tl_mergeBlocks(inFile, outFile, TL_LAYOUT_FIXED);
}

/* ==== presorted merge ==== */

/*
 * Merge of presorted fixed-length files (-M with -L).  Each file is read
 * like a block of the temporary file: a buffer of whole records, refilled
 * from the file when its records are used up.  Comparators are the block
 * comparators (the current record lies at buf + bufOffset); under -U the
 * last record written is compared from its copy in the output buffer.
 */

/* Bytes read per refill from each presorted file (before rounding). */
#define TL_MERGE_FIX_BUFSIZE 1048576L

/* Refills a file's buffer once all its records in it have been taken. */
static int mergeRefillFix(UnitDataInfo *unit)
{
    unit->bufOffset = 0;
    if (fseek(unit->fileInfo->file, unit->offset, SEEK_SET) != 0) {
        tl_printFailure(&MSG_MERGE_FSEEK, errno, unit->fileInfo->path);
        return 1;
    }
    long rest = unit->size - unit->offset;
    if (rest < 1)
        return 0;
    long n = unit->bufSize < rest ? unit->bufSize : rest;
    if (_tl_mergeMulti_read(unit, unit->buf, n) != 0)
        return 1;
    unit->bufSize = n;
    unit->offset += n;
    return 0;
}

/* A file's current record: the bytes at its buffer offset. */
static void *mergeFixCurrent(const UnitDataInfo *unit)
{
    return unit->buf + unit->bufOffset;
}

int tl_mergeSortMultiFile_fix(void)
{
    long recLen = argsInfo.recLen;
    tl_order order = tl_selectMergeOrder();

    /* File buffers of whole records, at least one record even when a record
     * is longer than the usual buffer. */
    long wholeBuf = TL_MERGE_FIX_BUFSIZE - TL_MERGE_FIX_BUFSIZE % recLen;
    if (wholeBuf < recLen)
        wholeBuf = recLen;
    for (long i = 0; i < argsInfo.inFileNums; i++) {
        FileInfo *fi = &argsInfo.arrInFile[i];
        UnitDataInfo *unit = fi->unitDataInfo;
        if (fi->size < recLen)
            continue;
        unit->bufSize = fi->size < wholeBuf ? fi->size : wholeBuf;
        unit->buf = (char *)tl_malloc(memPool, unit->bufSize);
        if (unit->buf == NULL) {
            tl_printFailure(&MSG_MERGE_BUF_ALLOC, ENOMEM, TL_KB_TRUNC(unit->bufSize));
            return 1;
        }
    }

    tl_mergeOrder *orders = _tl_mergeMulti_orderCreate(argsInfo.inFileNums);
    if (orders == NULL)
        return 1;

    long outBufSize = TL_OUT_BUFSIZE - TL_OUT_BUFSIZE % recLen;
    if (outBufSize < recLen)
        outBufSize = recLen;
    if (_tl_mergeMulti_setupOut(outBufSize, 1) != 0)
        return 1;

    /* First loads.  An empty file takes no part in the merge. */
    long j = 0;
    for (long i = 0; i < argsInfo.inFileNums; i++) {
        FileInfo *fi = &argsInfo.arrInFile[i];
        UnitDataInfo *unit = fi->unitDataInfo;
        if (fi->size < recLen) {
            fi->unitDataInfo = NULL;
            tl_unitDataInfo_destroy(unit);
            continue;
        }
        if (_tl_mergeMulti_read(unit, unit->buf, unit->bufSize) != 0)
            return 1;
        unit->startPos = 0;
        unit->size = fi->size - fi->size % recLen;
        unit->totalRecNum = unit->size / recLen;
        unit->offset = unit->bufSize;
        unit->currRec = 0;
        unit->bufOffset = 0;
        unit->index = j;
        if (_tl_mergeMulti_checkLoad(unit, &orders[i]) != 0)
            return 1;
        if (_tl_mergeMulti_enter(unit) != 0)
            return 1;
        j++;
    }

    /* The loser tree picks the records (see _tl_mergeTree_open). */
    tl_mergeTree mt;
    if (_tl_mergeTree_open(&mt, j, mergeFixCurrent) != 0)
        return 1;
    int bFirstOut = 1;
    char *justOutputedRec = NULL;
    FileInfo *out = &argsInfo.outFile;

    while (mt.left > 0) {
        UnitDataInfo *unit = _tl_mergeTree_next(&mt, &order);
        if (unit == NULL)
            return 1;
        char *rec = unit->buf + unit->bufOffset;

        if (!argsInfo.bUnique) {
            if (mt.gather != NULL && recLen <= mt.gatherSize) {
                if (recLen > mt.gatherSize - mt.used && _tl_mergeTree_flush(&mt) != 0)
                    return 1;
                memcpy(mt.gather + mt.used, rec, (size_t)recLen);
                mt.used += recLen;
            } else if (_tl_mergeMulti_emit(rec, recLen, NULL, 0) != 0) {
                return 1;
            }
        } else {
            /* outBufSize is whole records: full = the next one does not fit
             * (see the make-room step of _tl_mergeMulti_lines). */
            if (out->outBufOffset >= out->outBufSize && _tl_mergeMulti_flushOut() != 0)
                return 1;
            if (bFirstOut || _cmpIfEqual(justOutputedRec, rec) != 0) {
                justOutputedRec = out->outBuf + out->outBufOffset;
                memcpy(justOutputedRec, rec, (size_t)recLen);
                out->outBufOffset += recLen;
                bFirstOut = 0;
            }
        }

        unit->bufOffset += recLen;
        unit->currRec++;
        unit->fileInfo->outSize += recLen;
        if (unit->currRec >= unit->totalRecNum) {
            if (mt.tree != NULL)
                mt.units[mt.w] = NULL; /* sortList is only released from here on */
            else
                _tl_mergeMulti_fileDone(mt.sortList, unit);
            mt.left--;
        } else if (unit->bufOffset >= unit->bufSize
                   && (mergeRefillFix(unit) != 0
                       || _tl_mergeMulti_checkLoad(unit, &orders[unit->fileInfo - argsInfo.arrInFile]) != 0)) {
            return 1;
        }
        if (mt.tree != NULL) {
            mt.front[mt.w] = mt.units[mt.w] != NULL ? unit->buf + unit->bufOffset : NULL;
            tl_fastTree_replay(mt.tree, mt.w);
        }
    }
    if (_tl_mergeTree_flush(&mt) != 0)
        return 1;
    _tl_mergeTree_close(&mt);

    _tl_mergeMulti_orderRelease(orders, argsInfo.inFileNums);
    return _tl_mergeMulti_end(mt.sortList, 1);
}
