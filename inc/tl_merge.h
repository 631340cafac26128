/*
 * tl_merge.h - the merge engine: every merge of sorted runs the engine
 * does (the blocks of the temporary file, the presorted files of -M and the
 * runs of its passes, the key ranges of the block merge on several threads)
 * is the one loop below, fed by merge sources.
 *
 * A source is a sorted run the loop takes records from.  It has
 *   - its current record: front[i], an index item of the run's order (a
 *     fixed record's address, a RecordInfo *, a RecordInfo_csv *), NULL
 *     once the run is finished;
 *   - a refill: the road's advance, which steps past the record taken and
 *     reads more of the run when its buffer is used up;
 *   - a tie rule: tie[i], the source's number; among equal records the
 *     lower goes first.  Every road numbers its runs in input order (blocks,
 *     files on the command line, a range's blocks), so equal records leave
 *     in input order and the output is one whatever the road.
 *
 * The road (the block merge, the presorted merge of one layout, one key
 * range on a worker thread) is a small struct whose members the loop
 * template calls inline, without a function pointer per record:
 *
 *   int  poll(long taken)       1: stop now (a stop request, a failure)
 *   int  take(long w)           writes source w's current record
 *   int  advance(long w)        steps source w past it, refills, and sets
 *                               front[w] (NULL when the source is finished)
 *   void done(long w, long left) source w has finished; left sources were
 *                               unfinished before it (the verbose line)
 *
 * Picking.  A run that is not verbose picks with a loser tree (tl_fastTree:
 * log2 n inline comparisons per record, most of them settled by the cached
 * number of the first key where the order has one).  A verbose run, or one
 * whose tree the pool cannot hold, takes the counted variant: the units of
 * the unfinished sources in a list ordered by the named comparators (which
 * count every call for the report), sorted once and then only its front
 * entry sunk back into place after each record.  Both give the same order.
 *
 * Writers, beside the loop:
 *   tl_mergeSink    where a road's records go: one of the writers below,
 *                   or record by record to the stream or to a run of a
 *                   merge in passes;
 *   tl_mergeGather  records gathered for few, large writes;
 *   tl_keeper       the -U rule: a record that equals the record before it
 *                   is left out, so the first of each group of equals is
 *                   the one written (the writers of tl_io use it too);
 *   tl_uniqueOut    the -U writer of the merges: the output buffer, with a
 *                   copy of the record kept last for the keeper, which a
 *                   refill of the record's source cannot overwrite.
 *
 * Order of use: tl_mergeAlloc, fill front, open the road's sink, then
 * tl_mergeRun (tl_mergeStart, tl_mergeLoop, the sink's end, tl_mergeClose);
 * a range on a worker thread takes tl_mergeOver over the tree it holds and
 * tl_mergeLoop.
 */
#ifndef TL_MERGE_H
#define TL_MERGE_H

#include <stdio.h>
#include <string.h>

#include "tl_fastsort.h"
#include "tl_list.h"
#include "tl_message.h"
#include "tl_sort.h"

/* The loop, its picking and its writers are compiled into each road's
 * merge, its per-record steps inline, as every merge loop was before: a
 * call per record costs the merges of many short records a tenth of their
 * time. */
#define TL_MERGE_INLINE inline __attribute__((always_inline))

/* ==== picking ==== */

typedef struct tl_mergeEngine {
    long n;                /* sources */
    void **front;          /* their current records; NULL once finished */
    long *tie;             /* their tie rule, lower first among equals: the
                            * source's number, which is its run's place */
    UnitDataInfo **units;  /* the unit of each source (NULL for a range) */
    tl_list *sources;      /* the list those units come from, in order */
    tl_fastTree *tree;     /* the loser tree, or NULL: the counted variant */
    tl_list *list;         /* counted: the unfinished sources' units, ordered */
    tl_order order;        /* counted: the order of the list */
    int bSorted;           /* counted: the list has had its first full sort */
    int bOwn;              /* the tables and the tree are the engine's */
} tl_mergeEngine;

