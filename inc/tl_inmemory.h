/*
 * tl_inmemory.h
 *
 * The in-memory road (tl_msortInMemory) and the sort of one chunk's index
 * that every road shares (tl_sortIndex, and the memory it takes beyond the
 * index, tl_sortIndexExtra).  The index itself and its builders are drawn
 * in tl_sort.h, the orders in tl_compare.h.
 */
#ifndef TL_INMEMORY_H
#define TL_INMEMORY_H

#include "tl_types.h"

/* Sort the whole input held in filCmt (size bytes, from tl_inputFile or the
 * standard-input reader) and write it: build the layout's index, sort it
 * stably, write it with the output writers, then release the index arrays,
 * the list and filCmt itself (a tl_qmalloc buffer, released with tl_qfree).
 * An empty input is an empty sort.  Returns 0, or 1 after a message; on
 * failure nothing is released here (the pool goes at the end of the run). */
int tl_msortInMemory(char *filCmt, long size);

/* Sorts a chunk's index stably in the run's order (equal records keep
 * their input order, so the output is one whatever the threads, budget or
 * road) on the worker threads when bytes (the chunk's size) is enough to
 * share, else on this thread, as the in-memory road does; the threaded
 * tables come from the pool and go back before it returns.  0, or -1 when
 * the sort's memory could not be had (nothing printed: the caller names
 * its road). */
int tl_sortIndex(tl_list *list, long bytes);

/* Bytes per index entry the threaded sort of a chunk of the given size
 * takes from the pool beyond the entry's list slot: 0 when a chunk of that
 * size is never shared between threads (tl_parallel_sized), else 10 (a
 * second slot and a bucket number) or 32 for one numeric key (key-and-item
 * pairs, twice), whatever the thread count. */
long tl_sortIndexExtra(long bytes);

#endif /* TL_INMEMORY_H */
