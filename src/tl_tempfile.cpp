/*
 * tl_tempfile.cpp - the temporary file's life cycle on the external roads.
 *
 * The road that sorts named input files through the temporary file and the
 * standard-input road that spills do the same with it: check the folder,
 * create the file exclusively, let the road append its sorted blocks,
 * close and reopen it, open the output, merge the blocks into it, close
 * both and remove the file, and on any failure close what is open and
 * remove the file all the same.  That order, and which failure leaves
 * which stage, is written once here (tl_sortThroughTempFile); the roads
 * give only their blocks and their lines (tl_tempRoad).
 *
 * The streams are the run state's tmpFile and outFile, so that the
 * end-of-run reset closes whatever a failure left open; each is cleared
 * as soon as it is closed, so nothing is closed twice.
 */
#include "tl_tempfile.h"

#include <errno.h>
#include <unistd.h>

#include "tl_control.h"
#include "tl_io.h"
#include "tl_memory.h"
#include "tl_message.h"
#include "tl_outfile.h"
#include "tl_sort_csv.h"
#include "tl_sort_fix.h"
#include "tl_sort_variable.h"
#include "tl_utils.h"

/* The name the output is reported under: -O, or "stdout". */
static const char *tl_outputName(void)
{
    return argsInfo.outFile.path != NULL ? argsInfo.outFile.path : "stdout";
}

/* Removes the temporary file.  0, or 1 after the road's message. */
static int tl_removeTempFile(const tl_tempRoad *road, enum tl_tempStage stage)
{
    const char *path = argsInfo.tmpFile.path;
    /* Already gone is as good as removed. */
    if (unlink(path) == 0 || errno == ENOENT)
        return 0;
    road->reportUndeleted(stage, path, errno);
    return 1;
}

/* A failure after the temporary file was created: closes the output and
 * the temporary stream, whichever is open, and removes the file.  Always
 * 1, the failure result. */
static int tl_dropTempFile(const tl_tempRoad *road, enum tl_tempStage stage)
{
    tl_closeStream(outFile);
    outFile = NULL;
    tl_closeStream(tmpFile);
    tmpFile = NULL;
    tl_removeTempFile(road, stage);
    return 1;
}

/* Merges the blocks of the reopened temporary file into outFile by the
 * run's layout.  A fixed-length merge runs even without blocks; lines and
 * CSV without blocks (every record went to the error file, or there was
 * none) have nothing to merge.  0, or non-zero after the merge's message. */
static int tl_mergeTempBlocks(void)
{
    tl_layout layout = tl_runLayout();
    if (layout == TL_LAYOUT_FIXED)
        return tl_mergeSortFile(tmpFile, outFile);
    if (dataInfo.cnt == 0)
        return 0;
    return layout == TL_LAYOUT_CSV ? tl_mergeSortFile_csv(tmpFile, outFile)
                                   : tl_mergeSortFile_variable(tmpFile, outFile);
}

int tl_checkTempFolder(void)
{
    const char *dir = argsInfo.tmpFile.dir;
    if (tl_folderUsable(dir))
        return 0;
    tl_printMsg(&MSG_TMP_FOLDER, dir != NULL ? dir : "");
    return 1;
}

int tl_sortThroughTempFile(const tl_tempRoad *road)
{
    FileInfo *tmp = &argsInfo.tmpFile;
    if (VERBOSE) {
        road->noteSplitStart();
        start = clock();
    }

    if (road->noPath != NULL && (tmp->dir == NULL || tmp->path == NULL)) {
        tl_printMsg(road->noPath);
        return 1;
    }
    if (tl_checkTempFolder() != 0)
        return 1;
    /* Created exclusively: a file or link already at this path is not ours
     * and is neither written nor removed; another name is drawn instead. */
    tmpFile = tl_createTempFile(tmp);
    if (tmpFile == NULL) {
        tl_printFailure(&MSG_TMP_CREATE, errno, tmp->path);
        return 1;
    }
    if (setvbuf(tmpFile, NULL, _IOFBF, TL_OUT_BUFSIZE) != 0) {
        tl_printMsg(&MSG_TMP_SETBUF);
        return tl_dropTempFile(road, TL_TEMP_SPLIT);
    }
    if (road->split(road->ctx) != 0)
        return tl_dropTempFile(road, TL_TEMP_SPLIT);
    /* The split's chunk buffer and index lay where the merge's block
     * buffers will not all fall: without this, both sets of pages would be
     * resident during the merge, together more than the budget. */
    tl_mem_pool_trim(memPool);

    /* The last blocks may still be in the stream buffer, and a write the C
     * library could not complete earlier shows only in the error
     * indicator: either way they never reached the file. */
    int closed = tl_closeStream(tmpFile);
    tmpFile = NULL;
    if (closed != 0) {
        tl_printFailure(&MSG_SPLIT_WRITE, errno, tmp->path);
        return tl_dropTempFile(road, TL_TEMP_SPLIT);
    }
    if (VERBOSE) {
        finish = clock();
        road->noteSplitDone();
        start = clock();
    }

    if (tl_pollStop())
        return tl_dropTempFile(road, TL_TEMP_SPLIT);
    tmpFile = fopen(tmp->path, "rb");
    if (tmpFile == NULL) {
        tl_printFailure(&MSG_TMP_REOPEN, errno, tmp->path);
        return tl_dropTempFile(road, TL_TEMP_SPLIT);
    }
    /* Opened only after every input has been read, so an output path equal
     * to an input path is safe. */
    outFile = stdout;
    if (argsInfo.outFile.path != NULL) {
        outFile = tl_openOutputFile(argsInfo.outFile.path);
        if (outFile == NULL) {
            tl_printFailure(&MSG_OUT_CREATE, errno, argsInfo.outFile.path);
            return tl_dropTempFile(road, TL_TEMP_OUTPUT);
        }
    }

    /* The header line is set only for CSV with -H (never with -L). */
    long headerLen = argsInfo.headerLen;
    if (tl_runLayout() != TL_LAYOUT_FIXED && argsInfo.header != NULL && headerLen > 0 &&
        fwrite(argsInfo.header, 1, (size_t)headerLen, outFile) != (size_t)headerLen) {
        tl_printFailure(&MSG_OUTPUT_WRITE, errno, tl_outputName());
        if (road->bHeaderInMerge)
            tl_printMsg(&MSG_TMP_MERGE);
        return tl_dropTempFile(road, TL_TEMP_OUTPUT);
    }
    if (tl_mergeTempBlocks() != 0) {
        tl_printMsg(&MSG_TMP_MERGE);
        return tl_dropTempFile(road, TL_TEMP_MERGE);
    }

    tl_closeStream(tmpFile); /* read only: nothing to lose */
    tmpFile = NULL;
    int outClosed = tl_closeStream(outFile);
    outFile = NULL;
    if (outClosed != 0) {
        tl_printFailure(&MSG_OUTPUT_WRITE, errno, tl_outputName());
        return tl_dropTempFile(road, TL_TEMP_MERGE);
    }

    /* The output is complete, but a temporary file left behind is still a
     * failure of the run. */
    if (VERBOSE && road->bNoteBeforeRemoval) {
        finish = clock();
        road->noteMergeDone();
    }
    if (tl_removeTempFile(road, TL_TEMP_MERGE) != 0)
        return 1;
    if (VERBOSE && !road->bNoteBeforeRemoval) {
        finish = clock();
        road->noteMergeDone();
    }
    return 0;
}
