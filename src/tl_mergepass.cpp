/*
 * tl_mergepass.cpp - the presorted merge over more input files than the
 * process may hold open at once (see tl_mergepass.h).
 *
 * Example: 200 inputs and room for 50 open inputs.  Pass 1 merges inputs
 * 0-49, 50-99, 100-149 and 150-199 into runs R0 .. R3, one after another in
 * the temporary file; pass 2 merges R0 .. R3 into the output.  Among equal
 * records R0's come first, and within R0 those of input 0 before those of
 * input 1: the order of one merge over all 200 inputs.
 */
#include "tl_mergepass.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>

#include "tl_io.h"
#include "tl_list.h"
#include "tl_memory.h"
#include "tl_message.h"
#include "tl_sort.h"
#include "tl_sort_csv.h"
#include "tl_sort_fix.h"
#include "tl_sort_variable.h"
#include "tl_tempfile.h"
#include "tl_utils.h"

/* Descriptors kept free beside the inputs: the output, the error file, the
 * temporary file, and a few to spare. */
#define TL_MERGE_FD_RESERVE 8

/* Most inputs merged into one run.  Choosing each input's current record
 * costs more the more inputs share the choice (every comparison looks at a
 * different file's buffer), while the runs are merged by the block merge
 * from one stream: groups of a few hundred inputs make the two passes
 * together faster than groups as large as the descriptors would allow. */
#define TL_MERGE_GROUP_MAX 256

/* State of one merge, reset by tl_mergePassEnd. */
static int tl_passLimitRaised = 0;   /* 1: tl_passOldLimit is to be restored */
static struct rlimit tl_passOldLimit;
static int tl_passTempCreated = 0;   /* 1: the temporary file is ours to remove */
static tl_list *tl_passRuns = NULL;  /* the runs of pass 1, in input order */
static long tl_passOffset = 0;       /* where the next run starts */

/* Descriptors open below soft, the lowest a new one could take. */
static long tl_descriptorsInUse(rlim_t soft)
{
    long n = 0;
    DIR *d = opendir("/proc/self/fd");
    if (d != NULL) {
        int own = dirfd(d);
        struct dirent *e;
        while ((e = readdir(d)) != NULL) {
            if (e->d_name[0] < '0' || e->d_name[0] > '9')
                continue;
            long fd = strtol(e->d_name, NULL, 10);
            if (fd != own && (rlim_t)fd < soft)
                n++;
        }
        closedir(d);
        return n;
    }
    /* No /proc: ask each descriptor number. */
    long top = soft < 65536 ? (long)soft : 65536;
    for (long fd = 0; fd < top; fd++)
        if (fcntl((int)fd, F_GETFD) != -1)
            n++;
    return n;
}

long tl_mergeFilesAtOnce(long nFiles)
{
    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY
        || rl.rlim_cur > (rlim_t)LONG_MAX / 2)
        return nFiles;
    long inUse = tl_descriptorsInUse(rl.rlim_cur);
    long need = inUse + nFiles + TL_MERGE_FD_RESERVE;
    if ((rlim_t)need > rl.rlim_cur) {
        struct rlimit raised = rl;
        raised.rlim_cur = (rl.rlim_max == RLIM_INFINITY || (rlim_t)need < rl.rlim_max)
                              ? (rlim_t)need : rl.rlim_max;
        if (raised.rlim_cur > rl.rlim_cur && setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            if (!tl_passLimitRaised)
                tl_passOldLimit = rl;
            tl_passLimitRaised = 1;
            rl.rlim_cur = raised.rlim_cur;
        }
    }
    long atOnce = (long)rl.rlim_cur - inUse - TL_MERGE_FD_RESERVE;
    return atOnce < 2 ? 2 : atOnce;
}

/* Inputs first .. first + count - 1 merged into one run at the end of the
 * temporary file.  The format merge sees the group as the run's inputs
 * (argsInfo.arrInFile and inFileNums narrowed to it) and writes to the
 * temporary file through tl_mergeRunUnit; every setting is given back
 * before returning.  0, or 1 after a message. */
static int tl_mergeGroup(long first, long count)
{
    const char *path = argsInfo.tmpFile.path;
    UnitDataInfo *run = tl_unitDataInfo_create();
    if (run == NULL) {
        tl_printFailure(&MSG_MERGE_UNIT_ALLOC, ENOMEM, (long)sizeof(UnitDataInfo));
        return 1;
    }
    run->startPos = tl_passOffset;
    FILE *f = fopen(path, "ab");
    if (f == NULL) {
        tl_printFailure(&MSG_TMP_REOPEN, errno, path);
        return 1;
    }
    if (setvbuf(f, NULL, _IOFBF, TL_OUT_BUFSIZE) != 0) {
        tl_printMsg(&MSG_TMP_SETBUF);
        fclose(f);
        return 1;
    }

    FileInfo *all = argsInfo.arrInFile;
    long nAll = argsInfo.inFileNums;
    int bUnique = argsInfo.bUnique;
    FILE *out = argsInfo.outFile.file;
    argsInfo.arrInFile = all + first;
    argsInfo.inFileNums = count;
    /* Duplicates are dropped by the last pass alone: only it sees the
     * records of every group, in input order. */
    argsInfo.bUnique = 0;
    argsInfo.outFile.file = f;
    tl_mergeRunUnit = run;

    int rc = _tl_mergeMulti_openInputs();
    if (rc == 0)
        rc = tl_mergeSortMultiFile_layout();
    _tl_mergeMulti_closeInputs();

    tl_mergeRunUnit = NULL;
    argsInfo.outFile.file = out;
    argsInfo.bUnique = bUnique;
    argsInfo.arrInFile = all;
    argsInfo.inFileNums = nAll;

    /* The run is in the file only once its stream has been closed. */
    int bad = tl_closeStream(f) != 0;
    if (rc != 0)
        return 1;
    if (bad) {
        tl_printFailure(&MSG_MERGE_RUN_WRITE, errno, path);
        return 1;
    }
    if (run->totalRecNum == 0) {
        tl_unitDataInfo_destroy(run);
        return 0;
    }
    if (tl_list_append(tl_passRuns, run) != 0) {
        tl_printFailure(&MSG_MERGE_UNIT_ALLOC, ENOMEM, (long)sizeof(UnitDataInfo));
        return 1;
    }
    tl_passOffset += run->size;
    return 0;
}

