/*
 * tl_tempfile.cpp - the temporary file: its exclusive creation under a name
 * with a random part, and its life cycle on the external roads.
 *
 * The names the engine creates are predictable and their folders often
 * shared, so every such file (the temporary file, and the files written
 * beside -O and -E) is created by one rule, tl_createExclusive, drawn
 * below.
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
#include <fcntl.h>
#if defined(__linux__) && __has_include(<sys/random.h>)
#include <sys/random.h>
#endif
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

/* ==== files created exclusively ==== */

/*
 * The names the engine creates (the temporary file, the files written
 * beside -O and -E) are predictable and their folders often shared, so a
 * name is never opened by a truncating fopen: O_EXCL refuses an existing
 * file and O_NOFOLLOW a planted link, and the mode keeps other users out.
 * A name that is taken is not the end of the run: as mkstemp does, other
 * names with a random part are drawn until one is created, so that files
 * planted at the names a process id predicts cannot block the run.
 *
 *   first:   /tmp/tolvu_4242.tmp
 *   then:    /tmp/tolvu_4242_q7Zk2B.tmp   (up to TL_UNIQUE_TRIES of them)
 */

/* Names drawn after the first one is taken, and random letters in each. */
#define TL_UNIQUE_TRIES 100
#define TL_UNIQUE_LETTERS 6

/* Reads up to n bytes of fd into buf, again after an interruption; the
 * bytes read. */
static size_t tl_readRandomFd(int fd, unsigned char *buf, size_t n)
{
    size_t got = 0;
    while (got < n) {
        ssize_t r = read(fd, buf + got, n - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got += (size_t)r;
    }
    return got;
}

/* n random bytes: the kernel's generator, else /dev/urandom, else a mix of
 * the clock, the process id and a count of calls.  The last one is easier
 * to guess, never unsafe: every name is still created exclusively. */
static void tl_randomBytes(unsigned char *buf, size_t n)
{
    size_t got = 0;
#if defined(__linux__) && __has_include(<sys/random.h>)
    while (got < n) {
        ssize_t r = getrandom(buf + got, n - got, GRND_NONBLOCK);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got += (size_t)r;
    }
#endif
    if (got < n) {
        int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            got += tl_readRandomFd(fd, buf + got, n - got);
            close(fd);
        }
    }
    static uint64_t calls = 0;
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t x = (uint64_t)ts.tv_nsec ^ ((uint64_t)ts.tv_sec << 30) ^
                 ((uint64_t)getpid() << 40) ^ (++calls * UINT64_C(0x9E3779B97F4A7C15));
    for (; got < n; got++) {
        /* splitmix64: every step scatters the bits of the seed */
        x += UINT64_C(0x9E3779B97F4A7C15);
        uint64_t z = x;
        z = (z ^ (z >> 30)) * UINT64_C(0xBF58476D1CE4E5B9);
        z = (z ^ (z >> 27)) * UINT64_C(0x94D049BB133111EB);
        buf[got] = (unsigned char)(z ^ (z >> 31));
    }
}

/* Writes into name (room for its text and TL_UNIQUE_LETTERS + 1 more) the
 * text of first with "_" and random letters put in at cut. */
static void tl_drawName(char *name, const char *first, size_t cut)
{
    static const char letters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char r[TL_UNIQUE_LETTERS];
    tl_randomBytes(r, sizeof r);
    memcpy(name, first, cut);
    name[cut] = '_';
    for (int i = 0; i < TL_UNIQUE_LETTERS; i++)
        name[cut + 1 + i] = letters[r[i] % (sizeof letters - 1)];
    strcpy(name + cut + 1 + TL_UNIQUE_LETTERS, first + cut);
}

int tl_createExclusive(const char *first, char **used)
{
    *used = NULL;
    if (first == NULL) {
        errno = EINVAL;
        return -1;
    }
    /* The random part goes before the extension of the last component
     * (a leading dot is no extension), or at the end. */
    size_t len = strlen(first);
    const char *base = strrchr(first, '/');
    base = base != NULL ? base + 1 : first;
    const char *dot = strrchr(base, '.');
    size_t cut = dot != NULL && dot != base ? (size_t)(dot - first) : len;
    char *name = (char *)malloc(len + TL_UNIQUE_LETTERS + 2);
    if (name == NULL) {
        errno = ENOMEM;
        return -1;
    }
    memcpy(name, first, len + 1);
    for (int n = 0;; n++) {
        int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            *used = name;
            return fd;
        }
        if (errno != EEXIST || n == TL_UNIQUE_TRIES)
            break;
        tl_drawName(name, first, cut);
    }
    int saved = errno;
    free(name);
    errno = saved;
    return -1;
}

FILE *tl_createTempFile(FileInfo *fi)
{
    char *used = NULL;
    int fd = tl_createExclusive(fi->path, &used);
    if (fd < 0)
        return NULL;
    FILE *fp = tl_fdopenCreated(fd, used);
    if (fp == NULL) {
        int saved = errno;
        free(used);
        errno = saved;
        return NULL;
    }
    /* Its name from now on: the merge reopens it and the end removes it. */
    free(fi->path);
    fi->path = used;
    const char *slash = strrchr(used, '/');
    fi->fileName = slash != NULL ? (char *)slash + 1 : used;
    return fp;
}

FILE *tl_fdopenCreated(int fd, const char *path)
{
    FILE *fp = fdopen(fd, "wb");
    if (fp == NULL) {
        int saved = errno;
        close(fd);
        unlink(path);
        errno = saved;
    }
    return fp;
}

/* ==== the life cycle ==== */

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

/* The steps of tl_sortThroughTempFile, in their order.  Each returns 0,
 * or 1 after its message, having closed the streams and removed the file
 * once it exists (tl_dropTempFile at the step's stage). */

/* Checks the folder, creates the file and buffers its stream. */
static int tl_tempCreate(const tl_tempRoad *road)
{
    FileInfo *tmp = &argsInfo.tmpFile;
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
    return 0;
}

/* The road's split into the file, which is then closed, checked. */
static int tl_tempSplit(const tl_tempRoad *road)
{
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
        tl_printFailure(&MSG_SPLIT_WRITE, errno, argsInfo.tmpFile.path);
        return tl_dropTempFile(road, TL_TEMP_SPLIT);
    }
    return 0;
}

/* Reopens the file for reading and opens the output. */
static int tl_tempOpenMerge(const tl_tempRoad *road)
{
    if (tl_pollStop())
        return tl_dropTempFile(road, TL_TEMP_SPLIT);
    const char *path = argsInfo.tmpFile.path;
    tmpFile = fopen(path, "rb");
    if (tmpFile == NULL) {
        tl_printFailure(&MSG_TMP_REOPEN, errno, path);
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
    return 0;
}

/* Writes the CSV header line and the merged blocks to the output, then
 * closes both streams, the output checked. */
static int tl_tempMerge(const tl_tempRoad *road)
{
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
    return 0;
}

int tl_sortThroughTempFile(const tl_tempRoad *road)
{
    if (VERBOSE) {
        road->noteSplitStart();
        start = clock();
    }
    if (tl_tempCreate(road) != 0 || tl_tempSplit(road) != 0)
        return 1;
    if (VERBOSE) {
        finish = clock();
        road->noteSplitDone();
        start = clock();
    }
    if (tl_tempOpenMerge(road) != 0 || tl_tempMerge(road) != 0)
        return 1;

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
