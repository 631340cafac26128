/*
 * tl_inmemory.cpp
 *
 * The in-memory road: the whole input lies in one buffer, and the records
 * are sorted and written from there.  Its own file because it is the road
 * most runs take and the one a reader looks for first.  In the order a run
 * meets it: tl_msortInMemory tries the packed road (tl_sortInMemoryPacked,
 * one 64-bit entry per record) and otherwise builds the layout's index,
 * checks the order (--check) or sorts it (tl_sortIndex, which the external
 * and standard-input roads share for their chunks), writes it and gives
 * the memory back.
 */
#include "tl_control.h"
#include "tl_sort.h"
#include "tl_input.h"
#include "tl_memory.h"
#include "tl_list.h"
#include "tl_message.h"
#include "tl_fastsort.h"
#include "tl_parallel.h"
#include "tl_input.h"
#include "tl_sort_fix.h"
#include "tl_sort_variable.h"
#include "tl_sort_csv.h"

#include <string.h>

/* ==== in-memory sort ==== */

/*
 * The whole input lies in one buffer.  The records never move: the layout's
 * index builder lists them, the list of pointers is sorted stably, the
 * writers emit the records in list order, and then the index arrays, the
 * list and the buffer are given back, in that order.  An empty input is an
 * empty sort: an empty list goes to the writer, which still writes a CSV
 * header line.
 */

/* Milliseconds between the shared verbose time stamps. */
static double tl_inMemoryElapsedMs(void)
{
    return (double)(finish - start) / TL_CLOCK_RATE * 1000;
}

/* Gives back the index arrays, the list and the buffer, in that order. */
static void tl_releaseInMemory(tl_list *list, char *filCmt)
{
    tl_releaseIndex(list);
    if (filCmt != NULL)
        tl_qfree(memPool, filCmt);
}

/* The bytes of list entry i, for naming it. */
static const char *tl_entryBytes(tl_list *list, long i, long *len)
{
    void *item = tl_list_get(list, i);
    switch (tl_runLayout()) {
    case TL_LAYOUT_FIXED:
        *len = argsInfo.recLen;
        return (const char *)item;
    case TL_LAYOUT_CSV:
        *len = ((const RecordInfo_csv *)item)->len;
        return ((const RecordInfo_csv *)item)->addr;
    default:
        *len = ((const RecordInfo *)item)->len;
        return ((const RecordInfo *)item)->addr;
    }
}

/* Order check: the index is still in input order, so each entry is compared
 * with the one before it by the comparator the sort would use.  The first
 * entry that sorts before its predecessor (or, with -U, equals it: a unique
 * output would drop it) is noted for tl_checkDisorder. */
static void tl_checkOrder(tl_list *list)
{
    long n = tl_list_len(list);
    tl_cmpList_t cmp = tl_selectCmpList();
    for (long i = 1; i < n && !tl_pollStopAt(i); i++) {
        void *prev = tl_list_get(list, i - 1);
        void *curr = tl_list_get(list, i);
        int r = cmp(&prev, &curr);
        if (r > 0 || (r == 0 && argsInfo.bUnique == 1)) {
            long len = 0;
            const char *bytes = tl_entryBytes(list, i, &len);
            tl_setCheckDisorder(i + 1, bytes, len);
            return;
        }
    }
}

int tl_sortIndex(tl_list *list, long bytes)
{
    if (tl_list_len(list) < 2)
        return 0;
    tl_order order = tl_selectOrder();
    return tl_sortList(list, &order, TL_SORT_STABLE, tl_parallel_threads(bytes)) != 0 ? -1 : 0;
}

long tl_sortIndexExtra(long bytes)
{
    /* Set aside on one thread too: the chunks, and with them the order in
     * which the error file receives a chunk's records, are then the same
     * on any number of threads. */
    if (!tl_parallel_sized(bytes))
        return 0;
    if (argsInfo.keyNums == 1 && argsInfo.arrSortKey[0].type == Num)
        return 32;
    return (long)sizeof(void *) + (long)sizeof(uint16_t);
}

