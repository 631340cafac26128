/*
 * tl_io.cpp
 *
 * Everything the engine reads from or writes to a file outside the merges:
 * the load of the input files for the in-memory road, the writers of a
 * sorted index (to the output, or as a block of the temporary file), and
 * the whole standard-input road.
 *
 * Interface, in call order:
 *
 *   tl_inputFile                    every input file into one pool buffer
 *                                   (layout drawn below), also setting the
 *                                   file ends of the CSV builder
 *                                   (loadFileEnds)
 *   tl_outputFile_list[_unique]     a sorted index to the output, the CSV
 *                                   header first
 *   tl_outputTempFile_list[_unique] a sorted chunk index to the temporary
 *                                   file, one block
 *   tl_stdin                        reads standard input (or the run's one
 *                                   input stream) in chunks, sorts in
 *                                   memory when it fits one, else spills
 *                                   blocks to the temporary file and merges
 *
 * Output goes through one small sink (tl_outSink): an -O file with a large
 * stream buffer, or standard output with records gathered in a pool buffer.
 * Every write, flush and close is checked, so output that did not reach its
 * file fails the sort.  The line every failed call prints (tl_printFailure:
 * the file, the system's reason, the run's next step) is made here too,
 * beside the -O state that decides its next step.  The standard-input
 * buffer and its carried tail are drawn in that section; the temporary
 * file's block layout is in tl_sort.h.
 */
#include "tl_io.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tl_budget.h"
#include "tl_control.h"
#include "tl_input.h"
#include "tl_list.h"
#include "tl_memory.h"
#include "tl_message.h"
#include "tl_origin.h"
#include "tl_parallel.h"
#include "tl_pmerge.h"
#include "tl_sort.h"
#include "tl_sort_csv.h"
#include "tl_sort_fix.h"
#include "tl_sort_variable.h"
#include "tl_utils.h"

/* ==== input loading ==== */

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

/* Bytes of an input file read between two looks for a stop request, each
 * piece counted in the progress. */
#define TL_READ_PIECE (32L << 20)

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

/* 1 when the n bytes at data end with the run's newline code. */
static int tl_endsWithSep(const char *data, long n)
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


/* ==== the -O and -E files ==== */

/*
 * A regular-file output, and so the error file too, is written to a new
 * file beside it and renamed over it only when the whole run has
 * succeeded, so a full disk, a signal or any other failure leaves the
 * previous file untouched and never a truncated file that looks complete:
 *
 *   -O out.txt (links followed first, a dangling one to the path it names)
 *     open:    <folder of out.txt>/.tolvu_<pid>.out  (tl_createExclusive:
 *              exclusive, 0600, another name when that one is taken)
 *     success: chmod to out.txt's permission bits less setuid and setgid
 *              (a new file: 0666 less the umask), rename over out.txt
 *     failure: the new file is removed
 *
 * -E is the same with ".err".  The rename replaces the name, not the file:
 * other hard links to the old file keep the old contents.  A file that is
 * not a regular one (a device, a pipe) and one whose folder cannot take a
 * new file are written in place, as a plain "wb" open does.  At most one
 * file is pending for each; their names live on the C heap.
 */

typedef struct tl_asideFile {
    char *newPath;  /* the file being written, or NULL: nothing pending */
    char *target;   /* what it replaces when complete: the path, links resolved */
    mode_t mode;    /* permission bits it takes when complete */
    int bOwner;     /* 1: give it the replaced file's owner (best effort) */
    uid_t uid;
    gid_t gid;
} tl_asideFile;

static tl_asideFile tl_asideOut = {NULL, NULL, 0, 0, 0, 0};
static tl_asideFile tl_asideErr = {NULL, NULL, 0, 0, 0, 0};
/* 1 once this run opened -O in place: a failure no longer leaves it as it
 * was.  Cleared with the pending files. */
static int tl_outInPlace = 0;

static void tl_forgetAside(tl_asideFile *a)
{
    free(a->newPath);
    free(a->target);
    memset(a, 0, sizeof *a);
}

static void tl_discardAside(tl_asideFile *a)
{
    if (a->newPath != NULL)
        unlink(a->newPath);
    tl_forgetAside(a);
}

/* Creates the new file for target in target's folder (the part before the
 * last '/').  Returns its descriptor with *newPath (C heap, the caller
 * frees) set, or -1 with errno set. */
static int tl_createBeside(const char *target, const char *suffix, char **newPath)
{
    const char *slash = strrchr(target, '/');
    int dirLen = slash != NULL ? (int)(slash - target) + 1 : 0;
    size_t cap = (size_t)dirLen + strlen(suffix) + 32;
    char *first = (char *)malloc(cap);
    if (first == NULL)
        return -1;
    snprintf(first, cap, "%.*s.tolvu_%ld%s", dirLen, target, (long)getpid(), suffix);
    int fd = tl_createExclusive(first, newPath);
    int saved = errno;
    free(first);
    errno = saved;
    return fd;
}

/* The process's umask.  Read from the system where it says it: setting it
 * to read it back would, for that moment, give files that other threads of
 * the host create the wrong mode. */
static mode_t tl_currentUmask(void)
{
    FILE *f = fopen("/proc/self/status", "r");
    char line[128];
    unsigned int mask = 0;
    int bFound = 0;
    while (f != NULL && !bFound && fgets(line, sizeof line, f) != NULL)
        bFound = sscanf(line, "Umask: %o", &mask) == 1;
    if (f != NULL)
        fclose(f);
    if (bFound)
        return (mode_t)mask;
    mode_t old = umask(0);
    umask(old);
    return old;
}

/* The plain "wb" open of path: once it succeeds, a failed run no longer
 * leaves the file as it was. */
static FILE *tl_openInPlace(const tl_asideFile *a, const char *path)
{
    FILE *fp = fopen(path, "wb");
    if (fp != NULL && a == &tl_asideOut)
        tl_outInPlace = 1;
    return fp;
}

/* Opens path (-O or -E) for writing into a, written beside it when it is a
 * regular file or none yet (the layout above), else in place.  A "wb"
 * stream, or NULL with errno set and path untouched. */
static FILE *tl_openAside(tl_asideFile *a, const char *path, const char *suffix)
{
    tl_discardAside(a);
    /* A link is replaced by what it names, and the link stays. */
    char *target = tl_linkTarget(path);
    struct stat st;
    int bExists = target != NULL && stat(target, &st) == 0;
    if (target == NULL || (bExists && !S_ISREG(st.st_mode))) {
        free(target);
        return tl_openInPlace(a, path);
    }

    char *newPath = NULL;
    int fd = tl_createBeside(target, suffix, &newPath);
    if (fd < 0) {
        int saved = errno;
        free(target);
        /* A folder that takes no new file: the file is written in place.
         * Any other failure (no space, no descriptors) leaves it alone. */
        if (saved == EACCES || saved == EPERM || saved == EROFS || saved == ENAMETOOLONG)
            return tl_openInPlace(a, path);
        errno = saved;
        return NULL;
    }
    FILE *fp = tl_fdopenCreated(fd, newPath);
    if (fp == NULL) {
        int saved = errno;
        free(newPath);
        free(target);
        errno = saved;
        return NULL;
    }

    a->newPath = newPath;
    a->target = target;
    if (bExists) {
        /* As a plain write by its owner would, the new contents drop the
         * privileges a program file held. */
        a->mode = st.st_mode & 07777 & ~(mode_t)(S_ISUID | S_ISGID);
        a->bOwner = st.st_uid != geteuid() || st.st_gid != getegid();
        a->uid = st.st_uid;
        a->gid = st.st_gid;
    } else {
        a->mode = 0666 & ~tl_currentUmask();
    }
    return fp;
}

FILE *tl_openOutputFile(const char *path)
{
    return tl_openAside(&tl_asideOut, path, ".out");
}

FILE *tl_openErrorFile(const char *path)
{
    return tl_openAside(&tl_asideErr, path, ".err");
}

/* Gives a's completed file the owner and bits of the file it replaces.
 * 0, or -1 with errno set. */
static int tl_readyAside(const tl_asideFile *a)
{
    if (a->newPath == NULL)
        return 0;
    /* Only a privileged process may give a file away; otherwise the file
     * is ours, as any rewrite of it by this user would be. */
    if (a->bOwner && chown(a->newPath, a->uid, a->gid) != 0)
        errno = 0;
    return chmod(a->newPath, a->mode);
}

