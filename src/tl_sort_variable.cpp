/*
 * tl_sort_variable.cpp
 *
 * What is particular to newline-ended (variable-length) records: the index
 * builder, the split's chunk size and the presorted merge's comparators.
 * The rest of each road is tl_sort's shared engine.
 *
 * Interface in call order: _tl_get_indexList_variable2 (in memory, per
 * chunk and per presorted load); tl_splitSortFile_variable, then
 * tl_mergeSortFile_variable (external); tl_mergeSortMultiFile_variable (-M).
 *
 * Data layout.  Each record is one RecordInfo {len, addr} in a pool array
 * (recordInfoArray), the list holding pointers into that array; in the
 * temporary file a record is its 32-bit length followed by its bytes (both
 * drawn in tl_sort.h).  The builder's two passes are described below.
 *
 * Hidden inputs and outputs: argsInfo.sep (the newline code) and keyMaxPos
 * (records shorter than it go to the error file); the builder sets
 * recordInfoArray and bufDealedSize and raises argsInfo.maxRecLen.
 */
#include "tl_sort_variable.h"
#include "tl_memory.h"
#include "tl_list.h"
#include "tl_utils.h"
#include "tl_message.h"
#include "tl_sort.h"

/* ==== index builder ==== */

/*
 * The index is built in two passes.  The first cuts the buffer at the newline
 * code into a RecordInfo array that grows by an estimate of the records still
 * to come; the second walks the array backwards, sends the records too short
 * for the keys to the error file (so one buffer's rejects reach it last
 * first) and fills the list from its end, so that the kept records stay in
 * input order without moving any slot twice.
 */

/* Cuts [cmt, cmt + size) into records; stores them in *parr (grown as
 * needed, capacity in *pcap) and returns their number, or -1 after a
 * message.  bufDealedSize becomes the bytes the records cover. */
static long cutRecords_variable(char *cmt, long size, int bInputEnd, RecordInfo **parr, long *pcap)
{
    const char *sep = argsInfo.sep;
    long sepLen = argsInfo.sep_len;
    char *p = cmt, *end = cmt + size;
    RecordInfo *arr = *parr;
    long cap = *pcap, n = 0;

    for (;;) {
        char *found = tl_findstr(p, end - p, sep);
        char *next = found != NULL ? found + sepLen : end;
        if (found == NULL) {
            /* No newline code ends the bytes left: a record continued in the
             * next chunk, or, at the end of the input, its last record. */
            if (end - p > TL_MAX_TAIL_LEN) {
                tl_printMsg(&MSG_INVALID_RECLEN);
                return -1;
            }
            if (!bInputEnd || p == end)
                break;
        }
        if (next - p > INT_MAX) {
            tl_printMsg(&MSG_INVALID_RECLEN);
            return -1;
        }
        if (n == cap) {
            /* Scale by how many records of the average length seen so far
             * the buffer still holds, plus one round: uniformly long records
             * need a single reallocation. */
            long newCap = cap * (size / (p - cmt) + 1);
            RecordInfo *grown = (RecordInfo *)tl_realloc(memPool, arr, newCap * (long)sizeof(RecordInfo));
            if (grown == NULL) {
                tl_printMsg(&MSG_INDEX_MEMORY, newCap * (long)sizeof(RecordInfo));
                *parr = arr;
                return -1;
            }
            arr = grown;
            cap = newCap;
        }
        arr[n].len = (int)(next - p);
        arr[n].addr = p;
        bufDealedSize += arr[n].len;
        n++;
        p = next;
        if (found == NULL)
            break;
    }
    *parr = arr;
    *pcap = cap;
    return n;
}

tl_list *_tl_get_indexList_variable2(char *cmt, long size, int bInputEnd)
{
    if (tl_openErrFile(0) != 0)
        return NULL;

    long cap = 1024;
    tl_list *list = __tl_list_create();
    RecordInfo *arr = (RecordInfo *)tl_malloc_hwm(memPool, cap * (long)sizeof(RecordInfo));
    if (list == NULL || arr == NULL) {
        tl_printMsg(&MSG_INDEX_MEMORY, cap * (long)sizeof(RecordInfo));
        return NULL;
    }
    bufDealedSize = 0;

    long n = cutRecords_variable(cmt, size > 0 ? size : 0, bInputEnd, &arr, &cap);
    if (n < 0)
        return NULL;
    if (tl_list_init(list, n) != 0) {
        tl_printMsg(&MSG_INDEX_MEMORY, n * (long)sizeof(void *));
        return NULL;
    }

    long unfilled = n; /* slots 0 .. unfilled - 1 are still empty */
    for (long i = n - 1; i >= 0; i--) {
        RecordInfo *r = &arr[i];
        if (r->len > argsInfo.maxRecLen)
            argsInfo.maxRecLen = r->len;
        if (r->len < argsInfo.keyMaxPos) {
            if (tl_writeErrRecord(r->addr, r->len) != 0)
                return NULL;
            continue;
        }
        tl_list_set(list, --unfilled, r);
    }
    if (unfilled > 0)
        tl_list_delete(list, 0, unfilled);

    recordInfoArray = (char *)arr;
    tl_reportIndexTime("_tl_get_indexList_variable");
    return list;
}

tl_list *_tl_get_indexList_variable(char *cmt, long size)
{
    return _tl_get_indexList_variable2(cmt, size, 0);
}

/* ==== split phase ==== */

/* Chunks take three quarters of the budget, leaving a quarter for the
 * RecordInfo entries and list slots; a file smaller than that is read in one
 * piece.  The buffer keeps sep_len bytes spare for a missing final newline
 * code. */
int tl_splitSortFile_variable(FILE *inFile, FILE *tmp, long size)
{
    long chunk = 3 * ((argsInfo.totalMemSize - TL_MEM_RESERVE) / 4);
    if (chunk > size) chunk = size;
    long readSize = chunk >= size ? size : chunk - argsInfo.sep_len;
    if (VERBOSE) tl_printFixed(MSG_SPLIT_V_BUFSIZE_FIRST, TL_KB_TRUNC(chunk));
    return _tl_splitSortChunks(inFile, tmp, TL_BLOCK_VARIABLE, readSize,
                               readSize + argsInfo.sep_len, size,
                               &tl_splitSort_offset_variable);
}

/* ==== block merge ==== */

int tl_mergeSortFile_variable(FILE *inFile, FILE *outFile)
{
    return _tl_mergeBlocks(inFile, outFile, TL_BLOCK_VARIABLE);
}

/* ==== presorted merge ==== */

/* Merge of presorted variable-length files: loads indexed by
 * _tl_get_indexList_variable2, the current record a RecordInfo. */
int tl_mergeSortMultiFile_variable(void)
{
    if (argsInfo.bRecSort != 0)
        return _tl_mergeMulti_lines(0, _cmpList_merge_totalRec_variable,
                                    _cmpList_merge_totalRec_variable_stabilize,
                                    _cmpIfEqual_merge_variable);
    return _tl_mergeMulti_lines(0, _cmpList_merge_variable, _cmpList_merge_variable_stabilize,
                                _cmpIfEqual_merge_variable);
}
