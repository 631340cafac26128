/*
 * tolvu.cpp - the sort driver and the external-sort orchestration (the
 * end-of-run reset is tl_reset's).
 *
 * One call of tolvu_file is one sort.  It runs as a straight sequence of
 * phases over the run state of tl_types (see tolvu.h for the picture):
 * options are loaded and checked, the pool is sized and created, the empty
 * block list is made, exactly one road sorts, and the run state is reset.
 * Every function it calls prints its own message when it fails; the driver
 * adds the common failure line and leaves through the single failure exit,
 * which also resets the run state, so a failed run never leaks a stream, a
 * pool or an argument copy into the next one.
 *
 * Pool sizing belongs to the budget module (tl_budget.h): the driver asks
 * it for the run's budget (runBudget: -W, or what the machine lets this
 * process use), the pool sized from the input and created with its
 * fallbacks, and every road takes its shares from that record.  A
 * fallback, or an in-memory buffer that cannot be had, sends the files
 * through the temporary file.
 *
 * External road (tl_sortByTempFile).  The temporary file's life cycle
 * (create exclusively, split, close, reopen, open the output, merge, close,
 * remove; every failure after the creation removes it) is the one standard
 * input shares, tl_sortThroughTempFile of tl_tempfile.  What is this road's
 * own is the split: every input file opened unbuffered in command-line
 * order, its CSV header line read (-H), and cut into sorted blocks appended
 * one after another; and its verbose lines.  Every close of a stream that
 * was written is checked: a stream that cannot be flushed lost data.
 *
 * On every road a regular-file -O, and -E alike, is written beside itself
 * and put in its place (tl_commitOutputFile) only once the whole run has
 * succeeded; a failed or stopped run leaves -O and -E as they were.
 */
#include "tolvu.h"

#include <stdio_ext.h>

#include "tl_budget.h"
#include "tl_control.h"
#include "tl_getopt.h"
#include "tl_input.h"
#include "tl_io.h"
#include "tl_list.h"
#include "tl_memory.h"
#include "tl_message.h"
#include "tl_origin.h"
#include "tl_outfile.h"
#include "tl_parallel.h"
#include "tl_paras.h"
#include "tl_sort.h"
#include "tl_sort_csv.h"
#include "tl_sort_fix.h"
#include "tl_sort_variable.h"
#include "tl_stdin.h"
#include "tl_tempfile.h"
#include "tl_utils.h"

/* Milliseconds between two processor-clock stamps, as the verbose lines
 * print them. */
static double tl_elapsedMs(clock_t from, clock_t to)
{
    return (double)(to - from) / TL_CLOCK_RATE * 1000;
}

/* The name an output stream is reported under: its path, or "stdout". */
static const char *tl_outputName(const char *path)
{
    return path != NULL ? path : "stdout";
}

/* ==== the road chosen ================================================= */

/* Verbose: the road the sizing chose, and why. */
static void tl_printRoadChoice(void)
{
    if (argsInfo.bMerge == 1)
        tl_printMsg(&MSG_DRV_V_ROAD_MERGE);
    else if (tl_streamInput() != NULL)
        tl_printMsg(&MSG_DRV_V_ROAD_STREAM);
    else if (argsInfo.inFileNums == 0)
        tl_printMsg(&MSG_DRV_V_ROAD_STDIN);
    else if (argsInfo.bMemory == 1)
        tl_printMsg(&MSG_DRV_V_ROAD_INMEM, TL_KB_UP(runBudget.need));
    else if (runBudget.bFellBack)
        tl_printMsg(&MSG_DRV_V_ROAD_FALLBACK);
    else
        tl_printMsg(&MSG_DRV_V_ROAD_TEMP, TL_KB_UP(runBudget.need));
}

/* ==== external sort orchestration ===================================== */

/* Cuts input file idx into sorted blocks appended to the temporary file.
 * Returns 0, or 1 after printing why; the input stream is closed either
 * way, the temporary stream is left to the caller. */
