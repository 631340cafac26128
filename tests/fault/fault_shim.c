/*
 * fault_shim.c - a test-only LD_PRELOAD library that makes the Nth stdio call
 * of the engine fail, so the tests can show that every such failure ends in a
 * message and result 1 (or, where the engine can recover, correct output),
 * never in a crash, a hang, a short output reported as success or a
 * temporary file left behind.
 *
 * Nothing is counted until the test arms the shim (tl_fault_arm, reached
 * from Python through ctypes), so the interpreter's own start-up is not
 * affected.  A failing call behaves as the C library does on an I/O error:
 * fopen/fdopen return NULL, fread/fwrite return a short count with the
 * stream's error indicator set, fseek/fflush return -1/EOF, fclose closes the
 * stream and still reports EOF.  errno is EIO.
 *
 * Kind 64 (F_SHORT) counts reads too, but models a file that shrank after
 * it was measured: from the nth read on, that stream delivers nothing more,
 * with its end-of-file indicator set and no error, as a truncated file
 * would.  Only sorts of named files can tell this apart from a shorter
 * input.  Arm F_READ or F_SHORT, not both (a read would count twice).
 *
 * With F_STICKY (128) in the kinds, every counted call from the nth on
 * fails, as on a device that died: the clean-up after the first failure
 * meets failures too.
 *
 * Kind 256 (F_UNLINK) counts unlink, which then fails with EIO and
 * removes nothing.
 *
 * Kind 512 (F_LOSE) counts writes too, but the nth one is taken and lost:
 * it reports every item written, drops the bytes and sets the stream's
 * error indicator, as a buffered stream whose data a later flush could not
 * write.  Only a look at the indicator tells.  Arm F_WRITE or F_LOSE, not
 * both.
 *
 * Kinds 1024 (F_PREAD) and 2048 (F_PWRITE) count pread and pwrite, the
 * calls the merge's worker threads make: the nth fails with EIO.  With
 * F_HALF (4096) as well, the nth moves only half of its bytes instead, as
 * a call the kernel cut short may, and the caller must go on from there.
 * These calls come from several threads at once, so the count is atomic,
 * and the nth call is whichever thread's comes nth.
 *
 * tl_fault_arm_sized(n, kinds, bytes) arms the same count, but only pread
 * and pwrite calls asked to move exactly bytes are counted: a call picked
 * by what it is, not by when a thread happens to make it.
 *
 * tl_fault_remove_at(n, kinds, dir) arms the same count, but at the nth
 * call removes the folder dir with everything in it and then lets the call
 * go ahead: a folder that disappears in the middle of a run.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

enum { F_OPEN = 1, F_READ = 2, F_WRITE = 4, F_SEEK = 8, F_FLUSH = 16, F_CLOSE = 32, F_SHORT = 64,
       F_STICKY = 128, F_UNLINK = 256, F_LOSE = 512, F_PREAD = 1024, F_PWRITE = 2048,
       F_HALF = 4096 };

static long fail_at;     /* the call that fails, counted from 1; 0 = none */
static long calls;       /* counted calls since arming */
static unsigned mask;    /* which kinds of call are counted */
static long sized;       /* pread/pwrite: only calls of this many bytes; 0 = any */
static int armed;
static FILE *truncated; /* the stream that F_SHORT cut off, until closed */

static char remove_dir[4096]; /* tl_fault_remove_at's folder, "" for none */

void tl_fault_arm(long n, unsigned kinds)
{
    remove_dir[0] = '\0';
    calls = 0;
    sized = 0;
    truncated = NULL;
    fail_at = n;
    mask = kinds;
    armed = 1;
}

void tl_fault_arm_sized(long n, unsigned kinds, long bytes)
{
    tl_fault_arm(n, kinds);
    sized = bytes;
}

void tl_fault_remove_at(long n, unsigned kinds, const char *dir)
{
    tl_fault_arm(n, kinds);
    snprintf(remove_dir, sizeof remove_dir, "%s", dir);
}

/* Removes dir and its files (one level is all the tests make). */
static void remove_tree(const char *dir)
{
    char path[8192];
    DIR *d = opendir(dir);
    if (d != NULL) {
        struct dirent *e;
        while ((e = readdir(d)) != NULL) {
            if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
                continue;
            snprintf(path, sizeof path, "%s/%s", dir, e->d_name);
            unlink(path);
        }
        closedir(d);
    }
    rmdir(dir);
}

long tl_fault_disarm(void)
{
    armed = 0;
    return __atomic_load_n(&calls, __ATOMIC_RELAXED);
}

static int hit(unsigned kind, FILE *fp)
{
    /* Messages on standard error are not what the sweep is about. */
    if (!armed || !(mask & kind) || fp == stderr)
        return 0;
    long call = __atomic_add_fetch(&calls, 1, __ATOMIC_RELAXED);
    if (fail_at > 0 && call > fail_at && (mask & F_STICKY) && remove_dir[0] == '\0')
        return 1;
    if (call != fail_at)
        return 0;
    if (remove_dir[0] != '\0') {
        /* Not a failing call: the folder goes, the call proceeds. */
        remove_tree(remove_dir);
        return 0;
    }
    return 1;
}

