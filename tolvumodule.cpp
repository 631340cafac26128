/*
 * tolvumodule.cpp - the Python binding: the extension module _tolvu.
 *
 * _tolvu.tolvu(list) -> int.  The list of str or bytes reads like a
 * command line; it is copied into an argument vector whose first entry is
 * the program name "tolvu" (each str in the file system encoding, as the
 * operating system hands a command line over, each bytes item as it is),
 * echoed on standard error, and handed to the sort driver.  The driver's
 * result (0 = sorted, 1 = failed) is returned as an int: sort failures are
 * reported on standard error, never as exceptions.  The sort runs on the
 * calling thread with the interpreter lock held.
 *
 * _tolvu.run(list, ...) -> RunResult runs the same driver for the
 * package tolvu: quietly (no echo, no banners), with the interpreter lock
 * released, the engine's messages captured for the caller's exception,
 * progress handed to a Python callable and Ctrl-C turned into
 * KeyboardInterrupt.  It goes in three steps: the call's keywords parsed
 * into a tl_runRequest, the run without the interpreter lock into a
 * tl_runOutcome, and the RunResult (a named sequence) built from that;
 * both records are freed in one place whichever step stopped.
 *
 * _tolvu.partition(list, path, start, end, splitters, pieces, ...)
 * -> tuple is the engine's other operation (tl_rangesort): one byte range
 * of a file sorted by the same options into one piece file per key range,
 * run in the same quiet way as _tolvu.run, for tolvu.dask.
 *
 * The engine keeps its run state in process-wide globals and is not
 * re-entrant, so every run, by any of these functions, first takes
 * tl_runLock: a
 * second thread waits its turn (without the interpreter lock, so that the
 * running sort's progress callable can still get it).
 *
 * The vector and every string in it are allocated here with the system
 * allocator and freed here before returning, on every path.
 */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <atomic>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "tl_control.h"
#include "tl_partition.h"
#include "tl_rangesort.h"
#include "tl_utils.h"
#include "tolvu.h"

/* One run at a time in this process, and the thread whose run it is. */
static std::mutex tl_runLock;
static std::atomic<std::thread::id> tl_runOwner;

/* Takes tl_runLock; while another thread's run holds it, waits with the
 * interpreter lock released.  Returns 0, or -1 with RuntimeError set when
 * this thread's own run holds it (a progress callable that starts a run
 * would otherwise wait for itself forever). */
static int tl_lockRun(void)
{
    if (tl_runOwner.load() == std::this_thread::get_id()) {
        PyErr_SetString(PyExc_RuntimeError, "a tolvu run cannot start while this thread runs one");
        return -1;
    }
    if (!tl_runLock.try_lock()) {
        Py_BEGIN_ALLOW_THREADS
        tl_runLock.lock();
        Py_END_ALLOW_THREADS
    }
    tl_runOwner.store(std::this_thread::get_id());
    return 0;
}

static void tl_unlockRun(void)
{
    tl_runOwner.store(std::thread::id());
    tl_runLock.unlock();
}

/* With tl_runLock held: the stop signals become the run's before any of
 * its work (copying its input included), the engine's catch inside the run
 * nesting in this one.  A signal that came earlier is Python's, and its
 * handler runs now: when it raises, -1 with the exception set and the
 * signals and the lock given back.  One that comes later stops the run. */
static int tl_holdStopSignals(void)
{
    tl_catchStopSignals();
    if (PyErr_CheckSignals() == 0)
        return 0;
    tl_releaseStopSignals();
    tl_unlockRun();
    return -1;
}

/* Python's own handler (KeyboardInterrupt, or the caller's) runs now for a
 * SIGINT the engine held for the length of its run.  -1 when it raised. */
static int tl_passOnInterrupt(void)
{
    if (tl_lastStopSignal() != SIGINT)
        return 0;
    PyErr_SetInterrupt();
    return PyErr_CheckSignals() != 0 ? -1 : 0;
}

/* Frees argv[0] .. argv[count - 1] and the array itself. */
static void free_argv(char **argv, Py_ssize_t count)
{
    for (Py_ssize_t j = 0; j < count; j++)
        free(argv[j]);
    free(argv);
}

/* A fresh C-heap copy of one argument as a command line holds it: a str
 * in the file system encoding (surrogateescape gives back the bytes of a
 * name that is not valid in it, as os.fsencode does), bytes as they are.
 * NULL with the Python exception set: TypeError for any other item,
 * ValueError for a NUL, which no argument vector can carry (the engine
 * would read the argument cut short). */
static char *tl_argumentCopy(PyObject *item, Py_ssize_t index)
{
    PyObject *bytes = NULL;
    if (PyUnicode_Check(item)) {
        bytes = PyUnicode_EncodeFSDefault(item);
        if (bytes == NULL)
            return NULL;
    } else if (PyBytes_Check(item)) {
        bytes = item;
        Py_INCREF(bytes);
    } else {
        PyErr_SetString(PyExc_TypeError, "All arguments must be str or bytes");
        return NULL;
    }
    const char *text = PyBytes_AS_STRING(bytes);
    size_t len = (size_t)PyBytes_GET_SIZE(bytes);
    char *copy = NULL;
    if (memchr(text, '\0', len) != NULL)
        PyErr_Format(PyExc_ValueError, "embedded null byte in argument %zd: %R", index, item);
    else if ((copy = (char *)malloc(len + 1)) == NULL)
        PyErr_NoMemory();
    else {
        memcpy(copy, text, len);
        copy[len] = '\0';
    }
    Py_DECREF(bytes);
    return copy;
}