int tl_commitOutputFile(void)
{
    /* Both are made ready before either is renamed, and the output goes
     * last: a failure leaves at least -O as it was. */
    tl_asideFile *files[2] = {&tl_asideErr, &tl_asideOut};
    const tl_msg *msgs[2] = {&MSG_ERRFILE_REPLACE, &MSG_OUT_REPLACE};
    int failed = -1;
    for (int i = 0; i < 2 && failed < 0; i++)
        if (tl_readyAside(files[i]) != 0)
            failed = i;
    for (int i = 0; i < 2 && failed < 0; i++) {
        if (files[i]->newPath != NULL && rename(files[i]->newPath, files[i]->target) != 0)
            failed = i;
        else
            tl_forgetAside(files[i]);
    }
    if (failed < 0)
        return 0;
    tl_printFailure(msgs[failed], errno, files[failed]->target);
    tl_discardOutputFile();
    return 1;
}

void tl_discardOutputFile(void)
{
    tl_discardAside(&tl_asideErr);
    tl_discardAside(&tl_asideOut);
    tl_outInPlace = 0;
}

/* ---- what a failure says ---- */

/* The reason for err (tl_reasonText) in Japanese or English. */
static const char *tl_reasonIn(int err, int bJapanese)
{
    const tl_msg *own = err == 0 ? &MSG_REASON_ENDED
                        : err == EFBIG && tl_fileSizeLimitReached() ? &MSG_REASON_FILE_SIZE_LIMIT
                                                                    : NULL;
    if (own == NULL)
        return strerror(err);
    return bJapanese ? own->ja : own->en;
}

const char *tl_reasonText(int err)
{
    return tl_reasonIn(err, tl_IsJapaneseLocale());
}

/* What a failed run does next (tl_message.h): an order check stops; a sort
 * stops, leaving -O as it was unless it was opened in place. */
static const tl_msg *tl_failureNext(void)
{
    if (tl_isCheckOnly())
        return &MSG_NEXT_CHECK_STOP;
    return argsInfo.outFile.path != NULL && !tl_outInPlace ? &MSG_NEXT_STOP_KEPT : &MSG_NEXT_STOP;
}

void tl_printFailure(const tl_msg *m, int err, ...)
{
    /* The locale is asked once, so the line's end is in the language of
     * its beginning. */
    int bJapanese = tl_IsJapaneseLocale();
    const tl_msg *next = tl_failureNext();
    va_list ap;
    va_start(ap, err);
    flockfile(stderr);
    vfprintf(stderr, bJapanese ? m->ja : m->en, ap);
    fprintf(stderr, bJapanese ? MSG_FAILURE_END.ja : MSG_FAILURE_END.en, tl_reasonIn(err, bJapanese),
            bJapanese ? next->ja : next->en);
    fflush(stderr);
    funlockfile(stderr);
    va_end(ap);
}


/* ==== output writers ==== */

/*
 * After an in-memory sort the records are written in index order, each one
 * with a single fwrite of its bytes exactly as they stand in the input buffer
 * (newline code included), the CSV header line (-H) first.  An -O file gets a
 * 640 KB stream buffer from the C library.  Standard output may already have
 * been used (and its buffering cannot be changed then), so records for it are
 * gathered in a 640 KB pool buffer and handed over in large writes.
 *
 * Every write, flush and close is checked: output that did not reach its file
 * is a failed sort (MSG_OUTPUT_WRITE), never a silently short result.
 */

/* Where the writer sends records: one output stream and its state. */
typedef struct tl_outSink {
    FILE *fp;          /* the stream written */
    const char *name;  /* path for messages, or "stdout" */
    int bOpened;       /* 1: opened here, closed here */
    char *stage;       /* standard output: gathering buffer (pool), or NULL */
    long stageLen;     /* bytes waiting in stage */
    int bFailed;       /* 1 after any write that did not complete */
    int err;           /* then errno as the failed call left it */
    int fd;            /* the -O file's descriptor for early write-back, or -1 */
    long written;      /* bytes handed to the stream */
    long kicked;       /* bytes whose write-back has been started */
} tl_outSink;

/*
 * A large -O file is replaced by a rename at the end of the run, and the
 * file system then writes out every page still dirty before the rename
 * returns (ext4 does so to keep a replaced file from coming back empty
 * after a crash): for an output of a gigabyte that is seconds spent after
 * the sort is done.  So the write-back of the output is started as the
 * bytes go out, every TL_KICK_BYTES, and the disk works while the records
 * that follow are gathered; the rename finds little left to write.  Only
 * bytes that have surely left the stream's buffer are handed on.  This
 * changes when the pages reach the disk, never what they hold.
 */
#define TL_KICK_BYTES (32L << 20)

static void tl_sinkKick(tl_outSink *s)
{
#ifdef SYNC_FILE_RANGE_WRITE
    long upTo = s->written - TL_OUT_BUFSIZE;
    if (s->fd < 0 || upTo - s->kicked < TL_KICK_BYTES)
        return;
    /* A hint: when it is refused the rename writes the pages as before. */
    (void)sync_file_range(s->fd, (off64_t)s->kicked, (off64_t)(upTo - s->kicked), SYNC_FILE_RANGE_WRITE);
    s->kicked = upTo;
#else
    (void)s;
#endif
}

/* Notes the first failed call on the sink, with its reason. */
static void tl_sinkFailed(tl_outSink *s)
{
    if (!s->bFailed)
        s->err = errno;
    s->bFailed = 1;
}

/* Hands the gathered bytes to the stream. */
static void tl_sinkDrain(tl_outSink *s)
{
    if (s->stageLen > 0 && !s->bFailed &&
        fwrite(s->stage, 1, (size_t)s->stageLen, s->fp) != (size_t)s->stageLen)
        tl_sinkFailed(s);
    s->stageLen = 0;
}

/* Writes n bytes; after a failure nothing more is attempted. */
static void tl_sinkWrite(tl_outSink *s, const char *data, long n)
{
    if (s->bFailed || n <= 0)
        return;
    if (s->stage != NULL) {
        if (s->stageLen + n > TL_OUT_BUFSIZE)
            tl_sinkDrain(s);
        if (n < TL_OUT_BUFSIZE) {
            memcpy(s->stage + s->stageLen, data, (size_t)n);
            s->stageLen += n;
            return;
        }
    }
    if (fwrite(data, 1, (size_t)n, s->fp) != (size_t)n)
        tl_sinkFailed(s);
    s->written += n;
    tl_sinkKick(s);
}

/* Makes the sink for outFile, or for the -O file / standard output when
 * outFile is NULL.  0, or 1 after a message with nothing opened. */
static int tl_sinkOpen(tl_outSink *s, FILE *outFile)
{
    memset(s, 0, sizeof(*s));
    s->fd = -1;
    const char *path = argsInfo.outFile.path;
    if (outFile != NULL) {
        s->fp = outFile;
        s->name = (outFile != stdout && path != NULL) ? path : "stdout";
    } else if (path != NULL) {
        s->fp = tl_openOutputFile(path);
        if (s->fp == NULL) {
            tl_printFailure(&MSG_OUT_CREATE, errno, path);
            return 1;
        }
        s->bOpened = 1;
        s->name = path;
        if (setvbuf(s->fp, NULL, _IOFBF, TL_OUT_BUFSIZE) != 0) {
            tl_printMsg(&MSG_OUT_SETBUF);
            fclose(s->fp);
            return 1;
        }
        struct stat st;
        int fd = fileno(s->fp);
        if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
            s->fd = fd;
    } else {
        s->fp = stdout;
        s->name = "stdout";
    }
    /* Without a gathering buffer standard output is written record by
     * record: slower, never wrong. */
    if (s->fp == stdout && memPool != NULL)
        s->stage = (char *)tl_malloc(memPool, TL_OUT_BUFSIZE);
    return 0;
}

/* Drains, then closes what the sink opened or flushes what it was given.
 * bReport prints MSG_OUTPUT_WRITE when anything was lost.  0, or 1. */
static int tl_sinkClose(tl_outSink *s, int bReport)
{
    tl_sinkDrain(s);
    if (s->stage != NULL) {
        tl_free(memPool, s->stage);
        s->stage = NULL;
    }
    if (s->bOpened) {
        if (fclose(s->fp) != 0)
            tl_sinkFailed(s);
    } else if (fflush(s->fp) != 0) {
        tl_sinkFailed(s);
    }
    if (s->bFailed && bReport)
        tl_printFailure(&MSG_OUTPUT_WRITE, s->err, s->name);
    return s->bFailed;
}

/* The bytes of one list item of the run's layout. */
static inline void tl_itemBytes(tl_layout layout, void *item, const char **addr, long *len)
{
    if (layout == TL_LAYOUT_FIXED) {
        *addr = (const char *)item;
        *len = argsInfo.recLen;
    } else if (layout == TL_LAYOUT_VARIABLE) {
        const RecordInfo *ri = (const RecordInfo *)item;
        *addr = ri->addr;
        *len = ri->len;
    } else {
        const RecordInfo_csv *rc = (const RecordInfo_csv *)item;
        *addr = rc->addr;
        *len = rc->len;
    }
}