static int tl_splitOneFile(long idx)
{
    FileInfo *fi = &argsInfo.arrInFile[idx];
    FILE *in = tl_openInput(fi, &MSG_TMP_OPEN_INPUT, &MSG_TMP_INPUT_SETBUF);
    if (in == NULL)
        return 1;
    /* The split's messages name the input through its origin. */
    tl_originSet(0, idx, fi->size);

    int rc;
    switch (tl_runLayout()) {
    case TL_LAYOUT_FIXED:
        rc = tl_splitSortFile(in, fi, tmpFile, fi->size);
        break;
    case TL_LAYOUT_VARIABLE:
        rc = tl_splitSortFile_variable(in, fi, tmpFile, fi->size);
        break;
    default: {
        long headerLen = 0;
        if (argsInfo.bHeader != 0 && tl_readCsvHeader(in, fi, idx == 0, &headerLen) != 0) {
            fclose(in);
            return 1;
        }
        rc = tl_splitSortFile_csv(in, fi, tmpFile, fi->size - headerLen);
        break;
    }
    }
    fclose(in);
    if (rc != 0) {
        tl_printMsg(&MSG_TMP_SPLIT);
        return 1;
    }
    return 0;
}

/* The file road's split (its tl_tempRoad.split): every input file, in
 * command-line order, cut into blocks appended to the temporary file. */
static int tl_splitInputFiles(void *ctx)
{
    (void)ctx;
    tl_progressStart(TL_PHASE_SPLIT, argsInfo.totalFileSize);
    for (long i = 0; i < argsInfo.inFileNums; i++) {
        if (tl_pollStop() || tl_splitOneFile(i) != 0)
            return 1;
    }
    return 0;
}

static void tl_noteSplitStart(void)
{
    tl_printMsg(&MSG_TMP_V_SPLIT_START, tl_GetTimeInfo());
}

static void tl_noteSplitDone(void)
{
    tl_printMsg(&MSG_TMP_V_BLOCKS, dataInfo.cnt);
    tl_printMsg(&MSG_TMP_V_SPLIT_TIME, tl_elapsedMs(start, finish));
    tl_printMsg(&MSG_TMP_V_SPLIT_DONE, tl_GetTimeInfo());
    tl_printMsg(&MSG_TMP_V_MERGE_START, tl_GetTimeInfo());
}

static void tl_noteMergeDone(void)
{
    tl_printMsg(&MSG_TMP_V_MERGE_TIME, tl_elapsedMs(start, finish));
    tl_printMsg(&MSG_TMP_V_MERGE_DONE, tl_GetTimeInfo());
}

/* Once the output has been opened the merge may have printed to it, so
 * the message starts on a line of its own. */
static void tl_reportUndeleted(enum tl_tempStage stage, const char *path, int err)
{
    if (stage != TL_TEMP_SPLIT)
        tl_printFixed("\n");
    tl_printFailure(&MSG_TMP_DELETE, err, path);
}

int tl_sortByTempFile(void)
{
    /* A failed header write is a failed merge here too, and the merge is
     * done only once the file is gone. */
    static const tl_tempRoad road = {tl_splitInputFiles, NULL, tl_noteSplitStart, tl_noteSplitDone,
                                     tl_noteMergeDone, tl_reportUndeleted, NULL, 1, 0};
    return tl_sortThroughTempFile(&road);
}

/* ==== roads =========================================================== */

/* Input files that fit: one buffer, sorted in memory.  When the buffer
 * cannot be had the files go through the temporary file with the default
 * budget instead.  Returns 0, or 1 after the failing step's message. */