/* What tl_mergeNext gives when no source is left, and when the counted
 * variant's first sort could not have its scratch memory (nothing printed,
 * as before). */
#define TL_MERGE_END (-1L)
#define TL_MERGE_FAIL (-2L)

/* The sources of a merge over the units of the list sources, in order:
 * source i is entry i, whose index must be i (its tie, and how the counted
 * list finds it).  Every front is NULL; the road fills them.  The engine's
 * tables are small and come from the C heap, so that the pool's calls,
 * which -Verbose reports, are the road's own.  0, or 1 after noRoom's
 * message (with the bytes asked). */
int tl_mergeAlloc(tl_mergeEngine *e, tl_list *sources, const tl_msg *noRoom);

/* Over front and tie of the caller's and a tree it holds (a worker's range
 * merge): the engine releases none of them. */
void tl_mergeOver(tl_mergeEngine *e, long n, void **front, long *tie, tl_fastTree *tree);

/* Starts the picking once every front is set: the loser tree of the run's
 * order when the run is not verbose, else (or when the pool has no room
 * for the tree) the counted list, a copy of the sources' list without the
 * finished ones, ordered by order.  0, or 1 after noRoom's message when the
 * list cannot be had. */
int tl_mergeStart(tl_mergeEngine *e, const tl_order *order, const tl_msg *noRoom);

void tl_mergeClose(tl_mergeEngine *e);

long tl_mergeNextCounted(tl_mergeEngine *e);
void tl_mergeReplayCounted(tl_mergeEngine *e, long w);

/* The source whose current record goes next, TL_MERGE_END or
 * TL_MERGE_FAIL. */
static TL_MERGE_INLINE long tl_mergeNext(tl_mergeEngine *e)
{
    if (e->tree != NULL)
        return tl_fastTree_winner(e->tree);
    return tl_mergeNextCounted(e);
}

/* After source w's front changed (or became NULL). */
static TL_MERGE_INLINE void tl_mergeReplay(tl_mergeEngine *e, long w)
{
    if (e->tree != NULL)
        tl_fastTree_replay(e->tree, w);
    else
        tl_mergeReplayCounted(e, w);
}

/* Unfinished sources as the counted variant knows them (the verbose line
 * of a finished one; the tree's runs print none). */
static inline long tl_mergeLeft(const tl_mergeEngine *e)
{
    return e->list != NULL ? tl_list_len(e->list) : 0;
}

/* ==== the loop ==== */

/* Merges every source through road until all are finished.  0, or 1 when
 * the road failed or stopped (after its message). */
template <class Road>
static TL_MERGE_INLINE int tl_mergeLoop(tl_mergeEngine *e, Road &road)
{
    for (long taken = 0;; taken++) {
        if (road.poll(taken))
            return 1;
        long w = tl_mergeNext(e);
        if (w < 0)
            return w == TL_MERGE_END ? 0 : 1;
        if (road.take(w) != 0 || road.advance(w) != 0)
            return 1;
        if (e->front[w] == NULL)
            road.done(w, tl_mergeLeft(e));
        tl_mergeReplay(e, w);
    }
}

/* ==== writers ==== */

/* The output's name in messages: its path, or "stdout". */
const char *tl_mergeOutName(void);

/* n bytes at p to out (nothing for n <= 0).  0, or 1 after the output's
 * write message. */
int tl_mergeWriteOut(FILE *out, const char *p, long n);

/* Writes to a stream, for tl_gatherPut. */
struct tl_streamWrite {
    FILE *out;
    TL_MERGE_INLINE int operator()(const char *p, long n) const { return tl_mergeWriteOut(out, p, n); }
};

/* Output gathered for few, large writes: size bytes at buf, used filled. */
typedef struct tl_mergeGather {
    char *buf;
    long size, used;
} tl_mergeGather;

/* memcpy for the short records most runs hold: up to 64 bytes as two
 * overlapping moves of a fixed size, inline, reading and writing only the
 * record's own bytes. */
static TL_MERGE_INLINE void tl_mergeCopy(char *dst, const char *src, long len)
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

