/*
 * tl_control.h - what a host sets around one run, and what it reads back.
 *
 * The binding (and the C++ tests) talk to a run through these few calls
 * instead of reaching into the run state:
 *
 *   before the run   tl_setQuiet, tl_setThreadCount, tl_setProgressHook
 *   during the run   tl_stopRequested (polled by the engine at chunk, block
 *                    and buffer boundaries)
 *   after the run    tl_lastStopSignal, tl_droppedRecords
 *
 * The driver itself brackets every run with tl_resetDroppedRecords and
 * tl_catchStopSignals at its start, tl_releaseStopSignals and
 * tl_raiseStopSignal at its end.
 *
 * The settings made before a run stay until they are set again; they are
 * not part of the run state that tl_CleanupGlobalVars resets.
 */
#ifndef TL_CONTROL_H
#define TL_CONTROL_H

/* ---- quiet runs ------------------------------------------------------ */

/* 1: the run prints no banner and no informational line, only failures and
 * warnings.  0 (the default) keeps every line _tolvu.tolvu has always
 * printed. */
void tl_setQuiet(int bQuiet);
int tl_isQuiet(void);

/* ---- progress -------------------------------------------------------- */

/* Called by the engine at chunk and block boundaries with the phase of the
 * run, the bytes done and the bytes in all; NULL (the default) for none.
 * The hook runs on the run's own thread. */
typedef void (*tl_progress_fn)(int phase, long long done, long long total);
void tl_setProgressHook(tl_progress_fn hook);
void tl_reportProgress(int phase, long long done, long long total);

/* ---- worker threads -------------------------------------------------- */

/* n > 0: the number of worker threads a run may use; 0 (the default): the
 * environment variable TOLVU_THREADS, else the processors this process may
 * run on.  tl_threadCount gives the number the next run uses. */
void tl_setThreadCount(int n);
int tl_threadCount(void);

/* ---- stop requests --------------------------------------------------- */

/* The signal number (nonzero) once SIGINT, SIGTERM or SIGHUP has arrived
 * during the current run, else 0; the engine stops at its next boundary. */
int tl_stopRequested(void);

/* The signal that stopped the last run, or 0 when it was not stopped. */
int tl_lastStopSignal(void);

/* The driver's side.  tl_catchStopSignals, at the start of a run, takes
 * SIGINT, SIGTERM and SIGHUP over (a signal the host ignores stays
 * ignored); tl_releaseStopSignals, at its end, puts back the handlers found
 * and returns the signal that arrived during the run, or 0.  tl_pollStop is
 * what the engine calls at its boundaries: like tl_stopRequested, and the
 * first call that sees a request prints the run's interruption line.
 * tl_raiseStopSignal, after the release and the cleanup, raises the signal
 * that stopped the run again under the handler found: always SIGTERM and
 * SIGHUP (the default action ends the process with the conventional
 * status), SIGINT only when the host left it at the default action (a host
 * with a handler of its own, Python's included, reads tl_lastStopSignal). */
void tl_catchStopSignals(void);
int tl_releaseStopSignals(void);
void tl_raiseStopSignal(int sig);
int tl_pollStop(void);

/* Record loops poll once every this many records: often enough to stop
 * within milliseconds, rarely enough to cost nothing. */
#define TL_STOP_POLL_MASK 0xFFFL

/* tl_pollStop for the n-th pass of a record loop (n counted from 0). */
inline int tl_pollStopAt(long n)
{
    return (n & TL_STOP_POLL_MASK) == 0 ? tl_pollStop() : 0;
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

#endif /* TL_CONTROL_H */