int tl_mergeGroupsToRuns(long atOnce)
{
    FileInfo *tmp = &argsInfo.tmpFile;
    if (tl_checkTempFolder() != 0)
        return 1;
    /* Created exclusively: a file already at this path is not ours and is
     * neither written nor removed; another name is drawn instead.  Each run
     * is appended through a stream of its own. */
    FILE *f = tl_createTempFile(tmp);
    if (f == NULL) {
        tl_printFailure(&MSG_TMP_CREATE, errno, tmp->path);
        return 1;
    }
    tl_passTempCreated = 1;
    fclose(f); /* nothing written yet */

    tl_passRuns = __tl_list_create();
    if (tl_passRuns == NULL) {
        tl_printFailure(&MSG_MERGE_UNIT_ALLOC, ENOMEM, (long)sizeof(UnitDataInfo));
        return 1;
    }
    tl_passOffset = 0;
    /* Groups of about the same size, none above what may be open at once
     * nor above TL_MERGE_GROUP_MAX. */
    long n = argsInfo.inFileNums;
    long most = atOnce < TL_MERGE_GROUP_MAX ? atOnce : TL_MERGE_GROUP_MAX;
    long groups = (n + most - 1) / most;
    for (long g = 0, first = 0; g < groups; g++) {
        long count = (n - first) / (groups - g);
        if (tl_mergeGroup(first, count) != 0)
            return 1;
        first += count;
    }
    return 0;
}

int tl_mergeRuns(FILE *out)
{
    if (tl_runLayout() == TL_LAYOUT_CSV && argsInfo.bHeader != 0
        && argsInfo.headerLen > 0
        && fwrite(argsInfo.header, 1, (size_t)argsInfo.headerLen, out) != (size_t)argsInfo.headerLen) {
        tl_printFailure(&MSG_OUTPUT_WRITE, errno,
                        argsInfo.outFile.path != NULL ? argsInfo.outFile.path : "stdout");
        return 1;
    }
    long cnt = tl_list_len(tl_passRuns);
    if (cnt == 0)
        return 0; /* every record went to the error file, or none was there */

    tmpFile = fopen(argsInfo.tmpFile.path, "rb");
    if (tmpFile == NULL) {
        tl_printFailure(&MSG_TMP_REOPEN, errno, argsInfo.tmpFile.path);
        return 1;
    }
    /* The block merge takes the runs over as its blocks. */
    for (long i = 0; i < cnt; i++) {
        if (tl_list_append(dataInfo.list, tl_list_get(tl_passRuns, i)) != 0) {
            tl_printFailure(&MSG_MERGE_UNIT_ALLOC, ENOMEM, (long)sizeof(UnitDataInfo));
            return 1;
        }
    }
    tl_list_delete(tl_passRuns, 0, cnt);
    dataInfo.cnt = cnt;

    /* Ties by run, that is by input order, as in pass 1. */
    int rc = _tl_mergeBlocks(tmpFile, out, tl_runLayout());

    tl_list_delete(dataInfo.list, 0, tl_list_len(dataInfo.list));
    dataInfo.cnt = 0;
    fclose(tmpFile);
    tmpFile = NULL;
    if (rc != 0)
        tl_printMsg(&MSG_TMP_MERGE);
    return rc;
}

int tl_mergePassEnd(void)
{
    int rc = 0;
    if (tl_passTempCreated) {
        if (tmpFile != NULL) {
            fclose(tmpFile);
            tmpFile = NULL;
        }
        if (unlink(argsInfo.tmpFile.path) != 0 && errno != ENOENT) {
            tl_printFailure(&MSG_TMP_DELETE, errno, argsInfo.tmpFile.path);
            rc = 1;
        }
        tl_passTempCreated = 0;
    }
    if (tl_passRuns != NULL) {
        tl_list_destroy(tl_passRuns, NULL);
        tl_passRuns = NULL;
    }
    tl_passOffset = 0;
    if (tl_passLimitRaised) {
        setrlimit(RLIMIT_NOFILE, &tl_passOldLimit);
        tl_passLimitRaised = 0;
    }
    return rc;
}