/* How many items ahead the writers ask the processor for index entries. */
#define TL_PREFETCH_AHEAD 16
/* The same for packed entries, which are read in order and cost nothing to
 * look ahead in. */
#define TL_PACKED_AHEAD 48

/*
 * Where the writers take the sorted records from.  Both sources give, for
 * position i, the record's bytes, whether -U leaves it out (it equals the
 * record before it in sorted order, written or not), and a hint to fetch
 * what a later position will need.
 *
 * tl_listSource: the items of a sorted index list.  After sorting,
 * consecutive items point all over the buffer and nearly every one is a
 * cache miss: the hint asks for the index entry a few items ahead, and for
 * the bytes of a nearer one whose entry has arrived by now.
 *
 * tl_packedSource: packed entries (tl_packedRecs) whose offset and length
 * are in the entry itself, so only the record's bytes are fetched.
 */
struct tl_listSource {
    void *const *items;
    long n;
    tl_layout layout;
    tl_cmpIfEqual_t isDifferent;  /* -U, or NULL */

    void bytes(long i, const char **addr, long *len) const { tl_itemBytes(layout, items[i], addr, len); }
    bool isDup(long i) const
    {
        return isDifferent != NULL && i > 0 && isDifferent(items[i - 1], items[i]) == 0;
    }
    void ahead(long i, long to) const
    {
        if (i + TL_PREFETCH_AHEAD < to)
            __builtin_prefetch(items[i + TL_PREFETCH_AHEAD]);
        if (layout != TL_LAYOUT_FIXED && i + TL_PREFETCH_AHEAD / 2 < to) {
            const char *p;
            long len;
            bytes(i + TL_PREFETCH_AHEAD / 2, &p, &len);
            __builtin_prefetch(p);
        }
    }
};

struct tl_packedSource {
    const tl_packedRecs *r;
    long n;
    int bUnique;

    void bytes(long i, const char **addr, long *len) const
    {
        uint64_t e = r->e[i];
        long field = (long)((e >> r->lenBits) & ((UINT64_C(1) << r->offBits) - 1));
        if (r->recLen > 0) {
            *addr = r->base + field * r->recLen;
            *len = r->recLen;
            return;
        }
        *addr = r->base + field;
        *len = (long)(e & ((UINT64_C(1) << r->lenBits) - 1));
    }
    bool isDup(long i) const
    {
        if (!bUnique || i == 0 || (r->e[i] >> r->keyShift) != (r->e[i - 1] >> r->keyShift))
            return false;
        if (!r->bWhole && r->recLen == 0 && r->tie == NULL)
            return true;
        const char *a, *b;
        long la, lb;
        bytes(i - 1, &a, &la);
        bytes(i, &b, &lb);
        if (r->recLen > 0)
            return memcmp(a + r->keyAt, b + r->keyAt, (size_t)r->keyLen) == 0;
        if (r->tie != NULL)
            return r->tie(a, la, b, lb) == 0;
        return tl_diffBytes(a, la, b, lb) == 0;
    }
    void ahead(long i, long to) const
    {
        if (i + TL_PACKED_AHEAD < to) {
            const char *p;
            long len;
            bytes(i + TL_PACKED_AHEAD, &p, &len);
            __builtin_prefetch(p);
            if (len > 64 && len <= 256)
                __builtin_prefetch(p + 64);
            __builtin_prefetch(p + len - 1);
        }
    }
};

/* Record i of src through sink, unless -U leaves it out: equal keys stand
 * together in sorted order, so comparing with the predecessor (written or
 * not) keeps the first of each group. */
template <typename SRC>
static inline void tl_writeRecord(tl_outSink *sink, const SRC *src, long i)
{
    if (src->isDup(i))
        return;
    const char *addr;
    long len;
    src->bytes(i, &addr, &len);
    tl_sinkWrite(sink, addr, len);
}

/* ---- output gathered on several threads ---- */

/*
 * With worker threads, and on one thread when the input is large, the
 * sorted records are copied, in list order, into
 * large buffers, one per thread, and the run's own thread writes the
 * buffers in order, one call each.  Every round cuts the next stretch of
 * the list into one piece per thread; the pieces of the next round are
 * gathered while the run's thread writes the present ones (two sets of
 * buffers).  A piece whose records do not all fit in its buffer stops at
 * the first that does not; the run's thread writes the rest of the piece
 * record by record, before the next buffer, so nothing moves out of order.
 * With -U a record is left out when it equals the record before it in the
 * list (written or not), also across pieces: exactly the rule of the
 * single-threaded writer.  The buffers come from the pool, where the
 * sort's freed scratch usually holds them without new pages.
 */

/* Most bytes of gathering buffers for all threads together, both sets. */
#define TL_GATHER_TOTAL (32L << 20)
/* Bounds of one buffer. */
#define TL_GATHER_MIN (256L << 10)
#define TL_GATHER_MAX (4L << 20)

typedef struct tl_gatherPiece {
    long from, to;   /* the piece's items */
    char *buf;       /* its buffer, cap bytes */
    long len;        /* bytes gathered */
    long stop;       /* first item not gathered (to when all were) */
} tl_gatherPiece;

template <typename SRC>
struct tl_gather {
    const SRC *src;
    long cap;
    tl_gatherPiece *pieces;       /* the set of the round being gathered */
};

template <typename SRC>
static void tl_gatherTask(void *ctx, int t)
{
    const tl_gather<SRC> *g = (const tl_gather<SRC> *)ctx;
    const SRC *src = g->src;
    tl_gatherPiece *p = &g->pieces[t];
    long len = 0, i = p->from;
    for (; i < p->to; i++) {
        src->ahead(i, p->to);
        if (src->isDup(i))
            continue;
        const char *addr;
        long n;
        src->bytes(i, &addr, &n);
        if (n <= 0)
            continue;
        if (len + n > g->cap)
            break;
        memcpy(p->buf + len, addr, (size_t)n);
        len += n;
    }
    p->len = len;
    p->stop = i;
}

/* Cuts items [pos, n) into the next round's pieces of per items each;
 * returns where the round ends. */
static long tl_gatherCut(tl_gatherPiece *pieces, int threads, long pos, long n, long per)
{
    for (int t = 0; t < threads; t++) {
        pieces[t].from = pos;
        pos = n - pos > per ? pos + per : n;
        pieces[t].to = pos;
    }
    return pos;
}

/* Writes the records of src through sink with threads threads; 0 when it
 * did (failed writes are noted in the sink), 1 when its buffers could not
 * be had and nothing was written, -1 when a stop request ended it.  Every
 * round looks for a stop request before its buffers are written, and
 * counts the records written in the progress. */
template <typename SRC>
static int tl_writeGathered(tl_outSink *sink, const SRC *src, long mean, int threads)
{
    long n = src->n;
    long cap = TL_GATHER_TOTAL / (2L * threads);
    cap = cap < TL_GATHER_MIN ? TL_GATHER_MIN : cap > TL_GATHER_MAX ? TL_GATHER_MAX : cap;
    tl_gatherPiece *sets = (tl_gatherPiece *)calloc((size_t)(2 * threads), sizeof *sets);
    long memBytes = 2L * threads * cap;
    char *mem = NULL;
    if (sets != NULL)
        mem = (char *)(memPool != NULL ? tl_malloc(memPool, memBytes) : malloc((size_t)memBytes));
    if (mem == NULL) {
        free(sets);
        return 1;
    }
    for (int t = 0; t < 2 * threads; t++)
        sets[t].buf = mem + (long)t * cap;

    /* Items per piece: a buffer's worth at the input's mean record length,
     * with room to spare for longer ones. */
    long per = cap / (mean + mean / 4 + 1);
    if (per < 1)
        per = 1;

    tl_gather<SRC> g;
    g.src = src;
    g.cap = cap;

    int cur = 0;
    g.pieces = sets;
    long pos = tl_gatherCut(g.pieces, threads, 0, n, per);
    tl_parallel_step step;
    tl_parallel_start(&step, threads, tl_gatherTask<SRC>, &g);
    int bStop = 0;
    for (;;) {
        tl_parallel_join(&step);
        tl_gatherPiece *done = sets + cur * threads;
        bStop = tl_pollStop() != 0;
        int bMore = pos < n && !sink->bFailed && !bStop;
        if (bMore) {
            cur ^= 1;
            g.pieces = sets + cur * threads;
            pos = tl_gatherCut(g.pieces, threads, pos, n, per);
            tl_parallel_start(&step, threads, tl_gatherTask<SRC>, &g);
        }
        for (int t = 0; t < threads && !bStop; t++) {
            tl_gatherPiece *p = &done[t];
            tl_sinkWrite(sink, p->buf, p->len);
            for (long i = p->stop; i < p->to && !sink->bFailed; i++)
                tl_writeRecord(sink, src, i);
        }
        if (!bMore)
            break;
        tl_progressShare(done[threads - 1].to, n);
    }
    if (memPool != NULL)
        tl_free(memPool, mem);
    else
        free(mem);
    free(sets);
    return bStop ? -1 : 0;
}

