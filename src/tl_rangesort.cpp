/*
 * tl_rangesort.cpp - one byte range of an input sorted into partition
 * pieces (see tl_rangesort.h for the steps and an example).
 *
 * The run is laid out like the driver's in-memory road, with its own read
 * of the range instead of tl_inputFile and its own writer instead of the
 * output writers:
 *
 *   options -> pool -> splitter index -> range read -> range index
 *   -> in-memory sort -> walk (pieces) -> error file closed -> reset
 *
 * Two indexes live in the pool at once.  The index builders leave their
 * entry arrays in the globals recordInfoArray and keyInfoArray, which the
 * next build overwrites; the splitters are indexed first and their arrays
 * taken out of the globals, so the range's index is built as the only one
 * the run knows.  Both go with the pool at the end.
 *
 * The splitters are indexed as a buffer of whole records: every splitter
 * is completed with the newline code when it lacks one, and for CSV its end
 * is handed to the builder as an input-file end (loadFileEnds), so that a
 * quote one splitter leaves open cannot run on into the next.  Indexed
 * without the -E file: a splitter without a key is an error of the caller,
 * not a record to keep.
 */
#include "tl_rangesort.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tl_budget.h"
#include "tl_control.h"
#include "tl_getopt.h"
#include "tl_io.h"
#include "tl_list.h"
#include "tl_memory.h"
#include "tl_message.h"
#include "tl_outfile.h"
#include "tl_paras.h"
#include "tl_reset.h"
#include "tl_sort.h"
#include "tl_utils.h"

/* ==== what this module takes from the sort module ======================
 *
 * The only calls into tl_sort: the layout's index builder, the in-memory
 * sort of an index (threads and fast paths as the in-memory road has them,
 * stable) and the run's comparator of two index entries.  The comparator is
 * the order itself, with no tie-break on input position: 0 means equal
 * keys (equal records for a whole-record order), which is also what -U
 * takes for duplicates. */

static tl_list *tl_rsIndex(char *buf, long size)
{
    return _tl_get_indexList_layout(buf, size, 1);
}

static int tl_rsSort(tl_list *list, long bytes)
{
    return tl_sortIndex(list, bytes);
}

/* qsort convention: a and b point at two list entries. */
static tl_cmpList_t tl_rsComparator(void)
{
    return tl_selectCmpList();
}

/* ==== records =========================================================== */

/* The bytes of one index entry of the run's layout. */
static const char *tl_rsBytes(const void *item, long *len)
{
    if (argsInfo.bFixVar == Fix) {
        *len = argsInfo.recLen;
        return (const char *)item;
    }
    if (argsInfo.bCsv) {
        *len = ((const RecordInfo_csv *)item)->len;
        return ((const RecordInfo_csv *)item)->addr;
    }
    *len = ((const RecordInfo *)item)->len;
    return ((const RecordInfo *)item)->addr;
}

static int tl_rsEndsWithSep(const char *p, long n)
{
    long sl = argsInfo.sep_len;
    return n >= sl && memcmp(p + n - sl, argsInfo.sep, (size_t)sl) == 0;
}

/* ==== options =========================================================== */

/* Loads and checks the options.  0, or 1 after a message (failure kind set
 * for the command line's own faults). */
static int tl_rsOptions(int argc, char **argv)
{
    int loaded = tl_GetParametersInfo(&argsInfo, argc, argv);
    if (loaded == TL_PARAS_NOTICES) {
        tl_setFailureKind(TL_FAIL_USAGE);
        tl_printMsg(&MSG_RANGE_ARGS);
        return 1;
    }
    if (loaded != 0) {
        /* -1 is the heap refusing a copy, not the command line's fault. */
        tl_setFailureKind(loaded == 1 ? TL_FAIL_USAGE : TL_FAIL_SORT);
        return 1;
    }
    if (argsInfo.inFileNums != 0 || argsInfo.outFile.path != NULL || argsInfo.bMerge ||
        argsInfo.bHeader) {
        tl_setFailureKind(TL_FAIL_USAGE);
        tl_printMsg(&MSG_RANGE_ARGS);
        return 1;
    }
    return tl_DealParametersInfo(&argsInfo);
}

/* The pool for size bytes of records, sized by the rule the driver's
 * in-memory road follows; short of that, the smallest pool, which passes
 * what it cannot serve on to the C heap.  0, or 1 after a message. */
static int tl_rsPool(long size)
{
    argsInfo.totalFileSize = size;
    if (argsInfo.bFixVar == Fix)
        argsInfo.totalRecNum = size / argsInfo.recLen;
    tl_budget_sizePool(&runBudget, argsInfo.totalMemSize);
    return tl_budget_createPool(&runBudget, TL_POOL_QUIET);
}

