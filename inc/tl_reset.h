/*
 * tl_reset.h - the end-of-run reset of the run state (tl_types.h).
 *
 * Every road, the driver's and a partition's range sort alike, ends its run
 * here, on success and on failure, so that the next call in the same
 * process finds the globals as after module load.
 */
#ifndef TL_RESET_H
#define TL_RESET_H

#include "tl_types.h"

/* Returns the run state to that of a freshly loaded module: closes any
 * stream still open (never the standard streams), releases the arguments,
 * the block list and the pool, zeroes offsets, stamps, counters and the
 * run's budget.  Safe in any state and when called twice. */
void tl_CleanupGlobalVars(void);

#endif /* TL_RESET_H */
