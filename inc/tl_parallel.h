/*
 * tl_parallel.h - worker threads inside one run.
 *
 * The heavy steps of the in-memory road (sorting the record index, gathering
 * the sorted records for output) may be split between threads.  This module
 * decides how many threads a step uses and runs a step's tasks:
 *
 *   - a verbose run, and an input of fewer than TL_PARALLEL_MIN_BYTES bytes
 *     (TOLVU_THREAD_MIN_BYTES overrides that, for tests), uses one thread:
 *     the step is then exactly the single-threaded engine's;
 *   - otherwise tl_threadCount() threads.
 *
 * A task gets its slice and its memory from the run's own thread before the
 * step starts, reads the run's settings (argsInfo) without changing them,
 * and never touches the pool, the other globals or Python; it may poll for
 * a stop request and call the progress functions, which report only on the
 * run's own thread (tl_control.h).  The run's own thread takes task 0
 * itself and reports whatever the tasks found, after they have all ended.
 */
#ifndef TL_PARALLEL_H
#define TL_PARALLEL_H

/* Inputs smaller than this are sorted on one thread: starting threads and
 * merging their ranges costs more than it saves there. */
#define TL_PARALLEL_MIN_BYTES (4L << 20)

/* Threads a step over an input of bytes bytes uses (1 or more). */
int tl_parallel_threads(long bytes);

/* 1 when a step over bytes bytes is one that may be shared between threads
 * (not verbose, not a small input), whatever the thread count: memory set
 * aside for the threads by this rule leaves a run's chunks, and so its
 * bytes, the same on any number of threads. */
int tl_parallel_sized(long bytes);

/* Runs fn(ctx, i) for every i in 0 .. n - 1: task 0 on the calling thread,
 * the others on the run's worker threads, one worker per task, and returns
 * when all have ended.  A task for which no worker can be had runs on the
 * calling thread instead, so the tasks always all run. */
typedef void (*tl_parallel_task_fn)(void *ctx, int task);
void tl_parallel_run(int n, tl_parallel_task_fn fn, void *ctx);

/* The same split as a background step: tl_parallel_start starts the tasks
 * 1 .. n - 1 now; tl_parallel_join runs task 0 and returns once all have
 * ended.  The run's own thread may do other work in between (not touching
 * the tasks' memory).  step is the caller's, untouched until the join. */
typedef struct tl_parallel_step {
    void *impl;              /* the queued tasks, or NULL */
    tl_parallel_task_fn fn;
    void *ctx;
    int n;
} tl_parallel_step;
void tl_parallel_start(tl_parallel_step *step, int n, tl_parallel_task_fn fn, void *ctx);
void tl_parallel_join(tl_parallel_step *step);

/* Ends the run's worker threads (made by the first step that wanted them);
 * called by the end-of-run reset, after every step has been joined.  The
 * next step, of this run or the next, makes workers anew. */
void tl_parallel_end(void);

#endif /* TL_PARALLEL_H */
