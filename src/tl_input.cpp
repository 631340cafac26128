/*
 * tl_input.cpp - reading the run's inputs (see tl_input.h): the named
 * files by the size measured when the arguments were checked, each road
 * finding the CSV header line the same way, the in-memory road's load of
 * every file into one buffer; and the input files that are streams: which
 * input the standard-input road reads, how a stream is opened, and the
 * copies of the streams that stand among other inputs.
 *
 * Every road reads its inputs through these functions, so the rules an
 * input is read by (its measured size, a file that shrank, the header
 * line, a stop request between large reads) are written once.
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
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tl_control.h"
#include "tl_memory.h"
#include "tl_message.h"
#include "tl_origin.h"
#include "tl_parallel.h"
#include "tl_tempfile.h"
#include "tl_utils.h"

/* ==== input files read by their measured size ==== */

/*
 * The in-memory road reads every input file into one pool buffer so that the
 * index builders see a single contiguous stretch of records:
 *
 *   filCmt | file 1 [+sep] | file 2 [+sep] | ... | file n [+sep] |
 *
 * Each file is read with one unbuffered request straight into its place.  A
 * variable-length or CSV file whose last record lacks the newline code gets
 * one ([+sep]), so that a record never runs on into the next file; this is
 * why the driver sizes the buffer for one newline code per file.  With -H the
 * first line of every CSV file is cut off; the first file's is kept in
 * argsInfo.header for the writers.  Fixed-length data is placed as read.
 */

/* A large read of a regular file is shared between worker threads: each
 * reads its own slice with pread, so that copying the data and faulting in
 * the fresh buffer pages go on side by side.  The stream is unbuffered, so
 * its position is the descriptor's; it is moved past the bytes read. */
#define TL_READ_SHARED_MIN (8L << 20)

typedef struct tl_sharedRead {
    int fd;
    char *dst;
    off_t at;      /* file offset of dst[0] */
    long n;
    int tasks;
    int bFailed[256];
} tl_sharedRead;

static void tl_sharedReadTask(void *ctx, int t)
{
    tl_sharedRead *r = (tl_sharedRead *)ctx;
    long lo = r->n / r->tasks * t, hi = t + 1 == r->tasks ? r->n : r->n / r->tasks * (t + 1);
    while (lo < hi) {
        ssize_t got = pread(r->fd, r->dst + lo, (size_t)(hi - lo), r->at + lo);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            r->bFailed[t] = 1; /* an error, or the file ended early */
            return;
        }
        lo += got;
    }
}

/* Reads up to n bytes of the regular file behind fp, from the stream's
 * position, into dst on threads, as many as the file holds; the stream then
 * stands past them.  The bytes read; 0, with the stream where it was, when
 * the read is not shared (small, one thread, not a regular file) or a slice
 * failed: the plain read that follows then reports what went wrong. */
