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
 */
#include "tl_sort_csv.h"
#include "tl_memory.h"
#include "tl_list.h"
#include "tl_utils.h"
#include "tl_message.h"
#include "tl_sort.h"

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

/* Cuts [cmt, cmt + size) into records; stores them in *parr (doubled as
 * needed, capacity in *pcap) and returns their number, or -1 after a
 * message.  bufDealedSize becomes the bytes the records cover. */
static long cutRecords_csv(char *cmt, long size, int bInputEnd, RecordInfo_csv **parr, long *pcap)
{
    const char *sep = argsInfo.sep;
    long sepLen = argsInfo.sep_len;
    char *p = cmt, *end = cmt + size;
    RecordInfo_csv *arr = *parr;
    long cap = *pcap, n = 0;
    long file = 0; /* the in-memory load buffer's next file end (loadFileEnds) */

    for (;;) {
        /* In the in-memory load buffer a record ends with its input file at
         * the latest, as it does when each file is cut on its own. */
        char *limit = end;
        int bLimitIsEnd = bInputEnd;
        while (file < loadFileEndNums && cmt + loadFileEnds[file] <= p)
            file++;
        if (file < loadFileEndNums && cmt + loadFileEnds[file] < end) {
            limit = cmt + loadFileEnds[file];
            bLimitIsEnd = 1;
        }
        char *found = tl_findstr_csv(p, limit - p, sep, argsInfo.quote);
        char *next = found != NULL ? found + sepLen : limit;
        if (found == NULL) {
            /* No newline code outside quotes ends the bytes left: a record
             * continued in the next chunk or, at the end of the input (or of
             * an input file), its last record (one that opened a quote and
             * never closed it). */
            if (limit - p > TL_MAX_TAIL_LEN) {
                tl_printFixed(MSG_INVALID_RECLEN.ja);
                return -1;
            }
            if (!bLimitIsEnd || p == limit)
                break;
        }
        if (next - p > INT_MAX) {
            tl_printFixed(MSG_INVALID_RECLEN.ja);
            return -1;
        }
        if (n == cap) {
            RecordInfo_csv *grown = (RecordInfo_csv *)tl_realloc(memPool, arr, 2 * cap * (long)sizeof(RecordInfo_csv));
            if (grown == NULL) {
                tl_printMsg(&MSG_INDEX_MEMORY, 2 * cap * (long)sizeof(RecordInfo_csv));
                *parr = arr;
                return -1;
            }
            arr = grown;
            cap *= 2;
        }
        arr[n].addr = p;
        arr[n].len = (int)(next - p);
        arr[n].keyInfo = NULL;
        arr[n].num = 0;
        bufDealedSize += arr[n].len;
        n++;
        p = next;
        if (found == NULL && limit == end)
            break;
    }
    *parr = arr;
    *pcap = cap;
    return n;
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
        tl_printMsg(&MSG_INDEX_MEMORY, cap * (long)sizeof(KeyInfo_csv));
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
                    tl_printMsg(&MSG_INDEX_MEMORY, 2 * cap * (long)sizeof(KeyInfo_csv));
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
static KeyInfo_csv *locateKeyColumns(RecordInfo_csv *arr, long n, tl_list *list)
{
    long keyNums = argsInfo.keyNums;
    const KeyInfo *keys = argsInfo.arrSortKey;
    long bytes = keyNums * n * (long)sizeof(KeyInfo_csv);
    KeyInfo_csv *tab = (KeyInfo_csv *)tl_malloc_hwm(memPool, bytes);
    if (tab == NULL) {
        tl_printMsg(&MSG_INDEX_MEMORY, bytes);
        return NULL;
    }
    long unfilled = n; /* list slots 0 .. unfilled - 1 are still empty */
    for (long j = n - 1; j >= 0; j--) {
        RecordInfo_csv *r = &arr[j];
        if (r->len > argsInfo.maxRecLen)
            argsInfo.maxRecLen = r->len;
        r->keyInfo = tab + keyNums * j;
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
        if (r->num < keyNums) {
            if (tl_writeErrRecord(r->addr, r->len) != 0)
                return NULL;
            continue;
        }
        tl_list_set(list, --unfilled, r);
    }
    if (unfilled > 0)
        tl_list_delete(list, 0, unfilled);
    return tab;
}

tl_list *_tl_get_indexList_csv2(char *cmt, long size, int bInputEnd)
{
    if (tl_openErrFile(1) != 0)
        return NULL;

    long cap = 1024;
    tl_list *list = __tl_list_create();
    RecordInfo_csv *arr = (RecordInfo_csv *)tl_malloc_hwm(memPool, cap * (long)sizeof(RecordInfo_csv));
    if (list == NULL || arr == NULL) {
        tl_printMsg(&MSG_INDEX_MEMORY, cap * (long)sizeof(RecordInfo_csv));
        return NULL;
    }
    bufDealedSize = 0;

    long n = cutRecords_csv(cmt, size > 0 ? size : 0, bInputEnd, &arr, &cap);
    if (n < 0)
        return NULL;
    if (tl_list_init(list, n) != 0) {
        tl_printMsg(&MSG_INDEX_MEMORY, n * (long)sizeof(void *));
        return NULL;
    }

    KeyInfo_csv *tab = argsInfo.keyNums < 1 ? locateAllColumns(arr, n, list)
                                            : locateKeyColumns(arr, n, list);
    if (tab == NULL)
        return NULL;

    recordInfoArray = (char *)arr;
    keyInfoArray = (char *)tab;
    tl_reportIndexTime("_tl_get_indexList_csv");
    return list;
}

tl_list *_tl_get_indexList_csv(char *cmt, long size)
{
    return _tl_get_indexList_csv2(cmt, size, 0);
}

/* ==== split phase ==== */

/* Chunks take half the budget with sort keys and a quarter without (the key
 * table then locates every column).  The block list is reserved up front for
 * the expected number of blocks. */
int tl_splitSortFile_csv(FILE *inFile, FILE *tmp, long size)
{
    long avail = argsInfo.totalMemSize - TL_MEM_RESERVE;
    long chunk = avail / (argsInfo.keyNums > 0 ? 2 : 4);
    long readSize, expected;
    if (chunk > size) {
        readSize = size;
        expected = 1;
    } else {
        readSize = chunk - argsInfo.sep_len;
        expected = (size + chunk - 1) / chunk;
    }
    if (tl_list_enlarge(dataInfo.list, expected) != 0) {
        tl_printMsg(&MSG_SPLIT_LIST_EXTEND);
        return 1;
    }
    long bufCap = readSize + argsInfo.sep_len;
    if (VERBOSE) tl_printFixed(MSG_SPLIT_V_BUFSIZE_FIRST, TL_KB_TRUNC(bufCap));
    return _tl_splitSortChunks(inFile, tmp, TL_BLOCK_CSV, readSize, bufCap, size,
                               &tl_splitSort_offset_csv);
}

/* ==== block merge ==== */

int tl_mergeSortFile_csv(FILE *inFile, FILE *outFile)
{
    return _tl_mergeBlocks(inFile, outFile, TL_BLOCK_CSV);
}

/* ==== presorted merge ==== */

/* Merge of presorted CSV files: loads indexed by _tl_get_indexList_csv2, the
 * current record a RecordInfo_csv with its located columns.  With -H each
 * file's first line is merged like any other record. */
int tl_mergeSortMultiFile_csv(void)
{
    if (argsInfo.bRecSort != 0)
        return _tl_mergeMulti_lines(1, _cmpList_merge_totalRec_csv,
                                    _cmpList_merge_totalRec_csv_stabilize,
                                    _cmpIfEqual_merge_csv);
    return _tl_mergeMulti_lines(1, _cmpList_merge_csv, _cmpList_merge_csv_stabilize,
                                _cmpIfEqual_merge_csv);
}