/* glibc keeps the error indicator in _flags (_IO_ERR_SEEN). */
static void set_error(FILE *fp)
{
    fp->_flags |= 0x20;
    errno = EIO;
}

/* ... and the end-of-file indicator beside it (_IO_EOF_SEEN). */
static void set_eof(FILE *fp)
{
    fp->_flags |= 0x10;
}

#define REAL(name) \
    static __typeof__(&name) real_##name; \
    if (!real_##name) real_##name = (__typeof__(&name))dlsym(RTLD_NEXT, #name)

FILE *fopen(const char *path, const char *mode)
{
    REAL(fopen);
    if (hit(F_OPEN, NULL)) { errno = EIO; return NULL; }
    return real_fopen(path, mode);
}

FILE *fopen64(const char *path, const char *mode)
{
    REAL(fopen64);
    if (hit(F_OPEN, NULL)) { errno = EIO; return NULL; }
    return real_fopen64(path, mode);
}

FILE *fdopen(int fd, const char *mode)
{
    REAL(fdopen);
    if (hit(F_OPEN, NULL)) { errno = EIO; return NULL; }
    return real_fdopen(fd, mode);
}

size_t fread(void *ptr, size_t size, size_t n, FILE *fp)
{
    REAL(fread);
    if (hit(F_READ, fp)) { set_error(fp); return 0; }
    if (fp != NULL && fp == truncated) { set_eof(fp); return 0; }
    if (hit(F_SHORT, fp)) {
        /* Half of this read still arrives, then the file ends. */
        size_t got = n > 1 ? real_fread(ptr, size, n / 2, fp) : 0;
        truncated = fp;
        set_eof(fp);
        return got;
    }
    return real_fread(ptr, size, n, fp);
}

size_t fwrite(const void *ptr, size_t size, size_t n, FILE *fp)
{
    REAL(fwrite);
    if (hit(F_WRITE, fp)) { set_error(fp); return 0; }
    if (hit(F_LOSE, fp)) { set_error(fp); return n; }
    return real_fwrite(ptr, size, n, fp);
}

int fseek(FILE *fp, long off, int whence)
{
    REAL(fseek);
    if (hit(F_SEEK, fp)) { errno = EIO; return -1; }
    return real_fseek(fp, off, whence);
}

int fseeko(FILE *fp, off_t off, int whence)
{
    REAL(fseeko);
    if (hit(F_SEEK, fp)) { errno = EIO; return -1; }
    return real_fseeko(fp, off, whence);
}

int fseeko64(FILE *fp, off64_t off, int whence)
{
    REAL(fseeko64);
    if (hit(F_SEEK, fp)) { errno = EIO; return -1; }
    return real_fseeko64(fp, off, whence);
}

int fflush(FILE *fp)
{
    REAL(fflush);
    if (fp && hit(F_FLUSH, fp)) { set_error(fp); return EOF; }
    return real_fflush(fp);
}

int fclose(FILE *fp)
{
    REAL(fclose);
    if (fp == truncated)
        truncated = NULL;
    if (hit(F_CLOSE, fp)) { real_fclose(fp); errno = EIO; return EOF; }
    return real_fclose(fp);
}

int unlink(const char *path)
{
    REAL(unlink);
    if (hit(F_UNLINK, NULL)) { errno = EIO; return -1; }
    return real_unlink(path);
}

/* hit for a pread or pwrite of n bytes. */
static int hit_sized(unsigned kind, size_t n)
{
    if (sized > 0 && n != (size_t)sized)
        return 0;
    return hit(kind, NULL);
}

ssize_t pread(int fd, void *buf, size_t n, off_t off)
{
    REAL(pread);
    if (hit_sized(F_PREAD, n)) {
        if (!(mask & F_HALF)) { errno = EIO; return -1; }
        return real_pread(fd, buf, n > 1 ? n / 2 : n, off);
    }
    return real_pread(fd, buf, n, off);
}

ssize_t pwrite(int fd, const void *buf, size_t n, off_t off)
{
    REAL(pwrite);
    if (hit_sized(F_PWRITE, n)) {
        if (!(mask & F_HALF)) { errno = EIO; return -1; }
        return real_pwrite(fd, buf, n > 1 ? n / 2 : n, off);
    }
    return real_pwrite(fd, buf, n, off);
}

ssize_t pread64(int fd, void *buf, size_t n, off64_t off)
{
    return pread(fd, buf, n, (off_t)off);
}

ssize_t pwrite64(int fd, const void *buf, size_t n, off64_t off)
{
    return pwrite(fd, buf, n, (off_t)off);
}