/* The argument vector for list: "tolvu", then a copy of every item.
 * Returns it with *argc set, or NULL with the Python exception set (the
 * caller frees the vector with free_argv). */
static char **build_argv(PyObject *list, int *argcOut)
{
    Py_ssize_t n = PyList_Size(list);
    int argc = (int)(n + 1);
    char **argv = (char **)malloc(sizeof(char *) * (size_t)argc);
    if (argv == NULL) {
        PyErr_NoMemory();
        return NULL;
    }
    argv[0] = strdup("tolvu");
    if (argv[0] == NULL) {
        free(argv);
        PyErr_NoMemory();
        return NULL;
    }

    for (Py_ssize_t i = 0; i < n; i++) {
        /* Held for the copy: a repr for the message runs Python code. */
        PyObject *item = PyList_GetItem(list, i);
        Py_INCREF(item);
        /* Counted as the echo counts them: argv[0] is the program. */
        char *copy = tl_argumentCopy(item, i + 1);
        Py_DECREF(item);
        if (copy == NULL) {
            free_argv(argv, i + 1);
            return NULL;
        }
        argv[i + 1] = copy;
    }
    *argcOut = argc;
    return argv;
}

static PyObject *py_tolvu(PyObject *self, PyObject *args)
{
    (void)self;
    PyObject *list = NULL;
    if (!PyArg_ParseTuple(args, "O!", &PyList_Type, &list))
        return NULL;

    int argc = 0;
    char **argv = build_argv(list, &argc);
    if (argv == NULL)
        return NULL;

    fprintf(stderr, "==== Convert Python Params To C ====\n");
    for (int j = 0; j < argc; j++)
        fprintf(stderr, "argv[%d] = \"%s\"\n", j, argv[j]);
    fprintf(stderr, "==== Convert Python Params To C ====\n");
    fflush(stderr);

    if (tl_lockRun() != 0) {
        free_argv(argv, argc);
        return NULL;
    }
    int result = tolvu_file(argc, argv);
    tl_unlockRun();

    free_argv(argv, argc);
    /* The engine held SIGINT for the length of the run and has cleaned up. */
    if (tl_passOnInterrupt() != 0)
        return NULL;
    return PyLong_FromLong(result);
}

/* ==== quiet runs for the package ====================================== */

/* Where the engine's messages go during _tolvu.run: a C stream whose bytes
 * land in tl_captured (the text of the caller's exception) and, for a
 * verbose caller, also on the real standard error as they come. */
static std::string tl_captured;
static int tl_captureEcho = 0;
static int tl_captureFd = 2;

/* Most bytes kept for the caller; a verbose report stays far below. */
#define TL_CAPTURE_MAX (16L * 1024 * 1024)

static ssize_t tl_captureWrite(void *cookie, const char *buf, size_t size)
{
    (void)cookie;
    /* Short of memory the text is cut, never the run. */
    if (tl_captured.size() < (size_t)TL_CAPTURE_MAX) {
        try {
            tl_captured.append(buf, size);
        } catch (const std::bad_alloc &) {
        }
    }
    if (tl_captureEcho) {
        size_t done = 0;
        while (done < size) {
            ssize_t w = write(tl_captureFd, buf + done, size - done);
            if (w <= 0)
                break;
            done += (size_t)w;
        }
    }
    return (ssize_t)size;
}

/* One quiet call into the engine: its messages go to the capture stream
 * for the length of the call.  tl_sessionOpen runs with the interpreter
 * lock and tl_runLock held; tl_sessionBegin and tl_sessionEnd around the
 * engine's work, without the interpreter lock. */
typedef struct tl_session {
    FILE *capture;    /* the engine's standard error meanwhile; NULL: none could be made */
    FILE *realStderr; /* the stream put back at the end */
} tl_session;

static void tl_sessionOpen(tl_session *s, int echo)
{
    tl_captured.clear();
    tl_captureEcho = echo;
    tl_captureFd = fileno(stderr);
    cookie_io_functions_t io = {NULL, tl_captureWrite, NULL, NULL};
    s->capture = fopencookie(NULL, "w", io);
    s->realStderr = stderr;
}

static void tl_sessionBegin(tl_session *s)
{
    if (s->capture != NULL) {
        setvbuf(s->capture, NULL, _IOLBF, 0);
        stderr = s->capture;
    }
}

static void tl_sessionEnd(tl_session *s)
{
    if (s->capture != NULL) {
        fflush(s->capture);
        stderr = s->realStderr;
        fclose(s->capture);
    }
}

