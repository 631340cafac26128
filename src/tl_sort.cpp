/*
 * tl_sort.cpp
 *
 * The merges of the engine's sorted runs, shared by the three record
 * layouts (fixed, variable, CSV): the temporary file's block records as a
 * merge reads them back, the comparators over blocks and over presorted
 * files, the block merge of the external road, and the presorted merge
 * (-M) with its order check.  The other steps of the roads have files of
 * their own: how records order in tl_compare, the in-memory road in
 * tl_inmemory, the split of the external road in tl_split, the index
 * builders' frame and the error file in tl_index.  What differs per layout
 * (cutting records, chunk sizes) lives in tl_sort_fix, tl_sort_variable
 * and tl_sort_csv, which call in here.
 *
 * Interface, in the order a road uses it:
 *
 *   external    after the split (tl_split.h) has written the blocks:
 *               tl_mergeSortFile* -> _tl_mergeBlocks
 *   presorted   tl_mergeSortMultiFile: _tl_mergeMulti_openInputs, the format
 *               merge (tl_mergeSortMultiFile_fix, _tl_mergeMulti_lines), or
 *               two passes through tl_mergepass; _tl_mergeMulti_end
 *
 * Data layout.  A sort works on a list of pointers into the caller's buffer;
 * the item of each layout is drawn in tl_sort.h ("Record index"), and the
 * record shapes of the temporary file under "Temporary block file" there.
 * Each sorted run being merged (a block, or a presorted file) is one
 * UnitDataInfo with its own read buffer and current record.
 *
 * Comparison.  The comparators here only find where the keys lie in their
 * record shape (block record, presorted load) and hand the fields to the
 * key comparison of tl_compare.h over the static inline core of
 * tl_keycmp.h, which alone decides how two keys order; a duplicate test is
 * "the matching comparator returns 0".
 *
 * Merges.  Every block gets a read buffer, an even share of the budget (a
 * presorted file: a load buffer of its own), refilled from its next bytes
 * when its current record is cut.  The merge keeps the unfinished runs in a
 * list ordered by their current records; the front run supplies the next
 * record, advances, and is put back in its place.  Every sort is stable:
 * equal records leave a chunk's sort in input order and a merge in run
 * order, which is input order too, so the output is one whatever the
 * threads, the budget or the road.  Under -U the record written last is
 * kept as a copy in the output buffer (or a pool copy when it is longer)
 * for the duplicate test, and the first record of each group of equals is
 * the one written.  The section comments
 * below give the worked examples.
 */
#include "tl_budget.h"
#include "tl_control.h"
#include "tl_sort.h"
#include "tl_input.h"
#include "tl_io.h"
#include "tl_outfile.h"
#include "tl_stdin.h"
#include "tl_keycmp.h"
#include "tl_memory.h"
#include "tl_list.h"
#include "tl_utils.h"
#include "tl_message.h"
#include "tl_origin.h"
#include "tl_sort_fix.h"
#include "tl_sort_variable.h"
#include "tl_sort_csv.h"
#include "tl_fastsort.h"
#include "tl_parallel.h"

/* ==== block records (UnitDataInfo, RecordInfo_csv_temp) and block comparators ==== */

/*
 * Block records and the two engines of the external sort.
 *
 * Split: every input file is read in chunks as large as the budget allows
 * (the layout modules size them); each chunk is indexed, sorted and appended
 * to the temporary file as one block, and a UnitDataInfo per block records
 * where it lies.  The input is read unbuffered; the incomplete record at the
 * end of a chunk is not copied but read again, by stepping back over it, as
 * the start of the next chunk.  The last chunk of a file gets its missing
 * newline code, so records never run across files.
 *
 * Merge: every block gets a buffer of its own (an even share of the budget);
 * sortList holds the unfinished blocks ordered by their current records.
 * After the first full sort only the front entry can be out of place, since
 * only its current record changed, so tl_list_isort sinks it by adjacent
 * swaps.  Example with three blocks whose current records are
 *
 *     sortList: B1 "apple"  B0 "kiwi"  B2 "pear"
 *
 * B1 writes "apple" and advances to "lime": isort swaps it past B0 and stops
 * before B2, giving B0 "kiwi", B1 "lime", B2 "pear".  A record cut by the end
 * of its buffer (also inside its length field or key table) is moved to the
 * buffer's front and completed by the next read of that block, which
 * continues exactly where the block's previous read ended.
 *
 * A merge into a regular output file, without -U and not verbose, is first
 * offered to tl_pmerge, which cuts it into key ranges merged on several
 * threads with the same order and tie-break; only when it declines does
 * the merge below run.
 */
#include "tl_io.h"
#include "tl_mergepass.h"
#include "tl_pmerge.h"

