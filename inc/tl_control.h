/*
 * tl_control.h - what a host sets around one run, and what it reads back.
 *
 * The binding (and the C++ tests) talk to a run through these few calls
 * instead of reaching into the run state:
 *
 *   before the run   tl_setQuiet, tl_setThreadCount, tl_setProgressHook,
 *                    tl_setCheckOnly, tl_setStdinCopy
 *   during the run   tl_stopRequested (polled by the engine on every thread,
 *                    at the steps said under "How often the engine looks"),
 *                    tl_reportProgress, tl_requestStop
 *   after the run    tl_lastStopSignal, tl_droppedRecords, tl_runWarnings,
 *                    tl_failureKind, tl_checkDisorder
 *
 * The driver itself brackets every run with tl_resetDroppedRecords,
 * tl_resetWarnings and
 * tl_catchStopSignals at its start, tl_releaseStopSignals and
 * tl_raiseStopSignal at its end.
 *
 * The settings made before a run stay until they are set again; they are
 * not part of the run state that tl_CleanupGlobalVars resets.
 */
#ifndef TL_CONTROL_H
#define TL_CONTROL_H

#include <signal.h>
#include <atomic>

/* ---- quiet runs ------------------------------------------------------ */

/* 1: the run prints no banner and no informational line, only failures and
 * warnings.  0 (the default) keeps every line _tolvu.tolvu has always
 * printed. */
void tl_setQuiet(int bQuiet);
int tl_isQuiet(void);

/* ---- progress -------------------------------------------------------- */

/* Called by the engine at chunk and block boundaries with the phase of the
 * run, the bytes done and the bytes in all; NULL (the default) for none.
 * The hook runs on the run's own thread, and the calls below are made from
 * it only (they keep a running sum without a lock). */
typedef void (*tl_progress_fn)(int phase, long long done, long long total);
void tl_setProgressHook(tl_progress_fn hook);
void tl_reportProgress(int phase, long long done, long long total);

/* The phases a run reports.  A total below 0 means not known in advance
 * (standard input). */
enum {
    TL_PHASE_READ = 1,  /* input files read into memory */
    TL_PHASE_SORT = 2,  /* the index sorted in memory */
    TL_PHASE_WRITE = 3, /* sorted records written */
    TL_PHASE_SPLIT = 4, /* input cut into sorted blocks of the temporary file */
    TL_PHASE_MERGE = 5, /* blocks or presorted files merged into the output */
    TL_PHASE_STDIN = 6, /* standard input read */
};

/* Starts a phase of total bytes (reported as 0 done), then counts bytes
 * done within it, each call reporting the running sum.  tl_progressShare
 * reports the share part / whole of the phase's total as done, for work
 * that is counted in records (a sort's pieces), and only when that moves
 * the phase on (all of it stays a byte short of the total); tl_progressEnd reports the phase's total as done.  Worker
 * threads may call these: only the run's own thread reports, so the hook
 * sees its calls on that thread alone. */
void tl_progressStart(int phase, long long total);
void tl_progressAdd(long long bytes);
void tl_progressShare(long long part, long long whole);
void tl_progressEnd(void);

/* A sort's progress, counted in the entries it has put in their final
 * places, on whichever thread put them there: the sort kernels cannot say
 * ahead of time how the work falls between their steps and threads, but
 * every entry ends in its place once.  tl_progressSortOf(n), after
 * tl_progressStart, begins the count for a sort of n entries; the kernels
 * note entries with tl_progressSorted, or with tl_progressSortedShare(m,
 * of) a 1/of share of m entries for each of the `of` loops a sort makes
 * over all of them (a radix sort's passes).  A thread gathers its notes and
 * adds them to the run's count once they reach TL_SORTED_GRAIN entries, and
 * the run's own thread then reports the count's share of the phase
 * (tl_progressShare): a report per TL_SORTED_GRAIN entries at most, whatever
 * the number of threads, and so many steps in a sort of a few MB.  tl_progressSortedNow adds and reports what the
 * calling thread holds at once (a worker at the end of its task, so that
 * the count is whole at the join); tl_progressStart ends the count.
 * Nothing is reported once a stop has been asked. */
#define TL_SORTED_GRAIN 1024L
void tl_progressSortOf(long n);
void tl_progressSorted(long entries);
void tl_progressSortedShare(long entries, int of);
void tl_progressSortedNow(void);