/* The captured messages as the caller's text: UTF-8, with any other byte
 * (a file name that is not UTF-8, a record's bytes) kept as a lone
 * surrogate, so that the command writes back exactly the bytes the engine
 * printed and the API shows a name as os.fsdecode gave it. */
static PyObject *tl_messagesText(const std::string &messages)
{
    return PyUnicode_DecodeUTF8(messages.data(), (Py_ssize_t)messages.size(), "surrogateescape");
}

/* ---- progress --------------------------------------------------------- */

/* The callable of the running _tolvu.run, and what it raised, if anything:
 * then it is not called again, the run is abandoned as a stop signal
 * abandons it, and the exception is raised from _tolvu.run. */
static PyObject *tl_progressCallable = NULL;
static PyObject *tl_progressErrType = NULL;
static PyObject *tl_progressErrValue = NULL;
static PyObject *tl_progressErrTb = NULL;
static int tl_progressLastPhase = 0;
static double tl_progressLastTime = 0;
static double tl_progressInterval = 0;

/* Least seconds between two calls into Python within one phase. */
#define TL_PROGRESS_INTERVAL 0.2

/* TOLVU_PROGRESS_INTERVAL, seconds as a decimal number of 0 or more, sets
 * another least interval: 0 passes every report, so that a test sees the
 * steps of a phase that ends within the interval.  Anything else: the
 * default. */
static double tl_progressIntervalSet(void)
{
    const char *s = getenv("TOLVU_PROGRESS_INTERVAL");
    char *end = NULL;
    double v = s != NULL && *s != '\0' ? strtod(s, &end) : -1;
    return end != NULL && *end == '\0' && v >= 0 ? v : TL_PROGRESS_INTERVAL;
}

static double tl_monotonicSeconds(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

/* The engine's hook: runs on the sorting thread without the interpreter
 * lock, and takes it only for the calls that pass the rate limit (a new
 * phase, the end of a phase, or enough time since the last call). */
static void tl_progressToPython(int phase, long long done, long long total)
{
    if (tl_progressCallable == NULL || tl_progressErrType != NULL)
        return;
    double now = tl_monotonicSeconds();
    int bEnd = total >= 0 && done >= total;
    if (phase == tl_progressLastPhase && !bEnd && now - tl_progressLastTime < tl_progressInterval)
        return;
    tl_progressLastPhase = phase;
    tl_progressLastTime = now;

    PyGILState_STATE state = PyGILState_Ensure();
    PyObject *r = PyObject_CallFunction(tl_progressCallable, "iLL", phase, done, total);
    if (r == NULL) {
        PyErr_Fetch(&tl_progressErrType, &tl_progressErrValue, &tl_progressErrTb);
        tl_requestStop();
    } else
        Py_DECREF(r);
    PyGILState_Release(state);
}

/* ---- _tolvu.run ------------------------------------------------------- */

/* Bytes copied between two looks for a stop request. */
#define TL_COPY_PIECE ((size_t)16 << 20)

/* A read stream over a copy of the n bytes at data, backed by a real file
 * descriptor (standard input is waited for with poll, which needs one): an
 * anonymous memory file, else an unnamed temporary file.  NULL on failure.
 * A stop asked during the copy cuts it short: the run that reads the
 * stream sees the request at its first boundary, never the cut. */
static FILE *tl_openBytes(const char *data, size_t n)
{
    int fd = memfd_create("tolvu_input", MFD_CLOEXEC);
    if (fd < 0) {
        FILE *f = tmpfile();
        if (f == NULL)
            return NULL;
        fd = dup(fileno(f));
        fclose(f);
        if (fd < 0)
            return NULL;
    }
    size_t done = 0;
    while (done < n && tl_stopRequested() == 0) {
        ssize_t w = write(fd, data + done, n - done < TL_COPY_PIECE ? n - done : TL_COPY_PIECE);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            close(fd);
            return NULL;
        }
        done += (size_t)w;
    }
    FILE *f = lseek(fd, 0, SEEK_SET) == 0 ? fdopen(fd, "rb") : NULL;
    if (f == NULL)
        close(fd);
    return f;
}

/* What one _tolvu.run call hands the engine: its keywords as C data, with
 * what keeps them alive (a reference to the progress callable, the view of
 * the input bytes).  Filled by tl_runParse, released by tl_runRequestFree
 * on every path. */
typedef struct tl_runRequest {
    char **argv;
    int argc;
    int quiet, threads, check, echo, captureOutput;
    const char *stdinCopy;
    PyObject *progress; /* a reference of its own; NULL for None */
    Py_buffer input;    /* input.obj is NULL when no input was given */
} tl_runRequest;

/* What the run left for the caller: the engine's result and figures, the
 * captured messages and output, and what the progress callable raised. */
typedef struct tl_runOutcome {
    int result = 1, kind = 0, stopSignal = 0, bStreamsFailed = 0;
    long dropped = 0, disorder = 0;
    std::string messages, disorderRecord, warningLines;
    char *outBytes = NULL;
    size_t outLen = 0;
    PyObject *errType = NULL, *errValue = NULL, *errTb = NULL;
} tl_runOutcome;

