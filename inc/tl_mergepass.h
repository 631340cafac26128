/*
 * tl_mergepass.h - the presorted merge (-M) over more input files than the
 * process may hold open at once.
 *
 * Order of calls, all from tl_mergeSortMultiFile: tl_mergeFilesAtOnce at the
 * start of every merge; when the inputs outnumber what it allows,
 * tl_mergeGroupsToRuns instead of opening the inputs, then tl_mergeRuns
 * instead of the format merge; tl_mergePassEnd at the end of every merge,
 * success or not.  The passes and their data are described below, with a
 * worked example at the top of tl_mergepass.cpp.
 */
#ifndef TL_MERGEPASS_H
#define TL_MERGEPASS_H

#include "tl_types.h"

/*
 * A merge reads all its inputs at the same time, one descriptor each.  At
 * the start of a merge tl_mergeFilesAtOnce raises the soft RLIMIT_NOFILE
 * toward the hard limit when the inputs need it (restored by
 * tl_mergePassEnd), and tells how many inputs may be open at once, keeping
 * a margin for the output, the error file and the temporary file.
 *
 * When the inputs still outnumber that, the merge runs in two passes:
 *
 *   pass 1  tl_mergeGroupsToRuns: inputs 0 .. k-1, k .. 2k-1, ... (groups
 *           of k <= the inputs open at once) are each merged by the
 *           ordinary format merge into one
 *           sorted run, appended to the one temporary file in the block
 *           layout of the external road (tl_sort.h); header lines are cut
 *           off (the first file's kept), short records go to the error
 *           file, every input is checked for order;
 *   pass 2  tl_mergeRuns: the runs, read through one stream, are merged by
 *           the block merge into the output, after the header line.
 *
 * Ties go by input order in both passes (earlier group, earlier file), and
 * -U drops duplicates in the last pass alone, which sees every group: the
 * output is byte for byte that of a merge in one pass.
 */

/* How many of nFiles inputs may be open at once (at least 2; nFiles or more
 * when all of them may). */
long tl_mergeFilesAtOnce(long nFiles);

/* Pass 1 with groups of at most atOnce inputs (and at most a few hundred,
 * of about equal size).  Creates the temporary file (checked folder,
 * exclusive).  0, or 1 after a message. */
int tl_mergeGroupsToRuns(long atOnce);

/* Pass 2 into out, open for writing.  0, or 1 after a message. */
int tl_mergeRuns(FILE *out);

/* End of every merge, success or not: removes the temporary file of pass 1
 * when there is one and gives the descriptor limit back.  0, or 1 when the
 * temporary file could not be removed (after the message). */
int tl_mergePassEnd(void);

#endif /* TL_MERGEPASS_H */
