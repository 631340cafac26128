/*
 * tl_sort_fix.cpp
 */
#include "tl_sort_fix.h"
#include "tl_memory.h"
#include "tl_list.h"
#include "tl_utils.h"
#include "tl_message.h"
#include "tl_sort.h"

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
        tl_printMsg(&MSG_INDEX_MEMORY, (long)(n * (long)sizeof(void *)));
        return NULL;
    }
    for (long i = 0; i < n; i++)
        tl_list_set(list, i, cmt + i * recLen);

    tl_reportIndexTime("_tl_get_indexList");
    return list;
}

/* ==== split phase ==== */

/* ==== block merge ==== */

/* ==== presorted merge ==== */
