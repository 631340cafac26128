/*
 * tl_index.cpp - the frame of the newline-ended index builders (drawn in
 * tl_index.h); the layouts' steps are in tl_sort_variable and tl_sort_csv.
 * Also what every builder shares beside the frame (tl_sort.h): the record
 * limit that every cut holds to (its value for the run and the message of
 * a record past it), the error file that receives the records a builder
 * rejects, the choice of the run's builder, the release of an index and
 * the builders' timing line.
 */
#include "tl_index.h"

#include "tl_list.h"
#include "tl_memory.h"
#include "tl_message.h"
#include "tl_sort.h"
#include "tl_parallel.h"
#include "tl_origin.h"
#include "tl_utils.h"
#include "tl_outfile.h"
#include "tl_control.h"
#include "tl_sort_fix.h"
#include "tl_sort_variable.h"
#include "tl_sort_csv.h"

#include <stdlib.h>
#include <string.h>

long tl_recordMaxLen = TL_RECORD_MAX_LEN;

void tl_setRecordLimit(void)
{
    tl_recordMaxLen = TL_RECORD_MAX_LEN;
    const char *s = getenv("TOLVU_RECORD_MAX");
    long v = 0;
    /* Read as the other numbers of the environment are, and only ever
     * lowered: the fields hold no more. */
    if (s != NULL && tl_parseCount(s, strlen(s), TL_RECORD_MAX_LEN, &v) == TL_COUNT_OK && v > 0)
        tl_recordMaxLen = v;
}

void tl_reportLongRecord(const char *rec, long len)
{
    long slot;
    long long at;
    if (tl_originOf(rec, &slot, &at))
        tl_printMsg(&MSG_RECORD_TOO_LONG, at, tl_originName(slot), len, tl_recordMaxLen);
    else
        tl_printMsg(&MSG_RECORD_TOO_LONG_SOMEWHERE, len, tl_recordMaxLen);
}

/* Entries a cut on this thread starts with; it grows the array as it goes. */
#define TL_INDEX_FIRST_CAP 1024

tl_list *tl_buildIndex(const tl_indexSteps *steps, char *cmt, long size, int bInputEnd)
{
    if (tl_openErrFile() != 0)
        return NULL;

    tl_indexBuild b;
    memset(&b, 0, sizeof b);
    b.cmt = cmt;
    b.size = size;
    b.bInputEnd = bInputEnd;
    b.whole = size;
    b.rejects = -1;
    steps->share(&b);
    int bShared = b.threads > 1;

    /* A shared cut makes its array once it knows the number of records. */
    b.cap = TL_INDEX_FIRST_CAP;
    tl_list *list = __tl_list_create();
    if (!bShared)
        b.arr = tl_malloc_hwm(memPool, b.cap * steps->entrySize);
    if (list == NULL || (!bShared && b.arr == NULL)) {
        tl_printFailure(&MSG_INDEX_MEMORY, ENOMEM, b.cap * steps->entrySize);
        return NULL;
    }
    bufDealedSize = 0;

    long n = bShared ? steps->cutShared(&b) : steps->cut(&b);
    if (n < 0)
        return NULL;
    if (tl_list_init(list, n) != 0) {
        tl_printFailure(&MSG_INDEX_MEMORY, ENOMEM, n * (long)sizeof(void *));
        return NULL;
    }
    if (steps->place(&b, n, list) != 0)
        return NULL;

    recordInfoArray = (char *)b.arr;
    tl_reportIndexTime(steps->name);
    return list;
}

int tl_cutGrow(tl_indexBuild *b, long newCap, long entrySize)
{
    void *grown = tl_realloc(memPool, b->arr, newCap * entrySize);
    if (grown == NULL) {
        tl_printFailure(&MSG_INDEX_MEMORY, ENOMEM, newCap * entrySize);
        return -1;
    }
    b->arr = grown;
    b->cap = newCap;
    return 0;
}

