/*
 * tl_input.cpp - input files that are streams (see tl_input.h): which
 * input the standard-input road reads, how a stream is opened, and the
 * copies of the streams that stand among other inputs.
 *
 * A copy is made in steps of TL_COPY_STEP bytes through one C-heap buffer
 * (the pool is sized only once the copies' sizes are known), each step
 * read by tl_readStream, so that a stop request or a silent pipe is met
 * as on standard input.  The file is created at the first byte, so a
 * stream that brings none leaves nothing behind and asks nothing of the
 * temporary folder; the roads then read the empty device in its place.
 */
#include "tl_input.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "tl_io.h"
#include "tl_message.h"
#include "tl_utils.h"

/* Bytes of a stream copied per step. */
#define TL_COPY_STEP (1L << 20)

const FileInfo *tl_streamInput(void)
{
    if (argsInfo.inFileNums != 1 || argsInfo.arrInFile == NULL || !argsInfo.arrInFile[0].bStream)
        return NULL;
    return &argsInfo.arrInFile[0];
}

int tl_readsStream(void)
{
    return argsInfo.inFileNums == 0 || tl_streamInput() != NULL;
}

FILE *tl_openStream(const FileInfo *fi)
{
    int fd = open(fi->path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    FILE *fp = NULL;
    int err = errno;
    if (fd >= 0) {
        /* Past the open, reads block as they do on standard input: only
         * once poll has said that they will not. */
        int flags = fcntl(fd, F_GETFL);
        if (flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0)
            fp = fdopen(fd, "rb");
        err = errno;
        if (fp == NULL)
            close(fd);
    }
    if (fp == NULL)
        tl_printFailure(&MSG_IN_OPEN, err, fi->path);
    return fp;
}

/* The message that the copy of fi, the input of that number (from 0),
 * failed, with the system's reason err. */
static void tl_copyFailed(const FileInfo *fi, long number, int err)
{
    const char *dir = argsInfo.tmpFile.dir;
    tl_printFailure(&MSG_IN_COPY, err, number + 1, fi->path, dir != NULL ? dir : "");
}

/* Creates the copy of fi, the input of that number (from 0), in the
 * temporary folder and notes it in fi->copyPath, from which point it is
 * the run's to remove.  A "wb" stream, or NULL after the message. */
static FILE *tl_createCopy(FileInfo *fi, long number)
{
    if (tl_checkTempFolder() != 0)
        return NULL;
    const char *dir = argsInfo.tmpFile.dir;
    size_t room = strlen(dir) + 64;
    char *path = (char *)malloc(room);
    if (path == NULL) {
        tl_copyFailed(fi, number, ENOMEM);
        return NULL;
    }
    snprintf(path, room, "%stolvu_%d_in%ld_XXXXXX", dir, processId, number + 1);
    /* Exclusive, owner-only, and under a name nobody could plant. */
    int fd = mkostemp(path, O_CLOEXEC);
    if (fd < 0) {
        tl_copyFailed(fi, number, errno);
        free(path);
        return NULL;
    }
    FILE *f = tl_fdopenCreated(fd, path);
    if (f == NULL) {
        tl_copyFailed(fi, number, errno);
        free(path);
        return NULL;
    }
    fi->copyPath = path;
    return f;
}

/* Copies the stream fi, the input of that number (from 0), through buf
 * (TL_COPY_STEP bytes); its size becomes the bytes copied.  0, or 1 after
 * the message. */
static int tl_copyStream(FileInfo *fi, long number, char *buf)
{
    FILE *in = tl_openStream(fi);
    if (in == NULL)
        return 1;
    FILE *out = NULL;
    long size = 0;
    int rc = 0;
    for (int bEnd = 0; rc == 0 && !bEnd;) {
        long got = tl_readStream(in, fi, buf, TL_COPY_STEP, &bEnd);
        if (got < 0) {
            rc = 1;
        } else if (got > 0 && out == NULL && (out = tl_createCopy(fi, number)) == NULL) {
            rc = 1;
        } else if (got > 0 && fwrite(buf, 1, (size_t)got, out) != (size_t)got) {
            tl_copyFailed(fi, number, errno);
            rc = 1;
        }
        size += got > 0 ? got : 0;
    }
    fclose(in); /* read only: nothing to lose */
    if (out != NULL && fclose(out) != 0 && rc == 0) {
        tl_copyFailed(fi, number, errno);
        rc = 1;
    }
    if (rc != 0)
        return 1;
    if (argsInfo.bFixVar == Fix && size % argsInfo.recLen != 0) {
        tl_printMsg(&MSG_INPUT_SIZE, size, number + 1);
        return 1;
    }
    fi->size = size;
    argsInfo.totalFileSize += size;
    if (argsInfo.bFixVar == Fix)
        argsInfo.totalRecNum += size / argsInfo.recLen;
    return 0;
}

int tl_copyStreamInputs(void)
{
    if (argsInfo.inFileNums < 2)
        return 0;
    char *buf = NULL;
    for (long i = 0; i < argsInfo.inFileNums; i++) {
        FileInfo *fi = &argsInfo.arrInFile[i];
        if (!fi->bStream)
            continue;
        if (buf == NULL && (buf = (char *)malloc(TL_COPY_STEP)) == NULL) {
            tl_copyFailed(fi, i, ENOMEM);
            return 1;
        }
        if (tl_copyStream(fi, i, buf) != 0) {
            free(buf);
            return 1;
        }
    }
    free(buf);
    return 0;
}

int tl_removeInputCopies(void)
{
    int rc = 0;
    for (long i = 0; argsInfo.arrInFile != NULL && i < argsInfo.inFileNums; i++) {
        FileInfo *fi = &argsInfo.arrInFile[i];
        if (fi->copyPath == NULL)
            continue;
        /* Already gone is as good as removed. */
        if (unlink(fi->copyPath) != 0 && errno != ENOENT) {
            tl_printFailure(&MSG_TMP_DELETE, errno, fi->copyPath);
            rc = 1;
        }
        free(fi->copyPath);
        fi->copyPath = NULL;
    }
    return rc;
}