/* The gathered bytes through write, which returns 0 or 1. */
template <class W>
static TL_MERGE_INLINE int tl_gatherFlush(tl_mergeGather *g, W &write)
{
    if (write(g->buf, g->used) != 0)
        return 1;
    g->used = 0;
    return 0;
}

/* n bytes at p into g; a record longer than the whole buffer goes on its
 * own, after the bytes gathered before it.  0, or 1. */
template <class W>
static TL_MERGE_INLINE int tl_gatherPut(tl_mergeGather *g, const char *p, long n, W &write)
{
    if (n > g->size - g->used && tl_gatherFlush(g, write) != 0)
        return 1;
    if (n > g->size)
        return write(p, n);
    tl_mergeCopy(g->buf + g->used, p, n);
    g->used += n;
    return 0;
}

/* The -U rule: a record that equals the record kept before it is left
 * out, so the first of each group of equal records is the one written.
 * Equal records stand together in sorted order, so "before it" may be the
 * record just before it in sorted order, written or not (the writers of a
 * sorted index, whose records stay where they are), or the record kept
 * last (the merges, whose sources refill their buffers): both are equal to
 * the group's first.  differs is the road's duplicate test (0: equal),
 * over the two records as that road holds them. */
typedef struct tl_keeper {
    tl_cmpIfEqual_t differs;
    const void *last;      /* the record kept last, NULL before the first */
} tl_keeper;

/* Whether item repeats last, the record before it (NULL: there is none),
 * and so is left out. */
static TL_MERGE_INLINE int tl_keeperRepeats(tl_cmpIfEqual_t differs, const void *last, const void *item)
{
    return last != NULL && differs(last, item) == 0;
}

/*
 * The -U writer of the merges.  Records kept go into the output buffer
 * (argsInfo.outFile's outBuf, set up by the caller), which is written when
 * the next record would not fit; the copy of the record kept last stays in
 * place through that write.  A record longer than the buffer goes straight
 * to the stream, a pool copy of it serving the keeper.  Fixed records are
 * tested by their copy's address; lines and CSV by the unit of the source
 * that gave the record kept last, whose justOut fields describe the copy
 * (CSV: with a copy of its key table, the unit's), against the source's
 * unit at hand.
 */
typedef struct tl_uniqueOut {
    FILE *out;
    tl_layout layout;
    int bFlushFull;        /* write the buffer also when a record would fill
                            * it exactly (the presorted CSV merge's points) */
    const tl_msg *noRoom;  /* a copy the pool cannot hold */
    int bGrowOnly;         /* copies only grow (the presorted merges, whose
                            * message gives a long record's KB rounded
                            * down); else each is sized to its record (the
                            * block merge) */
    tl_keeper keeper;
    char *longRec;         /* copy of a kept record longer than the buffer */
    long longCap;
} tl_uniqueOut;

void tl_uniqueStart(tl_uniqueOut *u, FILE *out, tl_layout layout, tl_cmpIfEqual_t differs,
                    int bFlushFull, const tl_msg *noRoom, int bGrowOnly);

/* The output buffer's bytes to the stream, then a flush; the bytes stay in
 * place.  0, or 1 after a message. */
int tl_uniqueFlush(tl_uniqueOut *u);

/* CSV: a copy of record r's key table in unit, for the duplicate test.
 * 0, or 1 after a message. */
int tl_uniqueKeys(tl_uniqueOut *u, UnitDataInfo *unit, const tl_blockRec *r);

/* Makes copy, the bytes of record r, the record kept last (item as for
 * tl_uniquePut).  0, or 1 after a message. */
static TL_MERGE_INLINE int tl_uniqueNote(tl_uniqueOut *u, const void *item, char *copy,
                                         const tl_blockRec *r)
{
    if (u->layout == TL_LAYOUT_FIXED) {
        u->keeper.last = copy;
        return 0;
    }
    UnitDataInfo *unit = (UnitDataInfo *)item;
    unit->justOutRecAddr = copy;
    unit->justOutRecLen = r->len;
    u->keeper.last = unit;
    return u->layout == TL_LAYOUT_CSV ? tl_uniqueKeys(u, unit, r) : 0;
}