/* ==== splitters ========================================================= */

/* Indexes the job's splitters and checks them.  Returns their list (pool),
 * an empty one for none, or NULL after a message. */
static tl_list *tl_rsSplitters(const tl_rangeJob *job)
{
    long n = job->nSplitters;
    if (n == 0) {
        tl_list *none = __tl_list_create();
        if (none == NULL)
            tl_printFailure(&MSG_INDEX_MEMORY, ENOMEM, (long)sizeof(tl_list));
        return none;
    }
    int bFix = argsInfo.bFixVar == Fix;
    long bytes = 0;
    for (long i = 0; i < n; i++) {
        if (bFix && job->splitterLens[i] != argsInfo.recLen) {
            tl_printMsg(&MSG_RANGE_SPLITTER, i + 1);
            return NULL;
        }
        bytes += job->splitterLens[i] + argsInfo.sep_len;
    }
    char *buf = (char *)tl_malloc(memPool, bytes > 0 ? bytes : 1);
    long *ends = (long *)tl_malloc(memPool, n * (long)sizeof(long));
    if (buf == NULL || ends == NULL) {
        tl_printFailure(&MSG_INDEX_MEMORY, ENOMEM, bytes + n * (long)sizeof(long));
        return NULL;
    }
    long at = 0;
    for (long i = 0; i < n; i++) {
        long len = job->splitterLens[i];
        memcpy(buf + at, job->splitters[i], (size_t)len);
        at += len;
        if (!bFix && !tl_rsEndsWithSep(buf + at - len, len)) {
            memcpy(buf + at, argsInfo.sep, (size_t)argsInfo.sep_len);
            at += argsInfo.sep_len;
        }
        ends[i] = at;
    }

    char *errPath = argsInfo.errFile.path;
    argsInfo.errFile.path = NULL;
    if (!bFix && argsInfo.bCsv) {
        loadFileEnds = ends;
        loadFileEndNums = n;
    }
    tl_list *list = tl_rsIndex(buf, at);
    loadFileEnds = NULL;
    loadFileEndNums = 0;
    argsInfo.errFile.path = errPath;
    /* A splitter without a key was counted as a record left out. */
    tl_resetDroppedRecords();
    if (list == NULL)
        return NULL;
    recordInfoArray = NULL;
    keyInfoArray = NULL;

    /* Entry i must be splitter i, whole: the first mismatch is the
     * splitter that lacks a key or holds more than one record. */
    long got = tl_list_len(list);
    for (long i = 0; i < n; i++) {
        long len = 0;
        const char *p = i < got ? tl_rsBytes(tl_list_get(list, i), &len) : NULL;
        if (p != buf + (i ? ends[i - 1] : 0) || p + len != buf + ends[i]) {
            tl_printMsg(&MSG_RANGE_SPLITTER, i + 1);
            return NULL;
        }
    }
    tl_cmpList_t cmp = tl_rsComparator();
    for (long i = 1; i < n; i++) {
        void *a = tl_list_get(list, i - 1), *b = tl_list_get(list, i);
        if (cmp(&a, &b) > 0) {
            tl_printMsg(&MSG_RANGE_SPLITTER_ORDER, i, i + 1);
            return NULL;
        }
    }
    return list;
}

/* ==== the range ========================================================= */

/* Reads the job's range into a pool buffer completed with the newline code
 * when its last record lacks one.  Returns the buffer with *size its bytes,
 * or NULL after a message. */
static char *tl_rsRead(const tl_rangeJob *job, long *size)
{
    long n = (long)(job->end - job->start);
    char *buf = (char *)tl_malloc(memPool, n + argsInfo.sep_len + 1);
    if (buf == NULL) {
        tl_printFailure(&MSG_INDEX_MEMORY, ENOMEM, n + argsInfo.sep_len + 1);
        return NULL;
    }
    int fd = open(job->path, O_RDONLY | O_CLOEXEC);
    struct stat st;
    /* The reason: the system's, ESPIPE for what is no file to read at an
     * offset, 0 for a range past the file's end. */
    int err = 0;
    int bFailed = fd < 0 || fstat(fd, &st) != 0;
    if (bFailed)
        err = errno;
    else if (!S_ISREG(st.st_mode))
        bFailed = 1, err = ESPIPE;
    else
        bFailed = job->end > st.st_size;
    for (long done = 0; !bFailed && done < n;) {
        ssize_t got = pread(fd, buf + done, (size_t)(n - done), (off_t)(job->start + done));
        if (got < 0 && errno == EINTR)
            continue;
        bFailed = got <= 0;
        err = got < 0 ? errno : 0;
        done += got > 0 ? got : 0;
    }
    if (fd >= 0)
        close(fd);
    if (bFailed) {
        tl_printFailure(&MSG_RANGE_READ, err, job->start, job->end, job->path);
        return NULL;
    }
    if (argsInfo.bFixVar == Fix) {
        if (n % argsInfo.recLen != 0) {
            tl_printMsg(&MSG_RANGE_SIZE, (long long)n, job->path);
            return NULL;
        }
    } else if (n > 0 && !tl_rsEndsWithSep(buf, n)) {
        memcpy(buf + n, argsInfo.sep, (size_t)argsInfo.sep_len);
        n += argsInfo.sep_len;
    }
    *size = n;
    return buf;
}