static long tl_readShared(FILE *fp, char *dst, long n)
{
    int threads = n >= TL_READ_SHARED_MIN ? tl_parallel_threads(n) : 1;
    struct stat st;
    int fd = fileno(fp);
    if (threads <= 1 || fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    /* ftello, not the descriptor: the stream keeps its own note of the
     * offset, which a seek of the descriptor alone would leave stale. */
    off_t at = ftello(fp);
    if (at < 0 || at >= st.st_size)
        return 0;
    if (st.st_size - at < n)
        n = (long)(st.st_size - at);
    if (n < TL_READ_SHARED_MIN)
        return 0;
    tl_sharedRead *r = (tl_sharedRead *)calloc(1, sizeof *r);
    if (r == NULL)
        return 0;
    r->fd = fd;
    r->dst = dst;
    r->at = at;
    r->n = n;
    r->tasks = threads < 256 ? threads : 256;
    tl_parallel_run(r->tasks, tl_sharedReadTask, r);
    int bFailed = 0;
    for (int t = 0; t < r->tasks; t++)
        bFailed |= r->bFailed[t];
    free(r);
    if (!bFailed && fseeko(fp, at + n, SEEK_SET) == 0)
        return n;
    fseeko(fp, at, SEEK_SET);
    return 0;
}

long tl_readChunk(FILE *fp, char *dst, long n)
{
    if (n <= 0)
        return 0;
    long got = tl_readShared(fp, dst, n);
    /* The rest, if any, the plain way: where the file ends, this read
     * finds it, and the stream knows. */
    if (got < n)
        got += (long)fread(dst + got, 1, (size_t)(n - got), fp);
    return got;
}

/* Reads n bytes of fp into dst, in pieces of TL_READ_PIECE.  0 when all of
 * them arrived, 1 when they did not (errno the reason when the stream's
 * error indicator is set), -1 when a stop request came first. */
static int tl_readExactly(FILE *fp, char *dst, long n)
{
    for (long done = 0; done < n;) {
        if (tl_pollStop())
            return -1;
        long piece = n - done < TL_READ_PIECE ? n - done : TL_READ_PIECE;
        if (tl_readChunk(fp, dst + done, piece) != piece)
            return 1;
        done += piece;
        tl_progressAdd(piece);
    }
    return 0;
}

int tl_reportShrunk(FILE *fp, const FileInfo *fi)
{
    if (ferror(fp))
        return 0;
    tl_printMsg(&MSG_IN_SHRANK, fi->path, fi->size);
    return 1;
}

/* The in-memory road's message for a read of fi that came short, called
 * right after it, while errno still holds a failed read's reason. */
static void tl_inputReadFailed(FILE *fp, const FileInfo *fi)
{
    int err = errno;
    if (!tl_reportShrunk(fp, fi))
        tl_printFailure(&MSG_IN_READ, err, fi->path);
}

int tl_endsWithSep(const char *data, long n)
{
    long sl = argsInfo.sep_len;
    return n >= sl && memcmp(data + n - sl, argsInfo.sep, (size_t)sl) == 0;
}

/* ---- the CSV header line (-H) ---- */

/*
 * Every road finds the header line the same way: it is the input's first
 * line, up to and including the first newline code that ends within the
 * first TL_HEADER_SEARCH_MAX bytes; without one (an empty input included)
 * the input has no header line, which is the header error of the road.
 * The first input's header line is kept in argsInfo.header (pool memory,
 * owned by the run) for the output, the others are dropped.
 */

long tl_csvHeaderEnd(const char *buf, long from, long n)
{
    if (n > TL_HEADER_SEARCH_MAX)
        n = TL_HEADER_SEARCH_MAX;
    const char *nl = n - from > 0 ? tl_findstr(buf + from, n - from, argsInfo.sep) : NULL;
    return nl != NULL ? (long)(nl - buf) + argsInfo.sep_len : -1;
}

int tl_keepCsvHeader(const char *line, long len)
{
    argsInfo.header = (char *)tl_malloc(memPool, len);
    if (argsInfo.header == NULL)
        return 1;
    memcpy(argsInfo.header, line, (size_t)len);
    argsInfo.headerLen = len;
    return 0;
}

int tl_readCsvHeader(FILE *in, const FileInfo *fi, int bKeep, long *headerLen)
{
    long limit = fi->size < TL_HEADER_SEARCH_MAX ? fi->size : TL_HEADER_SEARCH_MAX;
    char *buf = (char *)tl_qmalloc(memPool, limit);
    if (buf == NULL) {
        tl_printMsg(&MSG_TMP_CSV_HEADER);
        return 1;
    }
    long found = -1;
    for (long pos = 0; found < 0 && pos < limit;) {
        long want = limit - pos < TL_HEADER_SEARCH_STEP ? limit - pos : TL_HEADER_SEARCH_STEP;
        long got = (long)fread(buf + pos, 1, (size_t)want, in);
        if (got < want) {
            /* Short of the size measured: the file shrank, or the read
             * failed. */
            int readErr = errno;
            tl_qfree(memPool, buf);
            if (!tl_reportShrunk(in, fi))
                tl_printFailure(&MSG_IN_READ, readErr, fi->path);
            return 1;
        }
        /* The newline code may straddle two reads, so the search restarts
         * sep_len - 1 bytes before the new data. */
        long from = pos - argsInfo.sep_len + 1;
        found = tl_csvHeaderEnd(buf, from > 0 ? from : 0, pos + got);
        pos += got;
    }
    int rc = found < 0 || (bKeep && tl_keepCsvHeader(buf, found) != 0);
    tl_qfree(memPool, buf);
    if (rc == 0 && fseek(in, found, SEEK_SET) != 0) {
        tl_printFailure(&MSG_IN_READ, errno, fi->path);
        return 1;
    }
    if (rc != 0) {
        tl_printMsg(&MSG_TMP_CSV_HEADER);
        return 1;
    }
    *headerLen = found;
    return 0;
}

/* Places a CSV file without its header line at dst; *placed receives the
 * number of data bytes.  The first n bytes are read into place, the header
 * line found among them and the data after it moved down over it.  With
 * bKeep the header line is copied into argsInfo.header (pool memory, owned by
 * the run).  0, or 1 after its message. */
static int tl_readCsvDroppingHeader(FILE *fp, const FileInfo *fi, char *dst,
                                    int bKeep, long *placed)
{
    long size = fi->size;
    long n = size < TL_HEADER_SEARCH_MAX ? size : TL_HEADER_SEARCH_MAX;

    int rc = tl_readExactly(fp, dst, n);
    if (rc != 0) {
        if (rc > 0)
            tl_inputReadFailed(fp, fi);
        return 1;
    }
    long h = tl_csvHeaderEnd(dst, 0, n);
    if (h < 0 || (bKeep && tl_keepCsvHeader(dst, h) != 0)) {
        tl_printMsg(&MSG_IN_CSV_HEADER);
        return 1;
    }
    long rest = n - h;
    memmove(dst, dst + h, (size_t)rest);
    rc = tl_readExactly(fp, dst + rest, size - n);
    if (rc != 0) {
        if (rc > 0)
            tl_inputReadFailed(fp, fi);
        return 1;
    }
    *placed = rest + (size - n);
    return 0;
}

FILE *tl_openInput(const FileInfo *fi, const tl_msg *openFailed, const tl_msg *setbufFailed)
{
    /* A stream among other inputs was copied (tl_input.h); one that
     * brought no byte is read as the empty device, as empty as it was. */
    const char *path = fi->copyPath != NULL ? fi->copyPath : fi->bStream ? "/dev/null" : fi->path;
    FILE *fp = fopen(path, "rb");
    if (fp == NULL) {
        tl_printFailure(openFailed, errno, fi->path);
        return NULL;
    }
    if (setvbuf(fp, NULL, _IONBF, 0) != 0) {
        tl_printMsg(setbufFailed);
        fclose(fp);
        return NULL;
    }
    /* Every read stops at the size measured when the run began, so what
     * is appended meanwhile is never read; a file already shorter than
     * that has lost records the run counted on. */
    struct stat st;
    if (fstat(fileno(fp), &st) == 0 && S_ISREG(st.st_mode) && st.st_size < fi->size) {
        tl_printMsg(&MSG_IN_SHRANK, fi->path, fi->size);
        fclose(fp);
        return NULL;
    }
    return fp;
}

int tl_inputFile(char *filCmt)
{
    /* -L wins over -C: fixed-length input never has a header line. */
    tl_layout layout = tl_runLayout();
    int bCutHeader = layout == TL_LAYOUT_CSV && argsInfo.bHeader;
    long offset = 0;

    /* CSV files lie one after another in the buffer; their ends are kept so
     * the index never lets a quote opened in one file swallow the next. */
    long *ends = NULL;
    if (layout == TL_LAYOUT_CSV && argsInfo.inFileNums > 1) {
        ends = (long *)tl_malloc(memPool, argsInfo.inFileNums * (long)sizeof(long));
        if (ends == NULL) {
            tl_printFailure(&MSG_INDEX_MEMORY, ENOMEM, argsInfo.inFileNums * (long)sizeof(long));
            return 1;
        }
    }

    for (long i = 0; i < argsInfo.inFileNums; i++) {
        if (tl_pollStop())
            return 1;
        const FileInfo *fi = &argsInfo.arrInFile[i];
        FILE *fp = tl_openInput(fi, &MSG_IN_OPEN, &MSG_IN_SETBUF);
        if (fp == NULL)
            return 1;
        long placed = 0;
        int rc;
        if (bCutHeader) {
            rc = tl_readCsvDroppingHeader(fp, fi, filCmt + offset, i == 0, &placed);
        } else {
            rc = tl_readExactly(fp, filCmt + offset, fi->size);
            if (rc > 0)
                tl_inputReadFailed(fp, fi);
            placed = fi->size;
        }
        fclose(fp); /* read-only stream: nothing can be lost at close */
        if (rc != 0)
            return 1;
        /* Slot i of the buffer, after the header line dropped. */
        tl_originSet(i, i, fi->size);
        tl_originPlace(i, filCmt + offset, fi->size - placed);

        /* Complete this file's last record.  A file that contributes no
         * bytes contributes no record either: nothing is invented. */
        if (layout != TL_LAYOUT_FIXED && placed > 0 && !tl_endsWithSep(filCmt + offset, placed)) {
            memcpy(filCmt + offset + placed, argsInfo.sep, (size_t)argsInfo.sep_len);
            placed += argsInfo.sep_len;
        }
        offset += placed;
        if (ends != NULL)
            ends[i] = offset;
        if (VERBOSE)
            tl_printMsg(&MSG_IN_V_FILE_DONE, fi->path);
    }
    argsInfo.totalFileSize = offset;
    loadFileEnds = ends;
    loadFileEndNums = ends != NULL ? argsInfo.inFileNums : 0;
    return 0;
}


/* ==== input files that are streams ==== */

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

/* Bytes the C library already holds in the buffer of in (for standard
 * input, left by an earlier reader in this process); they come before the
 * descriptor's. */
static long tl_streamBuffered(FILE *in)
{
    return in->_IO_read_end > in->_IO_read_ptr ? (long)(in->_IO_read_end - in->_IO_read_ptr) : 0;
}

/* Most bytes asked of a stream whose waiting bytes cannot be counted. */
#define TL_STREAM_READ_MAX (1L << 20)

/* How long a wait for a stream goes without looking at the stop request
 * (nanoseconds). */
#define TL_STREAM_RECHECK_NS 100000000L

/* Waits until in can be read or a stop signal arrives.  The stop signals
 * are held while the request is looked at and let in only by ppoll itself,
 * so a signal that arrives just before the wait still ends it.  Returns 0
 * when a read will not block, 1 on a stop request. */
static int tl_streamWait(FILE *in)
{
    sigset_t stops, before;
    tl_stopSignalSet(&stops);
    sigprocmask(SIG_BLOCK, &stops, &before);
    int rc = 0;
    for (;;) {
        if (tl_stopRequested()) {
            rc = 1;
            break;
        }
        struct pollfd pfd = {fileno(in), POLLIN, 0};
        /* A host thread other than this one may take the signal, and then
         * nothing wakes this wait: it looks again now and then. */
        struct timespec recheck = {0, TL_STREAM_RECHECK_NS};
        int ready = ppoll(&pfd, 1, &recheck, &before);
        /* Anything but an interruption or the timeout (data, end of input,
         * an error for the read to report) means the read will not block. */
        if (ready > 0 || (ready < 0 && errno != EINTR))
            break;
    }
    sigprocmask(SIG_SETMASK, &before, NULL);
    return rc;
}

long tl_readStream(FILE *in, const FileInfo *fi, char *dst, long want, int *bInputEnd)
{
    long got = 0;
    *bInputEnd = 0;
    while (got < want) {
        if (tl_pollStop())
            return -1;
        long ask = want - got;
        long held = tl_streamBuffered(in);
        if (held > 0) {
            if (held < ask)
                ask = held;
        } else {
            if (tl_streamWait(in) != 0) {
                tl_pollStop();
                return -1;
            }
            /* Nothing waiting on a readable descriptor is its end.  Where
             * the count is unknown (a device, a file of /proc, which takes
             * a buffer of the request's size for it) the request is at
             * most TL_STREAM_READ_MAX. */
            int ready = 0;
            if (ioctl(fileno(in), FIONREAD, &ready) == 0 && ready > 0) {
                if (ready < ask)
                    ask = ready;
            } else if (ask > TL_STREAM_READ_MAX) {
                ask = TL_STREAM_READ_MAX;
            }
        }
        /* A file behind standard input has all of it ready: read in
         * pieces, each followed by a look for a stop request. */
        if (ask > TL_READ_PIECE)
            ask = TL_READ_PIECE;
        got += (long)fread(dst + got, 1, (size_t)ask, in);
        if (feof(in)) {
            *bInputEnd = got < want;
            break;
        }
        if (ferror(in)) {
            if (errno != EINTR) {
                if (fi != NULL)
                    tl_printFailure(&MSG_IN_READ, errno, fi->path);
                else
                    tl_printFailure(&MSG_STDIN_READ, errno);
                return -1;
            }
            clearerr(in);
        }
    }
    return got;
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