/* Opens the sink and writes the CSV header line; 0, or 1 (after a message
 * when the output could not be made). */
static int tl_outputOpen(tl_outSink *sink, FILE *outFile)
{
    if (tl_sinkOpen(sink, outFile) != 0)
        return 1;
    if (tl_runLayout() == TL_LAYOUT_CSV && argsInfo.bHeader && argsInfo.header != NULL &&
        argsInfo.headerLen > 0)
        tl_sinkWrite(sink, argsInfo.header, argsInfo.headerLen);
    return 0;
}

/* The records of src, in order, through an open sink, which it closes. */
template <typename SRC>
static int tl_outputRecords(tl_outSink *sink, const SRC *src, long mean)
{
    long n = src->n;
    /* Gathered also on one thread when the input is large: copying the
     * records into large buffers and writing each with one call costs far
     * less than a stream write per record. */
    int threads = n > 1 ? tl_parallel_threads(argsInfo.totalFileSize) : 1;
    int bGather = n > 1 && tl_parallel_sized(argsInfo.totalFileSize);
    int gathered = bGather ? tl_writeGathered(sink, src, mean, threads) : 1;
    if (gathered == 0)
        return tl_sinkClose(sink, 1);
    if (gathered < 0) {
        tl_sinkClose(sink, 0);
        return 1;
    }
    for (long i = 0; i < n && !sink->bFailed; i++) {
        if (tl_pollStopAt(i)) {
            tl_sinkClose(sink, 0);
            return 1;
        }
        src->ahead(i, n);
        tl_writeRecord(sink, src, i);
    }
    return tl_sinkClose(sink, 1);
}

/* The common body of both writers. */
static int tl_outputFile_list_common(tl_list *list, FILE *outFile, int bUnique)
{
    if (list == NULL && outFile != NULL)
        return 1;
    tl_outSink sink;
    if (list == NULL) {
        /* The caller failed before it had records; the output exists,
         * empty, and the caller reports the failure. */
        if (tl_sinkOpen(&sink, outFile) != 0)
            return 1;
        tl_sinkClose(&sink, 0);
        return 1;
    }
    if (tl_outputOpen(&sink, outFile) != 0)
        return 1;

    tl_listSource src;
    src.items = list->tab + list->start;
    src.n = tl_list_len(list);
    src.layout = tl_runLayout();
    src.isDifferent = bUnique ? tl_selectCmpIfEqual() : NULL;
    long mean = src.layout == TL_LAYOUT_FIXED ? argsInfo.recLen
                                              : argsInfo.totalFileSize / (src.n > 0 ? src.n : 1);
    return tl_outputRecords(&sink, &src, mean);
}

int tl_outputFile_packed(const tl_packedRecs *recs, int bUnique)
{
    tl_outSink sink;
    if (tl_outputOpen(&sink, NULL) != 0)
        return 1;
    tl_packedSource src;
    src.r = recs;
    src.n = recs->n;
    src.bUnique = bUnique;
    return tl_outputRecords(&sink, &src, argsInfo.totalFileSize / (recs->n > 0 ? recs->n : 1));
}

int tl_outputFile_list(tl_list *list, FILE *outFile)
{
    return tl_outputFile_list_common(list, outFile, 0);
}

int tl_outputFile_list_unique(tl_list *list, FILE *outFile)
{
    return tl_outputFile_list_common(list, outFile, 1);
}


/* ==== block writers ==== */

/*
 * Block writers: the records of a sorted chunk index, in index order, to the
 * temporary file in its block layout (drawn in tl_sort.h).  A run that is
 * not verbose lays each block out in a gather buffer from the pool and
 * writes it a few MB at a time (below); a verbose run, or one without room
 * in the pool for the buffer, streams the records one by one through the
 * temporary stream.
 */

/* Writes one index item as a block record; *bytes receives its size in the
 * file.  0, or -1 after a failed or short write. */
static int tl_writeTempRecord(FILE *tmp, tl_layout shape, const void *item, long *bytes)
{
    if (shape == TL_LAYOUT_FIXED) {
        long n = argsInfo.recLen;
        *bytes = n;
        return (long)fwrite(item, 1, n, tmp) == n ? 0 : -1;
    }
    if (shape == TL_LAYOUT_VARIABLE) {
        const RecordInfo *r = (const RecordInfo *)item;
        int32_t len = r->len;
        *bytes = sizeof len + len;
        if (fwrite(&len, sizeof len, 1, tmp) != 1) return -1;
        return (long)fwrite(r->addr, 1, len, tmp) == len ? 0 : -1;
    }
    const RecordInfo_csv *r = (const RecordInfo_csv *)item;
    RecordInfo_csv_temp head = {r->len, r->num};
    *bytes = sizeof head + sizeof(KeyInfo_csv) * (long)r->num + r->len;
    if (fwrite(&head, sizeof head, 1, tmp) != 1) return -1;
    if (r->num > 0 && fwrite(r->keyInfo, sizeof(KeyInfo_csv), r->num, tmp) != (size_t)r->num)
        return -1;
    return (long)fwrite(r->addr, 1, r->len, tmp) == r->len ? 0 : -1;
}

/* Counts a record written to a block: bytes in its block form, and the
 * record itself (without the length field or key table of that form) as
 * output bytes. */
static void tl_countTempRecord(UnitDataInfo *unit, tl_layout shape, void *item, long bytes)
{
    const char *addr;
    long len;
    tl_itemBytes(shape, item, &addr, &len);
    unit->size += bytes;
    unit->totalRecNum++;
    unit->outBytes += len;
    if (bytes > unit->maxRecSize) unit->maxRecSize = bytes;
}

/* ---- gathered block writes ----
 *
 * Written record by record, a block costs two or three stream calls per
 * record and a cache miss for every record it copies.  The split instead
 * lays a block out in a gather buffer taken from the pool (the room the
 * sort's scratch left, so within the budget) and writes it with one call
 * per buffer: one pass on the run's own thread picks the records, keeps
 * the counts and fences and notes where every slice of TL_BGATHER_STRIDE
 * records begins in the buffer; the slices are then copied by threads.
 * With room for two buffers, one is written by a thread of its own while
 * the next is picked and copied: the kernel's copy of a block into the
 * page cache is the slowest of these steps, and it no longer waits for
 * the others.  The writes keep their order (a buffer is written once the
 * one before it is), and only that thread touches the stream meanwhile.
 * The bytes are those of tl_writeTempRecord, in the same order. */

#define TL_BGATHER_MAX (8L << 20)    /* the gather buffer at most */
#define TL_BGATHER_MIN (256L << 10)  /* below this room, records go one by one */
#define TL_BGATHER_STRIDE 4096L      /* records per copy slice */
#define TL_BGATHER_SLICES 256L       /* slices per buffer at most */

/* A buffer written behind the pass. */
typedef struct tl_blockWrite {
    FILE *tmp;
    const char *buf;
    long used;
    int rc;    /* 0, or -1 when the write failed */
    int err;   /* then errno on the thread that wrote */
} tl_blockWrite;

typedef struct tl_blockGather {
    char *buf;
    long cap;
    char *spare;   /* the other buffer when there are two, else NULL */
    tl_blockWrite write;
    tl_parallel_step step;
    int bWriting;  /* step writes spare's bytes */
    tl_layout shape;
    void **items;  /* the records of the buffer, in block order */
    long n;
    long used;     /* bytes laid out */
    long offs[TL_BGATHER_SLICES + 1]; /* where slice k starts in buf */
    int tasks;     /* copy tasks of the current flush */
    int threads;   /* copy tasks at most */
} tl_blockGather;

/* The bytes an index item takes in its block. */
static long tl_blockItemBytes(tl_layout shape, const void *item)
{
    if (shape == TL_LAYOUT_FIXED) return argsInfo.recLen;
    if (shape == TL_LAYOUT_VARIABLE) return (long)sizeof(int32_t) + ((const RecordInfo *)item)->len;
    const RecordInfo_csv *r = (const RecordInfo_csv *)item;
    return (long)sizeof(RecordInfo_csv_temp) + (long)sizeof(KeyInfo_csv) * r->num + r->len;
}