/* A kept record longer than the output buffer: straight to the stream, and
 * a pool copy of it kept.  0, or 1 after a message. */
int tl_uniqueLong(tl_uniqueOut *u, const void *item, const tl_blockRec *r);

/* Record r, whose item for the keeper is item (fixed: r->rec; lines and
 * CSV: its source's unit), unless it repeats the record kept last.  0, or
 * 1 after a message.  Room first, before the duplicate test: the write
 * leaves the copy in place.  When the stream is written decides how far a
 * failing output got before its message, so the presorted CSV merge keeps
 * its own point (a record that would fill the buffer exactly). */
static TL_MERGE_INLINE int tl_uniquePut(tl_uniqueOut *u, const void *item, const tl_blockRec *r)
{
    FileInfo *o = &argsInfo.outFile;
    long room = o->outBufSize - o->outBufOffset;
    if ((u->bFlushFull ? r->len >= room : r->len > room) && tl_uniqueFlush(u) != 0)
        return 1;
    if (tl_keeperRepeats(u->keeper.differs, u->keeper.last, item))
        return 0;
    if (r->len > o->outBufSize - o->outBufOffset)
        return tl_uniqueLong(u, item, r);
    char *copy = o->outBuf + o->outBufOffset;
    tl_mergeCopy(copy, r->rec, r->len);
    o->outBufOffset += r->len;
    return tl_uniqueNote(u, item, copy, r);
}

/* Writes what the buffer still holds (0, or 1 after a message) ... */
int tl_uniqueEnd(tl_uniqueOut *u);
/* ... and gives the long record's copy back (the key tables go with their
 * units). */
void tl_uniqueRelease(tl_uniqueOut *u);

/* Where a merge's records go: -U's writer; else the output gathered; else
 * record by record, to the stream or, while a merge in passes writes a run
 * (tl_mergeRunUnit), as block records of that run. */
typedef struct tl_mergeSink {
    FILE *out;
    tl_uniqueOut *uniq;    /* -U, or NULL */
    tl_mergeGather g;      /* buf NULL: not gathered */
    int bRun;              /* 1: a run of a merge in passes */
} tl_mergeSink;

/* Opens s over out: with -U through uniq (set up by tl_uniqueStart), else gathered in gather bytes when
 * gather > 0 and the pool has them. */
void tl_mergeSinkOpen(tl_mergeSink *s, FILE *out, tl_uniqueOut *uniq, long gather);

/* Record r (item: its keeper's item, see tl_uniquePut).  0, or 1 after a
 * message. */
static TL_MERGE_INLINE int tl_mergeSinkPut(tl_mergeSink *s, const void *item, const tl_blockRec *r)
{
    if (s->uniq != NULL)
        return tl_uniquePut(s->uniq, item, r);
    tl_streamWrite write = {s->out};
    if (s->g.buf != NULL)
        return tl_gatherPut(&s->g, r->rec, r->len, write);
    if (s->bRun)
        return _tl_mergeMulti_emit(r->rec, r->len, r->keys, r->num);
    return write(r->rec, r->len);
}

/* Writes what the sink still holds.  0, or 1 after a message. */
int tl_mergeSinkEnd(tl_mergeSink *s);
void tl_mergeSinkRelease(tl_mergeSink *s);

/* The whole merge over road, whose engine e has every front set and whose
 * sink is open: the picking started (noRoom's message when its list cannot
 * be had), the loop, then what the sink still holds; e and the sink are
 * released whatever the outcome.  0, or 1. */
template <class Road>
static inline int tl_mergeRun(tl_mergeEngine *e, Road &road, const tl_order *order, const tl_msg *noRoom)
{
    int rc = tl_mergeStart(e, order, noRoom) != 0 || tl_mergeLoop(e, road) != 0;
    if (rc == 0)
        rc = tl_mergeSinkEnd(&road.sink);
    tl_mergeClose(e);
    tl_mergeSinkRelease(&road.sink);
    return rc;
}

#endif