/*
 * The packed road, on the in-memory road of input files and for standard
 * input that fits its first chunk (not verbose, not a check, not -M): one
 * 64-bit entry per record in place of the usual index, and the writer
 * reads each record through its entry.  These orders take it:
 *
 *   - CSV records by one numeric key (no -N): each entry holds the
 *     record's turned key value, offset and length (tl_packedIndex_csv); a
 *     radix sort over the key bits, which keeps equal keys in input order,
 *     gives exactly the stable merge sort's order.  16 bytes a record while
 *     the entries are made, 8 while sorted (plus 8 of scratch) and written,
 *     against the usual index's 48 and the sort's cached keys.
 *   - lines by their whole bytes (no key positions; an error file stays
 *     empty): each entry holds the record's first bytes, offset and length
 *     (tl_packedIndex_variable), sorted in place (tl_fastsort_packedLines).
 *     Records that compare equal are the same bytes, so with or without
 *     -U the output is the usual road's.  8 bytes a record, against the
 *     usual index's 24 and the sort's tables.
 *   - fixed-length records by their whole bytes or one key that compares
 *     as bytes: each entry holds the record's number and its key's first
 *     bytes (tl_packedIndex_fix), sorted by the key with equal keys in
 *     input order (tl_fastsort_packedFix), so the output is the stable
 *     sort's.  8 bytes a record plus 8 of scratch, against the usual
 *     index's 8 and the radix sort's 10.
 *   - every other order of lines by keys and of CSV records (by keys, the
 *     first of a kind with an order number, or whole): each entry holds
 *     the top bits of the first key's order number (a whole CSV record:
 *     of its first column), offset and length, sorted in place
 *     (tl_fastsort_packedKeys); entries whose bits agree are settled by
 *     the run's comparison read from the records, then by input order.
 *     That is the stable order; -U keeps the first of equal records in
 *     input order, as the usual road does.  8 bytes a record, against the
 *     usual index's 24 or 48 and a pointer table.
 *
 * A record the usual index sends to the error file, a field too wide for
 * the entry or memory that cannot be had leaves the run to the usual
 * index before anything is written.
 *
 * Returns 0 or 1 as tl_sortInMemory does, 2 when the road does not apply
 * (nothing held, nothing written).
 */
/* The packed entries of CSV records sorted by their key bits (from keyShift
 * up), or of fixed-length records by their keys, with a scratch table: the
 * table holding the result, the other given back for the writer's buffers;
 * NULL, with both given back, when the scratch could not be had. */
static uint64_t *tl_sortPackedKeys(uint64_t *e, const tl_packedRecs *recs, long size)
{
    long n = recs->n;
    int threads = tl_parallel_threads(size);
    uint64_t *tmp = (uint64_t *)tl_malloc_hwm(memPool, n * (long)sizeof *tmp);
    uint64_t *sorted = NULL;
    if (tmp != NULL && recs->recLen > 0) {
        int bDesc = (recs->bWhole ? argsInfo.bRecSort : argsInfo.arrSortKey[0].srtSeq) == Desc;
        sorted = tl_fastsort_packedFix(e, tmp, n, recs->base + recs->keyAt, recs->recLen, recs->keyLen,
                                       (64 - recs->keyShift) / 8, recs->offBits, bDesc, threads);
    } else if (tmp != NULL) {
        sorted = tl_fastsort_packed(e, tmp, n, recs->keyShift, threads);
    }
    if (sorted == NULL) {
        if (tmp != NULL)
            tl_free(memPool, tmp);
        tl_free(memPool, e);
        return NULL;
    }
    tl_free(memPool, sorted == e ? tmp : e);
    return sorted;
}


static int tl_sortInMemoryPacked(char *filCmt, long size)
{
    /* Files sorted in memory, or standard input that fitted its first
     * chunk: either way the whole input is in filCmt. */
    int bRoad = !VERBOSE && (tl_readsStream() || argsInfo.bMemory == 1) && !tl_isCheckOnly() &&
                !argsInfo.bMerge;
    int bWhole = argsInfo.bRecSort != 0;
    int bCsvKey = tl_runLayout() == TL_LAYOUT_CSV && !bWhole && argsInfo.keyNums == 1 &&
                  (argsInfo.arrSortKey[0].type == Num || argsInfo.arrSortKey[0].type == General) &&
                  !argsInfo.bNullLastOut;
    int bCsv = tl_runLayout() == TL_LAYOUT_CSV && (bWhole || argsInfo.keyNums > 0);
    int bLines = tl_runLayout() == TL_LAYOUT_VARIABLE &&
                 (bWhole ? argsInfo.keyMaxPos == 0 : argsInfo.keyNums > 0);
    int bFixed = tl_runLayout() == TL_LAYOUT_FIXED;
    if (!bRoad || !(bCsv || bLines || bFixed))
        return 2;
    if (bLines && tl_openErrFile() != 0)
        return 1;
    tl_packedRecs recs;
    memset(&recs, 0, sizeof recs);
    long firstByte[258];
    int r = bFixed ? tl_packedIndex_fix(filCmt, size, &recs)
            : bLines ? tl_packedIndex_variable(filCmt, size, &recs, firstByte)
                     : tl_packedIndex_csv(filCmt, size, &recs);
    if (r < 0)
        return 1;
    if (r == 0)
        return 2;
    uint64_t *e = (uint64_t *)recs.e;
    if (argsInfo.totalRecNum == 0)
        argsInfo.totalRecNum = recs.n;
    if (errFile != NULL && fflush(errFile) != 0) {
        tl_printFailure(&MSG_ERRFILE_WRITE, errno, argsInfo.errFile.path ? argsInfo.errFile.path : "stdout");
        return 1;
    }
    if (tl_pollStop())
        return 1;

    tl_progressStart(TL_PHASE_SORT, size);
    tl_progressSortOf(recs.n);
    uint64_t *sorted;
    /* Fixed-length records by keys whose bits are not their bytes carry
     * the entries of lines (no record length of their own). */
    int bFixedKeyed = bFixed && recs.recLen == 0;
    if ((!bFixed || bFixedKeyed) && !(bLines && bWhole) && !((bCsvKey || bFixedKeyed) && recs.tie == NULL)) {
        const long *groups = bLines && recs.order != NULL ? firstByte : NULL;
        int bSorted = tl_fastsort_packedKeys(e, &recs, groups, tl_parallel_threads(size));
        sorted = bSorted ? e : NULL;
        if (!bSorted)
            tl_free(memPool, e);
    } else if (bLines) {  /* whole lines */
        int bSorted = tl_fastsort_packedLines(e, recs.n, filCmt, recs.lenBits, recs.offBits, firstByte,
                                              argsInfo.bRecSort == Desc, tl_parallel_threads(size));
        sorted = bSorted ? e : NULL;
        if (!bSorted)
            tl_free(memPool, e);
    } else {
        sorted = tl_sortPackedKeys(e, &recs, size);
    }
    /* A sort that saw a stop request has given up, sorted or not: no other
     * road is tried. */
    if (tl_pollStop())
        return 1;
    if (sorted == NULL)
        return 2; /* nothing written yet: the usual road sorts, or meets the shortage */
    recs.e = sorted;
    tl_progressEnd();

    tl_progressStart(TL_PHASE_WRITE, size);
    if (tl_outputFile_packed(&recs, argsInfo.bUnique == 1) != 0)
        return 1;
    tl_progressEnd();
    tl_free(memPool, sorted);
    tl_qfree(memPool, filCmt);
    return 0;
}