/* Lays an index item out at out as tl_writeTempRecord writes it; the byte
 * after it. */
static char *tl_putBlockItem(char *out, tl_layout shape, const void *item)
{
    if (shape == TL_LAYOUT_FIXED) {
        memcpy(out, item, argsInfo.recLen);
        return out + argsInfo.recLen;
    }
    if (shape == TL_LAYOUT_VARIABLE) {
        const RecordInfo *r = (const RecordInfo *)item;
        int32_t len = r->len;
        memcpy(out, &len, sizeof len);
        memcpy(out + sizeof len, r->addr, len);
        return out + sizeof len + len;
    }
    const RecordInfo_csv *r = (const RecordInfo_csv *)item;
    RecordInfo_csv_temp head = {r->len, r->num};
    memcpy(out, &head, sizeof head);
    out += sizeof head;
    if (r->num > 0) {
        memcpy(out, r->keyInfo, sizeof(KeyInfo_csv) * r->num);
        out += sizeof(KeyInfo_csv) * r->num;
    }
    memcpy(out, r->addr, r->len);
    return out + r->len;
}

static void tl_blockGatherTask(void *ctx, int task)
{
    tl_blockGather *g = (tl_blockGather *)ctx;
    long slices = (g->n + TL_BGATHER_STRIDE - 1) / TL_BGATHER_STRIDE;
    long s0 = slices * task / g->tasks;
    long s1 = slices * (task + 1) / g->tasks;
    long end = s1 * TL_BGATHER_STRIDE < g->n ? s1 * TL_BGATHER_STRIDE : g->n;
    char *out = g->buf + g->offs[s0];
    for (long k = s0 * TL_BGATHER_STRIDE; k < end; k++) {
        /* The records lie anywhere in the chunk: ask for the entry, then
         * for its bytes, a few records ahead. */
        if (k + 16 < end) __builtin_prefetch(g->items[k + 16]);
        if (k + 8 < end) {
            const char *addr;
            long len;
            tl_itemBytes(g->shape, g->items[k + 8], &addr, &len);
            __builtin_prefetch(addr);
        }
        out = tl_putBlockItem(out, g->shape, g->items[k]);
    }
}

/* Writes used bytes of buf to tmp.  0, or -1 after a failed or short write. */
static int tl_blockWriteAll(FILE *tmp, const char *buf, long used)
{
    return (long)fwrite(buf, 1, used, tmp) == used ? 0 : -1;
}

/* Task 1 of a write step writes the buffer; task 0 has nothing to do. */
static void tl_blockWriteTask(void *ctx, int task)
{
    tl_blockWrite *w = (tl_blockWrite *)ctx;
    if (task == 1) {
        w->rc = tl_blockWriteAll(w->tmp, w->buf, w->used);
        w->err = errno;
    }
}

/* Waits for the buffer written behind, if any.  0, or -1 with errno as its
 * failed write left it. */
static int tl_blockGatherWait(tl_blockGather *g)
{
    if (!g->bWriting)
        return 0;
    tl_parallel_join(&g->step);
    g->bWriting = 0;
    if (g->write.rc != 0)
        errno = g->write.err;
    return g->write.rc;
}

/* Copies the buffer's records into it and writes it, or with a spare
 * buffer starts its write and takes the spare.  0, or -1. */
static int tl_blockGatherFlush(tl_blockGather *g, FILE *tmp)
{
    if (g->n == 0) return 0;
    long slices = (g->n + TL_BGATHER_STRIDE - 1) / TL_BGATHER_STRIDE;
    g->tasks = slices < g->threads ? (int)slices : g->threads;
    if (g->tasks > 1)
        tl_parallel_run(g->tasks, tl_blockGatherTask, g);
    else
        tl_blockGatherTask(g, 0);
    long used = g->used;
    g->items += g->n;
    g->n = 0;
    g->used = 0;
    if (tl_blockGatherWait(g) != 0)
        return -1;
    if (g->spare == NULL)
        return tl_blockWriteAll(tmp, g->buf, used);
    g->write.tmp = tmp;
    g->write.buf = g->buf;
    g->write.used = used;
    g->write.rc = 0;
    tl_parallel_start(&g->step, 2, tl_blockWriteTask, &g->write);
    g->bWriting = 1;
    char *next = g->spare;
    g->spare = g->buf;
    g->buf = next;
    return 0;
}

/* The pass of tl_writeBlockGathered over g, whose buffers are set. */
static int tl_writeBlockPass(tl_blockGather &g, tl_list *list, FILE *tmp, UnitDataInfo *unit,
                             int bUnique, tl_fenceLog *log)
{
    g.shape = tl_runLayout();
    void **entries = tl_list_entries(list);
    g.items = entries;
    g.n = 0;
    g.used = 0;
    g.threads = tl_parallel_threads(g.cap);
    tl_cmpIfEqual_t differs = bUnique ? tl_selectCmpIfEqual() : NULL;
    long n = tl_list_len(list);
    long kept = 0;
    void *prev = NULL;
    for (long i = 0; i < n; i++) {
        if (tl_pollStopAt(i)) return -1;
        /* The entries lie anywhere in the index: ask for them ahead. */
        if (i + 16 < n) __builtin_prefetch(entries[i + 16]);
        void *item = entries[i];
        if (bUnique) {
            int dup = i > 0 && differs(prev, item) == 0;
            prev = item;
            if (dup) continue;
            entries[kept] = item;
        }
        kept++;
        if (log) tl_fenceLog_note(log, unit->size, unit->outBytes, unit->totalRecNum);
        long bytes = tl_blockItemBytes(g.shape, item);
        if (g.used + bytes > g.cap || g.n == TL_BGATHER_STRIDE * TL_BGATHER_SLICES) {
            if (tl_blockGatherFlush(&g, tmp) != 0) return -1;
        }
        if (bytes > g.cap) {
            /* A record longer than the buffer goes on its own, after the
             * buffers before it. */
            long wrote;
            if (tl_blockGatherWait(&g) != 0) return -1;
            if (tl_writeTempRecord(tmp, g.shape, item, &wrote) != 0) return -1;
            g.items++;
        } else {
            if (g.n % TL_BGATHER_STRIDE == 0) g.offs[g.n / TL_BGATHER_STRIDE] = g.used;
            g.n++;
            g.used += bytes;
        }
        tl_countTempRecord(unit, g.shape, item, bytes);
    }
    return tl_blockGatherFlush(&g, tmp);
}

/* tl_writeBlockRecords through gather buffers of cap bytes at buf (and at
 * spare, when not NULL): the same counts, fences and bytes.  With bUnique
 * the records kept move to the front of the index's entries, which the
 * caller releases after. */
static int tl_writeBlockGathered(tl_list *list, FILE *tmp, UnitDataInfo *unit, int bUnique,
                                 tl_fenceLog *log, char *buf, char *spare, long cap)
{
    tl_blockGather g;
    g.buf = buf;
    g.spare = spare;
    g.cap = cap;
    g.bWriting = 0;
    int rc = tl_writeBlockPass(g, list, tmp, unit, bUnique, log);
    /* Every return waits for the write behind: the buffers are the caller's.
     * The first failure's reason is the one kept. */
    int err = errno;
    if (tl_blockGatherWait(&g) != 0) {
        if (rc == 0)
            err = errno;
        rc = -1;
    }
    errno = err;
    return rc;
}

/* Writes the records of list (bUnique: the first of each run of equal
 * ones) as one block, counting them into unitDataInfo when given and
 * noting the block's fences in log when given.  0, or -1. */
