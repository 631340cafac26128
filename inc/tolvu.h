/*
 * tolvu.h - the sort driver and the external-sort orchestration.
 *
 * tolvu_file runs one complete sort from an argument vector, through these
 * phases, each announced under -Verbose:
 *
 *   options loaded (tl_GetParametersInfo) -> options checked and completed
 *   (tl_DealParametersInfo) -> streams among the inputs copied
 *   (tl_copyStreamInputs) -> pool sized (tl_budget_sizePool) and created,
 *   with fallbacks (tl_budget_createPool) -> empty block list dataInfo.list
 *   -> exactly one road:
 *
 *     -M given                    merge of presorted files (tl_mergeSortMultiFile)
 *     no input file, or only one  standard-input sort (tl_stdin)
 *     that is a stream
 *     input files that fit        one buffer, in-memory sort (tl_inputFile, then
 *                                 tl_msortInMemory)
 *     other input files           external sort through the temporary file
 *                                 (tl_sortByTempFile)
 *
 *   -> copies removed -> verbose report -> tl_CleanupGlobalVars (tl_reset.h,
 *   which tolvu.h brings along for the driver's callers).
 *
 * Every failure prints its own message where it happens; the driver then
 * prints the common failure line, resets the run state and returns 1.  So
 * whatever happens, the next call finds the globals as after module load.
 */
#ifndef TOLVU_H
#define TOLVU_H

#include "tl_reset.h"
#include "tl_types.h"

/* Runs one sort; argv[0] is the program name and is never interpreted.
 * Returns 0 when the sort completed, 1 on every failure and after the help
 * text of "--help".  Keeps no pointer into argv after it returns. */
int tolvu_file(int argc, char **argv);

/* Sorts the input files through the temporary file: every file is cut into
 * sorted blocks appended to the one temporary file, then all blocks are
 * merged into the output.  Returns 0 when the output is complete, 1 after
 * printing its message.  The temporary file never remains afterwards. */
int tl_sortByTempFile(void);

#endif /* TOLVU_H */
