/*
 * tl_sort.cpp
 */
#include "tl_sort.h"
#include "tl_io.h"
#include "tl_memory.h"
#include "tl_list.h"
#include "tl_utils.h"
#include "tl_message.h"

/* ==== record index entries and index builders shared by the layouts (RecordInfo, RecordInfo_csv, KeyInfo_csv) ==== */

/* ==== comparators and duplicate tests of the in-memory sort ==== */

/* ==== in-memory sort ==== */

/*
 * The whole input lies in one buffer.  The records never move: the layout's
 * index builder lists them, the list of pointers is sorted (quicksort, or the
 * list's stable merge sort for -S), the writers emit the records in list
 * order, and then the index arrays, the list and the buffer are given back,
 * in that order.  An empty input is an empty sort: an empty list goes to the
 * writer, which still writes a CSV header line.
 */

/* Milliseconds between the shared verbose time stamps. */
static double tl_inMemoryElapsedMs(void)
{
    return (double)(finish - start) / TL_CLOCK_RATE * 1000;
}

/* Both in-memory sorts; bStable picks the merge sort.  0, or 1 after a
 * message (then nothing is released: the pool goes at the end of the run). */
static int tl_sortInMemory(char *filCmt, long size, int bStable)
{
    if (VERBOSE)
        start = clock();

    /* The buffer is the whole input, so bytes after the last newline code
     * are its last record, not a tail to carry over. */
    tl_list *list = size < 1 ? __tl_list_create() : _tl_get_indexList_layout(filCmt, size, 1);
    if (argsInfo.totalRecNum == 0)
        argsInfo.totalRecNum = tl_list_len(list);

    /* No more records can go to the error file: make sure the ones that
     * did reached it before reporting success. */
    if (list != NULL && errFile != NULL && fflush(errFile) != 0) {
        tl_printMsg(&MSG_OUTPUT_WRITE, argsInfo.errFile.path ? argsInfo.errFile.path : "stdout");
        return 1;
    }

    if (list != NULL && tl_list_len(list) > 1) {
        tl_cmpList_t cmp = tl_selectCmpList();
        if (!bStable) {
            tl_list_qsort(list, cmp);
        } else if (tl_list_msort(list, cmp) != 0) {
            tl_printMsg(&MSG_INMEM_MSORT);
            return 1;
        }
    }
    if (VERBOSE) {
        finish = clock();
        tl_printFixed(bStable ? MSG_INMEM_V_MSORT_TIME : MSG_INMEM_V_QSORT_TIME,
                      tl_inMemoryElapsedMs());
        start = clock();
    }

    /* A null list (the builder failed and said why) makes the writer
     * create an empty output and fail. */
    int rc = argsInfo.bUnique == 1 ? tl_outputFile_list_unique(list, NULL)
                                   : tl_outputFile_list(list, NULL);
    if (rc != 0)
        return 1;
    if (VERBOSE) {
        finish = clock();
        tl_printFixed(MSG_INMEM_V_OUTPUT_TIME, tl_inMemoryElapsedMs());
        start = clock();
    }

    if (keyInfoArray != NULL) {
        tl_free(memPool, keyInfoArray);
        keyInfoArray = NULL;
    }
    if (recordInfoArray != NULL) {
        tl_free(memPool, recordInfoArray);
        recordInfoArray = NULL;
    }
    tl_list_destroy(list, NULL);
    if (filCmt != NULL)
        tl_qfree(memPool, filCmt);
    if (VERBOSE) {
        finish = clock();
        tl_printFixed(MSG_INMEM_V_RELEASE_TIME, tl_inMemoryElapsedMs());
    }
    return 0;
}

int tl_qsortInMemory(char *filCmt, long size)
{
    return tl_sortInMemory(filCmt, size, 0);
}

int tl_msortInMemory(char *filCmt, long size)
{
    return tl_sortInMemory(filCmt, size, 1);
}


/* ==== block records (UnitDataInfo, RecordInfo_csv_temp) and block comparators ==== */

/* ==== presorted merge: dispatcher and comparators ==== */
