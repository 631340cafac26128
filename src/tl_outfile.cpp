/*
 * tl_outfile.cpp - the -O and -E files, and the line a failure prints.
 *
 * An output the user names must never be left half written: a run that
 * fails leaves -O and -E as they were.  This module opens them (beside the
 * old file, layout below), puts the completed files in place once the run
 * has succeeded (tl_commitOutputFile) and removes them when it has not
 * (tl_discardOutputFile).  The line every failed call prints
 * (tl_printFailure: the file, the system's reason, the run's next step) is
 * made here too, beside the -O state that decides that next step: whether
 * -O is still as it was depends on whether it was opened in place.
 *
 * Order of use: tl_openOutputFile / tl_openErrorFile when a road opens its
 * output; tl_commitOutputFile by the driver after a successful run, else
 * tl_discardOutputFile; tl_printFailure from any module at any time.
 */
#include "tl_outfile.h"

#include <errno.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tl_control.h"
#include "tl_message.h"
#include "tl_tempfile.h"
#include "tl_utils.h"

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
