/*
 * tl_parallel.cpp - worker threads inside one run (the rules for tasks are
 * in tl_parallel.h).
 *
 * Interface in call order: tl_parallel_threads (or tl_parallel_sized) when
 * a step is planned, so that the caller can cut the step into that many
 * slices and set their memory aside; then either tl_parallel_run, or
 * tl_parallel_start followed later by tl_parallel_join for a step that
 * runs behind the caller's own work.
 *
 * Layout.  A started step keeps, behind step->impl, the std::thread of
 * every task 1 .. n - 1 that could be started and a flag per task saying
 * whether its thread runs it.  No task result is kept here: each task
 * writes into the caller's context, which the caller reads after the join.
 *
 * Algorithm.  The start launches one thread per task beyond task 0; a
 * thread (or the bookkeeping itself) that cannot be had is no failure, its
 * task is simply run at the join on the calling thread.  The join runs
 * task 0, then any task that has no thread, then joins the threads, so
 * that every task has run exactly once when it returns.
 */
#include "tl_parallel.h"

#include <stdlib.h>

#include <new>
#include <thread>
#include <vector>

#include "tl_control.h"
#include "tl_types.h"

/* The small-input threshold: TOLVU_THREAD_MIN_BYTES when it is a whole
 * number of bytes (0 or more), else TL_PARALLEL_MIN_BYTES. */
static long tl_parallelMinBytes(void)
{
    const char *s = getenv("TOLVU_THREAD_MIN_BYTES");
    if (s != NULL && *s != '\0') {
        char *end = NULL;
        long v = strtol(s, &end, 10);
        if (end != s && *end == '\0' && v >= 0)
            return v;
    }
    return TL_PARALLEL_MIN_BYTES;
}

int tl_parallel_sized(long bytes)
{
    return !VERBOSE && bytes >= tl_parallelMinBytes();
}

int tl_parallel_threads(long bytes)
{
    if (!tl_parallel_sized(bytes))
        return 1;
    int n = tl_threadCount();
    return n < 1 ? 1 : n;
}

/* What tl_parallel_start keeps for the join. */
struct tl_parallelThreads {
    std::vector<std::thread> threads;
    std::vector<char> started; /* per task: 1 when its thread runs it */
};

void tl_parallel_start(tl_parallel_step *step, int n, tl_parallel_task_fn fn, void *ctx)
{
    step->impl = NULL;
    step->fn = fn;
    step->ctx = ctx;
    step->n = n;
    tl_parallelThreads *t = new (std::nothrow) tl_parallelThreads;
    if (t == NULL)
        return; /* every task runs at the join, on this thread */
    try {
        t->threads.reserve((size_t)(n > 1 ? n - 1 : 0));
        t->started.assign((size_t)n, 0);
    } catch (...) {
        delete t;
        return;
    }
    for (int i = 1; i < n; i++) {
        try {
            t->threads.emplace_back(fn, ctx, i);
            t->started[(size_t)i] = 1;
        } catch (...) {
            /* No thread: the task runs at the join instead. */
        }
    }
    step->impl = t;
}

void tl_parallel_join(tl_parallel_step *step)
{
    tl_parallelThreads *t = (tl_parallelThreads *)step->impl;
    step->fn(step->ctx, 0);
    for (int i = 1; i < step->n; i++)
        if (t == NULL || !t->started[(size_t)i])
            step->fn(step->ctx, i);
    if (t != NULL) {
        for (std::thread &th : t->threads)
            th.join();
        delete t;
    }
    step->impl = NULL;
}

void tl_parallel_run(int n, tl_parallel_task_fn fn, void *ctx)
{
    if (n <= 1) {
        fn(ctx, 0);
        return;
    }
    tl_parallel_step step;
    tl_parallel_start(&step, n, fn, ctx);
    tl_parallel_join(&step);
}