static void tl_runRequestFree(tl_runRequest *r)
{
    if (r->argv != NULL)
        free_argv(r->argv, r->argc);
    Py_XDECREF(r->progress);
    if (r->input.obj != NULL)
        PyBuffer_Release(&r->input);
}

static void tl_runOutcomeFree(tl_runOutcome *o)
{
    free(o->outBytes);
    Py_XDECREF(o->errType);
    Py_XDECREF(o->errValue);
    Py_XDECREF(o->errTb);
}

/* Fills r from the call's arguments.  0, or -1 with the Python exception
 * set. */
static int tl_runParse(tl_runRequest *r, PyObject *args, PyObject *kwargs)
{
    static const char *keywords[] = {"args", "quiet", "threads", "progress", "check", "echo",
                                     "input", "capture_output", "stdin_copy", NULL};
    PyObject *list = NULL, *progress = Py_None;
    r->quiet = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O!|$piOppy*pz:run", (char **)keywords,
                                     &PyList_Type, &list, &r->quiet, &r->threads, &progress,
                                     &r->check, &r->echo, &r->input, &r->captureOutput,
                                     &r->stdinCopy))
        return -1;
    if (progress != Py_None) {
        if (!PyCallable_Check(progress)) {
            PyErr_SetString(PyExc_TypeError, "progress must be callable or None");
            return -1;
        }
        Py_INCREF(progress);
        r->progress = progress;
    }
    r->argv = build_argv(list, &r->argc);
    return r->argv == NULL ? -1 : 0;
}

/* The engine's run for r, on the calling thread without the interpreter
 * lock: standard input from the caller's bytes and standard output into
 * memory when asked, the run's settings made and, after it, put back to
 * what _tolvu.tolvu has always run with; then the figures the caller
 * reads. */
static void tl_runEngine(const tl_runRequest *r, tl_runOutcome *o, tl_session *session)
{
    tl_sessionBegin(session);
    FILE *realStdin = stdin, *realStdout = stdout;
    FILE *memIn = NULL, *memOut = NULL;
    if (r->input.obj != NULL) {
        memIn = tl_openBytes((const char *)r->input.buf, (size_t)r->input.len);
        if (memIn == NULL)
            o->bStreamsFailed = 1;
        else
            stdin = memIn;
    }
    if (r->input.obj != NULL || r->captureOutput) {
        memOut = open_memstream(&o->outBytes, &o->outLen);
        if (memOut == NULL)
            o->bStreamsFailed = 1;
        else
            stdout = memOut;
    }
    tl_setQuiet(r->quiet);
    tl_setThreadCount(r->threads);
    tl_setCheckOnly(r->check);
    tl_setStdinCopy(r->stdinCopy);
    tl_setProgressHook(tl_progressCallable != NULL ? tl_progressToPython : NULL);

    o->result = o->bStreamsFailed ? 1 : tolvu_file(r->argc, r->argv);
    stdin = realStdin;
    stdout = realStdout;
    if (memIn != NULL)
        fclose(memIn);
    if (memOut != NULL)
        fclose(memOut); /* outBytes and outLen now hold the output */

    tl_setProgressHook(NULL);
    tl_setCheckOnly(0);
    tl_setStdinCopy(NULL);
    tl_setQuiet(0);
    tl_setThreadCount(0);
    tl_sessionEnd(session);
    /* The end of tl_holdStopSignals' bracket: the run has cleaned up. */
    tl_raiseStopSignal(tl_releaseStopSignals());
    o->kind = tl_failureKind();
    o->stopSignal = tl_lastStopSignal();
    o->dropped = tl_droppedRecords();
    o->disorder = tl_checkDisorder();
    long recLen = 0;
    const char *rec = tl_checkDisorderRecord(&recLen);
    o->disorderRecord.assign(rec, (size_t)recLen);
    o->warningLines = tl_runWarnings();
}

/* Runs r with tl_runLock taken and the stop signals held (tl_runEngine),
 * the progress callable and the capture in place meanwhile; gives the lock
 * back after collecting what the run left in the shared state. */
static void tl_runHeld(const tl_runRequest *r, tl_runOutcome *o)
{
    /* From here the run state and the capture belong to this thread. */
    tl_progressCallable = r->progress;
    tl_progressLastPhase = 0;
    tl_progressLastTime = 0;
    tl_progressInterval = tl_progressIntervalSet();
    tl_session session;
    tl_sessionOpen(&session, r->echo);
    Py_BEGIN_ALLOW_THREADS
    tl_runEngine(r, o, &session);
    Py_END_ALLOW_THREADS
    tl_progressCallable = NULL;
    o->errType = tl_progressErrType;
    o->errValue = tl_progressErrValue;
    o->errTb = tl_progressErrTb;
    tl_progressErrType = tl_progressErrValue = tl_progressErrTb = NULL;
    o->messages.swap(tl_captured);
    tl_unlockRun();
}

/* ---- the result ------------------------------------------------------- */