static int tl_sortInMemory(void)
{
    if (VERBOSE)
        tl_printMsg(&MSG_DRV_V_INMEM_START);

    /* Room for every byte plus the newline code the loader completes at
     * the end of each file. */
    long bufSize = argsInfo.sep_len * argsInfo.inFileNums + argsInfo.totalFileSize;
    char *buf = (char *)tl_qmalloc(memPool, bufSize);
    if (buf == NULL && tl_isCheckOnly()) {
        tl_printFailure(&MSG_DRV_BUF_ALLOC, ENOMEM, TL_KB_TRUNC(argsInfo.totalFileSize));
        tl_printMsg(&MSG_CHECK_TOO_LARGE);
        return 1;
    }
    if (buf == NULL) {
        /* The split phase sizes its chunks from the budget; the pool
         * itself stays as it is. */
        tl_budget_share(&runBudget, TL_MEM_DEFAULT);
        tl_printMsg(&MSG_DRV_TO_TEMP, TL_KB_TRUNC(argsInfo.totalFileSize), tl_reasonText(ENOMEM),
                    TL_KB_UP(runBudget.external));
        argsInfo.bMemory = 0;
        return tl_sortByTempFile();
    }

    if (VERBOSE)
        start = clock();
    /* On failure the buffer goes with the pool. */
    tl_progressStart(TL_PHASE_READ, argsInfo.totalFileSize);
    if (tl_inputFile(buf) != 0 || tl_pollStop())
        return 1;
    if (VERBOSE) {
        finish = clock();
        tl_printMsg(&MSG_DRV_V_READ_TIME, tl_elapsedMs(start, finish));
    }

    /* The sort takes the buffer over and releases it on success. */
    if (tl_msortInMemory(buf, argsInfo.totalFileSize) != 0)
        return 1;
    if (VERBOSE)
        tl_printMsg(&MSG_DRV_V_INMEM_DONE);
    return 0;
}

static int tl_sortPresortedFiles(void)
{
    if (VERBOSE)
        tl_printMsg(&MSG_DRV_V_MERGE_START);
    if (tl_mergeSortMultiFile() != 0) {
        tl_printMsg(&MSG_DRV_MERGE_FAILED);
        return 1;
    }
    if (VERBOSE)
        tl_printMsg(&MSG_DRV_V_MERGE_DONE);
    return 0;
}

static int tl_sortStdin(void)
{
    if (VERBOSE)
        tl_printMsg(&MSG_DRV_V_STDIN_START);
    if (tl_stdin() != 0) {
        /* A named stream's messages have named it. */
        if (tl_streamInput() == NULL)
            tl_printMsg(&MSG_DRV_STDIN_FAILED);
        return 1;
    }
    if (VERBOSE)
        tl_printMsg(&MSG_DRV_V_STDIN_DONE);
    return 0;
}

/* Exactly one road, first match wins.  An order check reads its files in
 * memory only (it compares neighbours in input order, which the external
 * road never sees side by side); files that are all empty hold nothing and
 * are in order under any budget.  Standard input, or a lone input that is
 * a stream, goes the standard-input road. */
static int tl_runRoad(void)
{
    int bStream = tl_readsStream();
    if (tl_isCheckOnly() && !bStream) {
        if (argsInfo.bMemory != 1 && argsInfo.totalFileSize > 0) {
            tl_printMsg(&MSG_CHECK_TOO_LARGE);
            return 1;
        }
        return tl_sortInMemory();
    }
    if (argsInfo.bMerge == 1)
        return tl_sortPresortedFiles();
    if (bStream)
        return tl_sortStdin();
    if (argsInfo.bMemory == 1)
        return tl_sortInMemory();
    return tl_sortByTempFile();
}

/* ==== verbose report ================================================== */

typedef struct tl_counterLine {
    const tl_msg *heading; /* section heading printed before the line, or NULL */
    const tl_msg *kind;    /* the kind of function counted */
    const char *label;     /* the comparison function counted */
    const long *counter;
} tl_counterLine;

/* A line of a counter named after the comparison function it counts, with
 * or without the heading of a section before it. */
#define TL_COUNTER_HEAD(heading, kind, counter) {&heading, &kind, "_" #counter, &counter}
#define TL_COUNTER_ROW(kind, counter) {NULL, &kind, "_" #counter, &counter}