/* ---- how a run failed ------------------------------------------------ */

/* After a run that returned 1: TL_FAIL_USAGE when the command line itself
 * was at fault (an option, its value or a key text), TL_FAIL_SORT for any
 * other failure; TL_FAIL_NONE after a successful run. */
enum { TL_FAIL_NONE = 0, TL_FAIL_SORT = 1, TL_FAIL_USAGE = 2 };
void tl_setFailureKind(int kind);
int tl_failureKind(void);

/* ---- order check ----------------------------------------------------- */

/* 1: the next runs only check that their input is in the order the options
 * describe, and write nothing.  The records are cut and compared exactly as
 * a sort would, in memory.  After such a run, tl_checkDisorder gives 0 when
 * the input is in order, else the number (from 1, among the records that
 * were compared) of the first record that sorts before its predecessor (or,
 * with -U, equals it); tl_checkDisorderRecord its bytes (a copy, at most
 * TL_CHECK_RECORD_MAX of them, kept until the next check). */
#define TL_CHECK_RECORD_MAX 4096
void tl_setCheckOnly(int bCheck);
int tl_isCheckOnly(void);
void tl_setCheckDisorder(long number, const char *record, long len);
long tl_checkDisorder(void);
const char *tl_checkDisorderRecord(long *len);

/* ---- standard input among the input files ----------------------------- */

/* path: the input file that holds a copy of standard input (a host copies
 * it when standard input stands among input files), which the messages
 * then name as standard input; NULL (the default) for none.  The path is
 * copied.  tl_stdinCopy gives it back, NULL when there is none. */
void tl_setStdinCopy(const char *path);
const char *tl_stdinCopy(void);

/* ---- worker threads -------------------------------------------------- */

/* n > 0: the number of worker threads a run may use; 0 (the default): the
 * environment variable TOLVU_THREADS, else the processors this process may
 * run on.  tl_threadCount gives the number the next run uses. */
void tl_setThreadCount(int n);
int tl_threadCount(void);

/* ---- stop requests --------------------------------------------------- */

/* Nonzero once a stop has been asked during the current run: the number of
 * the signal that arrived (see tl_catchStopSignals for which), or
 * TL_STOP_BY_HOST; 0 otherwise.  The engine stops at its next boundary.
 * Any thread may ask: the note is an atomic the handler sets (a lock-free
 * atomic is safe in a handler), read inline, as the sorts look often. */
extern std::atomic<int> tl_stopNote;
inline int tl_stopRequested(void)
{
    return tl_stopNote.load(std::memory_order_relaxed);
}

/* The note of a stop the host asked for (tl_requestStop): no signal. */
#define TL_STOP_BY_HOST (-1)

/* The host's own stop: the run is abandoned as a stop signal abandons it
 * (the temporary file removed, -O left as it was), and nothing is raised
 * afterwards.  For a progress hook that must not let the run go on; the
 * first request of a run, signal or not, is the one noted. */
void tl_requestStop(void);

/* What stopped the last run (a signal number, or TL_STOP_BY_HOST), or 0
 * when it was not stopped. */
int tl_lastStopSignal(void);

/* The driver's side.  tl_catchStopSignals, at the start of a run, takes
 * over the signals that would otherwise end the process with the run's
 * files left behind:
 *
 *   SIGINT, SIGTERM, SIGHUP    unless the host ignores them; a handler of
 *                              the host's own gets the signal after the run
 *   SIGQUIT, SIGUSR1, SIGUSR2, only while they are at their default action:
 *   SIGALRM, SIGVTALRM,        a host that handles one of them (faulthandler,
 *   SIGPROF, SIGXCPU           a timeout's alarm, a sampling profiler) keeps
 *                              it for the whole run
 *   SIGXFSZ                    at its default action or ignored: a write past
 *                              the file size limit then fails (EFBIG), and
 *                              its message names the limit as the reason
 *                              (tl_fileSizeLimitReached) instead of the
 *                              process ending
 *
 * tl_releaseStopSignals, at its end, puts back the handlers found and
 * returns the signal that arrived during the run, or 0.  The two nest: a
 * host that must do work of its own before the run (copying its input)
 * brackets both, and a signal that arrives meanwhile stops the run at its
 * first boundary; the inner pair then changes nothing.  tl_pollStop is what
 * the engine calls at its boundaries: like tl_stopRequested, and the first
 * call on the run's own thread that sees a request prints the run's
 * interruption line (a worker thread only reads the note; the run's thread
 * polls again when the step ends, and the failed run's end polls once
 * more).
 * tl_raiseStopSignal, after the outermost release and the cleanup, raises
 * the signal that stopped the run again under the handler found: SIGINT
 * only when the host left it at the default action (a host with a handler
 * of its own, Python's included, reads tl_lastStopSignal), every other stop
 * signal always (the default action ends the process with the conventional
 * status). */
