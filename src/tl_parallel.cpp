/*
 * tl_parallel.cpp - worker threads inside one run (the rules for tasks are
 * in tl_parallel.h).
 *
 * Interface in call order: tl_parallel_threads (or tl_parallel_sized) when
 * a step is planned, so that the caller can cut the step into that many
 * slices and set their memory aside; then either tl_parallel_run, or
 * tl_parallel_start followed later by tl_parallel_join for a step that
 * runs behind the caller's own work; tl_parallel_end when the run ends.
 *
 * Layout.  The run keeps one set of worker threads (tl_workers), made as
 * steps need them and ended with the run: an external sort has hundreds of
 * steps per chunk, and a thread started and ended for every task cost a
 * clone, a stack released with madvise and the TLB shootdowns behind it,
 * thousands of times a run.  A started step (tl_stepTasks, behind
 * step->impl) waits in the workers' queue until each of its tasks 1 ..
 * n - 1 has been claimed, and counts the tasks that have ended.
 *
 * Algorithm.  The start queues the step and makes sure there is a worker
 * for every task waiting in the queue, as one thread per task did before;
 * a worker that cannot be made is no failure.  The join runs task 0, then
 * claims and runs every task that no worker has taken, then waits for the
 * claimed ones to end, so that every task has run exactly once when it
 * returns, and a step never waits for a worker.  A task that starts a step
 * of its own is served the same way.  The end wakes the idle workers, which
 * then leave, and joins them; the run's steps have all been joined by then.
 */
#include "tl_parallel.h"

#include <stdlib.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "tl_control.h"
#include "tl_types.h"
#include "tl_utils.h"

/* The small-input threshold: TOLVU_THREAD_MIN_BYTES when it is a whole
 * number of bytes (0 or more), else TL_PARALLEL_MIN_BYTES. */