static void tl_printCounters(void)
{
    static const tl_counterLine lines[] = {
        TL_COUNTER_HEAD(MSG_COUNTER_SEC_FIX, MSG_COUNTER_SORT, cmpList),
        TL_COUNTER_ROW(MSG_COUNTER_SORT, cmpList_totalRec),
        TL_COUNTER_ROW(MSG_COUNTER_SPLIT, cmpList_unit),
        TL_COUNTER_ROW(MSG_COUNTER_SPLIT, cmpList_unit_stabilize),
        TL_COUNTER_ROW(MSG_COUNTER_SPLIT, cmpList_unit_totalRec),
        TL_COUNTER_ROW(MSG_COUNTER_SPLIT, cmpList_unit_totalRec_stabilize),
        TL_COUNTER_ROW(MSG_COUNTER_CMP, cmpIfEqual),

        TL_COUNTER_HEAD(MSG_COUNTER_SEC_VAR, MSG_COUNTER_SORT, cmpList_variable),
        TL_COUNTER_ROW(MSG_COUNTER_SORT, cmpList_totalRec_variable),
        TL_COUNTER_ROW(MSG_COUNTER_SPLIT, cmpList_unit_variable),
        TL_COUNTER_ROW(MSG_COUNTER_SPLIT, cmpList_unit_variable_stabilize),
        TL_COUNTER_ROW(MSG_COUNTER_SPLIT, cmpList_unit_totalRec_variable),
        TL_COUNTER_ROW(MSG_COUNTER_SPLIT, cmpList_unit_totalRec_variable_stabilize),
        TL_COUNTER_ROW(MSG_COUNTER_CMP, cmpIfEqual_variable),
        TL_COUNTER_ROW(MSG_COUNTER_CMP, cmpIfEqual_unit_variable),

        TL_COUNTER_HEAD(MSG_COUNTER_SEC_CSV, MSG_COUNTER_SORT, cmpList_csv),
        TL_COUNTER_ROW(MSG_COUNTER_SORT, cmpList_totalRec_csv),
        TL_COUNTER_ROW(MSG_COUNTER_SPLIT, cmpList_unit_csv),
        TL_COUNTER_ROW(MSG_COUNTER_SPLIT, cmpList_unit_csv_stabilize),
        TL_COUNTER_ROW(MSG_COUNTER_SPLIT, cmpList_unit_totalRec_csv),
        TL_COUNTER_ROW(MSG_COUNTER_SPLIT, cmpList_unit_totalRec_csv_stabilize),

        TL_COUNTER_HEAD(MSG_COUNTER_SEC_MERGE, MSG_COUNTER_SORT, cmpList_merge_variable),
        TL_COUNTER_ROW(MSG_COUNTER_SORT, cmpList_merge_variable_stabilize),
        TL_COUNTER_ROW(MSG_COUNTER_SORT, cmpList_merge_totalRec_variable),
        TL_COUNTER_ROW(MSG_COUNTER_SORT, cmpList_merge_totalRec_variable_stabilize),
        TL_COUNTER_ROW(MSG_COUNTER_SORT, cmpList_merge_csv),
        TL_COUNTER_ROW(MSG_COUNTER_SORT, cmpList_merge_csv_stabilize),
        TL_COUNTER_ROW(MSG_COUNTER_SORT, cmpList_merge_totalRec_csv),
        TL_COUNTER_ROW(MSG_COUNTER_SORT, cmpList_merge_totalRec_csv_stabilize),

        TL_COUNTER_HEAD(MSG_COUNTER_SEC_UNIQUE, MSG_COUNTER_CMP, cmpIfEqual),
        TL_COUNTER_ROW(MSG_COUNTER_CMP, cmpIfEqual_variable),
        TL_COUNTER_ROW(MSG_COUNTER_CMP, cmpIfEqual_csv),
        TL_COUNTER_ROW(MSG_COUNTER_CMP, cmpIfEqual_unit_variable),
        TL_COUNTER_ROW(MSG_COUNTER_CMP, cmpIfEqual_unit_csv),
        TL_COUNTER_ROW(MSG_COUNTER_CMP, cmpIfEqual_merge_variable),
        TL_COUNTER_ROW(MSG_COUNTER_CMP, cmpIfEqual_merge_csv),
    };
    for (const tl_counterLine &line : lines) {
        if (line.heading != NULL)
            tl_printMsg(line.heading);
        tl_printMsg(&MSG_COUNTER_LINE, tl_msgText(line.kind), line.label, *line.counter);
    }
}

/* Counters, record count and the process's processor time so far (the run
 * takes no stamp of its own start, so earlier runs are included). */
