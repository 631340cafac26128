/*
 * tolvu.h - the sort driver, the external-sort orchestration and the
 * end-of-run reset.
 *
 * tolvu_file runs one complete sort from an argument vector, through these
 * phases, each announced under -Verbose:
 *
 *   options loaded (tl_GetParametersInfo) -> options checked and completed
 *   (tl_DealParametersInfo) -> streams among the inputs copied
 *   (tl_copyStreamInputs) -> pool sized (tl_calculate_memsize) and created,
 *   with fallbacks -> empty block list dataInfo.list -> exactly one road:
 *
 *     -M given                    merge of presorted files (tl_mergeSortMultiFile)
 *     no input file, or only one  standard-input sort (tl_stdin)
 *     that is a stream
 *     input files that fit        one buffer, in-memory sort (tl_inputFile, then
 *                                 tl_msortInMemory)
 *     other input files           external sort through the temporary file
 *                                 (tl_sortByTempFile)
 *
 *   -> copies removed -> verbose report -> tl_CleanupGlobalVars.
 *
 * Every failure prints its own message where it happens; the driver then
 * prints the common failure line, resets the run state and returns 1.  So
 * whatever happens, the next call finds the globals as after module load.
 */
#ifndef TOLVU_H
#define TOLVU_H

#include "tl_types.h"

/* Runs one sort; argv[0] is the program name and is never interpreted.
 * Returns 0 when the sort completed, 1 on every failure and after the help
 * text of "--help".  Keeps no pointer into argv after it returns. */
int tolvu_file(int argc, char **argv);

/* Pool size in bytes for this run, from the input size, the layout and the
 * budget (-W, or else the machine's memory, see tl_budget.h); sets
 * argsInfo.bMemory when input files are given (1: they are sorted in
 * memory, 0: through the temporary file).  Under -Verbose it prints the
 * budget and where it came from. */
long tl_calculate_memsize(void);

/* Sorts the input files through the temporary file: every file is cut into
 * sorted blocks appended to the one temporary file, then all blocks are
 * merged into the output.  Returns 0 when the output is complete, 1 after
 * printing its message.  The temporary file never remains afterwards. */
int tl_sortByTempFile(void);

/* Returns the run state to that of a freshly loaded module: closes any
 * stream still open (never the standard streams), releases the arguments,
 * the block list and the pool, zeroes offsets, stamps and counters.  Safe in
 * any state and when called twice. */
void tl_CleanupGlobalVars(void);

#endif /* TOLVU_H */
