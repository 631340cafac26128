/*
 * tl_merge.cpp - the merge engine's picking (loser tree or counted list)
 * and its writers; the loop itself is the template of tl_merge.h, so that
 * every road's take and refill are compiled into it.
 *
 * Counted variant.  The list holds the units of the unfinished sources,
 * ordered by their current records.  After the first full sort only the
 * front entry can be out of place, since only its current record changed,
 * so it is sunk back by the tie-breaking comparator.  Example with three
 * sources whose current records are
 *
 *     list: B1 "apple"  B0 "kiwi"  B2 "pear"
 *
 * B1 writes "apple" and advances to "lime": it sinks past B0 and stops
 * before B2, giving B0 "kiwi", B1 "lime", B2 "pear".
 *
 * -U.  The copy of the record kept last lies in the output buffer, which is
 * written only when the next record does not fit: the write leaves the
 * buffer's bytes, and so the copy, where they are.
 */
#include "tl_merge.h"

#include <errno.h>
#include <stdlib.h>

#include "tl_control.h"
#include "tl_memory.h"
#include "tl_message.h"

/* ==== picking ==== */

int tl_mergeAlloc(tl_mergeEngine *e, tl_list *sources, const tl_msg *noRoom)
{
    memset(e, 0, sizeof *e);
    long n = tl_list_len(sources);
    size_t slots = (size_t)(n > 0 ? n : 1);
    e->n = n;
    e->bOwn = 1;
    e->sources = sources;
    e->front = (void **)calloc(slots, sizeof(void *));
    e->tie = (long *)calloc(slots, sizeof(long));
    e->units = (UnitDataInfo **)calloc(slots, sizeof(UnitDataInfo *));
    if (e->front == NULL || e->tie == NULL || e->units == NULL) {
        tl_printFailure(noRoom, ENOMEM, (long)(slots * (2 * sizeof(void *) + sizeof(long))));
        return 1;
    }
    for (long i = 0; i < n; i++) {
        e->units[i] = (UnitDataInfo *)tl_list_get(sources, i);
        e->tie[i] = i;
    }
    return 0;
}

void tl_mergeOver(tl_mergeEngine *e, long n, void **front, long *tie, tl_fastTree *tree)
{
    memset(e, 0, sizeof *e);
    e->n = n;
    e->front = front;
    e->tie = tie;
    e->tree = tree;
}

int tl_mergeStart(tl_mergeEngine *e, const tl_order *order, const tl_msg *noRoom)
{
    /* A verbose run counts every comparison through the named comparators. */
    if (!VERBOSE && e->n > 0)
        e->tree = tl_fastTree_create(e->n, order->kind, e->front, e->tie);
    if (e->tree != NULL)
        return 0;
    e->list = tl_list_clone(e->sources);
    if (e->list == NULL) {
        tl_printFailure(noRoom, ENOMEM, (long)sizeof(UnitDataInfo));
        return 1;
    }
    /* A source without records has no current record. */
    for (long i = e->n - 1; i >= 0; i--)
        if (e->front[i] == NULL)
            tl_list_delete(e->list, i, 1);
    e->order = *order;
    return 0;
}

void tl_mergeClose(tl_mergeEngine *e)
{
    tl_list_destroy(e->list, NULL);
    e->list = NULL;
    if (!e->bOwn)
        return;
    tl_fastTree_destroy(e->tree);
    free(e->units);
    free(e->tie);
    free(e->front);
    e->tree = NULL;
    e->units = NULL;
    e->tie = NULL;
    e->front = NULL;
}

long tl_mergeNextCounted(tl_mergeEngine *e)
{
    tl_list *list = e->list;
    long n = tl_list_len(list);
    if (n == 0)
        return TL_MERGE_END;
    if (n > 1) {
        if (!e->bSorted) {
            /* The list is in source order: the stable sort keeps the
             * lower tie first among equal records. */
            if (tl_sortList(list, &e->order, TL_SORT_STABLE, 1) != 0)
                return TL_MERGE_FAIL;
            e->bSorted = 1;
        } else {
            /* Only the front source's current record changed. */
            tl_sortList(list, &e->order, TL_SORT_SINK_TIE, 1);
        }
    }
    return ((UnitDataInfo *)tl_list_get(list, 0))->index;
}

void tl_mergeReplayCounted(tl_mergeEngine *e, long w)
{
    /* The source picked is the list's front. */
    if (e->front[w] == NULL)
        tl_list_delete(e->list, 0, 1);
}

/* ==== writers ==== */

const char *tl_mergeOutName(void)
{
    return argsInfo.outFile.path != NULL ? argsInfo.outFile.path : "stdout";
}

