/*
 * tl_control.cpp - run controls set by the host and results read back by it
 * (see tl_control.h for the order of calls).
 */
#include "tl_control.h"

#include <errno.h>
#include <sched.h>
#include <stdlib.h>

/* ==== quiet runs ====================================================== */

static int tl_quiet = 0;

void tl_setQuiet(int bQuiet)
{
    tl_quiet = bQuiet != 0;
}

int tl_isQuiet(void)
{
    return tl_quiet;
}

/* ==== progress ======================================================== */

static tl_progress_fn tl_progressHook = nullptr;

void tl_setProgressHook(tl_progress_fn hook)
{
    tl_progressHook = hook;
}

void tl_reportProgress(int phase, long long done, long long total)
{
    if (tl_progressHook != nullptr)
        tl_progressHook(phase, done, total);
}

/* ==== worker threads ================================================== */

/* More threads than this are never started, whatever is asked: past it a
 * run only pays for the threads' stacks and joins. */
#define TL_THREADS_MAX 256

static int tl_threadsAsked = 0;

void tl_setThreadCount(int n)
{
    tl_threadsAsked = n > 0 ? n : 0;
}

/* A positive whole number from TOLVU_THREADS, or 0 when it is unset or not
 * one (then the processor count applies, as if it were unset). */
static int tl_threadsFromEnv(void)
{
    const char *s = getenv("TOLVU_THREADS");
    if (s == NULL || *s == '\0')
        return 0;
    char *end = NULL;
    errno = 0;
    long v = strtol(s, &end, 10);
    if (errno != 0 || end == s || *end != '\0' || v <= 0)
        return 0;
    return v > TL_THREADS_MAX ? TL_THREADS_MAX : (int)v;
}

/* The processors this process may run on; 1 when that cannot be learnt. */
static int tl_threadsFromAffinity(void)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    int n = CPU_COUNT(&set);
    return n < 1 ? 1 : n;
}

int tl_threadCount(void)
{
    int n = tl_threadsAsked;
    if (n == 0)
        n = tl_threadsFromEnv();
    if (n == 0)
        n = tl_threadsFromAffinity();
    return n > TL_THREADS_MAX ? TL_THREADS_MAX : n;
}

/* ==== stop requests =================================================== */

int tl_stopRequested(void)
{
    return 0;
}

int tl_lastStopSignal(void)
{
    return 0;
}

/* ==== records left out ================================================ */

long tl_droppedRecords(void)
{
    return 0;
}