static long tl_parallelMinBytes(void)
{
    const char *s = getenv("TOLVU_THREAD_MIN_BYTES");
    long v = 0;
    if (s != NULL && tl_parseCount(s, strlen(s), LONG_MAX, &v) == TL_COUNT_OK)
        return v;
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
struct tl_stepTasks {
    tl_parallel_task_fn fn;
    void *ctx;
    int n;
    int next;               /* the next task to claim, 1 .. n; n when all are */
    std::atomic<int> ended; /* tasks 1 .. n - 1 that have ended */
};

/* The run's workers; every field is changed with mu held.  The two atomics
 * are also read without it, by threads that spin before they sleep. */
struct tl_workerSet {
    std::mutex mu;
    std::condition_variable work;  /* a task was queued, or the run ends */
    std::condition_variable ended; /* a claimed task ended */
    std::deque<tl_stepTasks *> queue; /* steps with tasks nobody claimed */
    std::vector<std::thread> threads;
    std::atomic<long> waiting; /* tasks in the queue not yet claimed */
    long idle;                 /* workers not running a task */
    std::atomic<int> bEnd;
};

/* Made at the first step that wants threads, deleted by tl_parallel_end.
 * Only the run's own thread makes or ends it. */
static tl_workerSet *tl_workers = NULL;

/* How long a thread that has nothing to do looks for work before it sleeps:
 * a split runs its steps one after another with a little of the run's own
 * work between them, and a worker asleep by then costs a futex wake and a
 * trip through the scheduler for every task. */
#define TL_SPIN_NS 100000L

/* Spins until done() or TL_SPIN_NS have passed. */
template <typename DONE>
static void tl_spinUntil(DONE done)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(TL_SPIN_NS);
    for (;;) {
        for (int k = 0; k < 64; k++) {
            if (done())
                return;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        if (std::chrono::steady_clock::now() >= until)
            return;
    }
}

/* Claims the next task of the queue's first step; its index, with *s set.
 * Called with w->mu held and a step queued. */
static int tl_claimTask(tl_workerSet *w, tl_stepTasks **s)
{
    tl_stepTasks *t = w->queue.front();
    int i = t->next++;
    if (t->next >= t->n)
        w->queue.pop_front();
    w->waiting--;
    *s = t;
    return i;
}

/* Notes that task of t ended.  Called with w->mu held. */
static void tl_taskEnded(tl_workerSet *w, tl_stepTasks *t)
{
    if (++t->ended == t->n - 1)
        w->ended.notify_all();
}

static void tl_workerLoop(tl_workerSet *w)
{
    tl_markWorkerThread();
    std::unique_lock<std::mutex> lock(w->mu);
    for (;;) {
        if (w->queue.empty() && !w->bEnd) {
            lock.unlock();
            tl_spinUntil([w] { return w->waiting.load(std::memory_order_relaxed) > 0 || w->bEnd.load(); });
            lock.lock();
        }
        while (w->queue.empty() && !w->bEnd)
            w->work.wait(lock);
        if (w->queue.empty())
            return; /* the run ends */
        w->idle--;
        tl_stepTasks *t;
        int i = tl_claimTask(w, &t);
        lock.unlock();
        t->fn(t->ctx, i);
        tl_progressSortedNow();
        lock.lock();
        w->idle++;
        tl_taskEnded(w, t);
    }
}

/* The workers, made on first use; NULL when they cannot be had. */
static tl_workerSet *tl_workersGet(void)
{
    if (tl_workers == NULL) {
        tl_workers = new (std::nothrow) tl_workerSet;
        if (tl_workers != NULL) {
            tl_workers->waiting = 0;
            tl_workers->idle = 0;
            tl_workers->bEnd = 0;
        }
    }
    return tl_workers;
}

/* A child forked while a run had workers has none of those threads: it
 * forgets the set (its memory is the parent's copy) and makes its own. */
static void tl_forgetWorkersInChild(void)
{
    tl_workers = NULL;
}

void tl_parallel_start(tl_parallel_step *step, int n, tl_parallel_task_fn fn, void *ctx)
{
    static std::once_flag atFork;
    std::call_once(atFork, [] { pthread_atfork(NULL, NULL, tl_forgetWorkersInChild); });

    step->impl = NULL;
    step->fn = fn;
    step->ctx = ctx;
    step->n = n;
    if (n <= 1)
        return;
    tl_workerSet *w = tl_workersGet();
    tl_stepTasks *t = w == NULL ? NULL : new (std::nothrow) tl_stepTasks;
    if (t == NULL)
        return; /* every task runs at the join, on this thread */
    t->fn = fn;
    t->ctx = ctx;
    t->n = n;
    t->next = 1;
    t->ended = 0;
    {
        std::lock_guard<std::mutex> lock(w->mu);
        try {
            w->queue.push_back(t);
        } catch (...) {
            delete t;
            return;
        }
        w->waiting += n - 1;
        while (w->idle < w->waiting) {
            try {
                w->threads.emplace_back(tl_workerLoop, w);
            } catch (...) {
                break; /* the join runs what no worker takes */
            }
            w->idle++;
        }
    }
    /* Woken after the lock is let go, so that they do not wake to wait. */
    for (int i = 1; i < n; i++)
        w->work.notify_one();
    step->impl = t;
}

void tl_parallel_join(tl_parallel_step *step)
{
    tl_stepTasks *t = (tl_stepTasks *)step->impl;
    step->fn(step->ctx, 0);
    if (t == NULL) {
        for (int i = 1; i < step->n; i++)
            step->fn(step->ctx, i);
        return;
    }
    tl_workerSet *w = tl_workers;
    std::unique_lock<std::mutex> lock(w->mu);
    /* Tasks that no worker took run here; once all are claimed the step
     * leaves the queue, wherever it stands in it. */
    while (t->next < t->n) {
        int i = t->next++;
        w->waiting--;
        if (t->next >= t->n) {
            for (auto it = w->queue.begin(); it != w->queue.end(); ++it)
                if (*it == t) {
                    w->queue.erase(it);
                    break;
                }
        }
        lock.unlock();
        t->fn(t->ctx, i);
        lock.lock();
        tl_taskEnded(w, t);
    }
    if (t->ended < t->n - 1) {
        lock.unlock();
        tl_spinUntil([t] { return t->ended.load() >= t->n - 1; });
        lock.lock();
    }
    while (t->ended < t->n - 1)
        w->ended.wait(lock);
    lock.unlock();
    delete t;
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

void tl_parallel_end(void)
{
    tl_workerSet *w = tl_workers;
    if (w == NULL)
        return;
    {
        std::lock_guard<std::mutex> lock(w->mu);
        w->bEnd = 1;
    }
    w->work.notify_all();
    for (std::thread &th : w->threads)
        th.join();
    delete w;
    tl_workers = NULL;
}
