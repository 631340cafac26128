/*
 * tl_control.cpp - run controls set by the host and results read back by it
 * (the calls, in the order a host makes them, are listed in tl_control.h).
 *
 * The module owns a handful of file-local settings and results, one group
 * per section below, none of them part of the run state of tl_types:
 *
 *   quiet, check-only, thread count   set by the host before a run; they
 *                                     stay until set again
 *   progress hook and its counters    the phase being counted, bytes done
 *                                     and expected (tl_progressStart, then
 *                                     tl_progressAdd per buffer or block)
 *   failure kind, disorder found,     written by the run, read back by the
 *   records dropped, last signal      host after it; reset at the next run
 *
 * Thread count.  An explicit setting wins; else TOLVU_THREADS; else the
 * processors the process may run on; never more than TL_THREADS_MAX.
 *
 * Stop requests.  Between tl_catchStopSignals and tl_releaseStopSignals
 * the module's handler owns SIGINT, SIGTERM and SIGHUP and does no more
 * than note the first signal; the engine polls the note (tl_pollStop) at
 * safe points on every thread and fails the run, and the driver hands the signal back to
 * the host once the run has cleaned up (tl_raiseStopSignal).  The section
 * comment says how the host's own handlers are kept.
 */
#include "tl_control.h"

#include <errno.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <atomic>
#include <cstring>

#include "tl_message.h"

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

/* 1 on the run's worker threads (tl_markWorkerThread), which neither
 * print nor report. */
static thread_local int tl_onWorker = 0;

void tl_markWorkerThread(void)
{
    tl_onWorker = 1;
}

void tl_reportProgress(int phase, long long done, long long total)
{
    if (tl_progressHook != nullptr && !tl_onWorker)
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
    if (tl_onWorker)
        return;
    tl_progressDone += bytes;
    tl_reportProgress(tl_progressPhase, tl_progressDone, tl_progressTotal);
}

void tl_progressShare(long long part, long long whole)
{
    if (tl_onWorker || tl_progressTotal <= 0 || whole <= 0)
        return;
    /* All of it is still short of the end, which tl_progressEnd reports
     * once the phase has checked its work. */
    long long done = part >= whole ? tl_progressTotal - 1
                                   : (long long)((double)tl_progressTotal * (double)part / (double)whole);
    if (done > tl_progressDone)
        tl_progressAdd(done - tl_progressDone);
}

void tl_progressEnd(void)
{
    if (tl_progressTotal >= 0 && tl_progressDone < tl_progressTotal)
        tl_progressAdd(tl_progressTotal - tl_progressDone);
    else
        tl_progressAdd(0);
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

/*
 * For the length of a run the engine owns SIGINT, SIGTERM and SIGHUP: the
 * handler only notes the first signal, and the engine polls that note at
 * its chunk, block and buffer boundaries, fails the run and cleans up (the
 * temporary file removed, -O left as it was).  The handlers found at the
 * start are put back when the run ends; a signal the host ignores stays
 * ignored.  No SA_RESTART: a read blocked on standard input must come back
 * so that the run notices the request.
 */

static const int tl_stopSignals[] = {SIGINT, SIGTERM, SIGHUP};
#define TL_STOP_SIGNAL_NUMS ((int)(sizeof tl_stopSignals / sizeof tl_stopSignals[0]))

/* The first signal of this run: set by the handler, read on every thread. */
std::atomic<int> tl_stopNote{0};
static_assert(std::atomic<int>::is_always_lock_free, "the stop note must be lock-free");
static int tl_stopReported = 0;    /* 1 once the interruption line is printed */
static int tl_lastSignal = 0;      /* the signal that stopped the last run */
static int tl_catching = 0;        /* 1 between catch and release */
static struct sigaction tl_foundActions[TL_STOP_SIGNAL_NUMS];
static int tl_replaced[TL_STOP_SIGNAL_NUMS];

static void tl_onStopSignal(int sig)
{
    int none = 0;
    tl_stopNote.compare_exchange_strong(none, sig);
}

void tl_catchStopSignals(void)
{
    tl_stopNote = 0;
    tl_stopReported = 0;
    tl_lastSignal = 0;
    if (tl_catching)
        return;
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = tl_onStopSignal;
    sigemptyset(&sa.sa_mask);
    for (int i = 0; i < TL_STOP_SIGNAL_NUMS; i++) {
        tl_replaced[i] = 0;
        if (sigaction(tl_stopSignals[i], NULL, &tl_foundActions[i]) != 0)
            continue;
        /* Ignored by the host (nohup, a background job): not ours to take. */
        if (!(tl_foundActions[i].sa_flags & SA_SIGINFO) && tl_foundActions[i].sa_handler == SIG_IGN)
            continue;
        tl_replaced[i] = sigaction(tl_stopSignals[i], &sa, NULL) == 0;
    }
    tl_catching = 1;
}

int tl_releaseStopSignals(void)
{
    if (tl_catching) {
        for (int i = 0; i < TL_STOP_SIGNAL_NUMS; i++) {
            if (tl_replaced[i])
                sigaction(tl_stopSignals[i], &tl_foundActions[i], NULL);
            tl_replaced[i] = 0;
        }
        tl_catching = 0;
    }
    tl_lastSignal = tl_stopNote.load();
    tl_stopNote = 0;
    return tl_lastSignal;
}

void tl_raiseStopSignal(int sig)
{
    int i = 0;
    while (i < TL_STOP_SIGNAL_NUMS && tl_stopSignals[i] != sig)
        i++;
    if (sig == 0 || i == TL_STOP_SIGNAL_NUMS)
        return;
    /* SIGINT goes to the host's own handler through tl_lastStopSignal;
     * only a host that left it at the default action is ended by it. */
    int bDefault = !(tl_foundActions[i].sa_flags & SA_SIGINFO) && tl_foundActions[i].sa_handler == SIG_DFL;
    if (sig != SIGINT || bDefault)
        raise(sig);
}

int tl_pollStop(void)
{
    int sig = tl_stopNote.load(std::memory_order_relaxed);
    if (sig == 0)
        return 0;
    if (!tl_stopReported && !tl_onWorker) {
        tl_stopReported = 1;
        tl_printMsg(&MSG_STOP_SIGNAL, sig);
    }
    return sig;
}

int tl_lastStopSignal(void)
{
    return tl_lastSignal;
}

/* ==== records left out ================================================ */

/* Records of the current (after it, the last) run that lacked a key. */
static long tl_dropped = 0;

void tl_resetDroppedRecords(void)
{
    tl_dropped = 0;
}

void tl_noteDroppedRecord(void)
{
    tl_dropped++;
}

long tl_droppedRecords(void)
{
    return tl_dropped;
}