static PyStructSequence_Field tl_runResultFields[] = {
    {"returncode", "0 when the run completed, 1 when it failed"},
    {"messages", "what the engine printed on standard error"},
    {"failure_kind", "2 for a usage error, 1 for another failure, 0 after success"},
    {"dropped_records", "records left out for lack of a sort key"},
    {"disorder", "after a check, the number of the first record out of order (0: in order)"},
    {"disorder_record", "that record's bytes"},
    {"output", "what the run wrote on standard output, when input or capture_output was given"},
    {"warnings", "the warning lines of a completed run, one per line"},
    {NULL, NULL},
};

static PyStructSequence_Desc tl_runResultDesc = {
    "_tolvu.RunResult",
    "What one _tolvu.run left: its result, messages and figures, by name.",
    tl_runResultFields,
    8,
};

static PyTypeObject *tl_runResultType = NULL;

/* The RunResult of o, whose output object it takes over; NULL with the
 * Python exception set when the run is to raise instead: Ctrl-C stopped
 * it, its progress callable raised, or memory ran out. */
static PyObject *tl_runResult(const tl_runRequest *r, tl_runOutcome *o)
{
    PyObject *output = Py_None;
    Py_INCREF(output);
    if (r->input.obj != NULL || r->captureOutput) {
        Py_DECREF(output);
        output = o->bStreamsFailed ? NULL
                                   : PyBytes_FromStringAndSize(o->outBytes ? o->outBytes : "",
                                                               (Py_ssize_t)o->outLen);
        if (output == NULL)
            return PyErr_NoMemory();
    }
    /* The engine held SIGINT for the length of the run and has cleaned up. */
    if (o->stopSignal == SIGINT && tl_passOnInterrupt() != 0) {
        Py_DECREF(output);
        return NULL;
    }
    if (o->errType != NULL) {
        Py_DECREF(output);
        PyErr_Restore(o->errType, o->errValue, o->errTb);
        o->errType = o->errValue = o->errTb = NULL;
        return NULL;
    }
    PyObject *items = Py_BuildValue("(iNilly#NN)", o->result, tl_messagesText(o->messages),
                                    o->kind, o->dropped, o->disorder, o->disorderRecord.data(),
                                    (Py_ssize_t)o->disorderRecord.size(), output,
                                    tl_messagesText(o->warningLines));
    if (items == NULL)
        return NULL;
    PyObject *value = PyStructSequence_New(tl_runResultType);
    for (Py_ssize_t j = 0; value != NULL && j < PyTuple_GET_SIZE(items); j++) {
        PyObject *item = PyTuple_GET_ITEM(items, j);
        Py_INCREF(item);
        PyStructSequence_SetItem(value, j, item);
    }
    Py_DECREF(items);
    return value;
}

static PyObject *py_run(PyObject *self, PyObject *args, PyObject *kwargs)
{
    (void)self;
    tl_runRequest request = {};
    tl_runOutcome outcome;
    PyObject *value = NULL;
    if (tl_runParse(&request, args, kwargs) == 0) {
        /* What Python has buffered goes out before the engine's own writes. */
        fflush(stdout);
        fflush(stderr);
        if (tl_lockRun() == 0 && tl_holdStopSignals() == 0) {
            tl_runHeld(&request, &outcome);
            value = tl_runResult(&request, &outcome);
        }
    }
    tl_runOutcomeFree(&outcome);
    tl_runRequestFree(&request);
    return value;
}

/* ---- _tolvu.partition -------------------------------------------------- */

/* What partition() holds while the engine runs: the parsed arguments as C
 * data, with the Python objects that keep them alive.  Released by
 * tl_partitionFree on every path. */
typedef struct tl_partitionArgs {
    char **argv;
    int argc;
    PyObject *path;       /* bytes (file system encoding) */
    PyObject *splitters;  /* tuple of bytes */
    PyObject **pieces;    /* nPieces bytes, or NULL */
    long nPieces;
    const char **pieceText;
    const char **splitterText;
    long *splitterLens;
    long *counts;
} tl_partitionArgs;

static void tl_partitionFree(tl_partitionArgs *a)
{
    if (a->argv != NULL)
        free_argv(a->argv, a->argc);
    Py_XDECREF(a->path);
    Py_XDECREF(a->splitters);
    for (long j = 0; a->pieces != NULL && j < a->nPieces; j++)
        Py_XDECREF(a->pieces[j]);
    free(a->pieces);
    free(a->pieceText);
    free(a->splitterText);
    free(a->splitterLens);
    free(a->counts);
}