static void tl_printReport(void)
{
    tl_printCounters();
    tl_printMsg(&MSG_DRV_V_RECORDS, argsInfo.totalRecNum);
    tl_printFixed(TL_REPORT_RULE_OPEN);
    tl_printMsg(&MSG_DRV_V_SUCCESS, tl_GetTimeInfo());
    finish = clock();
    tl_printFixed(TL_REPORT_CLOCK, (long)finish, 0L, (long)finish, TL_CLOCK_RATE);
    double seconds = (double)finish / TL_CLOCK_RATE;
    tl_printMsg(&MSG_DRV_V_SORT_TIME, seconds * 1000, seconds);
    tl_printFixed(TL_REPORT_RULE_CLOSE);
}

/* ==== the run ========================================================= */

/* Every failure after the options were handed to the loader ends here. */
static int tl_failRun(void)
{
    /* A signal may have failed a write before any boundary saw it. */
    tl_pollStop();
    if (tl_failureKind() == TL_FAIL_NONE)
        tl_setFailureKind(TL_FAIL_SORT);
    /* A quiet host reports the failure in its own words; the lines that
     * said why have been printed. */
    if (!tl_isQuiet())
        tl_printMsg(&MSG_DRV_SORT_FAILED);
    fflush(stdout);
    tl_CleanupGlobalVars();
    return 1;
}

/* What must reach its destination before a run may call itself complete:
 * the error file and standard output.  Returns 0, or 1 after printing
 * which write failed. */
static int tl_finishOutputs(void)
{
    int rc = 0;
    if (errFile != NULL) {
        if (tl_closeStream(errFile) != 0) {
            tl_printFailure(&MSG_ERRFILE_WRITE, errno, tl_outputName(argsInfo.errFile.path));
            rc = 1;
        }
        errFile = NULL;
    }
    if (tl_closeStream(stdout) != 0) {
        tl_printFailure(&MSG_OUTPUT_WRITE, errno, "stdout");
        rc = 1;
    }
    return rc;
}

/* A host that runs unbuffered (python -u, PYTHONUNBUFFERED) leaves the C
 * library's standard output without a buffer, and every record written to it
 * would then be a system call of its own.  For the length of a run such a
 * stream gets this buffer; it is flushed and handed back unbuffered before
 * the run returns, so the host sees its stream as it left it. */
static char tl_stdoutBuf[TL_OUT_BUFSIZE];

/* Returns 1 when standard output was unbuffered and now uses tl_stdoutBuf. */
static int tl_bufferStdout(void)
{
    if (__fbufsize(stdout) > 1 || fflush(stdout) != 0)
        return 0;
    return setvbuf(stdout, tl_stdoutBuf, _IOFBF, sizeof tl_stdoutBuf) == 0;
}

static void tl_unbufferStdout(int bBuffered)
{
    if (!bBuffered)
        return;
    fflush(stdout); /* a run has already flushed, and judged, its output */
    setvbuf(stdout, NULL, _IONBF, 0);
}

static int tl_runSort(int argc, char **argv);

/* A run owns the stop signals from its start to its end (see
 * tl_control.h).  A run stopped by one of them has failed and cleaned up
 * when tl_runSort returns; then the signal is raised again under the
 * handler that was found, so that a process with the default action ends
 * with the conventional status, while a host that handles SIGINT itself
 * (Python) turns it into its own interruption. */
int tolvu_file(int argc, char **argv)
{
    int bBuffered = tl_bufferStdout();
    tl_resetDroppedRecords();
    tl_resetWarnings();
    tl_originsReset();
    tl_catchStopSignals();
    int rc = tl_runSort(argc, argv);
    int sig = tl_releaseStopSignals();
    tl_unbufferStdout(bBuffered);
    tl_raiseStopSignal(sig);
    return rc;
}

/* Sizes and creates the run's pool from its budget.  0, or 1 after a
 * message. */