int tl_mergeWriteOut(FILE *out, const char *p, long n)
{
    if (n > 0 && fwrite(p, 1, (size_t)n, out) != (size_t)n) {
        tl_printFailure(&MSG_OUTPUT_WRITE, errno, tl_mergeOutName());
        return 1;
    }
    return 0;
}

void tl_uniqueStart(tl_uniqueOut *u, FILE *out, tl_layout layout, tl_cmpIfEqual_t differs,
                    int bFlushFull, const tl_msg *noRoom, int bGrowOnly)
{
    memset(u, 0, sizeof *u);
    u->out = out;
    u->layout = layout;
    u->bFlushFull = bFlushFull;
    u->noRoom = noRoom;
    u->bGrowOnly = bGrowOnly;
    u->keeper.differs = differs;
}

int tl_uniqueFlush(tl_uniqueOut *u)
{
    FileInfo *o = &argsInfo.outFile;
    if (tl_mergeWriteOut(u->out, o->outBuf, o->outBufOffset) != 0)
        return 1;
    if (fflush(u->out) != 0) {
        tl_printFailure(&MSG_OUTPUT_WRITE, errno, tl_mergeOutName());
        return 1;
    }
    o->outBufOffset = 0;
    return 0;
}

/* A pool copy of a kept record longer than the output buffer, after the
 * record itself went to the stream.  The copy, or NULL after a message. */
static char *tl_uniqueLongCopy(tl_uniqueOut *u, const tl_blockRec *r)
{
    if (tl_mergeWriteOut(u->out, r->rec, r->len) != 0)
        return NULL;
    if (!u->bGrowOnly || r->len > u->longCap) {
        char *p = (char *)tl_realloc(memPool, u->longRec, r->len);
        if (p == NULL) {
            tl_printFailure(u->noRoom, ENOMEM, u->bGrowOnly ? TL_KB_TRUNC(r->len) : TL_KB_UP(r->len));
            return NULL;
        }
        u->longRec = p;
        u->longCap = r->len;
    }
    memcpy(u->longRec, r->rec, (size_t)r->len);
    return u->longRec;
}

int tl_uniqueKeys(tl_uniqueOut *u, UnitDataInfo *unit, const tl_blockRec *r)
{
    if (!u->bGrowOnly || unit->justOutKeyInfo == NULL || r->num > unit->justOutKeyNum) {
        long bytes = (r->num > 0 ? r->num : 1) * (long)sizeof(KeyInfo_csv);
        KeyInfo_csv *k = (KeyInfo_csv *)tl_realloc(memPool, unit->justOutKeyInfo, bytes);
        if (k == NULL) {
            tl_printFailure(u->noRoom, ENOMEM, TL_KB_UP(bytes));
            return 1;
        }
        unit->justOutKeyInfo = k;
    }
    memcpy(unit->justOutKeyInfo, r->keys, (size_t)r->num * sizeof(KeyInfo_csv));
    unit->justOutKeyNum = r->num;
    return 0;
}

int tl_uniqueLong(tl_uniqueOut *u, const void *item, const tl_blockRec *r)
{
    char *copy = tl_uniqueLongCopy(u, r);
    return copy != NULL ? tl_uniqueNote(u, item, copy, r) : 1;
}

int tl_uniqueEnd(tl_uniqueOut *u)
{
    FileInfo *o = &argsInfo.outFile;
    if (tl_mergeWriteOut(u->out, o->outBuf, o->outBufOffset) != 0)
        return 1;
    o->outBufOffset = 0;
    return 0;
}

void tl_uniqueRelease(tl_uniqueOut *u)
{
    tl_free(memPool, u->longRec);
    u->longRec = NULL;
    u->longCap = 0;
}

void tl_mergeSinkOpen(tl_mergeSink *s, FILE *out, tl_uniqueOut *uniq, long gather)
{
    memset(s, 0, sizeof *s);
    s->out = out;
    s->uniq = uniq;
    s->bRun = tl_mergeRunUnit != NULL;
    if (uniq != NULL || gather <= 0)
        return;
    s->g.buf = (char *)tl_malloc(memPool, gather);
    s->g.size = s->g.buf != NULL ? gather : 0;
}

int tl_mergeSinkEnd(tl_mergeSink *s)
{
    if (s->uniq != NULL)
        return tl_uniqueEnd(s->uniq);
    tl_streamWrite write = {s->out};
    return s->g.buf != NULL ? tl_gatherFlush(&s->g, write) : 0;
}

void tl_mergeSinkRelease(tl_mergeSink *s)
{
    if (s->uniq != NULL)
        tl_uniqueRelease(s->uniq);
    tl_free(memPool, s->g.buf);
    s->g.buf = NULL;
}