/* Fills a from the call's objects.  0, or -1 with the Python exception set. */
static int tl_partitionParse(tl_partitionArgs *a, PyObject *list, PyObject *splitters,
                             PyObject *pieces, long long start, long long end, int samples,
                             int threads)
{
    if (start < 0 || end < start) {
        PyErr_SetString(PyExc_ValueError, "start and end must give a range: 0 <= start <= end");
        return -1;
    }
    if (samples < 0 || threads < 0) {
        PyErr_SetString(PyExc_ValueError, "samples and threads must not be negative");
        return -1;
    }
    if (!PyList_Check(splitters) && !PyTuple_Check(splitters)) {
        PyErr_SetString(PyExc_TypeError, "splitters must be a list of bytes");
        return -1;
    }
    /* A tuple of its own: the records stay alive while the engine reads
     * them without the interpreter lock, whatever happens to the list. */
    a->splitters = PySequence_Tuple(splitters);
    if (a->splitters == NULL)
        return -1;
    Py_ssize_t n = PyTuple_GET_SIZE(a->splitters);
    a->splitterText = (const char **)malloc(sizeof(char *) * (size_t)(n + 1));
    a->splitterLens = (long *)malloc(sizeof(long) * (size_t)(n + 1));
    a->counts = (long *)malloc(sizeof(long) * (size_t)(n + 1));
    if (a->splitterText == NULL || a->splitterLens == NULL || a->counts == NULL) {
        PyErr_NoMemory();
        return -1;
    }
    for (Py_ssize_t j = 0; j < n; j++) {
        PyObject *item = PyTuple_GET_ITEM(a->splitters, j);
        if (!PyBytes_Check(item)) {
            PyErr_SetString(PyExc_TypeError, "splitters must be a list of bytes");
            return -1;
        }
        a->splitterText[j] = PyBytes_AS_STRING(item);
        a->splitterLens[j] = (long)PyBytes_GET_SIZE(item);
    }
    if (pieces != Py_None) {
        if (!PyList_Check(pieces) || PyList_GET_SIZE(pieces) != n + 1) {
            PyErr_SetString(PyExc_ValueError,
                            "pieces must be a list of one path more than there are splitters, or None");
            return -1;
        }
        a->nPieces = (long)(n + 1);
        a->pieces = (PyObject **)calloc((size_t)(n + 1), sizeof(PyObject *));
        a->pieceText = (const char **)malloc(sizeof(char *) * (size_t)(n + 1));
        if (a->pieces == NULL || a->pieceText == NULL) {
            PyErr_NoMemory();
            return -1;
        }
        for (Py_ssize_t j = 0; j <= n; j++) {
            if (!PyUnicode_FSConverter(PyList_GET_ITEM(pieces, j), &a->pieces[j]))
                return -1;
            a->pieceText[j] = PyBytes_AS_STRING(a->pieces[j]);
        }
    }
    a->argv = build_argv(list, &a->argc);
    return a->argv == NULL ? -1 : 0;
}

/* A list of the samples: slices of the result's buffer. */
static PyObject *tl_sampleList(const tl_rangeResult *r)
{
    PyObject *list = PyList_New(r->nSamples);
    for (long k = 0; list != NULL && k < r->nSamples; k++) {
        long from = k > 0 ? r->sampleEnds[k - 1] : 0;
        PyObject *b = PyBytes_FromStringAndSize(r->samples + from, r->sampleEnds[k] - from);
        if (b == NULL) {
            Py_CLEAR(list);
            break;
        }
        PyList_SET_ITEM(list, k, b);
    }
    return list;
}

static PyObject *py_partition(PyObject *self, PyObject *args, PyObject *kwargs)
{
    (void)self;
    static const char *keywords[] = {"args", "path", "start", "end", "splitters", "pieces",
                                     "samples", "threads", NULL};
    PyObject *list = NULL, *splitters = NULL, *pieces = NULL;
    tl_partitionArgs a = {};
    long long start = 0, end = 0;
    int samples = 0, threads = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O!O&LLOO|$ii:partition", (char **)keywords,
                                     &PyList_Type, &list, PyUnicode_FSConverter, &a.path,
                                     &start, &end, &splitters, &pieces, &samples, &threads))
        return NULL;
    if (tl_partitionParse(&a, list, splitters, pieces, start, end, samples, threads) != 0) {
        tl_partitionFree(&a);
        return NULL;
    }
    tl_rangeJob job = {PyBytes_AS_STRING(a.path), start, end, a.splitterText, a.splitterLens,
                       (long)PyTuple_GET_SIZE(a.splitters), a.pieceText, samples};
    tl_rangeResult res = {};
    res.counts = a.counts;

    fflush(stdout);
    fflush(stderr);
    if (tl_lockRun() != 0) {
        tl_partitionFree(&a);
        return NULL;
    }
    tl_session session;
    tl_sessionOpen(&session, 0);
    int result, kind;
    Py_BEGIN_ALLOW_THREADS
    tl_sessionBegin(&session);
    tl_setQuiet(1);
    tl_setThreadCount(threads);
    result = tl_rangesort(a.argc, a.argv, &job, &res);
    tl_setQuiet(0);
    tl_setThreadCount(0);
    tl_sessionEnd(&session);
    kind = tl_failureKind();
    Py_END_ALLOW_THREADS
    std::string messages;
    messages.swap(tl_captured);
    tl_unlockRun();

    PyObject *counts = PyList_New(job.nSplitters + 1);
    for (long p = 0; counts != NULL && p <= job.nSplitters; p++) {
        PyObject *v = PyLong_FromLong(res.counts[p]);
        if (v == NULL) {
            Py_CLEAR(counts);
            break;
        }
        PyList_SET_ITEM(counts, p, v);
    }
    PyObject *sampleList = tl_sampleList(&res);
    free(res.samples);
    free(res.sampleEnds);
    tl_partitionFree(&a);
    if (counts == NULL || sampleList == NULL) {
        Py_XDECREF(counts);
        Py_XDECREF(sampleList);
        return NULL;
    }
    if (tl_passOnInterrupt() != 0) {
        Py_DECREF(counts);
        Py_DECREF(sampleList);
        return NULL;
    }
    return Py_BuildValue("(iNilNN)", result,
                         tl_messagesText(messages),
                         kind, res.dropped, counts, sampleList);
}

