/*
 * tl_pmerge.h - the final block merge on several threads.
 *
 * While the split writes a block, it notes a sparse set of fences: every
 * so many bytes, where a record starts in the block, how many output bytes
 * and records come before it.  Before the merge, splitter records taken
 * from the fences cut the key range into ranges; in every block the exact
 * boundary of every range is found by scanning forward from the nearest
 * fence with the run's comparator, so records that compare equal always
 * fall into one range.  The ranges then are independent merges: worker
 * threads merge them with the same loser tree and write each range at its
 * own offset of the output, which the fences give.
 *
 * Only a merge whose output is a regular, seekable file not opened for
 * appending, without -U, not verbose and on more than one thread takes
 * this road; every other one keeps the single-threaded merge.
 */
#ifndef TL_PMERGE_H
#define TL_PMERGE_H

#include <stdio.h>

#include "tl_sort.h"

/* One fence: a record of a block, by its offset in the block and the
 * output bytes and records of the block before it. */
typedef struct tl_fence {
    long pos;
    long out;
    long rec;
} tl_fence;

/* Most fences a block keeps: past that, every other one is dropped and
 * the spacing doubles, so that the fences stay even over the block. */
#define TL_FENCE_MAX 1024
/* The first spacing of the fences, in block bytes. */
#define TL_FENCE_STEP 0x10000L

/* The fences of the block being written (on the writer's stack). */
typedef struct tl_fenceLog {
    tl_fence f[TL_FENCE_MAX];
    long n;     /* fences noted */
    long step;  /* block bytes between two fences */
    long next;  /* block offset from which the next fence is noted */
    int bOn;    /* 0: the merge will not want them, nothing is noted */
} tl_fenceLog;

/* Starts the log of a new block; fences are noted only when the merge may
 * run on several threads (not verbose, more than one thread). */
void tl_fenceLog_start(tl_fenceLog *log);

/* Notes the record at block offset pos with out output bytes and rec
 * records before it, when a fence is due there. */
void tl_fenceLog_note(tl_fenceLog *log, long pos, long out, long rec);

/* Copies the fences into unit (pool).  A copy that cannot be had leaves
 * unit without fences: its merge then stays on one thread. */
void tl_fenceLog_keep(const tl_fenceLog *log, UnitDataInfo *unit);

/* The merge of every block of dataInfo into out, the output, which is
 * flushed first (a header may have been written through it): 0 when done,
 * 1 after the message the single-threaded merge prints for the same
 * failure, -1 when this road is not taken (nothing was written; the
 * caller merges on one thread). */
int tl_pmerge_run(FILE *in, FILE *out, tl_layout layout);

#endif /* TL_PMERGE_H */