/* -M promises the order of its inputs; standard input, the one input of
 * -M that is sorted here, is held to it: its index, still in input order,
 * is checked as a presorted file's load is.  0, or 1 after the message. */
static int tl_checkWholeStdin(tl_list *list)
{
    tl_mergeOrder *mo = _tl_mergeMulti_orderCreate(1);
    if (mo == NULL)
        return 1;
    int rc = tl_checkInputOrder(mo, list, NULL, tl_list_len(list), NULL);
    _tl_mergeMulti_orderRelease(mo, 1);
    return rc;
}

/* The in-memory sort.  0, or 1 after a message (then nothing is released:
 * the pool goes at the end of the run). */
static int tl_sortInMemory(char *filCmt, long size)
{
    if (VERBOSE)
        start = clock();

    int packed = tl_sortInMemoryPacked(filCmt, size);
    if (packed != 2)
        return packed;

    /* The buffer is the whole input, so bytes after the last newline code
     * are its last record, not a tail to carry over. */
    tl_list *list = size < 1 ? __tl_list_create() : _tl_get_indexList_layout(filCmt, size, 1);
    /* An index cut short by a stop request is no failure of its own. */
    if (tl_pollStop())
        return 1;
    if (argsInfo.totalRecNum == 0)
        argsInfo.totalRecNum = tl_list_len(list);

    /* No more records can go to the error file: make sure the ones that
     * did reached it before reporting success. */
    if (list != NULL && errFile != NULL && fflush(errFile) != 0) {
        tl_printFailure(&MSG_ERRFILE_WRITE, errno, argsInfo.errFile.path ? argsInfo.errFile.path : "stdout");
        return 1;
    }

    if (list != NULL && tl_pollStop())
        return 1;

    if (list != NULL && tl_isCheckOnly()) {
        tl_progressStart(TL_PHASE_SORT, size);
        tl_checkOrder(list);
        if (tl_pollStop())
            return 1;
        tl_progressEnd();
        tl_releaseInMemory(list, filCmt);
        return 0;
    }
    if (list != NULL && argsInfo.bMerge && tl_checkWholeStdin(list) != 0)
        return 1;

    tl_progressStart(TL_PHASE_SORT, size);
    if (list != NULL && tl_sortIndex(list, size) != 0) {
        tl_printMsg(&MSG_INMEM_MSORT);
        return 1;
    }
    if (VERBOSE) {
        finish = clock();
        tl_printMsg(&MSG_INMEM_V_MSORT_TIME, tl_inMemoryElapsedMs());
        start = clock();
    }
    if (list != NULL && tl_pollStop())
        return 1;

    tl_progressEnd();

    /* A null list (the builder failed and said why) makes the writer
     * create an empty output and fail. */
    tl_progressStart(TL_PHASE_WRITE, size);
    int rc = argsInfo.bUnique == 1 ? tl_outputFile_list_unique(list, NULL)
                                   : tl_outputFile_list(list, NULL);
    if (rc != 0)
        return 1;
    tl_progressEnd();
    if (VERBOSE) {
        finish = clock();
        tl_printMsg(&MSG_INMEM_V_OUTPUT_TIME, tl_inMemoryElapsedMs());
        start = clock();
    }

    tl_releaseInMemory(list, filCmt);
    if (VERBOSE) {
        finish = clock();
        tl_printMsg(&MSG_RELEASE_TIME, tl_inMemoryElapsedMs());
    }
    return 0;
}

int tl_msortInMemory(char *filCmt, long size)
{
    return tl_sortInMemory(filCmt, size);
}
