/*
 * tolvu.h - the sort driver.
 *
 * tolvu_file runs one complete sort from an argument vector (argv[0] is the
 * program name and is never interpreted) and returns 0 when the sort
 * completed, 1 on every failure and after printing the help text.  It always
 * leaves the run state clean for the next call.
 */
#ifndef TOLVU_H
#define TOLVU_H

#include "tl_types.h"

int tolvu_file(int argc, char **argv);

/* Pool size in bytes for this run; may set argsInfo.bMemory. */
long tl_calculate_memsize(void);

/* Returns the run state to that of a freshly loaded module. */
void tl_CleanupGlobalVars(void);

#endif /* TOLVU_H */