/* 32-bit length fields may lie at any byte offset of a block buffer. */
static long tl_blockInt(const char *p)
{
    int32_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

long tl_blockRecSize(tl_layout layout, const char *p, long avail)
{
    if (layout == TL_LAYOUT_FIXED) return argsInfo.recLen;
    if (layout == TL_LAYOUT_VARIABLE) {
        if (avail < 4) return -1;
        return 4 + tl_blockInt(p);
    }
    if (avail < (long)sizeof(RecordInfo_csv_temp)) return -1;
    long head = sizeof(RecordInfo_csv_temp) + sizeof(KeyInfo_csv) * tl_blockInt(p + 4);
    if (avail < head) return -1;
    return head + tl_blockInt(p);
}

void tl_blockRecAt(tl_layout layout, const char *p, tl_blockRec *r)
{
    if (layout == TL_LAYOUT_FIXED) {
        r->rec = p; r->len = argsInfo.recLen; r->keys = NULL; r->num = 0;
    } else if (layout == TL_LAYOUT_VARIABLE) {
        r->rec = p + 4; r->len = tl_blockInt(p); r->keys = NULL; r->num = 0;
    } else {
        r->len = tl_blockInt(p);
        r->num = tl_blockInt(p + 4);
        r->keys = (const KeyInfo_csv *)(p + sizeof(RecordInfo_csv_temp));
        r->rec = p + sizeof(RecordInfo_csv_temp) + sizeof(KeyInfo_csv) * r->num;
    }
}

/* Where the current record of a unit lies. */
static void tl_unitCurrent(const UnitDataInfo *u, tl_layout layout, tl_blockRec *r)
{
    tl_blockRecAt(layout, u->buf + u->bufOffset, r);
}

UnitDataInfo *tl_unitDataInfo_create(void)
{
    UnitDataInfo *u = (UnitDataInfo *)tl_malloc(memPool, sizeof(UnitDataInfo));
    if (u) memset(u, 0, sizeof *u);
    return u;
}

void tl_unitDataInfo_destroy(UnitDataInfo *unitDataInfo)
{
    if (!unitDataInfo) return;
    if (unitDataInfo->buf) tl_free(memPool, unitDataInfo->buf);
    if (unitDataInfo->justOutKeyInfo) tl_free(memPool, unitDataInfo->justOutKeyInfo);
    if (unitDataInfo->fences) tl_free(memPool, unitDataInfo->fences);
    tl_free(memPool, unitDataInfo);
}

/* ---- comparators over the current records of two blocks ---------------- */

#define TL_UNIT(p) (*(const UnitDataInfo *const *)(p))

/* The body of every _stabilize comparator (blocks and presorted files):
 * counts the call in counter (verbose runs), then r, the plain
 * comparator's result for entries a and b, with a tie broken by the units'
 * index, lower first: the earlier block holds the earlier input, the file
 * given first goes first.  Never 0. */
static inline int tl_tiedByIndex(long *counter, int r, const void *a, const void *b)
{
    if (VERBOSE)
        (*counter)++;
    if (r != 0)
        return r;
    return TL_UNIT(a)->index < TL_UNIT(b)->index ? -1 : 1;
}

int _cmpList_unit(const void *a, const void *b)
{
    if (VERBOSE) cmpList_unit++;
    const UnitDataInfo *ua = TL_UNIT(a), *ub = TL_UNIT(b);
    return tl_cmpKeys(ua->buf + ua->bufOffset, argsInfo.recLen, ub->buf + ub->bufOffset, argsInfo.recLen);
}

int _cmpList_unit_totalRec(const void *a, const void *b)
{
    if (VERBOSE) cmpList_unit_totalRec++;
    const UnitDataInfo *ua = TL_UNIT(a), *ub = TL_UNIT(b);
    return tl_cmpBytes(ua->buf + ua->bufOffset, argsInfo.recLen,
                       ub->buf + ub->bufOffset, argsInfo.recLen);
}

int _cmpList_unit_variable(const void *a, const void *b)
{
    if (VERBOSE) cmpList_unit_variable++;
    tl_blockRec ra, rb;
    tl_unitCurrent(TL_UNIT(a), TL_LAYOUT_VARIABLE, &ra);
    tl_unitCurrent(TL_UNIT(b), TL_LAYOUT_VARIABLE, &rb);
    return tl_cmpKeys(ra.rec, ra.len, rb.rec, rb.len);
}

int _cmpList_unit_totalRec_variable(const void *a, const void *b)
{
    if (VERBOSE) cmpList_unit_totalRec_variable++;
    tl_blockRec ra, rb;
    tl_unitCurrent(TL_UNIT(a), TL_LAYOUT_VARIABLE, &ra);
    tl_unitCurrent(TL_UNIT(b), TL_LAYOUT_VARIABLE, &rb);
    return tl_cmpBytes(ra.rec, ra.len, rb.rec, rb.len);
}

int _cmpList_unit_csv(const void *a, const void *b)
{
    if (VERBOSE) cmpList_unit_csv++;
    tl_blockRec ra, rb;
    tl_unitCurrent(TL_UNIT(a), TL_LAYOUT_CSV, &ra);
    tl_unitCurrent(TL_UNIT(b), TL_LAYOUT_CSV, &rb);
    return tl_cmpKeys_csv(ra.rec, ra.keys, rb.rec, rb.keys);
}

int _cmpList_unit_totalRec_csv(const void *a, const void *b)
{
    if (VERBOSE) cmpList_unit_totalRec_csv++;
    tl_blockRec ra, rb;
    tl_unitCurrent(TL_UNIT(a), TL_LAYOUT_CSV, &ra);
    tl_unitCurrent(TL_UNIT(b), TL_LAYOUT_CSV, &rb);
    return tl_cmpColumns_csv(ra.rec, ra.keys, ra.num, rb.rec, rb.keys, rb.num);
}

int _cmpList_unit_stabilize(const void *a, const void *b)
{
    return tl_tiedByIndex(&cmpList_unit_stabilize, _cmpList_unit(a, b), a, b);
}

int _cmpList_unit_totalRec_stabilize(const void *a, const void *b)
{
    return tl_tiedByIndex(&cmpList_unit_totalRec_stabilize, _cmpList_unit_totalRec(a, b), a, b);
}

int _cmpList_unit_variable_stabilize(const void *a, const void *b)
{
    return tl_tiedByIndex(&cmpList_unit_variable_stabilize, _cmpList_unit_variable(a, b), a, b);
}

int _cmpList_unit_totalRec_variable_stabilize(const void *a, const void *b)
{
    return tl_tiedByIndex(&cmpList_unit_totalRec_variable_stabilize, _cmpList_unit_totalRec_variable(a, b), a, b);
}

int _cmpList_unit_csv_stabilize(const void *a, const void *b)
{
    return tl_tiedByIndex(&cmpList_unit_csv_stabilize, _cmpList_unit_csv(a, b), a, b);
}

int _cmpList_unit_totalRec_csv_stabilize(const void *a, const void *b)
{
    return tl_tiedByIndex(&cmpList_unit_totalRec_csv_stabilize, _cmpList_unit_totalRec_csv(a, b), a, b);
}

int _cmpIfEqual_unit_variable(const void *a, const void *b)
{
    if (VERBOSE) cmpIfEqual_unit_variable++;
    const UnitDataInfo *just = (const UnitDataInfo *)a;
    tl_blockRec rb;
    tl_unitCurrent((const UnitDataInfo *)b, TL_LAYOUT_VARIABLE, &rb);
    if (argsInfo.bRecSort)
        return tl_diffBytes(just->justOutRecAddr, just->justOutRecLen, rb.rec, rb.len);
    return tl_diffKeys(just->justOutRecAddr, just->justOutRecLen, rb.rec, rb.len);
}

int _cmpIfEqual_unit_csv(const void *a, const void *b)
{
    if (VERBOSE) cmpIfEqual_unit_csv++;
    const UnitDataInfo *just = (const UnitDataInfo *)a;
    tl_blockRec rb;
    tl_unitCurrent((const UnitDataInfo *)b, TL_LAYOUT_CSV, &rb);
    if (argsInfo.bRecSort)
        return tl_diffColumns_csv(just->justOutRecAddr, just->justOutKeyInfo, just->justOutKeyNum,
                                  rb.rec, rb.keys, rb.num);
    return tl_diffKeys_csv(just->justOutRecAddr, just->justOutKeyInfo, rb.rec, rb.keys);
}

/* ---- merge engine ------------------------------------------------------- */

/* Kilobytes rounded up with truncating division: 0 bytes show as 1 KB. */
#define TL_BLOCK_KB_UP(n) (((long)(n) - 1) / 1024 + 1)

static const char *tl_mergeOutName(void)
{
    return argsInfo.outFile.path ? argsInfo.outFile.path : "stdout";
}

static int tl_mergeWrite(FILE *out, const char *p, long n)
{
    if (n > 0 && (long)fwrite(p, 1, n, out) != n) {
        tl_printFailure(&MSG_OUTPUT_WRITE, errno, tl_mergeOutName());
        return 1;
    }
    return 0;
}

/* A seek on the temporary file that failed (errno). */
static void tl_mergeSeekFailed(void)
{
    tl_printFailure(&MSG_BLOCK_SEEK, errno, argsInfo.tmpFile.path);
}

/* A read of the temporary file that failed (errno), or err 0: it came
 * short, or did not hold what the split wrote. */
static void tl_mergeReadFailed(FILE *in)
{
    tl_printFailure(&MSG_BLOCK_READ, ferror(in) ? errno : 0, argsInfo.tmpFile.path);
}

/* State of one merge beyond the units themselves. */
typedef struct tl_mergeState {
    FILE *in, *out;
    tl_layout layout;
    UnitDataInfo *just;  /* -U: the unit whose justOut* fields describe the
                          * record written last; NULL before the first */
    char *bigRec;        /* -U: pool copy of a last record too long for outBuf */
} tl_mergeState;

/* Whether block b's current record duplicates the record written last. */
static int tl_mergeIsDuplicate(const tl_mergeState *m, const UnitDataInfo *b)
{
    if (m->layout == TL_LAYOUT_FIXED)
        return _cmpIfEqual(m->just->justOutRecAddr, b->buf + b->bufOffset) == 0;
    if (m->layout == TL_LAYOUT_VARIABLE) return _cmpIfEqual_unit_variable(m->just, b) == 0;
    return _cmpIfEqual_unit_csv(m->just, b) == 0;
}

/* Writes block b's current record: straight to the stream without -U;
 * with -U through outBuf unless it duplicates the record written last.  A
 * record longer than outBuf goes straight to the stream after outBuf, and a
 * pool copy of it serves the next duplicate test.  0, or 1 after a message. */
static int tl_mergeTake(tl_mergeState *m, UnitDataInfo *b)
{
    tl_blockRec r;
    tl_unitCurrent(b, m->layout, &r);
    if (!argsInfo.bUnique) return tl_mergeWrite(m->out, r.rec, r.len);

    FileInfo *o = &argsInfo.outFile;
    /* Make room before the duplicate test: the flush leaves outBuf's bytes,
     * and with them the last record, in place. */
    if (o->outBufOffset + r.len > o->outBufSize) {
        if (tl_mergeWrite(m->out, o->outBuf, o->outBufOffset) != 0) return 1;
        if (fflush(m->out) != 0) {
            tl_printFailure(&MSG_OUTPUT_WRITE, errno, tl_mergeOutName());
            return 1;
        }
        o->outBufOffset = 0;
    }
    if (m->just && tl_mergeIsDuplicate(m, b)) return 0;

    char *copy;
    if (r.len <= o->outBufSize) {
        copy = o->outBuf + o->outBufOffset;
        memcpy(copy, r.rec, r.len);
        o->outBufOffset += r.len;
    } else {
        if (tl_mergeWrite(m->out, r.rec, r.len) != 0) return 1;
        copy = (char *)tl_realloc(memPool, m->bigRec, r.len);
        if (!copy) {
            tl_printFailure(&MSG_BLOCK_OUTBUF_ALLOC, ENOMEM, TL_BLOCK_KB_UP(r.len));
            return 1;
        }
        memcpy(copy, r.rec, r.len);
        m->bigRec = copy;
    }
    b->justOutRecAddr = copy;
    b->justOutRecLen = r.len;
    if (m->layout == TL_LAYOUT_CSV) {
        long bytes = (r.num > 0 ? r.num : 1) * (long)sizeof(KeyInfo_csv);
        KeyInfo_csv *keys = (KeyInfo_csv *)tl_realloc(memPool, b->justOutKeyInfo, bytes);
        if (!keys) {
            tl_printFailure(&MSG_BLOCK_OUTBUF_ALLOC, ENOMEM, TL_BLOCK_KB_UP(bytes));
            return 1;
        }
        memcpy(keys, r.keys, r.num * sizeof(KeyInfo_csv));
        b->justOutKeyInfo = keys;
        b->justOutKeyNum = r.num;
    }
    m->just = b;
    return 0;
}

/* Steps block b past its current record and, when the next record is not
 * wholly in the buffer, refills the buffer from the block's next bytes in
 * the file, keeping a cut record's first part at the front.  0, or 1 after
 * a message (E4, or E5 for a failed or short read). */
static int tl_mergeAdvance(tl_mergeState *m, UnitDataInfo *b)
{
    b->bufOffset += tl_blockRecSize(m->layout, b->buf + b->bufOffset, b->bufSize - b->bufOffset);
    b->currRec++;
    if (b->currRec >= b->totalRecNum) return 0;

    long tail = b->bufSize - b->bufOffset;
    if (m->layout == TL_LAYOUT_FIXED) {
        if (tail > 0) return 0;
    } else {
        long next = tl_blockRecSize(m->layout, b->buf + b->bufOffset, tail);
        if (next >= 0 && next <= tail) return 0;
        memmove(b->buf, b->buf + b->bufOffset, tail);
    }
    b->bufOffset = 0;

    if (fseek(m->in, b->startPos + b->offset, SEEK_SET) != 0) {
        tl_mergeSeekFailed();
        return 1;
    }
    long rest = b->size - b->offset;
    if (rest >= 1) {
        long room = b->bufSize - tail;
        long want = room < rest ? room : rest;
        long got = (long)fread(b->buf + tail, 1, want, m->in);
        if (got != want) {
            tl_mergeReadFailed(m->in);
            return 1;
        }
        tl_progressAdd(got);
        /* Refills of several blocks may come close together: each looks. */
        if (tl_pollStop()) return 1;
        if (want == rest) b->bufSize = tail + got;
        b->offset += got;
    }

    /* The next record must now lie whole in the buffer; otherwise the file
     * does not hold what the split wrote. */
    long next = tl_blockRecSize(m->layout, b->buf, b->bufSize);
    if (next < 0 || next > b->bufSize) {
        tl_mergeReadFailed(m->in);
        return 1;
    }
    return 0;
}

/* Bytes gathered before one write to the output in a merge that is not
 * verbose and not -U (which has outBuf). */
#define TL_MERGE_GATHER 0x400000L

/* Whether the merge takes the loser tree and the gathered output: a run
 * that is not verbose (a verbose one counts every comparison through the
 * named comparators). */
static int tl_mergeFast(void)
{
    return !VERBOSE;
}

/* The per-block buffer size: an even share of the budget, three quarters of
 * it used, never less than the longest record seen in the
 * split (each block raises its own buffer to its longest record). */
static long tl_mergeBufSize(tl_layout layout)
{
    long cnt = dataInfo.cnt;
    long gather = tl_mergeFast() && !argsInfo.bUnique ? TL_MERGE_GATHER : 0;
    long share = (runBudget.mergeRoom - argsInfo.outFile.outBufSize - gather) / cnt;
    long size, longest;
    if (layout == TL_LAYOUT_FIXED) {
        longest = argsInfo.recLen;
        share -= share % longest;
        size = (share / 4) * 3;
        size -= size % longest;
    } else {
        longest = argsInfo.maxRecLen;
        size = (share / 4) * 3;
    }
    if (size < longest) {
        if (VERBOSE) tl_printMsg(&MSG_BLOCK_V_SMALLBUF, size, longest);
        size = 4 * longest;
        if (VERBOSE) tl_printMsg(&MSG_BLOCK_V_NEWBUF, size);
    }
    return size;
}

/* Buffers for every block, then the first fill of each.  0, or 1. */
static int tl_mergeLoadBlocks(tl_mergeState *m)
{
    long cnt = dataInfo.cnt;
    for (long i = 0; i < cnt; i++) {
        UnitDataInfo *u = (UnitDataInfo *)tl_list_get(dataInfo.list, i);
        /* A block buffer must hold one whole record with its length field
         * and key table, whatever the share: only the blocks that hold long
         * records get the larger buffers. */
        long want = dataInfo.bufSize < u->maxRecSize ? u->maxRecSize : dataInfo.bufSize;
        u->bufSize = want < u->size ? want : u->size;
        u->buf = (char *)tl_malloc(memPool, u->bufSize);
        if (!u->buf) {
            long kb = TL_BLOCK_KB_UP(u->bufSize);
            tl_printFailure(&MSG_BLOCK_BLOCKBUF_ALLOC, ENOMEM, i, kb);
            return 1;
        }
        if (VERBOSE && m->layout != TL_LAYOUT_FIXED)
            tl_printMsg(&MSG_BLOCK_V_BUFINIT, i, TL_KB_TRUNC(u->bufSize), u->bufSize);
    }
    for (long i = 0; i < cnt; i++) {
        UnitDataInfo *u = (UnitDataInfo *)tl_list_get(dataInfo.list, i);
        if (fseek(m->in, u->startPos, SEEK_SET) != 0) {
            tl_mergeSeekFailed();
            return 1;
        }
        long got = (long)fread(u->buf, 1, u->bufSize, m->in);
        if (got < u->bufSize) {
            tl_mergeReadFailed(m->in);
            return 1;
        }
        tl_progressAdd(got);
        if (tl_pollStop()) return 1;
        u->index = i;
        u->currRec = 0;
        u->bufOffset = 0;
        u->offset = got;
    }
    if (VERBOSE) tl_printMsg(&MSG_BLOCK_V_FILLED);
    return 0;
}

/* Output gathered for few, large writes. */
typedef struct tl_gather {
    char *buf;
    long size, used;
} tl_gather;

static int tl_gatherFlush(tl_mergeState *m, tl_gather *g)
{
    if (tl_mergeWrite(m->out, g->buf, g->used) != 0) return 1;
    g->used = 0;
    return 0;
}

/* The item of block b's current record, as the in-memory comparators take
 * it: the record's address (fixed), or *vr / *cr filled in. */
static void *tl_mergeItem(const tl_mergeState *m, const UnitDataInfo *b, RecordInfo *vr,
                          RecordInfo_csv *cr)
{
    tl_blockRec r;
    tl_unitCurrent(b, m->layout, &r);
    if (m->layout == TL_LAYOUT_FIXED) return (void *)r.rec;
    if (m->layout == TL_LAYOUT_VARIABLE) {
        vr->addr = (char *)r.rec;
        vr->len = (int)r.len;
        return vr;
    }
    cr->addr = (char *)r.rec;
    cr->len = (int)r.len;
    cr->keyInfo = (KeyInfo_csv *)r.keys;
    cr->num = (int)r.num;
    return cr;
}

/*
 * The merge loop of a run that is not verbose: the same order as
 * tl_mergeLoop, picked by a loser tree.  Among equal records the block
 * with the lower index goes first, as in the stable comparators: blocks
 * follow input order, so equal records leave in input order.  Returns 0,
 * 1 after a message, or -1 when the tree cannot be had (nothing was taken,
 * and the plain loop does the merge).
 */
static int tl_mergeLoopTree(tl_mergeState *m, tl_list *sortList)
{
    long n = tl_list_len(sortList);
    long *tie = (long *)tl_malloc(memPool, n * (long)sizeof(long));
    void **front = (void **)tl_malloc(memPool, n * (long)sizeof(void *));
    UnitDataInfo **units = (UnitDataInfo **)tl_malloc(memPool, n * (long)sizeof(UnitDataInfo *));
    RecordInfo *vrs = (RecordInfo *)tl_malloc(memPool, n * (long)sizeof(RecordInfo));
    RecordInfo_csv *crs = (RecordInfo_csv *)tl_malloc(memPool, n * (long)sizeof(RecordInfo_csv));
    tl_gather g = {NULL, 0, 0};
    if (!argsInfo.bUnique) {
        g.size = TL_MERGE_GATHER;
        g.buf = (char *)tl_malloc(memPool, g.size);
    }
    tl_fastTree *t = NULL;
    int rc = -1;
    if (tie && front && units && vrs && crs && (argsInfo.bUnique || g.buf)) {
        for (long i = 0; i < n; i++) {
            units[i] = (UnitDataInfo *)tl_list_get(sortList, i);
            tie[i] = units[i]->index;
            front[i] = tl_mergeItem(m, units[i], &vrs[i], &crs[i]);
        }
        t = tl_fastTree_create(n, tl_selectOrder().kind, front, tie);
    }
    if (t != NULL) {
        rc = 0;
        for (long taken = 0;; taken++) {
            if (tl_pollStopAt(taken)) { rc = 1; break; }
            long w = tl_fastTree_winner(t);
            if (w < 0) break;
            UnitDataInfo *b = units[w];
            if (g.buf != NULL) {
                tl_blockRec r;
                tl_unitCurrent(b, m->layout, &r);
                if (r.len > g.size - g.used && tl_gatherFlush(m, &g) != 0) { rc = 1; break; }
                if (r.len > g.size) {
                    if (tl_mergeWrite(m->out, r.rec, r.len) != 0) { rc = 1; break; }
                } else {
                    memcpy(g.buf + g.used, r.rec, r.len);
                    g.used += r.len;
                }
            } else if (tl_mergeTake(m, b) != 0) {
                rc = 1;
                break;
            }
            if (tl_mergeAdvance(m, b) != 0) { rc = 1; break; }
            front[w] = b->currRec >= b->totalRecNum ? NULL : tl_mergeItem(m, b, &vrs[w], &crs[w]);
            tl_fastTree_replay(t, w);
        }
        if (rc == 0 && g.buf != NULL && tl_gatherFlush(m, &g) != 0) rc = 1;
    }
    tl_fastTree_destroy(t);
    tl_free(memPool, g.buf);
    tl_free(memPool, crs);
    tl_free(memPool, vrs);
    tl_free(memPool, units);
    tl_free(memPool, front);
    tl_free(memPool, tie);
    return rc;
}

/* The merge loop over sortList, the unfinished blocks ordered by their
 * current records.  0, or 1. */
static int tl_mergeLoop(tl_mergeState *m, tl_list *sortList)
{
    tl_order order = tl_selectBlockOrder();

    /* A block without records (none is ever written) has no current record. */
    for (long i = tl_list_len(sortList) - 1; i >= 0; i--)
        if (((UnitDataInfo *)tl_list_get(sortList, i))->totalRecNum <= 0)
            tl_list_delete(sortList, i, 1);

    if (tl_mergeFast()) {
        int rc = tl_mergeLoopTree(m, sortList);
        if (rc >= 0) return rc;
    }

    long dealingBufNums = tl_list_len(sortList);
    int bFirstSort = 1;
    for (long taken = 0; dealingBufNums > 0; taken++) {
        if (tl_pollStopAt(taken)) return 1;
        if (dealingBufNums > 1) {
            if (bFirstSort) {
                if (tl_sortList(sortList, &order, TL_SORT_STABLE, 1) != 0)
                    return 1;
                bFirstSort = 0;
            } else {
                /* Only the front block's current record changed. */
                tl_sortList(sortList, &order, TL_SORT_SINK_TIE, 1);
            }
        }
        UnitDataInfo *b = (UnitDataInfo *)tl_list_get(sortList, 0);
        if (tl_mergeTake(m, b) != 0) return 1;
        if (tl_mergeAdvance(m, b) != 0) return 1;
        if (b->currRec >= b->totalRecNum) {
            if (VERBOSE) {
                if (m->layout == TL_LAYOUT_FIXED)
                    tl_printMsg(&MSG_BLOCK_V_DONE_FIX, dealingBufNums, b->index + 1, tl_GetTimeInfo());
                else
                    tl_printMsg(&MSG_BLOCK_V_DONE, dealingBufNums, b->index + 1);
            }
            dealingBufNums--;
            tl_list_delete(sortList, 0, 1);
        }
    }
    return 0;
}

int _tl_mergeBlocks(FILE *inFile, FILE *outFile, tl_layout layout)
{
    tl_mergeState m = {inFile, outFile, layout, NULL, NULL};
    FileInfo *o = &argsInfo.outFile;

    long long blockBytes = 0;
    for (long i = 0; i < dataInfo.cnt; i++)
        blockBytes += ((const UnitDataInfo *)tl_list_get(dataInfo.list, i))->size;
    tl_progressStart(TL_PHASE_MERGE, blockBytes);

    o->outBufOffset = 0;
    if (argsInfo.bUnique) {
        long n = TL_OUT_BUFSIZE;
        /* A fixed-length output buffer holds whole records only. */
        if (layout == TL_LAYOUT_FIXED && argsInfo.recLen <= n) n -= n % argsInfo.recLen;
        o->outBufSize = n;
        o->outBuf = (char *)tl_qmalloc(memPool, n);
        if (!o->outBuf) {
            tl_printFailure(&MSG_BLOCK_OUTBUF_ALLOC, ENOMEM, TL_BLOCK_KB_UP(n));
            return 1;
        }
        if (VERBOSE) {
            tl_printMsg(&MSG_BLOCK_V_OUTBUF, TL_BLOCK_KB_UP(o->outBufSize));
            tl_printMsg(&MSG_BLOCK_V_BLOCKS, dataInfo.cnt);
        }
    } else {
        o->outBufSize = 0;
        if (setvbuf(outFile, NULL, _IOFBF, TL_OUT_BUFSIZE) != 0) {
            tl_printMsg(&MSG_OUT_SETBUF);
            return 1;
        }
    }

    tl_list *sortList = NULL;
    int rcParallel = dataInfo.cnt > 0 ? tl_pmerge_run(inFile, outFile, layout) : -1;
    if (rcParallel > 0) return 1;
    if (rcParallel < 0 && dataInfo.cnt > 0) {
        if (VERBOSE && layout != TL_LAYOUT_FIXED) {
            tl_printMsg(&MSG_BLOCK_V_TOTALMEM, TL_KB_TRUNC(runBudget.external), runBudget.external);
            tl_printMsg(&MSG_BLOCK_V_BASIC, TL_KB_TRUNC(TL_MEM_RESERVE), TL_MEM_RESERVE);
            tl_printMsg(&MSG_BLOCK_V_OUTBUF, TL_BLOCK_KB_UP(o->outBufSize));
            tl_printMsg(&MSG_BLOCK_V_BLOCKS, dataInfo.cnt);
        }
        dataInfo.bufSize = tl_mergeBufSize(layout);
        if (VERBOSE) tl_printMsg(&MSG_BLOCK_V_BUFSIZE, TL_KB_TRUNC(dataInfo.bufSize), dataInfo.bufSize);

        if (tl_mergeLoadBlocks(&m) != 0) return 1;
        sortList = tl_list_clone(dataInfo.list);
        if (!sortList) {
            tl_printFailure(&MSG_SPLIT_LIST_EXTEND, ENOMEM);
            return 1;
        }
        if (tl_mergeLoop(&m, sortList) != 0) return 1;
        if (argsInfo.bUnique && tl_mergeWrite(outFile, o->outBuf, o->outBufOffset) != 0) return 1;
    }
    /* Everything is out of the merge's hands once it returns 0. */
    if (fflush(outFile) != 0) {
        tl_printFailure(&MSG_OUTPUT_WRITE, errno, tl_mergeOutName());
        return 1;
    }

    clock_t t0 = clock();
    for (long i = 0; i < dataInfo.cnt; i++)
        tl_unitDataInfo_destroy((UnitDataInfo *)tl_list_get(dataInfo.list, i));
    tl_list_destroy(sortList, NULL);
    if (m.bigRec) tl_free(memPool, m.bigRec);
    if (argsInfo.bUnique) {
        tl_qfree(memPool, o->outBuf);
        o->outBuf = NULL;
    }
    if (!tl_isQuiet())
        tl_printMsg(&MSG_RELEASE_TIME, (double)(clock() - t0) / TL_CLOCK_RATE * 1000);
    return 0;
}

/* ==== presorted merge: dispatcher and comparators ==== */

/*
 * Merge of presorted input files (-M).
 *
 * Every input file is taken to be sorted already by the run's keys and
 * options; the merge reads all of them at once, each through a buffer of its
 * own, and writes one sorted output.  Nothing is sorted, but the promise is
 * checked: each load's records are compared with one another and with the
 * last record of the load before, and a record that sorts before the one
 * above it fails the run, naming the file and the record.  Equal records
 * leave in file order.  With -H each file's first line is its header line;
 * the first file's is written once, the others are dropped.  No temporary
 * file is used unless the inputs outnumber the descriptors the process may
 * open (then tl_mergepass merges them in two passes).
 *
 *   tl_mergeSortMultiFile            opens the inputs (unbuffered) and the
 *                                    output, gives each file a UnitDataInfo,
 *                                    calls the format merge, closes all
 *   tl_mergeSortMultiFile_fix        fixed-length files, read like blocks
 *   tl_mergeSortMultiFile_variable   lines and CSV, read in loads and
 *   tl_mergeSortMultiFile_csv        indexed by the in-memory builders
 *
 * Selection is that of the block merge: sortList holds the unfinished files
 * ordered by their current records; the first entry supplies the next record
 * and is then sunk back into place by tl_list_isort.  With three files whose
 * current keys are 3, 5, 7 (files A, B, C):
 *
 *   sortList  A(3) B(5) C(7)   write 3, A advances to 6
 *             A(6) B(5) C(7)   isort: A sinks past B, stops before C
 *             B(5) A(6) C(7)   write 5 ...
 *
 * Lines and CSV are read in loads of the file buffer (1 MB, grown when a
 * single record needs more).  A load is indexed up to its last newline code;
 * the incomplete record after it (the tail) is moved to the front of the
 * buffer before the next read, so every record reaches the index whole.  The
 * load that reaches the end of a file gets the newline code completed and is
 * indexed as the end of the input, so no record is lost and no record runs
 * into the next file.
 *
 * Under -U each record is compared with the last record written, which is
 * always read from its copy in the output buffer (or, for a record longer
 * than that buffer, from a pool copy), never from an input buffer that a
 * refill may overwrite.
 */

/* Bytes read per load from each presorted file. */
#define TL_MERGE_FILE_BUFSIZE 1048576L

/* A file's current record (variable: RecordInfo, CSV: RecordInfo_csv). */
static inline void *mergeCurrent(const UnitDataInfo *unit)
{
    return tl_list_at(unit->RecordList, unit->currRec);
}

/* The file of a sortList entry (a and b of the ordering comparators). */
static const UnitDataInfo *mergeUnit(const void *entry)
{
    return *(UnitDataInfo *const *)entry;
}

int _cmpList_merge_variable(const void *a, const void *b)
{
    if (VERBOSE)
        cmpList_merge_variable++;
    const RecordInfo *ra = (const RecordInfo *)mergeCurrent(mergeUnit(a));
    const RecordInfo *rb = (const RecordInfo *)mergeCurrent(mergeUnit(b));
    return tl_cmpKeys(ra->addr, ra->len, rb->addr, rb->len);
}

int _cmpList_merge_variable_stabilize(const void *a, const void *b)
{
    return tl_tiedByIndex(&cmpList_merge_variable_stabilize, _cmpList_merge_variable(a, b), a, b);
}

int _cmpList_merge_totalRec_variable(const void *a, const void *b)
{
    if (VERBOSE)
        cmpList_merge_totalRec_variable++;
    const RecordInfo *ra = (const RecordInfo *)mergeCurrent(mergeUnit(a));
    const RecordInfo *rb = (const RecordInfo *)mergeCurrent(mergeUnit(b));
    return tl_cmpBytes(ra->addr, ra->len, rb->addr, rb->len);
}

int _cmpList_merge_totalRec_variable_stabilize(const void *a, const void *b)
{
    return tl_tiedByIndex(&cmpList_merge_totalRec_variable_stabilize, _cmpList_merge_totalRec_variable(a, b), a, b);
}

int _cmpList_merge_csv(const void *a, const void *b)
{
    if (VERBOSE)
        cmpList_merge_csv++;
    const RecordInfo_csv *ra = (const RecordInfo_csv *)mergeCurrent(mergeUnit(a));
    const RecordInfo_csv *rb = (const RecordInfo_csv *)mergeCurrent(mergeUnit(b));
    return tl_cmpKeys_csv(ra->addr, ra->keyInfo, rb->addr, rb->keyInfo);
}

int _cmpList_merge_csv_stabilize(const void *a, const void *b)
{
    return tl_tiedByIndex(&cmpList_merge_csv_stabilize, _cmpList_merge_csv(a, b), a, b);
}

int _cmpList_merge_totalRec_csv(const void *a, const void *b)
{
    if (VERBOSE)
        cmpList_merge_totalRec_csv++;
    const RecordInfo_csv *ra = (const RecordInfo_csv *)mergeCurrent(mergeUnit(a));
    const RecordInfo_csv *rb = (const RecordInfo_csv *)mergeCurrent(mergeUnit(b));
    return tl_cmpColumns_csv(ra->addr, ra->keyInfo, ra->num, rb->addr, rb->keyInfo, rb->num);
}

int _cmpList_merge_totalRec_csv_stabilize(const void *a, const void *b)
{
    return tl_tiedByIndex(&cmpList_merge_totalRec_csv_stabilize, _cmpList_merge_totalRec_csv(a, b), a, b);
}

int _cmpIfEqual_merge_variable(const void *a, const void *b)
{
    if (VERBOSE)
        cmpIfEqual_merge_variable++;
    const UnitDataInfo *just = (const UnitDataInfo *)a;
    const RecordInfo *rb = (const RecordInfo *)mergeCurrent((const UnitDataInfo *)b);
    if (argsInfo.bRecSort != 0)
        return tl_diffBytes(just->justOutRecAddr, just->justOutRecLen, rb->addr, rb->len);
    return tl_diffKeys(just->justOutRecAddr, just->justOutRecLen, rb->addr, rb->len);
}

int _cmpIfEqual_merge_csv(const void *a, const void *b)
{
    if (VERBOSE)
        cmpIfEqual_merge_csv++;
    const UnitDataInfo *just = (const UnitDataInfo *)a;
    const RecordInfo_csv *rb = (const RecordInfo_csv *)mergeCurrent((const UnitDataInfo *)b);
    if (argsInfo.bRecSort != 0)
        return tl_diffColumns_csv(just->justOutRecAddr, just->justOutKeyInfo, just->justOutKeyNum,
                                  rb->addr, rb->keyInfo, rb->num);
    return tl_diffKeys_csv(just->justOutRecAddr, just->justOutKeyInfo, rb->addr, rb->keyInfo);
}

/* The output's name for messages: its path, or "stdout". */
static const char *mergeOutName(void)
{
    return argsInfo.outFile.path != NULL ? argsInfo.outFile.path : "stdout";
}

int _tl_mergeMulti_read(UnitDataInfo *unit, char *dst, long n)
{
    FILE *f = unit->fileInfo->file;
    if (n <= 0)
        return 0;
    /* The sizes were taken when the arguments were checked and no read
     * goes past them (tl_input.h); a file that yields fewer bytes has failed
     * or shrunk under the merge, and going on would lose records. */
    if (fread(dst, 1, (size_t)n, f) != (size_t)n) {
        int err = errno;
        if (!tl_reportShrunk(f, unit->fileInfo))
            tl_printFailure(&MSG_MERGE_READ_FILE, err, unit->fileInfo->path);
        tl_printMsg(&MSG_MERGE_READ);
        return 1;
    }
    tl_progressAdd(n);
    /* The inputs' buffers may run out close together: each read looks. */
    return tl_pollStop() ? 1 : 0;
}

int _tl_mergeMulti_write(const char *rec, long n)
{
    if (n > 0 && fwrite(rec, 1, (size_t)n, argsInfo.outFile.file) != (size_t)n) {
        tl_printFailure(&MSG_OUTPUT_WRITE, errno, mergeOutName());
        return 1;
    }
    return 0;
}

UnitDataInfo *tl_mergeRunUnit = NULL;

int _tl_mergeMulti_emit(const char *rec, long n, const KeyInfo_csv *keys, long num)
{
    UnitDataInfo *run = tl_mergeRunUnit;
    if (run == NULL)
        return _tl_mergeMulti_write(rec, n);

    FILE *f = argsInfo.outFile.file;
    tl_layout layout = tl_runLayout();
    long bytes = n;
    int ok = 1;
    if (layout == TL_LAYOUT_VARIABLE) {
        int32_t len = (int32_t)n;
        ok = fwrite(&len, sizeof len, 1, f) == 1;
        bytes += (long)sizeof len;
    } else if (layout == TL_LAYOUT_CSV) {
        RecordInfo_csv_temp head = {(int32_t)n, (int32_t)num};
        ok = fwrite(&head, sizeof head, 1, f) == 1
            && (num <= 0 || fwrite(keys, sizeof(KeyInfo_csv), (size_t)num, f) == (size_t)num);
        bytes += (long)sizeof head + (long)sizeof(KeyInfo_csv) * num;
    }
    if (!ok || (n > 0 && fwrite(rec, 1, (size_t)n, f) != (size_t)n)) {
        tl_printFailure(&MSG_MERGE_RUN_WRITE, errno, argsInfo.tmpFile.path);
        return 1;
    }
    run->size += bytes;
    run->totalRecNum++;
    if (bytes > run->maxRecSize)
        run->maxRecSize = bytes;
    return 0;
}

int _tl_mergeMulti_flushOut(void)
{
    FileInfo *out = &argsInfo.outFile;
    if (_tl_mergeMulti_write(out->outBuf, out->outBufOffset) != 0)
        return 1;
    if (fflush(out->file) != 0) {
        tl_printFailure(&MSG_OUTPUT_WRITE, errno, mergeOutName());
        return 1;
    }
    out->outBufOffset = 0;
    return 0;
}

int _tl_mergeMulti_setupOut(long outBufSize, int bQuick)
{
    FileInfo *out = &argsInfo.outFile;
    out->outBufOffset = 0;
    if (argsInfo.bUnique) {
        out->outBufSize = outBufSize;
        out->outBuf = (char *)(bQuick ? tl_qmalloc(memPool, outBufSize)
                                      : tl_malloc(memPool, outBufSize));
        if (out->outBuf == NULL) {
            tl_printFailure(&MSG_BLOCK_OUTBUF_ALLOC, ENOMEM, TL_KB_UP(outBufSize));
            return 1;
        }
        if (VERBOSE)
            tl_printMsg(&MSG_BLOCK_V_OUTBUF, TL_KB_UP(outBufSize));
        return 0;
    }
    out->outBufSize = 0;
    if (setvbuf(out->file, NULL, _IOFBF, TL_OUT_BUFSIZE) != 0) {
        tl_printMsg(&MSG_OUT_SETBUF);
        return 1;
    }
    return 0;
}

int _tl_mergeMulti_enter(UnitDataInfo *unit)
{
    if (tl_list_append(dataInfo.list, unit) != 0) {
        tl_printFailure(&MSG_MERGE_UNIT_ALLOC, ENOMEM, (long)sizeof(UnitDataInfo));
        return 1;
    }
    return 0;
}

tl_list *_tl_mergeMulti_sortList(void)
{
    tl_list *sortList = tl_list_clone(dataInfo.list);
    if (sortList == NULL)
        tl_printFailure(&MSG_MERGE_UNIT_ALLOC, ENOMEM, (long)sizeof(UnitDataInfo));
    return sortList;
}

int _tl_mergeMulti_order(tl_list *sortList, int *bFirstSort, const tl_order *order)
{
    /* Called once per record written: the merge's stop boundary. */
    static long calls = 0;
    if (tl_pollStopAt(calls++))
        return 1;
    if (tl_list_len(sortList) < 2)
        return 0;
    /* Equal records leave in file order: then -U keeps
     * the first record of each group in input order, and a merge in passes
     * gives the bytes of a merge in one. */
    if (*bFirstSort) {
        /* The list is in file order, so the stable sort keeps the earlier
         * file first among equal records. */
        if (tl_sortList(sortList, order, TL_SORT_STABLE, 1) != 0)
            return 1;
        *bFirstSort = 0;
        return 0;
    }
    /* Only the first file's current record has changed. */
    tl_sortList(sortList, order, TL_SORT_SINK_TIE, 1);
    return 0;
}

void _tl_mergeMulti_fileDone(tl_list *sortList, UnitDataInfo *unit)
{
    if (VERBOSE)
        tl_printMsg(&MSG_MERGE_V_FILE_DONE, argsInfo.inFileNums, unit->index + 1,
                      tl_GetTimeInfo());
    tl_list_delete(sortList, 0, 1);
}

int _tl_mergeMulti_end(tl_list *sortList, int bQuick)
{
    FileInfo *out = &argsInfo.outFile;
    if (argsInfo.bUnique && _tl_mergeMulti_write(out->outBuf, out->outBufOffset) != 0)
        return 1;
    out->outBufOffset = 0;

    clock_t t0 = clock();
    long n = tl_list_len(dataInfo.list);
    for (long i = 0; i < n; i++) {
        UnitDataInfo *unit = (UnitDataInfo *)tl_list_get(dataInfo.list, i);
        if (unit->fileInfo != NULL)
            unit->fileInfo->unitDataInfo = NULL;
        tl_unitDataInfo_destroy(unit);
    }
    tl_list_delete(dataInfo.list, 0, n);
    tl_list_destroy(sortList, NULL);
    if (argsInfo.bUnique) {
        if (bQuick)
            tl_qfree(memPool, out->outBuf);
        else
            tl_free(memPool, out->outBuf);
        out->outBuf = NULL;
    }
    clock_t t1 = clock();
    if (!tl_isQuiet())
        tl_printMsg(&MSG_RELEASE_TIME,
                  (double)(t1 - t0) / TL_CLOCK_RATE * 1000);
    return 0;
}

/* Load state of one variable-length or CSV file, beside its UnitDataInfo. */
typedef struct MergeLoad {
    long cap;       /* capacity of the file's buf */
    long covered;   /* bytes of the load that form whole records (kept or sent
                       to the error file); the tail starts here */
    char *recArr;   /* the load's RecordInfo / RecordInfo_csv array (pool) */
    char *keyArr;   /* CSV: the load's KeyInfo_csv table (pool) */
} MergeLoad;

/* Releases the index of the file's current load. */
static void mergeDropIndex(UnitDataInfo *unit, MergeLoad *ld)
{
    tl_list_destroy(unit->RecordList, NULL);
    unit->RecordList = NULL;
    if (ld->recArr != NULL)
        tl_free(memPool, ld->recArr);
    if (ld->keyArr != NULL)
        tl_free(memPool, ld->keyArr);
    ld->recArr = NULL;
    ld->keyArr = NULL;
    unit->totalRecNum = 0;
    unit->currRec = 0;
}

/* Grows the file's buffer to at least need bytes (doubling). */
static int mergeGrowBuf(UnitDataInfo *unit, MergeLoad *ld, long need)
{
    long cap = ld->cap;
    while (cap < need)
        cap *= 2;
    if (cap > runBudget.recordRoom && need <= runBudget.recordRoom)
        cap = runBudget.recordRoom;
    char *p = (char *)tl_realloc(memPool, unit->buf, cap);
    if (p == NULL) {
        tl_printFailure(&MSG_MERGE_BUF_ALLOC, ENOMEM, TL_KB_TRUNC(cap));
        return 1;
    }
    unit->buf = p;
    ld->cap = cap;
    return 0;
}

/* End of the last newline code in buf[0 .. n), or 0 when there is none. */
static long mergeLastSepEnd(const char *buf, long n)
{
    long sl = argsInfo.sep_len;
    for (long i = n - sl; i >= 0; i--)
        if (buf[i] == argsInfo.sep[0] && memcmp(buf + i, argsInfo.sep, (size_t)sl) == 0)
            return i + sl;
    return 0;
}

/*
 * The next load of a variable-length or CSV file: the tail of the previous
 * load (ld->covered .. bufSize) moves to the front of buf, the file's next
 * bytes follow it, and the whole records are indexed.  Loads that give no
 * record (a record longer than what was read, or records all sent to the
 * error file) are followed by the next one at once, so on return the file
 * either has a current record or is finished (totalRecNum 0).
 */
static int mergeLoad(UnitDataInfo *unit, MergeLoad *ld)
{
    for (;;) {
        long tail = unit->bufSize - ld->covered;
        if (tail > 0 && ld->covered > 0)
            memmove(unit->buf, unit->buf + ld->covered, (size_t)tail);
        ld->covered = 0;
        unit->bufSize = tail;
        unit->bufOffset = 0;

        long rest = unit->size - unit->offset;
        if (rest > 0) {
            /* A record longer than half the buffer grows it, so that every
             * read takes at least half a buffer and the record completes;
             * the buffer grows up to the budget, and a record that fills
             * all of that cannot be merged. */
            if (tail > ld->cap / 2) {
                long room = runBudget.recordRoom;
                if (tail >= room)
                    return tl_recordOverBudget(unit->fileInfo->file, rest, unit->buf, tail, ld->cap);
                if (mergeGrowBuf(unit, ld, 2 * ld->cap < room ? 2 * ld->cap : room) != 0)
                    return 1;
            }
            long n = rest < ld->cap - tail ? rest : ld->cap - tail;
            if (_tl_mergeMulti_read(unit, unit->buf + tail, n) != 0)
                return 1;
            unit->bufSize = tail + n;
            unit->offset += n;
        }

        int bEnd = unit->offset >= unit->size;
        long sl = argsInfo.sep_len;
        /* The bytes in buf end where the reads have got to in the file
         * (its origin, tl_origin.h, set once buf stays where it is). */
        long long at = unit->offset - unit->bufSize, size = unit->size;
        if (bEnd && unit->bufSize > 0
            && (unit->bufSize < sl
                || memcmp(unit->buf + unit->bufSize - sl, argsInfo.sep, (size_t)sl) != 0)) {
            /* The file's last record lacks the newline code: complete it,
             * so that it never runs into the next file's first record. */
            if (unit->bufSize + sl > ld->cap && mergeGrowBuf(unit, ld, unit->bufSize + sl) != 0)
                return 1;
            memcpy(unit->buf + unit->bufSize, argsInfo.sep, (size_t)sl);
            unit->bufSize += sl;
            unit->offset += sl;
            unit->size += sl;
            unit->fileInfo->size += sl;
            argsInfo.totalFileSize += sl;
        }

        /* Before the end of the file only the bytes up to the last newline
         * code are indexed: what follows is certainly incomplete, and a long
         * record must not reach the builder as an oversized tail. */
        long len = bEnd ? unit->bufSize : mergeLastSepEnd(unit->buf, unit->bufSize);
        tl_originSet(0, (long)(unit->fileInfo - argsInfo.arrInFile), size);
        tl_originPlace(0, unit->buf, at);
        if (len > 0) {
            recordInfoArray = NULL;
            keyInfoArray = NULL;
            unit->RecordList = _tl_get_indexList_layout(unit->buf, len, bEnd);
            ld->recArr = recordInfoArray;
            ld->keyArr = keyInfoArray;
            recordInfoArray = NULL;
            keyInfoArray = NULL;
            if (unit->RecordList == NULL)
                return 1;
            ld->covered = bufDealedSize;
            unit->totalRecNum = tl_list_len(unit->RecordList);
        }
        unit->currRec = 0;
        if (unit->totalRecNum > 0)
            return 0;
        mergeDropIndex(unit, ld);
        /* At the end of the file every byte belongs to a record; a load
         * that still leaves bytes behind cannot be read further. */
        if (bEnd)
            return 0;
    }
}

/* Bytes read per step while looking for a CSV file's header line, and the
 * most bytes looked at (as on the other roads). */
#define TL_MERGE_HEADER_STEP 65536L
#define TL_MERGE_HEADER_MAX 1048576L

/*
 * -H: the first line of every CSV input is its header line, found by a
 * plain search for the newline code within the file's first MB, as on the
 * other roads.  The first file's is kept in argsInfo.header for the output;
 * every other file's is dropped.  The bytes read after it stay in buf as the
 * tail of a load, so the file's first load continues right after it.  An
 * empty file, or one without a newline code in its first MB, has no header
 * line: 0, or 1 after the header message.
 */
static int mergeSkipHeader(UnitDataInfo *unit, MergeLoad *ld, long fileNo)
{
    long limit = unit->size < TL_MERGE_HEADER_MAX ? unit->size : TL_MERGE_HEADER_MAX;
    long sl = argsInfo.sep_len;
    long pos = 0, found = -1;
    if (limit > ld->cap)
        limit = ld->cap;
    while (found < 0 && pos < limit) {
        long n = limit - pos < TL_MERGE_HEADER_STEP ? limit - pos : TL_MERGE_HEADER_STEP;
        if (_tl_mergeMulti_read(unit, unit->buf + pos, n) != 0)
            return 1;
        /* The newline code may straddle two reads. */
        long from = pos - sl + 1 > 0 ? pos - sl + 1 : 0;
        pos += n;
        const char *nl = tl_findstr(unit->buf + from, pos - from, argsInfo.sep);
        if (nl != NULL)
            found = (long)(nl - unit->buf) + sl;
    }
    if (found < 0) {
        tl_printMsg(&MSG_IN_CSV_HEADER);
        return 1;
    }
    if (fileNo == 0 && argsInfo.header == NULL) {
        argsInfo.header = (char *)tl_malloc(memPool, found);
        if (argsInfo.header == NULL) {
            tl_printMsg(&MSG_IN_CSV_HEADER);
            return 1;
        }
        memcpy(argsInfo.header, unit->buf, (size_t)found);
        argsInfo.headerLen = found;
    }
    unit->bufSize = pos;
    unit->offset = pos;
    ld->covered = found;
    return 0;
}

tl_mergeOrder *_tl_mergeMulti_orderCreate(long nFiles)
{
    long bytes = (nFiles > 0 ? nFiles : 1) * (long)sizeof(tl_mergeOrder);
    tl_mergeOrder *mo = (tl_mergeOrder *)tl_malloc(memPool, bytes);
    if (mo == NULL) {
        tl_printFailure(&MSG_MERGE_BUF_ALLOC, ENOMEM, TL_KB_TRUNC(bytes));
        return NULL;
    }
    memset(mo, 0, (size_t)bytes);
    return mo;
}

void _tl_mergeMulti_orderRelease(tl_mergeOrder *mo, long nFiles)
{
    if (mo == NULL)
        return;
    for (long i = 0; i < nFiles; i++) {
        if (mo[i].last != NULL)
            tl_free(memPool, mo[i].last);
        if (mo[i].lastKeys != NULL)
            tl_free(memPool, mo[i].lastKeys);
    }
    tl_free(memPool, mo);
}

/* Keeps a copy of the index item (a record of the given layout) as the
 * input's last record checked.  0, or 1 after a message. */
static int mergeKeepLast(tl_mergeOrder *mo, tl_layout layout, const void *item)
{
    const char *addr;
    long len, num = 0;
    const KeyInfo_csv *keys = NULL;
    if (layout == TL_LAYOUT_FIXED) {
        addr = (const char *)item;
        len = argsInfo.recLen;
    } else if (layout == TL_LAYOUT_VARIABLE) {
        const RecordInfo *r = (const RecordInfo *)item;
        addr = r->addr;
        len = r->len;
    } else {
        const RecordInfo_csv *r = (const RecordInfo_csv *)item;
        addr = r->addr;
        len = r->len;
        keys = r->keyInfo;
        num = r->num;
    }
    if (len > mo->lastCap) {
        char *p = (char *)tl_realloc(memPool, mo->last, len);
        if (p == NULL) {
            tl_printFailure(&MSG_MERGE_BUF_ALLOC, ENOMEM, TL_KB_UP(len));
            return 1;
        }
        mo->last = p;
        mo->lastCap = len;
    }
    memcpy(mo->last, addr, (size_t)len);
    if (layout == TL_LAYOUT_CSV) {
        if (mo->lastKeys == NULL || num > mo->lastKeyCap) {
            long bytes = (num > 0 ? num : 1) * (long)sizeof(KeyInfo_csv);
            KeyInfo_csv *k = (KeyInfo_csv *)tl_realloc(memPool, mo->lastKeys, bytes);
            if (k == NULL) {
                tl_printFailure(&MSG_MERGE_BUF_ALLOC, ENOMEM, TL_KB_UP(bytes));
                return 1;
            }
            mo->lastKeys = k;
            mo->lastKeyCap = num > 0 ? num : 1;
        }
        memcpy(mo->lastKeys, keys, (size_t)num * sizeof(KeyInfo_csv));
    }
    mo->lastVar.len = (int)len;
    mo->lastVar.addr = mo->last;
    mo->lastCsv.addr = mo->last;
    mo->lastCsv.len = (int)len;
    mo->lastCsv.keyInfo = mo->lastKeys;
    mo->lastCsv.num = (int)num;
    mo->bHave = 1;
    return 0;
}

/* The name the order check gives an input: standard input for NULL and for
 * the host's copy of it, else its path. */
static const char *tl_orderInputName(const char *path)
{
    const char *copy = tl_stdinCopy();
    if (path == NULL || (copy != NULL && strcmp(path, copy) == 0))
        return tl_msgText(&MSG_NAME_STDIN);
    return path;
}

int tl_checkInputOrder(tl_mergeOrder *mo, tl_list *items, const char *buf, long n,
                       const char *path)
{
    tl_layout layout = tl_runLayout();
    long recLen = argsInfo.recLen;
    if (n <= 0)
        return 0;
    tl_cmpList_t cmp = tl_selectCmpList();
    const void *prev = NULL;
    if (mo->bHave) {
        if (layout == TL_LAYOUT_FIXED)
            prev = mo->last;
        else if (layout == TL_LAYOUT_VARIABLE)
            prev = &mo->lastVar;
        else
            prev = &mo->lastCsv;
    }
    /* Equal records are in order: only one that sorts strictly before the
     * record above it breaks the promise of -M.  A run that is not verbose
     * checks with the inline twin of the comparator (a verbose one counts
     * every comparison). */
    long bad = -2;
    if (tl_mergeFast()) {
        tl_orderKind kind = tl_selectOrder().kind;
        bad = items == NULL ? tl_fastsort_firstDescentFix(buf, n, recLen, prev, kind)
                            : tl_fastsort_firstDescent(items, n, prev, kind);
    }
    if (bad == -2) {
        bad = -1;
        for (long i = 0; i < n; i++) {
            const void *cur =
                items == NULL ? (const void *)(buf + i * recLen) : tl_list_get(items, i);
            if (prev != NULL && cmp(&prev, &cur) > 0) {
                bad = i;
                break;
            }
            prev = cur;
        }
    }
    if (bad >= 0) {
        tl_printMsg(&MSG_MERGE_NOT_SORTED, tl_orderInputName(path), mo->recs + bad + 1);
        return 1;
    }
    prev = items == NULL ? (const void *)(buf + (n - 1) * recLen) : tl_list_get(items, n - 1);
    mo->recs += n;
    return mergeKeepLast(mo, layout, prev);
}

int _tl_mergeMulti_checkLoad(UnitDataInfo *unit, tl_mergeOrder *mo)
{
    if (tl_runLayout() == TL_LAYOUT_FIXED)
        return tl_checkInputOrder(mo, NULL, unit->buf, unit->bufSize / argsInfo.recLen,
                                  unit->fileInfo->path);
    return tl_checkInputOrder(mo, unit->RecordList, NULL, unit->totalRecNum, unit->fileInfo->path);
}

/* Whether a variable-length or CSV file has given all its records. */
static int mergeFinished(const UnitDataInfo *unit, const MergeLoad *ld)
{
    return unit->offset >= unit->size && unit->currRec >= unit->totalRecNum
        && ld->covered >= unit->bufSize;
}

/* Address, length and key table of a file's current record. */
static void mergeRecord(const UnitDataInfo *unit, int bCsv, char **addr, long *len,
                        KeyInfo_csv **keyInfo, long *num)
{
    if (bCsv) {
        const RecordInfo_csv *r = (const RecordInfo_csv *)mergeCurrent(unit);
        *addr = r->addr;
        *len = r->len;
        *keyInfo = r->keyInfo;
        *num = r->num;
    } else {
        const RecordInfo *r = (const RecordInfo *)mergeCurrent(unit);
        *addr = r->addr;
        *len = r->len;
        *keyInfo = NULL;
        *num = 0;
    }
}

/* Notes the copy at copyAddr of the current record of unit as the last
 * record written under -U; CSV keeps a copy of its key table too. */
static int mergeNoteJust(UnitDataInfo *unit, int bCsv, char *copyAddr, long len,
                         const KeyInfo_csv *keyInfo, long num)
{
    unit->justOutRecAddr = copyAddr;
    unit->justOutRecLen = len;
    if (!bCsv)
        return 0;
    if (unit->justOutKeyInfo == NULL || num > unit->justOutKeyNum) {
        long bytes = (num > 0 ? num : 1) * (long)sizeof(KeyInfo_csv);
        KeyInfo_csv *k = (KeyInfo_csv *)tl_realloc(memPool, unit->justOutKeyInfo, bytes);
        if (k == NULL) {
            tl_printFailure(&MSG_MERGE_BUF_ALLOC, ENOMEM, TL_KB_UP(bytes));
            return 1;
        }
        unit->justOutKeyInfo = k;
    }
    memcpy(unit->justOutKeyInfo, keyInfo, (size_t)num * sizeof(KeyInfo_csv));
    unit->justOutKeyNum = num;
    return 0;
}


void _tl_mergeTree_close(tl_mergeTree *mt)
{
    tl_fastTree_destroy(mt->tree);
    mt->tree = NULL;
    tl_free(memPool, mt->gather);
    tl_free(memPool, mt->tie);
    tl_free(memPool, mt->front);
    tl_free(memPool, mt->units);
    mt->gather = NULL;
    mt->tie = NULL;
    mt->front = NULL;
    mt->units = NULL;
}

int _tl_mergeTree_open(tl_mergeTree *mt, long n, void *(*current)(const UnitDataInfo *unit))
{
    memset(mt, 0, sizeof *mt);
    mt->sortList = _tl_mergeMulti_sortList();
    if (mt->sortList == NULL)
        return 1;
    mt->bFirstSort = 1;
    mt->left = n;
    tl_list *sortList = mt->sortList;
    if (!tl_mergeFast() || n < 1)
        return 0;
    mt->units = (UnitDataInfo **)tl_malloc(memPool, n * (long)sizeof(UnitDataInfo *));
    mt->front = (void **)tl_malloc(memPool, n * (long)sizeof(void *));
    mt->tie = (long *)tl_malloc(memPool, n * (long)sizeof(long));
    if (mt->units == NULL || mt->front == NULL || mt->tie == NULL) {
        _tl_mergeTree_close(mt);
        return 0;
    }
    for (long i = 0; i < n; i++) {
        mt->units[i] = (UnitDataInfo *)tl_list_get(sortList, i);
        mt->front[i] = current(mt->units[i]);
        mt->tie[i] = mt->units[i]->index;
    }
    mt->tree = tl_fastTree_create(n, tl_selectOrder().kind, mt->front, mt->tie);
    if (mt->tree == NULL) {
        _tl_mergeTree_close(mt);
        return 0;
    }
    long size = argsInfo.bUnique || tl_mergeRunUnit != NULL ? 0 : runBudget.mergeGather;
    if (size > 0) {
        mt->gather = (char *)tl_malloc(memPool, size);
        mt->gatherSize = mt->gather != NULL ? size : 0;
    }
    return 0;
}

UnitDataInfo *_tl_mergeTree_next(tl_mergeTree *mt, const tl_order *order)
{
    mt->w = -1;
    if (mt->tree == NULL) {
        if (_tl_mergeMulti_order(mt->sortList, &mt->bFirstSort, order) != 0)
            return NULL;
        return (UnitDataInfo *)tl_list_get(mt->sortList, 0);
    }
    /* Once per record written: the merge's stop boundary. */
    if (tl_pollStopAt(mt->taken++))
        return NULL;
    mt->w = tl_fastTree_winner(mt->tree);
    return mt->units[mt->w];
}

int _tl_mergeTree_flush(tl_mergeTree *mt)
{
    if (mt->gather == NULL || mt->used == 0)
        return 0;
    if (_tl_mergeMulti_write(mt->gather, mt->used) != 0)
        return 1;
    mt->used = 0;
    return 0;
}

/* memcpy for the short records most files hold: up to 64 bytes as two
 * overlapping moves of a fixed size, inline, reading and writing only the
 * record's own bytes. */
static inline void mergeCopy(char *dst, const char *src, long len)
{
    if (len >= 16 && len <= 32) {
        memcpy(dst, src, 16);
        memcpy(dst + len - 16, src + len - 16, 16);
    } else if (len > 32 && len <= 64) {
        memcpy(dst, src, 32);
        memcpy(dst + len - 32, src + len - 32, 32);
    } else {
        memcpy(dst, src, (size_t)len);
    }
}

/* A file the tree merge has finished leaves the list of open files. */
static void mergeTreeDone(tl_list *sortList, UnitDataInfo *unit)
{
    long n = tl_list_len(sortList);
    for (long i = 0; i < n; i++) {
        if (tl_list_get(sortList, i) == unit) {
            tl_list_delete(sortList, i, 1);
            return;
        }
    }
}

int _tl_mergeMulti_lines(void)
{
    int bCsv = tl_runLayout() == TL_LAYOUT_CSV;
    tl_order order = tl_selectMergeOrder();
    tl_cmpIfEqual_t isDifferent = bCsv ? _cmpIfEqual_merge_csv : _cmpIfEqual_merge_variable;
    long nFiles = argsInfo.inFileNums;
    MergeLoad *loads = (MergeLoad *)tl_malloc(memPool, (nFiles > 0 ? nFiles : 1) * (long)sizeof(MergeLoad));
    if (loads == NULL) {
        tl_printFailure(&MSG_MERGE_BUF_ALLOC, ENOMEM, TL_KB_TRUNC(nFiles * (long)sizeof(MergeLoad)));
        return 1;
    }
    memset(loads, 0, (size_t)(nFiles > 0 ? nFiles : 1) * sizeof(MergeLoad));
    tl_mergeOrder *orders = _tl_mergeMulti_orderCreate(nFiles);
    if (orders == NULL)
        return 1;

    /* File buffers, all obtained before any is filled. */
    for (long i = 0; i < nFiles; i++) {
        UnitDataInfo *unit = argsInfo.arrInFile[i].unitDataInfo;
        if (argsInfo.arrInFile[i].size <= 0)
            continue;
        unit->bufSize = TL_MERGE_FILE_BUFSIZE;
        unit->buf = (char *)tl_malloc(memPool, unit->bufSize);
        if (unit->buf == NULL) {
            tl_printFailure(&MSG_MERGE_BUF_ALLOC, ENOMEM, TL_KB_TRUNC(unit->bufSize));
            return 1;
        }
        loads[i].cap = unit->bufSize;
    }

    if (_tl_mergeMulti_setupOut(TL_OUT_BUFSIZE, bCsv) != 0)
        return 1;

    /* First loads.  An empty file, or one whose records all went to the
     * error file, takes no part in the merge. */
    long j = 0;
    for (long i = 0; i < nFiles; i++) {
        FileInfo *fi = &argsInfo.arrInFile[i];
        UnitDataInfo *unit = fi->unitDataInfo;
        unit->startPos = 0;
        unit->size = fi->size;
        unit->offset = 0;
        unit->bufSize = 0;
        unit->index = j;
        if (bCsv && argsInfo.bHeader != 0) {
            if (fi->size <= 0) {
                tl_printMsg(&MSG_IN_CSV_HEADER);
                return 1;
            }
            if (mergeSkipHeader(unit, &loads[i], i) != 0)
                return 1;
        }
        if (fi->size > 0 && mergeLoad(unit, &loads[i]) != 0)
            return 1;
        if (unit->totalRecNum > 0 && _tl_mergeMulti_checkLoad(unit, &orders[i]) != 0)
            return 1;
        if (unit->totalRecNum == 0) {
            fi->unitDataInfo = NULL;
            tl_unitDataInfo_destroy(unit);
            continue;
        }
        if (_tl_mergeMulti_enter(unit) != 0)
            return 1;
        j++;
    }
    /* The first file's header line, once, before every record; a run of a
     * merge in passes leaves it to the last pass. */
    if (bCsv && argsInfo.bHeader != 0 && tl_mergeRunUnit == NULL && argsInfo.headerLen > 0
        && _tl_mergeMulti_write(argsInfo.header, argsInfo.headerLen) != 0)
        return 1;

    /* The loser tree picks the records (see _tl_mergeTree_open). */
    tl_mergeTree mt;
    if (_tl_mergeTree_open(&mt, j, mergeCurrent) != 0)
        return 1;
    int bFirstOut = 1;
    UnitDataInfo *unitDataInfo_just = NULL;
    char *longRec = NULL;   /* copy of a -U record too long for outBuf */
    long longRecCap = 0;
    FileInfo *out = &argsInfo.outFile;
    while (mt.left > 0) {
        UnitDataInfo *unit = _tl_mergeTree_next(&mt, &order);
        if (unit == NULL)
            return 1;
        long w = mt.w;
        MergeLoad *ld = &loads[unit->fileInfo - argsInfo.arrInFile];
        tl_mergeOrder *mo = &orders[unit->fileInfo - argsInfo.arrInFile];
        char *addr;
        long len, num;
        KeyInfo_csv *keyInfo;
        if (mt.tree != NULL && !bCsv) {
            /* The tree holds the current record already. */
            const RecordInfo *r = (const RecordInfo *)mt.front[w];
            addr = r->addr;
            len = r->len;
            keyInfo = NULL;
            num = 0;
        } else {
            mergeRecord(unit, bCsv, &addr, &len, &keyInfo, &num);
        }

        if (!argsInfo.bUnique) {
            if (mt.gather != NULL) {
                if (len > mt.gatherSize - mt.used && _tl_mergeTree_flush(&mt) != 0)
                    return 1;
                if (len > mt.gatherSize) {
                    if (_tl_mergeMulti_write(addr, len) != 0)
                        return 1;
                } else {
                    mergeCopy(mt.gather + mt.used, addr, len);
                    mt.used += len;
                }
            } else if (_tl_mergeMulti_emit(addr, len, keyInfo, num) != 0) {
                return 1;
            }
        } else {
            /* Make room first.  The tests differ on purpose and must stay:
             * CSV flushes also when the record would fill the buffer
             * exactly (>=), lines only when it would not fit (>), fixed
             * files when the buffer of whole records is full.  Both keep
             * the first record of each group of equals (equals leave in
             * file order) and write the same bytes: a flush leaves the
             * buffer's bytes, and the copy the duplicate test reads, in
             * place.  What the test decides is when the stream is written,
             * and so how far a failing output got before its message (the
             * bytes on it, the record at which the failure shows): each
             * layout keeps the points it has always had. */
            int bRoom = bCsv ? out->outBufOffset + len >= out->outBufSize
                             : out->outBufOffset + len > out->outBufSize;
            if (bRoom && _tl_mergeMulti_flushOut() != 0)
                return 1;
            if (bFirstOut || isDifferent(unitDataInfo_just, unit) != 0) {
                char *copy;
                if (len <= out->outBufSize - out->outBufOffset) {
                    copy = out->outBuf + out->outBufOffset;
                    memcpy(copy, addr, (size_t)len);
                    out->outBufOffset += len;
                } else {
                    /* Longer than the output buffer: straight to the
                     * output (the buffer was flushed above), keeping a copy
                     * for the next duplicate test. */
                    if (_tl_mergeMulti_write(addr, len) != 0)
                        return 1;
                    if (len > longRecCap) {
                        char *p = (char *)tl_realloc(memPool, longRec, len);
                        if (p == NULL) {
                            tl_printFailure(&MSG_MERGE_BUF_ALLOC, ENOMEM, TL_KB_TRUNC(len));
                            return 1;
                        }
                        longRec = p;
                        longRecCap = len;
                    }
                    copy = longRec;
                    memcpy(copy, addr, (size_t)len);
                }
                if (mergeNoteJust(unit, bCsv, copy, len, keyInfo, num) != 0)
                    return 1;
                unitDataInfo_just = unit;
                bFirstOut = 0;
            }
        }

        unit->bufOffset += len;
        unit->currRec++;
        unit->fileInfo->outSize += len;

        if (unit->currRec >= unit->totalRecNum) {
            if (!mergeFinished(unit, ld)) {
                mergeDropIndex(unit, ld);
                if (mergeLoad(unit, ld) != 0)
                    return 1;
                if (unit->totalRecNum > 0 && _tl_mergeMulti_checkLoad(unit, mo) != 0)
                    return 1;
            }
            if (unit->totalRecNum == 0 || mergeFinished(unit, ld)) {
                if (mt.tree != NULL) {
                    mergeTreeDone(mt.sortList, unit);
                    mt.units[w] = NULL;
                } else {
                    _tl_mergeMulti_fileDone(mt.sortList, unit);
                }
                mt.left--;
                mergeDropIndex(unit, ld);
            }
        }
        if (mt.tree != NULL) {
            void *next = NULL;
            if (mt.units[w] != NULL) {
                next = mergeCurrent(unit);
                /* Sixteen files interleave more sequential streams (their
                 * bytes, index entries and slots) than the hardware follows:
                 * fetch a little ahead in each of the file's. */
                const tl_list *ls = unit->RecordList;
                __builtin_prefetch(ls->tab + ls->start + unit->currRec + 16);
                __builtin_prefetch((const char *)next + 256);
                __builtin_prefetch(addr + len + 512);
            }
            mt.front[w] = next;
            tl_fastTree_replay(mt.tree, w);
        }
    }
    if (_tl_mergeTree_flush(&mt) != 0)
        return 1;
    _tl_mergeTree_close(&mt);

    if (longRec != NULL)
        tl_free(memPool, longRec);
    _tl_mergeMulti_orderRelease(orders, nFiles);
    tl_free(memPool, loads);
    return _tl_mergeMulti_end(mt.sortList, bCsv);
}

int _tl_mergeMulti_openInputs(void)
{
    for (long i = 0; i < argsInfo.inFileNums; i++) {
        FileInfo *fi = &argsInfo.arrInFile[i];
        UnitDataInfo *unit = tl_unitDataInfo_create();
        if (unit == NULL) {
            tl_printFailure(&MSG_MERGE_UNIT_ALLOC, ENOMEM, (long)sizeof(UnitDataInfo));
            return 1;
        }
        fi->unitDataInfo = unit;
        fi->outSize = 0;
        unit->bufSize = TL_MERGE_FILE_BUFSIZE;
        unit->fileInfo = fi;
        /* Unbuffered: the merge reads in large chunks itself. */
        fi->file = tl_openInput(fi, &MSG_MERGE_OPEN_INPUT, &MSG_MERGE_SET_INBUF);
        if (fi->file == NULL)
            return 1;
    }
    return 0;
}

void _tl_mergeMulti_closeInputs(void)
{
    for (long i = 0; i < argsInfo.inFileNums; i++) {
        FileInfo *fi = &argsInfo.arrInFile[i];
        if (fi->file != NULL) {
            fclose(fi->file);
            fi->file = NULL;
        }
    }
}

int tl_mergeSortMultiFile_layout(void)
{
    switch (tl_runLayout()) {
    case TL_LAYOUT_FIXED: return tl_mergeSortMultiFile_fix();
    case TL_LAYOUT_CSV: return tl_mergeSortMultiFile_csv();
    default: return tl_mergeSortMultiFile_variable();
    }
}

int tl_mergeSortMultiFile(void)
{
    int rc = 1;
    long atOnce;
    int bPasses;
    FileInfo *out = &argsInfo.outFile;

    /* Without input files standard input is the one presorted input (and
     * so is a lone input that is a stream); a merge of one input is that
     * input in the run's order, which the standard-input sort gives (rather
     * than an empty output that would silently drop it). */
    if (tl_readsStream())
        return tl_stdin();

    tl_progressStart(TL_PHASE_MERGE, argsInfo.totalFileSize);
    /* As many inputs as may be open at once, the descriptor limit raised
     * for the run where it must be; more inputs than that are merged in
     * groups into runs of the temporary file first, before the output is
     * opened. */
    atOnce = tl_mergeFilesAtOnce(argsInfo.inFileNums);
    bPasses = atOnce < argsInfo.inFileNums;
    if (bPasses ? tl_mergeGroupsToRuns(atOnce) != 0 : _tl_mergeMulti_openInputs() != 0)
        goto done;

    if (out->path != NULL) {
        out->file = tl_openOutputFile(out->path);
        if (out->file == NULL) {
            tl_printFailure(&MSG_OUT_CREATE, errno, out->path);
            goto done;
        }
    } else {
        fflush(stdout);
        out->file = stdout;
    }
    if (setvbuf(out->file, NULL, _IOFBF, TL_OUT_BUFSIZE) != 0) {
        tl_printMsg(&MSG_MERGE_SET_OUTBUF);
        goto done;
    }

    if (bPasses)
        rc = tl_mergeRuns(out->file);
    else
        rc = tl_mergeSortMultiFile_layout();
    if (rc == 0 && VERBOSE)
        tl_printMsg(&MSG_MERGE_V_PASSES, bPasses ? 2L : 1L, argsInfo.inFileNums,
                    bPasses ? atOnce : argsInfo.inFileNums);

done:
    _tl_mergeMulti_closeInputs();
    if (out->file != NULL) {
        /* The output is complete only once it has left the C library. */
        int bad = out->file == stdout ? fflush(stdout) != 0 : fclose(out->file) != 0;
        out->file = NULL;
        if (bad && rc == 0) {
            tl_printFailure(&MSG_OUTPUT_WRITE, errno, mergeOutName());
            rc = 1;
        }
    }
    /* The temporary file of a merge in passes goes, and the descriptor
     * limit is the host's again, whatever the outcome. */
    if (tl_mergePassEnd() != 0)
        rc = 1;
    return rc;
}
