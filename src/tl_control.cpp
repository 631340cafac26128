/*
 * tl_control.cpp - run controls set by the host and results read back by it
 * (the calls, in the order a host makes them, are listed in tl_control.h).
 *
 * The module owns a handful of file-local settings and results, one group
 * per section below, none of them part of the run state of tl_types:
 *
 *   quiet, check-only, thread count,  set by the host before a run; they
 *   standard input's copy             stay until set again
 *   progress hook and its counters    the phase being counted, bytes done
 *                                     and expected (tl_progressStart, then
 *                                     tl_progressAdd per buffer or block),
 *                                     and a sort's entries placed, counted
 *                                     on every thread (tl_progressSorted)
 *   failure kind, disorder found,     written by the run, read back by the
 *   records dropped, warnings,        host after it; reset at the next run
 *   last signal
 *
 * Thread count.  An explicit setting wins; else TOLVU_THREADS; else the
 * processors the process may run on; never more than TL_THREADS_MAX.
 *
 * Stop requests.  Between tl_catchStopSignals and tl_releaseStopSignals
 * the module's handler owns the stop signals the host left to it and does
 * no more than note the first one (or the host's own request, which is no
 * signal); the engine polls the note (tl_pollStop) at safe points on every thread
 * and fails
 * the run, and the driver hands the signal back to the host once the run
 * has cleaned up (tl_raiseStopSignal).  The section comment says which
 * signals are taken and how the host's own handlers are kept.
 */
#include "tl_control.h"

#include <errno.h>
#include <sched.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <atomic>
#include <cstring>
#include <new>
#include <string>

#include "tl_message.h"
#include "tl_utils.h"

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

/* The count of tl_progressSortOf, in 1/TL_SORTED_UNIT of an entry so that
 * the shares of a sort's loops add up; whole is 0 outside a sort's count. */
#define TL_SORTED_UNIT 64
static std::atomic<long long> tl_sortedAll{0};
static long long tl_sortedWhole = 0;
static thread_local long long tl_sortedHeld = 0;

void tl_progressStart(int phase, long long total)
{
    tl_progressPhase = phase;
    tl_progressDone = 0;
    tl_progressTotal = total;
    tl_sortedWhole = 0;
    tl_reportProgress(phase, 0, total);
}