static int tl_writeBlockRecords(tl_list *list, FILE *tmp, UnitDataInfo *unitDataInfo,
                                int bUnique, tl_fenceLog *log)
{
    if (unitDataInfo) {
        unitDataInfo->size = 0;
        unitDataInfo->totalRecNum = 0;
        unitDataInfo->maxRecSize = 0;
        unitDataInfo->outBytes = 0;
    }
    if (!list) return 0;
    /* A verbose run keeps the record-by-record path. */
    if (!VERBOSE && unitDataInfo && tl_list_len(list) > 0 && tl_list_entries(list) != NULL) {
        long room = tl_qroom(memPool) - TL_BGATHER_MIN;
        long cap = room < TL_BGATHER_MAX ? room : TL_BGATHER_MAX;
        /* Two buffers, written on a thread of their own, where the run may
         * use threads and the room holds two of a useful size, each within
         * the budget's share for them. */
        long share = runBudget.blockGather;
        int bTwo = tl_threadCount() > 1 && (cap < share ? cap : share) >= TL_BGATHER_MIN;
        if (bTwo && cap > share)
            cap = share;
        if (cap >= TL_BGATHER_MIN) {
            char *buf = (char *)tl_qmalloc(memPool, bTwo ? 2 * cap : cap);
            if (buf != NULL) {
                int rc = tl_writeBlockGathered(list, tmp, unitDataInfo, bUnique, log, buf,
                                               bTwo ? buf + cap : NULL, cap);
                tl_qfree(memPool, buf);
                return rc;
            }
        }
    }
    tl_layout shape = tl_runLayout();
    tl_cmpIfEqual_t differs = bUnique ? tl_selectCmpIfEqual() : NULL;
    long n = tl_list_len(list);
    for (long i = 0; i < n; i++) {
        if (tl_pollStopAt(i)) return -1;
        void *item = tl_list_get(list, i);
        if (bUnique && i > 0 && differs(tl_list_get(list, i - 1), item) == 0) continue;
        if (log && unitDataInfo)
            tl_fenceLog_note(log, unitDataInfo->size, unitDataInfo->outBytes,
                             unitDataInfo->totalRecNum);
        long bytes;
        if (tl_writeTempRecord(tmp, shape, item, &bytes) != 0) return -1;
        if (unitDataInfo) tl_countTempRecord(unitDataInfo, shape, item, bytes);
    }
    return 0;
}

int tl_outputTempFile_list(tl_list *list, FILE *tmp, UnitDataInfo *unitDataInfo)
{
    return tl_writeBlockRecords(list, tmp, unitDataInfo, 0, NULL);
}

int tl_outputTempFile_list_unique(tl_list *list, FILE *tmp, UnitDataInfo *unitDataInfo)
{
    return tl_writeBlockRecords(list, tmp, unitDataInfo, 1, NULL);
}

int tl_appendBlock(tl_list *list, FILE *tmp, long *runOffset)
{
    /* The block is written through a record on the stack, and the pool's
     * record is taken only once the chunk's index is given back: so the
     * block records (and the block list's table) pile up at the bottom of
     * the pool instead of between the index of one chunk and the next, and
     * every chunk's index reuses the same pages. */
    UnitDataInfo block;
    memset(&block, 0, sizeof block);
    block.startPos = *runOffset;
    /* The fences go on the stack too, for the same reason. */
    tl_fenceLog log;
    tl_fenceLog_start(&log);
    int written = tl_writeBlockRecords(list, tmp, &block, argsInfo.bUnique == 1, &log);
    int err = errno;
    tl_releaseIndex(list);
    if (written < 0) {
        /* A stop request has said why already. */
        if (!tl_stopRequested())
            tl_printFailure(&MSG_SPLIT_WRITE, err, argsInfo.tmpFile.path);
        return 1;
    }
    UnitDataInfo *unit = tl_unitDataInfo_create();
    if (unit == NULL) {
        tl_printFailure(&MSG_SPLIT_UNIT_ALLOC, ENOMEM, (long)sizeof(UnitDataInfo));
        return 1;
    }
    if (tl_list_append(dataInfo.list, unit) != 0) {
        tl_unitDataInfo_destroy(unit);
        tl_printFailure(&MSG_SPLIT_LIST_EXTEND, ENOMEM);
        return 1;
    }
    *unit = block;
    tl_fenceLog_keep(&log, unit);
    dataInfo.cnt++;
    *runOffset += unit->size;
    return 0;
}

/* ==== streams ==== */

static int tl_isStdStream(FILE *f)
{
    return f == stdin || f == stdout || f == stderr;
}

int tl_closeStream(FILE *f)
{
    if (f == NULL)
        return 0;
    int bLost = ferror(f) != 0;
    int bFailed = tl_isStdStream(f) ? fflush(f) != 0 : fclose(f) != 0;
    if (!bLost && !bFailed)
        return 0;
    /* Data lost by an earlier write shows only in the error indicator, its
     * reason gone: the system's word for written data lost is EIO. */
    if (!bFailed)
        errno = EIO;
    return EOF;
}

/* The name the output is reported under: -O, or "stdout". */
static const char *tl_outputName(void)
{
    return argsInfo.outFile.path != NULL ? argsInfo.outFile.path : "stdout";
}

/* ==== the temporary file ==== */

/*
 * Both external roads, named input files (the driver) and standard input
 * (below), sort through the one temporary file with this one life cycle;
 * only the blocks they append and the lines they print are their own
 * (tl_tempRoad).  The streams are the run state's tmpFile and outFile, so
 * that the end-of-run reset closes whatever a failure left open; each is
 * cleared as soon as it is closed, so nothing is closed twice.
 */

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

/* ==== standard-input sort ==== */

/*
 * Standard input can be read only once and its size is not known in
 * advance (nor is a lone input's that is a stream, which this road reads
 * the same way), so it is read in chunks into one pool buffer sized from the
 * budget (the split phase's chunk sizes; past the first chunk, by the
 * records' density, below):
 *
 *   buf | carried | read behind it ............ | sep_len spare |
 *         \--------------- chunk ------------/
 *
 * If the first read already reaches the end of the input, the buffer holds
 * everything and is handed to the in-memory sort; nothing touches the disk.
 * Otherwise the road goes through the temporary file's life cycle above:
 * every chunk is indexed, sorted and appended as one block, exactly as the
 * split phase does for a named file, and the blocks are merged into the
 * output at the end.  Standard input cannot seek, so the incomplete record
 * at the end of a chunk (bytes after bufDealedSize) is moved to the front of
 * the buffer and the next read fills the buffer behind it.  Fixed chunks are
 * whole records and carry nothing.  The last chunk is indexed as the end of
 * the input, with the newline code appended where the data lacks it (the
 * spare bytes are for that), so its last record is never lost, not even
 * inside an unclosed CSV quote.
 *
 * With -H (CSV) the first line of standard input is its header line, cut
 * off the first chunk as the file roads cut it off a file, and written once
 * before the records.
 */

/* Milliseconds between two clock stamps, truncated. */
static long tl_stdin_ms(clock_t from, clock_t to)
{
    return (long)(((double)(to - from)) * 1000.0 / TL_CLOCK_RATE);
}

/* Appends the newline code to the *len bytes at buf unless they already end
 * with it; buf has sep_len spare bytes behind *len. */
static void tl_stdin_completeLastRecord(char *buf, long *len)
{
    if (tl_endsWithSep(buf, *len))
        return;
    memcpy(buf + *len, argsInfo.sep, (size_t)argsInfo.sep_len);
    *len += argsInfo.sep_len;
}

/* The stream the road reads: standard input, or the run's one input when
 * that is a stream (tl_input.h); and that input, NULL for standard input. */
static FILE *tl_stdinIn = NULL;
static const FileInfo *tl_stdinFile = NULL;

/* Bytes the C library already holds in the buffer of in (for standard
 * input, left by an earlier reader in this process); they come before the
 * descriptor's. */
static long tl_stdin_buffered(FILE *in)
{
    return in->_IO_read_end > in->_IO_read_ptr ? (long)(in->_IO_read_end - in->_IO_read_ptr) : 0;
}

/* Most bytes asked of a stream whose waiting bytes cannot be counted. */
#define TL_STREAM_READ_MAX (1L << 20)

/* How long a wait for standard input goes without looking at the stop
 * request (nanoseconds). */
#define TL_STDIN_RECHECK_NS 100000000L

/* Waits until in can be read or a stop signal arrives.  The stop signals
 * are held while the request is looked at and let in only by ppoll itself,
 * so a signal that arrives just before the wait still ends it.  Returns 0
 * when a read will not block, 1 on a stop request. */
static int tl_stdin_wait(FILE *in)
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
        struct timespec recheck = {0, TL_STDIN_RECHECK_NS};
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
        long held = tl_stdin_buffered(in);
        if (held > 0) {
            if (held < ask)
                ask = held;
        } else {
            if (tl_stdin_wait(in) != 0) {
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

/* tl_readStream of the road's stream. */
static long tl_stdin_read(char *dst, long want, int *bInputEnd)
{
    return tl_readStream(tl_stdinIn, tl_stdinFile, dst, want, bInputEnd);
}

/* A fixed-length input that is not a whole number of records: total bytes. */
static void tl_stdin_badSize(long total)
{
    if (tl_stdinFile != NULL)
        tl_printMsg(&MSG_INPUT_SIZE, total, 1L);
    else
        tl_printMsg(&MSG_STDIN_SIZE, total);
}

/* A pipe holds 64 KB by default: the producer and this reader then take
 * turns for every 64 KB, each waking the other.  A larger pipe lets both
 * run longer between turns.  Anything but a pipe, or a refusal, is left
 * as it is. */
#define TL_STDIN_PIPE_SIZE 0x100000

static void tl_stdin_widenPipe(void)
{
    struct stat st;
    int fd = fileno(tl_stdinIn);
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode))
        return;
    int size = fcntl(fd, F_GETPIPE_SZ);
    if (size >= 0 && size < TL_STDIN_PIPE_SIZE)
        (void)fcntl(fd, F_SETPIPE_SZ, TL_STDIN_PIPE_SIZE);
}