static int tl_openPool(void)
{
    /* An order check holds its input in memory whatever -W says. */
    tl_budget_sizePool(&runBudget, tl_isCheckOnly() ? 0 : argsInfo.totalMemSize);
    if (tl_budget_createPool(&runBudget, TL_POOL_ANNOUNCED) != 0)
        return 1;
    /* Only the in-memory road fills its pool and reads it all over; the
     * other roads use part of theirs, which must stay resident page by
     * page to keep the run within its budget. */
    if (argsInfo.bMemory == 1 && argsInfo.bMerge != 1 && !tl_readsStream())
        tl_hugePages(memPool, memPool->totalSize);
    if (VERBOSE) {
        tl_printMsg(&MSG_DRV_V_POOL_SIZE, TL_KB_UP(runBudget.pool));
        tl_memInfo_print(memPool);
        tl_printRoadChoice();
        tl_printMsg(&MSG_DRV_V_POOL_DONE);
    }
    return 0;
}

static int tl_runSort(int argc, char **argv)
{
    tl_getopt_reset();
    /* Standard output outlives runs; judge only this run's writes to it. */
    clearerr(stdout);
    tl_setFailureKind(TL_FAIL_NONE);
    tl_setRecordLimit();
    tl_setCheckDisorder(0, NULL, 0);
    if (!tl_isQuiet())
        tl_printFixed(TL_BANNER_START);
    processId = (int)getpid();

    if (argc > 1 && strcmp(argv[1], "--help") == 0) {
        tl_printFixed("%s", tl_GetHelp());
        return 1;
    }

    int loaded = tl_GetParametersInfo(&argsInfo, argc, argv);
    if (loaded == TL_PARAS_NOTICES) {
        /* -V alone: the notices are all that was asked for. */
        tl_CleanupGlobalVars();
        return 0;
    }
    if (loaded != 0) {
        /* -1 is the heap refusing a copy, not the command line's fault. */
        tl_setFailureKind(loaded == 1 ? TL_FAIL_USAGE : TL_FAIL_SORT);
        /* A quiet host points to its own help instead of this page. */
        if (!tl_isQuiet()) {
            tl_printMsg(&MSG_DRV_SYNTAX);
            tl_printFixed("%s", tl_GetHelp());
        }
        return tl_failRun();
    }
    if (VERBOSE) {
        printArgsInfo(&argsInfo);
        tl_printMsg(&MSG_DRV_V_ARGS_LOADED);
        tl_printMsg(&MSG_DRV_V_CHECK_START);
    }

    if (tl_DealParametersInfo(&argsInfo) != 0) {
        if (!tl_isQuiet())
            tl_printMsg(&MSG_DRV_ARGS);
        return tl_failRun();
    }
    /* Streams among other inputs are read into copies first: the memory is
     * sized by every input's size. */
    if (tl_copyStreamInputs() != 0)
        return tl_failRun();
    if (VERBOSE) {
        printArgsInfo(&argsInfo);
        tl_printMsg(&MSG_DRV_V_CHECK_DONE);
        tl_printMsg(&MSG_DRV_V_ARGS_DONE);
        tl_printMsg(&MSG_DRV_V_POOL_START);
    }

    if (tl_openPool() != 0)
        return tl_failRun();

    /* The external roads fill it with one record per temporary block. */
    dataInfo.list = __tl_list_create();
    if (dataInfo.list == NULL) {
        tl_printFailure(&MSG_DRV_BUF_ALLOC, ENOMEM, TL_KB_UP(sizeof(tl_list) + TL_LIST_GROW * sizeof(void *)));
        return tl_failRun();
    }

    if (tl_runRoad() != 0 || tl_removeInputCopies() != 0 || tl_pollStop())
        return tl_failRun();

    /* A sort whose output did not reach its destination did not complete,
     * so this comes before the report's success line. */
    if (tl_finishOutputs() != 0)
        return tl_failRun();
    /* Complete: only now do the output and error file take the place of
     * -O and -E. */
    if (tl_pollStop() || tl_commitOutputFile() != 0)
        return tl_failRun();
    /* Nothing is lost without a word: quotes that swallowed the rest of
     * their input, records without their keys that no error file
     * received. */
    tl_warnOpenQuotes();
    if (argsInfo.errFile.path == NULL && tl_droppedRecords() > 0)
        tl_printMsg(&MSG_DRV_DROPPED, tl_droppedRecords());
    if (VERBOSE)
        tl_printReport();
    tl_CleanupGlobalVars();
    if (!tl_isQuiet())
        tl_printFixed(TL_BANNER_END);
    return 0;
}