/* CSV: 1 when the n bytes at buf hold an odd number of quotes.  A range
 * ends on a record boundary, where the count since the range began is
 * even, unless its last record opened a quote and the input ended. */
static int tl_rsOpenQuote(const char *buf, long n)
{
    long quotes = 0;
    for (const char *p = buf, *end = buf + n;
         (p = (const char *)memchr(p, argsInfo.quote, (size_t)(end - p))) != NULL; p++)
        quotes++;
    return quotes % 2 == 1;
}

/* Copies count records of list, evenly spaced (the middle of each of count
 * equal shares), into result.  0, or 1 after a message. */
static int tl_rsSamples(tl_list *list, long count, tl_rangeResult *result)
{
    long n = tl_list_len(list);
    if (count > n)
        count = n;
    if (count <= 0)
        return 0;
    long bytes = 0, len = 0;
    for (long k = 0; k < count; k++) {
        tl_rsBytes(tl_list_get(list, (2 * k + 1) * n / (2 * count)), &len);
        bytes += len;
    }
    result->samples = (char *)malloc((size_t)(bytes > 0 ? bytes : 1));
    result->sampleEnds = (long *)malloc(sizeof(long) * (size_t)count);
    if (result->samples == NULL || result->sampleEnds == NULL) {
        tl_printFailure(&MSG_INDEX_MEMORY, ENOMEM, bytes + count * (long)sizeof(long));
        return 1;
    }
    long at = 0;
    for (long k = 0; k < count; k++) {
        const char *p = tl_rsBytes(tl_list_get(list, (2 * k + 1) * n / (2 * count)), &len);
        memcpy(result->samples + at, p, (size_t)len);
        at += len;
        result->sampleEnds[k] = at;
    }
    result->nSamples = count;
    return 0;
}

/* ==== pieces ============================================================ */

/* After the sort neighbouring entries point all over the range, and nearly
 * every record is a cache miss: the walk asks for the entry (variable and
 * CSV records) this far ahead, and for the bytes of the one half as far. */
#define TL_RS_PREFETCH 16

/* Closes the open piece.  0, or 1 after the write-failure message. */
static int tl_rsClosePiece(FILE **out, const char *path)
{
    if (*out == NULL)
        return 0;
    int failed = tl_closeStream(*out) != 0;
    *out = NULL;
    if (failed)
        tl_printFailure(&MSG_OUTPUT_WRITE, errno, path);
    return failed;
}

/* Writes the sorted list into the pieces, created as their first records
 * come; created[p] is set for every piece created.  0, or 1 after a message
 * (the open piece closed). */
static int tl_rsWalk(tl_list *list, tl_list *splitters, const tl_rangeJob *job,
                     char *created, long *counts)
{
    tl_cmpList_t cmp = tl_rsComparator();
    long n = tl_list_len(list), nSplit = tl_list_len(splitters), p = 0;
    int bUnique = argsInfo.bUnique == 1;
    FILE *out = NULL;
    void *prev = NULL;
    for (long i = 0; i < n; i++) {
        if (tl_pollStopAt(i))
            break;
        void *item = tl_list_get(list, i);
        if (i + TL_RS_PREFETCH < n)
            __builtin_prefetch(tl_list_get(list, i + TL_RS_PREFETCH));
        if (i + TL_RS_PREFETCH / 2 < n) {
            long ahead = 0;
            __builtin_prefetch(tl_rsBytes(tl_list_get(list, i + TL_RS_PREFETCH / 2), &ahead));
        }
        /* Past every splitter the record does not order before. */
        while (p < nSplit) {
            void *s = tl_list_get(splitters, p);
            if (cmp(&item, &s) < 0)
                break;
            if (tl_rsClosePiece(&out, job->pieces[p]) != 0)
                return 1;
            p++;
        }
        /* Equal keys stand together and never straddle a splitter, so the
         * predecessor decides, as in the output writer. */
        int bWrite = !bUnique || i == 0 || cmp(&prev, &item) != 0;
        prev = item;
        if (!bWrite)
            continue;
        if (out == NULL) {
            out = fopen(job->pieces[p], "wb");
            if (out == NULL) {
                tl_printFailure(&MSG_RANGE_PIECE, errno, job->pieces[p]);
                return 1;
            }
            created[p] = 1;
            setvbuf(out, NULL, _IOFBF, TL_OUT_BUFSIZE);
        }
        long len = 0;
        const char *addr = tl_rsBytes(item, &len);
        if (fwrite_unlocked(addr, 1, (size_t)len, out) != (size_t)len) {
            int err = errno;
            fclose(out);
            tl_printFailure(&MSG_OUTPUT_WRITE, err, job->pieces[p]);
            return 1;
        }
        counts[p]++;
    }
    if (tl_pollStop()) {
        tl_rsClosePiece(&out, job->pieces[p]);
        return 1;
    }
    return tl_rsClosePiece(&out, job->pieces[p]);
}