/* An empty standard input is an empty sort: nothing is written, an -O file
 * is left created and empty as a sort of empty input leaves it.  0, or 1
 * after a message. */
static int tl_stdin_emptySort(void)
{
    if (VERBOSE)
        tl_printMsg(&MSG_STDIN_V_NO_DATA);
    const char *path = argsInfo.outFile.path;
    if (path == NULL) {
        if (fflush(stdout) != 0) {
            tl_printFailure(&MSG_OUTPUT_WRITE, errno, "stdout");
            return 1;
        }
        return 0;
    }
    FILE *fp = tl_openOutputFile(path);
    if (fp == NULL) {
        tl_printFailure(&MSG_OUT_CREATE, errno, path);
        return 1;
    }
    if (fclose(fp) != 0) {
        tl_printFailure(&MSG_OUTPUT_WRITE, errno, path);
        return 1;
    }
    return 0;
}

/* -H: the input's first line, up to the first newline code within its first
 * MB (as on the file roads), is its header line.  It is kept in
 * argsInfo.header for the output and the *len bytes at buf lose it.  No
 * newline code there (an empty input included) is the header error, as for
 * a file.  0, or 1 after the message. */
static int tl_stdin_cutHeader(char *buf, long *len)
{
    long h = tl_csvHeaderEnd(buf, 0, *len);
    if (h < 0 || tl_keepCsvHeader(buf, h) != 0) {
        tl_printMsg(&MSG_IN_CSV_HEADER);
        return 1;
    }
    memmove(buf, buf + h, (size_t)(*len - h));
    *len -= h;
    return 0;
}

/* The whole input, len bytes in buf, sorted in memory; the in-memory sort
 * takes over buf.  0, or 1 after a message. */
static int tl_stdin_sortInMemory(char *buf, long len)
{
    if (tl_runLayout() == TL_LAYOUT_FIXED) {
        if (len % argsInfo.recLen != 0) {
            tl_stdin_badSize(len);
            return 1;
        }
        if (VERBOSE)
            argsInfo.totalRecNum = len / argsInfo.recLen;
    } else if (len > 0) {
        /* Nothing after a header line is no record at all. */
        tl_stdin_completeLastRecord(buf, &len);
    }
    /* The input's size, as the file roads know theirs: the writer shares
     * the output among the threads by it. */
    argsInfo.totalFileSize = len;
    return tl_msortInMemory(buf, len) == 0 ? 0 : 1;
}

/* Indexes the len bytes at buf (bInputEnd: they end the input), sorts them
 * and appends them to tmpFile as one block at *runOffset, which then moves
 * past the block.  *dealt receives the bytes of the whole records indexed
 * (all of them for fixed records and at the input's end).  A stretch
 * without records makes no block.  order (-M, else NULL): the records are
 * checked to follow the ones before them first.  0, or 1 after a message. */
static int tl_stdin_writeBlock(tl_mergeOrder *order, char *buf, long len, int bInputEnd,
                               long *runOffset, long *dealt)
{
    bufDealedSize = 0;
    tl_list *list = _tl_get_indexList_layout(buf, len, bInputEnd);
    if (list == NULL)
        return 1;
    *dealt = tl_runLayout() == TL_LAYOUT_FIXED ? len : bufDealedSize;

    long n = tl_list_len(list);
    if (n == 0) {
        tl_releaseIndex(list);
        return 0;
    }
    if (VERBOSE)
        argsInfo.totalRecNum += n;
    if (order != NULL && tl_checkInputOrder(order, list, NULL, n, NULL) != 0)
        return 1;
    if (tl_sortIndex(list, *dealt) != 0) {
        tl_printMsg(&MSG_STDIN_MSORT);
        return 1;
    }
    /* A sort stopped part way leaves the piece as it is: no block of it. */
    if (tl_pollStop()) {
        tl_releaseIndex(list);
        return 1;
    }
    if (tl_appendBlock(list, tmpFile, runOffset) != 0)
        return 1;
    if (VERBOSE)
        tl_printMsg(&MSG_SPLIT_V_BLOCK_DONE, dataInfo.cnt);
    return 0;
}

/* The chunk buffer and what it holds, from the first read on. */
typedef struct tl_stdinChunk {
    char *buf;        /* pool, chunk + sep_len bytes */
    long chunk;       /* bytes a read may fill */
    long len;         /* bytes of the chunk at hand */
    int bInputEnd;    /* 1: the chunk at hand ends the input */
    long totalRead;   /* bytes of standard input read so far */
    tl_mergeOrder *order; /* -M: the order check across the chunks, else NULL */
} tl_stdinChunk;

/* The chunk at hand as the origin of the cuts that follow: its len bytes
 * are the last read of standard input so far (before the newline code
 * that completes a last record). */
static void tl_stdin_origin(const tl_stdinChunk *c)
{
    tl_originSet(0, TL_ORIGIN_STDIN, c->totalRead);
    tl_originPlace(0, c->buf, c->totalRead - c->len);
}

/*
 * The first chunk is read at the size that decides whether the input is
 * sorted in memory, and its index may not fit beside it: short lines need
 * more bytes of index than of data.  Beyond that chunk the road follows the
 * records' density, as the split of a named file does:
 *
 *   - the chunk at hand is indexed in pieces that fit, with its buffer, in
 *     the budget (tl_stdin_pieceSize), each piece one block;
 *   - the buffer then shrinks to a chunk that fits together with its index
 *     (tl_fitChunk), so that the chunks after it are one block each.
 *
 * The blocks' merge gives the same output whatever the blocks' sizes.  A
 * verbose run keeps the first chunk's size throughout, one block a chunk,
 * so that its report shows the same chunk and block figures on every
 * machine.
 */

/* Bytes of the chunk at hand indexed as one block: the whole chunk, or
 * less where its index would not fit beside the buffer. */
static long tl_stdin_pieceSize(const tl_stdinChunk *c)
{
    tl_layout layout = tl_runLayout();
    if (VERBOSE || layout == TL_LAYOUT_FIXED)
        return c->len;
    long probe = c->len < TL_SPLIT_PROBE ? c->len : TL_SPLIT_PROBE;
    double perByte = tl_indexPerByte(layout, c->buf, probe, c->chunk);
    double avail = (double)(runBudget.indexRoom - c->chunk - argsInfo.sep_len);
    if (perByte <= 0 || c->len * perByte <= avail)
        return c->len;
    long piece = (long)(avail / perByte);
    return piece > TL_SPLIT_MIN_CHUNK ? piece : TL_SPLIT_MIN_CHUNK;
}

/* Writes the c->len bytes of the chunk at hand as blocks (see above).
 * *carried receives the bytes of an incomplete last record, moved to the
 * front of the buffer.  0, or 1 after a message. */
static int tl_stdin_writeChunk(tl_stdinChunk *c, long *runOffset, long *carried)
{
    *carried = 0;
    long piece = tl_stdin_pieceSize(c);
    long pos = 0;
    while (pos < c->len) {
        long n = c->len - pos;
        int bWhole = n <= piece;
        if (!bWhole)
            n = piece;
        long dealt = 0;
        if (tl_stdin_writeBlock(c->order, c->buf + pos, n, bWhole && c->bInputEnd, runOffset,
                                &dealt) != 0)
            return 1;
        pos += dealt;
        if (bWhole)
            break;
        /* A piece without one whole record: its record is longer, and the
         * piece doubles until the record fits. */
        if (dealt == 0)
            piece = 2 * piece;
    }

    long rest = c->len - pos;
    if (rest > 0) {
        /* Whatever the builder left over at the end of the input would be
         * lost: not a record this engine can sort.  A chunk that is one
         * unfinished record stays as it is, for the caller to widen. */
        if (c->bInputEnd) {
            tl_printMsg(&MSG_INVALID_RECLEN);
            return 1;
        }
        if (pos > 0)
            memmove(c->buf, c->buf + pos, (size_t)rest);
        *carried = rest;
    }
    return 0;
}

/* After the first chunk: a buffer larger than a chunk that fits with its
 * index is given back and a buffer of that size taken in its place, the
 * carried bytes moving along.  The freed pages go back to the system, so
 * that the smaller buffer and the index are all that stays resident.  Kept
 * as it is when the carried record alone is half the smaller chunk (the
 * pieces keep that buffer's index within the budget).  0, or 1 after a
 * message. */
