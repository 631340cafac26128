/*
 * tl_index.cpp - the frame of the newline-ended index builders (drawn in
 * tl_index.h); the layouts' steps are in tl_sort_variable and tl_sort_csv.
 */
#include "tl_index.h"

#include "tl_list.h"
#include "tl_memory.h"
#include "tl_message.h"
#include "tl_sort.h"

/* Entries a cut on this thread starts with; it grows the array as it goes. */
#define TL_INDEX_FIRST_CAP 1024

tl_list *tl_buildIndex(const tl_indexSteps *steps, char *cmt, long size, int bInputEnd)
{
    if (tl_openErrFile(steps->bCsv) != 0)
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
        tl_printMsg(&MSG_INDEX_MEMORY, b.cap * steps->entrySize);
        return NULL;
    }
    bufDealedSize = 0;

    long n = bShared ? steps->cutShared(&b) : steps->cut(&b);
    if (n < 0)
        return NULL;
    if (tl_list_init(list, n) != 0) {
        tl_printMsg(&MSG_INDEX_MEMORY, n * (long)sizeof(void *));
        return NULL;
    }
    if (steps->place(&b, n, list) != 0)
        return NULL;

    recordInfoArray = (char *)b.arr;
    tl_reportIndexTime(steps->name);
    return list;
}