void tl_catchStopSignals(void);
int tl_releaseStopSignals(void);
void tl_raiseStopSignal(int sig);
int tl_pollStop(void);

/* The stop signals tl_catchStopSignals takes, for a wait that must let
 * them in only while it blocks (ppoll). */
void tl_stopSignalSet(sigset_t *set);

/* 1 once a write of the current run went past the file size limit of the
 * process (SIGXFSZ arrived): its EFBIG is that limit. */
int tl_fileSizeLimitReached(void);

/* Marks the calling thread as one of the run's workers (tl_parallel does,
 * as each starts): it neither prints nor reports progress. */
void tl_markWorkerThread(void);

/*
 * How often the engine looks.  Every loop that runs long polls often
 * enough that a run stops within a small fraction of a second, on every
 * thread:
 *
 *   - a loop over records, once every TL_STOP_POLL_MASK + 1 records
 *     (tl_pollStopAt or tl_pollDue with the loop's count, tl_pollStopPast
 *     for a loop that moves on by several records at a time);
 *   - a sort or merge that works in pieces (a partition, a bucket, a part
 *     taken by a thread), before each piece of at least TL_STOP_GRAIN
 *     records, and before each child piece of a piece that large
 *     (tl_stopBefore): a smaller piece is done within a few milliseconds,
 *     even by a comparison sort whose comparisons each miss the cache.
 *
 * A sort that sees the request returns at once with its entries in some
 * order (every entry still there once), and its caller, seeing the request
 * too, fails the run before anything is written from them.
 */
#define TL_STOP_POLL_MASK 0xFFFL
#define TL_STOP_GRAIN (TL_STOP_POLL_MASK + 1)

/* The one rule of the step: 1 when a count of records done went from
 * before to after (before < after) past a multiple of TL_STOP_POLL_MASK + 1. */
inline int tl_pollDuePast(long before, long after)
{
    return (before & ~TL_STOP_POLL_MASK) != (after & ~TL_STOP_POLL_MASK);
}

/* 1 when the n-th pass of a record loop (n counted from 0, so the first
 * one is) is one to poll at: for a loop that does more at those passes,
 * such as reporting its progress first. */
inline int tl_pollDue(long n)
{
    return tl_pollDuePast(n - 1, n);
}

/* tl_pollStop at the passes the step asks for. */
inline int tl_pollStopPast(long before, long after)
{
    return tl_pollDuePast(before, after) ? tl_pollStop() : 0;
}

inline int tl_pollStopAt(long n)
{
    return tl_pollDue(n) ? tl_pollStop() : 0;
}

/* 1 when a piece of n records is not to be started: a stop was asked, and
 * the piece is large enough to look. */
inline int tl_stopBefore(long n)
{
    return n >= TL_STOP_GRAIN && tl_stopRequested() != 0;
}

/* ---- records left out ------------------------------------------------ */

/* How many records the last run left out of its output because they lacked
 * a key (too short, or a CSV key column missing): the records an error file
 * received, or would have received without -E. */
long tl_droppedRecords(void);

/* The engine's side: the driver resets the count as a run starts, and
 * every record that goes to the error file, or is dropped for want of one,
 * is noted. */
void tl_resetDroppedRecords(void);
void tl_noteDroppedRecord(void);

/* ---- warnings -------------------------------------------------------- */

/* The warning lines of the last run, each ended by a newline code ("" for
 * none), in the language they were printed in.  A run that warns has still
 * succeeded; a host passes them on in its own way (the Python API as
 * TolvuWarning).  Records left out have their own count, above. */
const char *tl_runWarnings(void);

/* The engine's side: the driver resets them as a run starts; tl_warn prints
 * m in the language of the moment, as tl_printMsg does, and keeps the
 * line. */
struct tl_msg;
void tl_resetWarnings(void);
void tl_warn(const struct tl_msg *m, ...);

#endif /* TL_CONTROL_H */