void tl_progressAdd(long long bytes)
{
    /* A phase that has been asked to stop is over: what it did after the
     * request is no progress. */
    if (tl_onWorker || tl_stopRequested())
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

void tl_progressSortOf(long n)
{
    tl_sortedAll.store(0);
    tl_sortedHeld = 0;
    tl_sortedWhole = (long long)n * TL_SORTED_UNIT;
}

void tl_progressSortedNow(void)
{
    long long all = tl_sortedHeld != 0 ? tl_sortedAll.fetch_add(tl_sortedHeld) + tl_sortedHeld
                                       : tl_sortedAll.load();
    tl_sortedHeld = 0;
    if (!tl_onWorker)
        tl_progressShare(all, tl_sortedWhole);
}

void tl_progressSortedShare(long entries, int of)
{
    tl_sortedHeld += (long long)entries * TL_SORTED_UNIT / of;
    if (tl_sortedHeld >= TL_SORTED_GRAIN * TL_SORTED_UNIT)
        tl_progressSortedNow();
}

void tl_progressSorted(long entries)
{
    tl_progressSortedShare(entries, 1);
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

/* ==== standard input among the input files ============================= */

static char *tl_stdinCopyPath = NULL;

void tl_setStdinCopy(const char *path)
{
    free(tl_stdinCopyPath);
    tl_stdinCopyPath = path != NULL ? strdup(path) : NULL;
}

const char *tl_stdinCopy(void)
{
    return tl_stdinCopyPath;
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
    long v = 0;
    if (s == NULL || tl_parseCount(s, strlen(s), LONG_MAX, &v) != TL_COUNT_OK)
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
 * For the length of a run the engine owns the signals of tl_signalRules
 * that it may take (the table in tl_control.h says which, and why): the
 * handler of a stop signal only notes the first one, and the engine polls
 * that note at its chunk, block and buffer boundaries, fails the run and
 * cleans up (the temporary file removed, -O left as it was).  The handlers
 * found at the start are put back when the run ends; a signal the host
 * ignores stays ignored, as the standard tools leave it.  SIGXFSZ is the
 * one taken from an ignoring host too: ignored or caught, a write past the
 * file size limit fails with EFBIG alike, and caught it also tells the run
 * why its write failed.  No SA_RESTART: a read blocked on standard input
 * must come back so that the run notices the request.
 */

/* How a run takes one signal over. */
enum tl_takeRule {
    TL_TAKE_UNLESS_IGNORED, /* a stop signal; a host's handler gets it after the run */
    TL_TAKE_AT_DEFAULT,     /* a stop signal, left to a host that handles it */
    TL_TAKE_FILE_SIZE,      /* noted for the failure's message, no stop */
};

typedef struct tl_signalRule {
    int sig;
    enum tl_takeRule rule;
} tl_signalRule;

static const tl_signalRule tl_signalRules[] = {
    {SIGINT, TL_TAKE_UNLESS_IGNORED},  {SIGTERM, TL_TAKE_UNLESS_IGNORED},
    {SIGHUP, TL_TAKE_UNLESS_IGNORED},  {SIGQUIT, TL_TAKE_AT_DEFAULT},
    {SIGUSR1, TL_TAKE_AT_DEFAULT},     {SIGUSR2, TL_TAKE_AT_DEFAULT},
    {SIGALRM, TL_TAKE_AT_DEFAULT},     {SIGVTALRM, TL_TAKE_AT_DEFAULT},
    {SIGPROF, TL_TAKE_AT_DEFAULT},     {SIGXCPU, TL_TAKE_AT_DEFAULT},
    {SIGXFSZ, TL_TAKE_FILE_SIZE},
};
#define TL_SIGNAL_RULES ((int)(sizeof tl_signalRules / sizeof tl_signalRules[0]))

/* The first stop of this run: set by the handler, read on every thread. */
std::atomic<int> tl_stopNote{0};
static_assert(std::atomic<int>::is_always_lock_free, "the stop note must be lock-free");
/* 1 once SIGXFSZ arrived: set by the handler on whichever thread wrote. */
static std::atomic<int> tl_fileSizeHit{0};
static int tl_stopReported = 0;    /* 1 once the interruption line is printed */
static int tl_lastSignal = 0;      /* what stopped the last run */
static int tl_catchDepth = 0;      /* brackets of catch and release open */
static struct sigaction tl_foundActions[TL_SIGNAL_RULES];
static int tl_replaced[TL_SIGNAL_RULES];

/* The first reason to stop wins; safe in a signal handler. */
static void tl_noteStop(int why)
{
    int none = 0;
    tl_stopNote.compare_exchange_strong(none, why);
}

static void tl_onStopSignal(int sig)
{
    tl_noteStop(sig);
}

static void tl_onFileSizeSignal(int sig)
{
    (void)sig;
    tl_fileSizeHit = 1;
}

static int tl_isAction(const struct sigaction *sa, void (*handler)(int))
{
    return !(sa->sa_flags & SA_SIGINFO) && sa->sa_handler == handler;
}

/* 1 when rule lets the run take its signal from the action found. */
static int tl_mayTake(const tl_signalRule *rule, const struct sigaction *found)
{
    switch (rule->rule) {
    case TL_TAKE_UNLESS_IGNORED:
        return !tl_isAction(found, SIG_IGN);
    case TL_TAKE_AT_DEFAULT:
        return tl_isAction(found, SIG_DFL);
    default:
        return tl_isAction(found, SIG_DFL) || tl_isAction(found, SIG_IGN);
    }
}

void tl_catchStopSignals(void)
{
    /* Inside a host's bracket: the signals are held already, and a note
     * made meanwhile is this run's to see. */
    if (tl_catchDepth++ > 0)
        return;
    tl_stopNote = 0;
    tl_fileSizeHit = 0;
    tl_stopReported = 0;
    tl_lastSignal = 0;
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    for (int i = 0; i < TL_SIGNAL_RULES; i++) {
        const tl_signalRule *rule = &tl_signalRules[i];
        tl_replaced[i] = 0;
        if (sigaction(rule->sig, NULL, &tl_foundActions[i]) != 0 ||
            !tl_mayTake(rule, &tl_foundActions[i]))
            continue;
        sa.sa_handler = rule->rule == TL_TAKE_FILE_SIZE ? tl_onFileSizeSignal : tl_onStopSignal;
        tl_replaced[i] = sigaction(rule->sig, &sa, NULL) == 0;
    }
}

int tl_releaseStopSignals(void)
{
    /* An inner pair: the host's bracket still holds the signals. */
    if (tl_catchDepth > 1) {
        tl_catchDepth--;
        return tl_stopNote.load();
    }
    if (tl_catchDepth == 1) {
        for (int i = 0; i < TL_SIGNAL_RULES; i++) {
            if (tl_replaced[i])
                sigaction(tl_signalRules[i].sig, &tl_foundActions[i], NULL);
            tl_replaced[i] = 0;
        }
        tl_catchDepth = 0;
    }
    tl_lastSignal = tl_stopNote.load();
    tl_stopNote = 0;
    return tl_lastSignal;
}

void tl_raiseStopSignal(int sig)
{
    /* Still inside a host's bracket: its own release raises it. */
    if (sig <= 0 || tl_catchDepth > 0)
        return;
    int i = 0;
    while (i < TL_SIGNAL_RULES && tl_signalRules[i].sig != sig)
        i++;
    if (i == TL_SIGNAL_RULES || tl_signalRules[i].rule == TL_TAKE_FILE_SIZE)
        return;
    /* SIGINT goes to the host's own handler through tl_lastStopSignal;
     * only a host that left it at the default action is ended by it. */
    if (sig != SIGINT || tl_isAction(&tl_foundActions[i], SIG_DFL))
        raise(sig);
}

void tl_stopSignalSet(sigset_t *set)
{
    sigemptyset(set);
    for (int i = 0; i < TL_SIGNAL_RULES; i++) {
        if (tl_signalRules[i].rule != TL_TAKE_FILE_SIZE)
            sigaddset(set, tl_signalRules[i].sig);
    }
}

void tl_requestStop(void)
{
    tl_noteStop(TL_STOP_BY_HOST);
}

int tl_pollStop(void)
{
    int sig = tl_stopNote.load(std::memory_order_relaxed);
    if (sig == 0)
        return 0;
    if (!tl_stopReported && !tl_onWorker) {
        tl_stopReported = 1;
        if (sig == TL_STOP_BY_HOST)
            tl_printMsg(&MSG_STOP_HOST);
        else
            tl_printMsg(&MSG_STOP_SIGNAL, sig);
    }
    return sig;
}

int tl_fileSizeLimitReached(void)
{
    return tl_fileSizeHit.load();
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

/* ==== warnings ======================================================== */

/* The lines tl_warn printed in the current (after it, the last) run. */
static std::string tl_warnings;

void tl_resetWarnings(void)
{
    tl_warnings.clear();
}

void tl_warn(const tl_msg *m, ...)
{
    /* A line names at most a path: a longer one is cut, never the run. */
    char line[8192];
    va_list ap;
    va_start(ap, m);
    vsnprintf(line, sizeof line, tl_msgText(m), ap);
    va_end(ap);
    fputs(line, stderr);
    fflush(stderr);
    try {
        tl_warnings += line;
    } catch (const std::bad_alloc &) {
    }
}

const char *tl_runWarnings(void)
{
    return tl_warnings.c_str();
}
