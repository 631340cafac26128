/*
 * tl_control.cpp - run controls set by the host and results read back by it
 * (see tl_control.h for the order of calls).
 */
#include "tl_control.h"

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

static int tl_threadsAsked = 0;

void tl_setThreadCount(int n)
{
    tl_threadsAsked = n > 0 ? n : 0;
}

int tl_threadCount(void)
{
    return tl_threadsAsked > 0 ? tl_threadsAsked : 1;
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
