/*
 * tl_reset.cpp - the end-of-run reset (see tl_reset.h).
 *
 * The order matters: the worker threads end first, so that nothing writes
 * while streams close; the streams close before the output file that was
 * not put in place goes; blocks taken from the pool (the index arrays, the
 * block list) go back before the pool itself; the counters and stamps last.
 */
#include "tl_reset.h"

#include "tl_budget.h"
#include "tl_getopt.h"
#include "tl_input.h"
#include "tl_outfile.h"
#include "tl_list.h"
#include "tl_memory.h"
#include "tl_origin.h"
#include "tl_parallel.h"
#include "tl_paras.h"

static int tl_isStdStream(FILE *f)
{
    return f == stdin || f == stdout || f == stderr;
}

/* Closes *stream unless it is a standard stream, and clears it. */
static void tl_dropStream(FILE **stream)
{
    if (*stream != NULL && !tl_isStdStream(*stream))
        fclose(*stream);
    *stream = NULL;
}

void tl_CleanupGlobalVars(void)
{
    tl_parallel_end();
    tl_dropStream(&outFile);
    tl_dropStream(&argsInfo.outFile.file);
    tl_dropStream(&errFile);
    /* An output or error file that was not put in place of -O or -E goes,
     * closed first. */
    tl_discardOutputFile();
    tl_dropStream(&tmpFile);
    /* The presorted merge keeps its streams in the file records; it closes
     * them itself, but a run cut short must not leave one open. */
    for (long i = 0; argsInfo.arrInFile != NULL && i < argsInfo.inFileNums; i++)
        tl_dropStream(&argsInfo.arrInFile[i].file);
    tl_dropStream(&argsInfo.errFile.file);
    tl_dropStream(&argsInfo.tmpFile.file);
    tl_removeInputCopies();

    /* Pool blocks and the block list go back before the pool itself. */
    if (recordInfoArray != NULL) {
        if (memPool != NULL)
            tl_free(memPool, recordInfoArray);
        recordInfoArray = NULL;
    }
    if (keyInfoArray != NULL) {
        if (memPool != NULL)
            tl_free(memPool, keyInfoArray);
        keyInfoArray = NULL;
    }
    tl_CleanupArgsInfo(&argsInfo);
    if (dataInfo.list != NULL) {
        if (memPool != NULL)
            tl_list_destroy(dataInfo.list, NULL);
        dataInfo.list = NULL;
    }
    if (memPool != NULL) {
        tl_mem_pool_free(memPool);
        memPool = NULL;
    }

    memset(&dataInfo, 0, sizeof dataInfo); /* its list went above */
    bufDealedSize = 0;
    loadFileEnds = NULL;
    loadFileEndNums = 0;
    tl_originsReset();
    processId = 0;
    tl_splitSort_offset_fix = tl_splitSort_offset_variable = tl_splitSort_offset_csv = 0;
    tl_getopt_reset();
    start = finish = 0;
    tl_resetCompareCounters();
    memset(&runBudget, 0, sizeof runBudget);
    VERBOSE = 0;
}