/* The engine's notices (version, rights, contact, licence) and its usage
 * text, in the language of the moment. */
static PyObject *py_notices(PyObject *self, PyObject *noargs)
{
    (void)self;
    (void)noargs;
    std::string text = tl_GetVersion();
    text += tl_GetCopyright();
    text += tl_GetContact();
    text += tl_GetLicense();
    return PyUnicode_FromStringAndSize(text.data(), (Py_ssize_t)text.size());
}

static PyObject *py_usage(PyObject *self, PyObject *noargs)
{
    (void)self;
    (void)noargs;
    return PyUnicode_FromString(tl_GetHelp());
}

/* ---- record boundaries for cutting inputs into ranges -------------------
 * None of these calls touches the run state, so none takes tl_runLock;
 * the file scans run with the interpreter lock released. */

static PyObject *tl_offsetList(const long long *offsets, long count)
{
    PyObject *list = PyList_New(count);
    if (list == NULL) {
        return NULL;
    }
    for (long j = 0; j < count; j++) {
        PyObject *v = PyLong_FromLongLong(offsets[j]);
        if (v == NULL) {
            Py_DECREF(list);
            return NULL;
        }
        PyList_SET_ITEM(list, j, v);
    }
    return list;
}

/* cut_file(path, step, newline, csv, start) -> list of offsets, and
 * plan_file(path, step, newline, csv, start, samples, threads) ->
 * (bounds, samples): the boundaries of cut_file and a list of (begin, end)
 * offsets of sample records.  bSamples tells which of the two is called. */
static PyObject *tl_planFile(PyObject *args, int bSamples)
{
    PyObject *pathObj = NULL;
    long long step = 0;
    const char *sep = NULL;
    int bCsv = 0;
    long long start = 0;
    long nSamples = 0;
    int threads = 1;
    if (!PyArg_ParseTuple(args, bSamples ? "O&LypLli" : "O&LypL", PyUnicode_FSConverter,
                          &pathObj, &step, &sep, &bCsv, &start, &nSamples, &threads)) {
        return NULL;
    }
    size_t sepLen = strlen(sep);
    const char *wrong = NULL;
    if (step < 1 || start < 0 || sepLen < 1 || sepLen > 2)
        wrong = "step must be positive, start not negative and newline 1 or 2 bytes";
    else if (nSamples < 0 || threads < 1)
        wrong = "samples must not be negative and threads positive";
    if (wrong != NULL) {
        Py_DECREF(pathObj);
        PyErr_SetString(PyExc_ValueError, wrong);
        return NULL;
    }
    int fd = open(PyBytes_AS_STRING(pathObj), O_RDONLY | O_CLOEXEC);
    tl_cutPlan plan;
    int rc = 1;
    if (fd >= 0) {
        Py_BEGIN_ALLOW_THREADS
        rc = tl_cut_plan(fd, sep, bCsv, step, start, nSamples, threads, &plan);
        Py_END_ALLOW_THREADS
        close(fd);
    }
    if (rc != 0)
        PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, pathObj);
    Py_DECREF(pathObj);
    if (rc != 0)
        return NULL;
    PyObject *bounds = tl_offsetList(plan.bounds, plan.nBounds);
    if (!bSamples || bounds == NULL) {
        tl_cut_plan_free(&plan);
        return bounds;
    }
    PyObject *samples = PyList_New(plan.nSamples);
    for (long k = 0; samples != NULL && k < plan.nSamples; k++) {
        PyObject *pair = Py_BuildValue("(LL)", plan.samples[2 * k], plan.samples[2 * k + 1]);
        if (pair == NULL) {
            Py_CLEAR(samples);
            break;
        }
        PyList_SET_ITEM(samples, k, pair);
    }
    tl_cut_plan_free(&plan);
    if (samples == NULL) {
        Py_DECREF(bounds);
        return NULL;
    }
    PyObject *result = PyTuple_Pack(2, bounds, samples);
    Py_DECREF(bounds);
    Py_DECREF(samples);
    return result;
}

static PyObject *py_cut_file(PyObject *self, PyObject *args)
{
    (void)self;
    return tl_planFile(args, 0);
}

static PyObject *py_plan_file(PyObject *self, PyObject *args)
{
    (void)self;
    return tl_planFile(args, 1);
}

/* record_ends(data, newline, csv) -> list of the offsets just past every
 * record end in data. */
