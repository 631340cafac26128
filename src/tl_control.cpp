/*
 * tl_control.cpp - run controls set by the host and results read back by it
 * (see tl_control.h for the order of calls).
 */
#include "tl_control.h"

#include <cstring>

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

/* The phase being counted by tl_progressAdd. */
static int tl_progressPhase = 0;
static long long tl_progressDone = 0;
static long long tl_progressTotal = 0;

void tl_progressStart(int phase, long long total)
{
    tl_progressPhase = phase;
    tl_progressDone = 0;
    tl_progressTotal = total;
    tl_reportProgress(phase, 0, total);
}

void tl_progressAdd(long long bytes)
{
    tl_progressDone += bytes;
    tl_reportProgress(tl_progressPhase, tl_progressDone, tl_progressTotal);
}

/* ==== how a run failed ================================================ */

static int tl_failKind = TL_FAIL_NONE;

void tl_setFailureKind(int kind)
{
    tl_failKind = kind;
}

int tl_failureKind(void)
{
    return tl_failKind;
}

/* ==== order check ===================================================== */

static int tl_checkOnly = 0;
static long tl_disorderNumber = 0;
static char tl_disorderRecord[TL_CHECK_RECORD_MAX];
static long tl_disorderLen = 0;

void tl_setCheckOnly(int bCheck)
{
    tl_checkOnly = bCheck != 0;
}

int tl_isCheckOnly(void)
{
    return tl_checkOnly;
}

void tl_setCheckDisorder(long number, const char *record, long len)
{
    tl_disorderNumber = number;
    if (len > TL_CHECK_RECORD_MAX)
        len = TL_CHECK_RECORD_MAX;
    if (record == NULL || len < 0)
        len = 0;
    if (len > 0)
        memcpy(tl_disorderRecord, record, (size_t)len);
    tl_disorderLen = len;
}

long tl_checkDisorder(void)
{
    return tl_disorderNumber;
}

const char *tl_checkDisorderRecord(long *len)
{
    if (len != NULL)
        *len = tl_disorderLen;
    return tl_disorderRecord;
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