static int tl_stdin_shrink(tl_stdinChunk *c, long fit, long carried)
{
    if (fit >= c->chunk || 2 * carried > fit)
        return 0;
    char *kept = NULL;
    if (carried > 0) {
        kept = (char *)malloc((size_t)carried);
        if (kept == NULL)
            return 0;
        memcpy(kept, c->buf, (size_t)carried);
    }
    tl_qfree(memPool, c->buf);
    tl_mem_pool_trim(memPool);
    c->buf = (char *)tl_qmalloc(memPool, fit + argsInfo.sep_len);
    if (c->buf == NULL) {
        free(kept);
        tl_printFailure(&MSG_SPLIT_BUF_ALLOC, ENOMEM, TL_KB_TRUNC(fit));
        return 1;
    }
    if (kept != NULL)
        memcpy(c->buf, kept, (size_t)carried);
    free(kept);
    c->chunk = fit;
    return 0;
}

/* The split of standard input (the road's tl_tempRoad.split): the chunk at
 * hand and every one after it become blocks of tmpFile.  The buffer goes
 * back to the pool once the input is used up, before the merge wants the
 * room.  0, or 1 after a message. */
static int tl_stdin_split(void *ctx)
{
    tl_stdinChunk *c = (tl_stdinChunk *)ctx;
    if (dataInfo.list == NULL)
        dataInfo.list = __tl_list_create();
    if (dataInfo.list == NULL) {
        tl_printFailure(&MSG_SPLIT_LIST_EXTEND, ENOMEM);
        return 1;
    }
    tl_layout layout = tl_runLayout();
    long runOffset = 0; /* where the next block starts in the temporary file */
    long carried = 0;   /* bytes of an incomplete record at buf's front */
    for (int bFirst = 1;; bFirst = 0) {
        tl_stdin_origin(c);
        if (c->bInputEnd) {
            if (layout != TL_LAYOUT_FIXED) {
                tl_stdin_completeLastRecord(c->buf, &c->len);
            } else if (c->len % argsInfo.recLen != 0) {
                tl_stdin_badSize(c->totalRead);
                return 1;
            }
        }
        /* The records' density is learnt before the chunk's bytes move. */
        long fit = c->chunk;
        if (bFirst && !VERBOSE && layout != TL_LAYOUT_FIXED)
            fit = tl_fitChunk(layout, c->buf, c->len < TL_SPLIT_PROBE ? c->len : TL_SPLIT_PROBE, c->chunk);
        if (tl_stdin_writeChunk(c, &runOffset, &carried) != 0)
            return 1;
        if (c->bInputEnd)
            break;
        if (tl_stdin_shrink(c, fit, carried) != 0)
            return 1;

        if (carried >= c->chunk) {
            /* The buffer holds one record and not yet its end: it doubles,
             * the record's first part moving along, within the budget. */
            long room = runBudget.recordRoom;
            if (c->chunk >= room)
                return tl_recordOverBudget(tl_stdinIn, -1, c->buf, carried, c->chunk);
            long wider = 2 * c->chunk < room ? 2 * c->chunk : room;
            char *p = (char *)tl_malloc(memPool, wider + argsInfo.sep_len);
            if (p == NULL) {
                tl_printFailure(&MSG_SPLIT_BUF_ALLOC, ENOMEM, TL_KB_TRUNC(wider));
                return 1;
            }
            memcpy(p, c->buf, (size_t)carried);
            tl_qfree(memPool, c->buf);
            c->buf = p;
            c->chunk = wider;
        }
        long got = tl_stdin_read(c->buf + carried, c->chunk - carried, &c->bInputEnd);
        if (got < 0)
            return 1;
        c->len = carried + got;
        c->totalRead += got;
        tl_progressAdd(got);
        if (c->len == 0)
            break;
    }
    tl_qfree(memPool, c->buf);
    c->buf = NULL;
    _tl_mergeMulti_orderRelease(c->order, 1);
    c->order = NULL;
    return 0;
}

static void tl_stdin_noteSplitStart(void)
{
    tl_printMsg(&MSG_STDIN_V_TMP_START, tl_GetTimeInfo());
}

static void tl_stdin_noteSplitDone(void)
{
    tl_printMsg(&MSG_TMP_V_BLOCKS, dataInfo.cnt);
    tl_printMsg(&MSG_STDIN_V_SPLIT_TIME, tl_stdin_ms(start, finish));
    tl_printMsg(&MSG_STDIN_V_SPLIT_DONE, tl_GetTimeInfo());
    tl_printMsg(&MSG_STDIN_V_MERGE_START, tl_GetTimeInfo());
}

static void tl_stdin_noteMergeDone(void)
{
    tl_printMsg(&MSG_STDIN_V_MERGE_TIME, tl_stdin_ms(start, finish));
    tl_printMsg(&MSG_STDIN_V_DONE, tl_GetTimeInfo());
}

/* The stage does not change this road's message (the file road's starts
 * a line of its own once its output has been opened). */
static void tl_stdin_reportUndeleted(enum tl_tempStage stage, const char *path, int err)
{
    (void)stage;
    tl_printFailure(&MSG_TMP_DELETE, err, path);
}

/* The road over tl_stdinIn, which tl_stdin has set. */
static int tl_stdin_sortStream(void)
{
    tl_stdinChunk c;
    memset(&c, 0, sizeof c);
    c.chunk = runBudget.chunk;
    if (VERBOSE)
        tl_printMsg(&MSG_STDIN_V_BUFSIZE, TL_KB_UP(c.chunk));
    c.buf = (char *)tl_qmalloc(memPool, c.chunk + argsInfo.sep_len);
    if (c.buf == NULL) {
        tl_printFailure(&MSG_SPLIT_BUF_ALLOC, ENOMEM, TL_KB_TRUNC(c.chunk));
        return 1;
    }

    /* Input that fits this one buffer is sorted in it, read all over as
     * the in-memory road reads its input; longer input fills the whole
     * buffer with every chunk, so huge pages add nothing to what is
     * resident either way. */
    tl_hugePages(c.buf, c.chunk);
    tl_stdin_widenPipe();

    /* A previous run in this process may have left the end-of-file mark. */
    clearerr(tl_stdinIn);
    tl_progressStart(TL_PHASE_STDIN, -1);

    /* The first chunk decides the road.  With -H the header line comes off
     * it first; a chunk that was nothing but the header line is read
     * again. */
    int bHeader = tl_runLayout() == TL_LAYOUT_CSV && argsInfo.bHeader;
    for (;;) {
        long got = tl_stdin_read(c.buf, c.chunk, &c.bInputEnd);
        if (got < 0)
            return 1;
        c.len = got;
        c.totalRead += got;
        tl_progressAdd(got);
        if (!bHeader)
            break;
        if (tl_stdin_cutHeader(c.buf, &c.len) != 0)
            return 1;
        bHeader = 0;
        if (c.len > 0 || c.bInputEnd)
            break;
    }

    /* A header line alone is still sorted: its output is the line. */
    if (c.len == 0 && argsInfo.header == NULL) {
        tl_qfree(memPool, c.buf);
        return tl_stdin_emptySort();
    }
    if (c.bInputEnd) {
        tl_stdin_origin(&c);
        return tl_stdin_sortInMemory(c.buf, c.len);
    }
    if (tl_isCheckOnly()) {
        tl_printMsg(&MSG_CHECK_TOO_LARGE);
        return 1;
    }
    /* -M: the order promised is checked chunk by chunk, the first record
     * of each against the last of the one before. */
    if (argsInfo.bMerge && (c.order = _tl_mergeMulti_orderCreate(1)) == NULL)
        return 1;

    /* A failed header write is not a failed merge here, and the merge-done
     * line comes before the removal. */
    const tl_tempRoad road = {tl_stdin_split, &c, tl_stdin_noteSplitStart, tl_stdin_noteSplitDone,
                              tl_stdin_noteMergeDone, tl_stdin_reportUndeleted, &MSG_STDIN_TMP_PATH, 0, 1};
    return tl_sortThroughTempFile(&road);
}

int tl_stdin(void)
{
    const FileInfo *fi = tl_streamInput();
    FILE *in = fi != NULL ? tl_openStream(fi) : stdin;
    if (in == NULL)
        return 1;
    tl_stdinIn = in;
    tl_stdinFile = fi;
    int rc = tl_stdin_sortStream();
    if (fi != NULL)
        fclose(in); /* read only: nothing to lose */
    tl_stdinIn = NULL;
    tl_stdinFile = NULL;
    return rc;
}