static PyObject *py_record_ends(PyObject *self, PyObject *args)
{
    (void)self;
    Py_buffer data;
    const char *sep = NULL;
    int bCsv = 0;
    if (!PyArg_ParseTuple(args, "y*yp", &data, &sep, &bCsv)) {
        return NULL;
    }
    tl_cutState st;
    if (tl_cut_init(&st, sep, bCsv) != 0) {
        PyBuffer_Release(&data);
        PyErr_SetString(PyExc_ValueError, "newline must be 1 or 2 bytes");
        return NULL;
    }
    long max = (long)(data.len / (Py_ssize_t)strlen(sep)) + 1;
    long long *ends = (long long *)malloc(sizeof(long long) * (size_t)max);
    if (ends == NULL) {
        PyBuffer_Release(&data);
        return PyErr_NoMemory();
    }
    long count;
    Py_BEGIN_ALLOW_THREADS
    count = tl_cut_scan(&st, (const char *)data.buf, (long)data.len, ends, max);
    Py_END_ALLOW_THREADS
    PyBuffer_Release(&data);
    PyObject *list = tl_offsetList(ends, count);
    free(ends);
    return list;
}

static PyMethodDef TolvuMethods[] = {
    {"tolvu", py_tolvu, METH_VARARGS, "Run tolvu with argument list"},
    {"run", (PyCFunction)(void (*)(void))py_run, METH_VARARGS | METH_KEYWORDS,
     "run(args, *, quiet=True, threads=0, progress=None, check=False, echo=False, input=None,\n"
     "    capture_output=False, stdin_copy=None)\n"
     "--\n\n"
     "Run one sort without holding the interpreter lock.  Returns a RunResult\n"
     "(returncode, messages, failure_kind, dropped_records, disorder,\n"
     "disorder_record, output, warnings): output is what the run wrote on\n"
     "standard output when input (bytes read as standard input) or\n"
     "capture_output was given, else None; warnings the warning lines among\n"
     "the messages (a CSV quote that its input never closes), one line each.\n"
     "stdin_copy: the path of an input file that is a copy of standard input,\n"
     "which the messages then name as standard input."},
    {"partition", (PyCFunction)(void (*)(void))py_partition, METH_VARARGS | METH_KEYWORDS,
     "partition(args, path, start, end, splitters, pieces, *, samples=0, threads=0)\n"
     "--\n\n"
     "Sort bytes [start, end) of the file at path by the sort options args\n"
     "(no input file, -O, -M or -H) and write the sorted records into\n"
     "pieces[p]: the records that order before splitters[p] and, for p > 0,\n"
     "not before splitters[p - 1].  pieces None only reads the range, for its\n"
     "samples.  Returns (result, messages, failure_kind, dropped_records,\n"
     "counts, samples): the records written to each piece (a piece without\n"
     "records is not created) and samples records evenly spaced among the\n"
     "range's records."},
    {"notices", py_notices, METH_NOARGS, "The version, rights, contact and licence notices."},
    {"usage", py_usage, METH_NOARGS, "The engine's usage text."},
    {"cut_file", py_cut_file, METH_VARARGS,
     "cut_file(path, step, newline, csv, start) -> list of int\n"
     "--\n\n"
     "Record boundaries about every step bytes of a file read from byte start\n"
     "on (the first record end at or after each step)."},
    {"plan_file", py_plan_file, METH_VARARGS,
     "plan_file(path, step, newline, csv, start, samples, threads) -> (bounds, samples)\n"
     "--\n\n"
     "The boundaries of cut_file and up to samples sample records of a file,\n"
     "as (begin, end) offsets: the record beginning at the first record\n"
     "boundary at or after each of samples evenly spaced offsets from start.\n"
     "CSV quotes are counted on threads threads; only a few bytes around\n"
     "each boundary and sample are read besides."},
    {"record_ends", py_record_ends, METH_VARARGS,
     "record_ends(data, newline, csv) -> list of int\n"
     "--\n\n"
     "The offset just past every record end in data (CSV: outside quotes)."},
    {NULL, NULL, 0, NULL},
};

static struct PyModuleDef tolvumodule = {
    PyModuleDef_HEAD_INIT,
    "_tolvu", /* name */
    NULL,     /* no module documentation */
    -1,       /* no per-module state */
    TolvuMethods,
    NULL, NULL, NULL, NULL,
};

PyMODINIT_FUNC PyInit__tolvu(void)
{
    PyObject *m = PyModule_Create2(&tolvumodule, 1013);
    if (m == NULL)
        return NULL;
    if (tl_runResultType == NULL)
        tl_runResultType = PyStructSequence_NewType(&tl_runResultDesc);
    /* The module's own reference: PyModule_AddObject takes it on success. */
    Py_XINCREF(tl_runResultType);
    if (tl_runResultType == NULL ||
        PyModule_AddObject(m, "RunResult", (PyObject *)tl_runResultType) != 0) {
        Py_XDECREF(tl_runResultType);
        Py_DECREF(m);
        return NULL;
    }
    /* The package's version, the one the engine's notices print. */
    if (PyModule_AddStringConstant(m, "__version__", TOLVU_VERSION) != 0) {
        Py_DECREF(m);
        return NULL;
    }
    return m;
}