tl_cutSlices *tl_cutCount(const tl_cutSteps *s, char *cmt, long size, int threads, int bOpenEnd,
                          long *pn)
{
    tl_cutSlices *c = (tl_cutSlices *)calloc(1, sizeof *c);
    if (c == NULL) {
        tl_printFailure(&MSG_INDEX_MEMORY, ENOMEM, (long)sizeof *c);
        return NULL;
    }
    c->cmt = cmt;
    c->size = size;
    c->tasks = threads;
    c->bOpenEnd = bOpenEnd;
    if (s->starts(c) != 0) {
        free(c);
        return NULL;
    }
    tl_parallel_run(threads, s->slice, c);
    long n = 0;
    for (int t = 0; t < threads; t++) {
        /* The first in input order, as the cut on one thread finds it. */
        if (c->bBadLen[t]) {
            tl_reportLongRecord(c->badRec[t], c->badRecLen[t]);
            free(c);
            return NULL;
        }
        c->first[t] = n;
        n += c->count[t];
    }
    *pn = n;
    return c;
}

long tl_cutShared(tl_indexBuild *b, const tl_cutSteps *s, long entrySize)
{
    int threads = b->threads;
    long n = 0;
    tl_cutSlices *c = tl_cutCount(s, b->cmt, b->whole, threads, b->bOpenEnd, &n);
    if (c == NULL)
        return -1;
    if (tl_stopRequested()) {
        free(c);
        return -1; /* the run stops; its end says why */
    }
    long arrBytes = (n > 0 ? n : 1) * entrySize;
    c->arr = tl_malloc_hwm(memPool, arrBytes);
    if (c->arr == NULL) {
        free(c);
        tl_printFailure(&MSG_INDEX_MEMORY, ENOMEM, arrBytes);
        return -1;
    }
    tl_parallel_run(threads, s->slice, c);
    long shortRecs = 0;
    bufDealedSize = 0;
    for (int t = 0; t < threads; t++) {
        bufDealedSize += c->bytes[t];
        if (c->maxLen[t] > argsInfo.maxRecLen)
            argsInfo.maxRecLen = c->maxLen[t];
        shortRecs += c->shortRecs[t];
    }
    b->arr = c->arr;
    if (s->bShortCounted)
        b->rejects = shortRecs;
    free(c);
    return n;
}

int tl_openErrFile(void)
{
    if (argsInfo.errFile.path == NULL || errFile != NULL)
        return 0;
    /* Written beside -E and put in its place only when the run succeeds. */
    FILE *f = tl_openErrorFile(argsInfo.errFile.path);
    if (f == NULL) {
        tl_printFailure(&MSG_ERRFILE_CREATE, errno, argsInfo.errFile.path);
        return 1;
    }
    /* A full buffer allocated by the C library: rejected records are written
     * one by one and often, so they are gathered into 64 KiB writes. */
    if (setvbuf(f, NULL, _IOFBF, TL_ERR_BUFSIZE) != 0) {
        fclose(f);
        tl_printMsg(&MSG_ERRFILE_BUFFER);
        return 1;
    }
    errFile = f;
    return 0;
}

int tl_writeErrRecord(const char *rec, long len)
{
    if (len <= 0)
        return 0;
    /* Counted with or without an error file: without one the run warns at
     * its end that records were left out. */
    tl_noteDroppedRecord();
    if (errFile == NULL)
        return 0;
    if (fwrite(rec, 1, (size_t)len, errFile) != (size_t)len) {
        tl_printFailure(&MSG_ERRFILE_WRITE, errno, argsInfo.errFile.path ? argsInfo.errFile.path : "");
        return 1;
    }
    return 0;
}

tl_list *_tl_get_indexList_layout(char *cmt, long size, int bInputEnd)
{
    switch (tl_runLayout()) {
    case TL_LAYOUT_FIXED: return _tl_get_indexList(cmt, size);
    case TL_LAYOUT_CSV: return _tl_get_indexList_csv2(cmt, size, bInputEnd);
    default: return _tl_get_indexList_variable2(cmt, size, bInputEnd);
    }
}

void tl_releaseIndex(tl_list *list)
{
    if (recordInfoArray) tl_free(memPool, recordInfoArray);
    if (keyInfoArray) tl_free(memPool, keyInfoArray);
    recordInfoArray = NULL;
    keyInfoArray = NULL;
    tl_list_destroy(list, NULL);
}

void tl_reportIndexTime(const char *name)
{
    if (!VERBOSE)
        return;
    finish = clock();
    tl_printMsg(&MSG_INDEX_TIME, name, (double)(finish - start) / TL_CLOCK_RATE * 1000);
}