/* ==== the run =========================================================== */

/* The error file must be complete before the run may succeed. */
static int tl_rsCloseErrFile(void)
{
    if (errFile == NULL)
        return 0;
    int failed = tl_closeStream(errFile) != 0;
    errFile = NULL;
    if (failed)
        tl_printFailure(&MSG_ERRFILE_WRITE, errno, argsInfo.errFile.path);
    return failed;
}

static int tl_rsRun(int argc, char **argv, const tl_rangeJob *job, tl_rangeResult *result,
                    char *created)
{
    tl_getopt_reset();
    tl_setFailureKind(TL_FAIL_NONE);
    tl_setRecordLimit();
    processId = (int)getpid();
    if (tl_rsOptions(argc, argv) != 0)
        return 1;
    long splitterBytes = 0;
    for (long i = 0; i < job->nSplitters; i++)
        splitterBytes += job->splitterLens[i] + argsInfo.sep_len;
    if (tl_rsPool((long)(job->end - job->start) + splitterBytes) != 0)
        return 1;

    tl_list *splitters = tl_rsSplitters(job);
    if (splitters == NULL)
        return 1;
    long size = 0;
    char *buf = tl_rsRead(job, &size);
    if (buf == NULL || tl_pollStop())
        return 1;
    if (argsInfo.bFixVar != Fix && argsInfo.bCsv && tl_rsOpenQuote(buf, size)) {
        tl_printMsg(&MSG_RANGE_OPEN_QUOTE, job->path);
        return 1;
    }
    tl_list *list = size > 0 ? tl_rsIndex(buf, size) : __tl_list_create();
    if (list == NULL)
        return 1;
    if (errFile != NULL && fflush(errFile) != 0) {
        tl_printFailure(&MSG_ERRFILE_WRITE, errno, argsInfo.errFile.path);
        return 1;
    }
    if (tl_pollStop())
        return 1;

    if (job->pieces != NULL) {
        if (tl_rsSort(list, size) != 0) {
            tl_printMsg(&MSG_INMEM_MSORT);
            return 1;
        }
        if (tl_pollStop() || tl_rsWalk(list, splitters, job, created, result->counts) != 0)
            return 1;
    }
    if (tl_rsSamples(list, job->nSamples, result) != 0)
        return 1;
    if (tl_rsCloseErrFile() != 0)
        return 1;
    result->dropped = tl_droppedRecords();
    /* Complete: only now does the error file take the place of -E. */
    return tl_pollStop() || tl_commitOutputFile() != 0 ? 1 : 0;
}

int tl_rangesort(int argc, char **argv, const tl_rangeJob *job, tl_rangeResult *result)
{
    long nPieces = job->nSplitters + 1;
    memset(result->counts, 0, sizeof(long) * (size_t)nPieces);
    result->samples = NULL;
    result->sampleEnds = NULL;
    result->nSamples = 0;
    result->dropped = 0;
    char *created = (char *)calloc((size_t)nPieces, 1);
    if (created == NULL) {
        tl_setFailureKind(TL_FAIL_SORT);
        tl_printFailure(&MSG_INDEX_MEMORY, ENOMEM, nPieces);
        return 1;
    }

    tl_resetDroppedRecords();
    tl_catchStopSignals();
    int rc = tl_rsRun(argc, argv, job, result, created);
    if (rc != 0) {
        tl_pollStop();
        if (tl_failureKind() == TL_FAIL_NONE)
            tl_setFailureKind(TL_FAIL_SORT);
        /* What a failed run wrote is no piece. */
        for (long p = 0; p < nPieces; p++) {
            if (created[p])
                unlink(job->pieces[p]);
            result->counts[p] = 0;
        }
        free(result->samples);
        free(result->sampleEnds);
        result->samples = NULL;
        result->sampleEnds = NULL;
        result->nSamples = 0;
    }
    free(created);
    tl_CleanupGlobalVars();
    int sig = tl_releaseStopSignals();
    tl_raiseStopSignal(sig);
    return rc;
}
