/*
 * fuzz_common.h - what every libFuzzer target of the engine shares.
 *
 * The targets call the engine's functions directly in one long-lived
 * process, exactly as successive calls of the extension do, so they also
 * check that every run (failed or not) leaves the run state clean for the
 * next one.
 *
 * Sandbox.  At start-up each target moves into a fresh folder under the
 * system temporary folder, points TMPDIR there and takes standard input from
 * /dev/null, so that nothing a fuzzed command line names can reach files
 * outside it (the sort target also refuses arguments holding a '/').
 *
 * Small pools.  The engine takes its working memory from one pool region,
 * and AddressSanitizer cannot see an overrun that stays inside the region.
 * The targets are linked with --wrap on tl_mem_pool_create: when
 * fuzz_smallPool is set, the region asked for is replaced by a tiny one, so
 * the pool hands nearly every request on to the C heap, where each block has
 * red zones of its own.  The rest of the run (budgets, chunk sizes, roads)
 * still follows the size the engine asked for.
 */
#ifndef FUZZ_COMMON_H
#define FUZZ_COMMON_H

#include <sys/stat.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "tl_memory.h"
#include "tl_types.h"

/* Bytes of the region used instead of the requested one in small-pool runs:
 * room for the pool's own records and a few small blocks. */
#define FUZZ_SMALL_POOL 4096L

/* Most arguments and most bytes per argument a fuzzed command line gets. */
#define FUZZ_MAX_ARGS 24
#define FUZZ_MAX_ARG_LEN 64

static int fuzz_smallPool;

/* The linker's names for the engine's tl_mem_pool_create (a C++ symbol,
 * hence the mangled name given to --wrap in run.sh). */
tl_mem_pool *fuzz_realPoolCreate(long size, long autoExtend) __asm__("__real__Z18tl_mem_pool_createll");

/* A pool asked for by a fuzzed -W may be of any size; past this the run
 * goes on in the C heap, as a small pool does, instead of asking libFuzzer
 * for more than its malloc limit. */
#define FUZZ_MAX_POOL (256L << 20)

extern "C" tl_mem_pool *__wrap__Z18tl_mem_pool_createll(long size, long autoExtend)
{
    if (fuzz_smallPool)
        size = FUZZ_SMALL_POOL;
    else if (size > FUZZ_MAX_POOL)
        size = FUZZ_MAX_POOL;
    return fuzz_realPoolCreate(size, autoExtend);
}

/* Moves the process into its own new temporary folder (see above). */
static inline void fuzz_enterSandbox(void)
{
    const char *base = getenv("TMPDIR");
    char dir[4096];
    snprintf(dir, sizeof dir, "%s/tolvu_fuzz_XXXXXX", base != NULL && base[0] != '\0' ? base : "/tmp");
    if (mkdtemp(dir) == NULL || chdir(dir) != 0) {
        perror("fuzz sandbox");
        abort();
    }
    setenv("TMPDIR", dir, 1);
    if (freopen("/dev/null", "rb", stdin) == NULL)
        abort();
    /* The engine sizes its budget from the machine; through its test hooks
     * it sees a 256 MB one, so a run without -W stays small.  The files live
     * in a folder of their own, which the targets' clean-ups leave alone. */
    char machine[4200];
    snprintf(machine, sizeof machine, "%s/machine", dir);
    if (mkdir(machine, 0700) != 0)
        abort();
    char path[4300];
    snprintf(path, sizeof path, "%s/meminfo", machine);
    FILE *f = fopen(path, "wb");
    if (f == NULL || fputs("MemAvailable:     262144 kB\n", f) < 0 || fclose(f) != 0)
        abort();
    setenv("TOLVU_MEMINFO", path, 1);
    snprintf(path, sizeof path, "%s/memory.max", machine);
    f = fopen(path, "wb");
    if (f == NULL || fputs("max\n", f) < 0 || fclose(f) != 0)
        abort();
    setenv("TOLVU_CGROUP_MEMORY_MAX", path, 1);
}

/* Writes n bytes to a new file at path; aborts when the sandbox cannot be
 * written, which is a broken fuzzing setup and not an engine fault. */
static inline void fuzz_writeFile(const char *path, const uint8_t *data, size_t n)
{
    FILE *f = fopen(path, "wb");
    if (f == NULL || (n > 0 && fwrite(data, 1, n, f) != n) || fclose(f) != 0) {
        perror(path);
        abort();
    }
}

/* An argument vector of owned, writable strings (the engine trims option
 * values in place).  argv[argc] is NULL. */
typedef struct fuzz_argv {
    int argc;
    char *argv[FUZZ_MAX_ARGS + 8];
} fuzz_argv;

static inline void fuzz_argvAdd(fuzz_argv *a, const char *text, size_t n)
{
    char *s = (char *)malloc(n + 1);
    if (s == NULL)
        abort();
    memcpy(s, text, n);
    s[n] = '\0';
    a->argv[a->argc++] = s;
    a->argv[a->argc] = NULL;
}

static inline void fuzz_argvFree(fuzz_argv *a)
{
    for (int i = 0; i < a->argc; i++)
        free(a->argv[i]);
    a->argc = 0;
}

/* Reads arguments from data: NUL-terminated texts (the last one may lack
 * its NUL), up to the end or, with bStopAtEmpty, up to an empty one (two
 * NULs in a row), which is consumed.  Returns the bytes consumed, or -1 when
 * an argument is over the limits or (bNoSlash) holds a '/'. */
static inline long fuzz_parseArgs(fuzz_argv *a, const uint8_t *data, size_t size, int bStopAtEmpty,
                           int bNoSlash)
{
    size_t pos = 0;
    while (pos < size) {
        const uint8_t *end = (const uint8_t *)memchr(data + pos, '\0', size - pos);
        size_t n = end != NULL ? (size_t)(end - (data + pos)) : size - pos;
        if (n == 0 && bStopAtEmpty)
            return (long)(pos + 1);
        if (a->argc >= FUZZ_MAX_ARGS || n > FUZZ_MAX_ARG_LEN)
            return -1;
        if (bNoSlash && memchr(data + pos, '/', n) != NULL)
            return -1;
        fuzz_argvAdd(a, (const char *)data + pos, n);
        pos += n + (end != NULL ? 1 : 0);
    }
    return (long)pos;
}

/* Aborts (so libFuzzer reports the input) unless the run state is back to
 * that of a freshly loaded module, as every call must leave it. */
static inline void fuzz_checkResetState(void)
{
    static const ArgsInfo zero = {};
    if (memcmp(&argsInfo, &zero, sizeof zero) != 0 || memPool != NULL ||
        dataInfo.list != NULL || dataInfo.cnt != 0 || outFile != NULL || tmpFile != NULL ||
        errFile != NULL || recordInfoArray != NULL || keyInfoArray != NULL || VERBOSE != 0) {
        fprintf(stderr, "run state not reset after a call\n");
        abort();
    }
}

#endif /* FUZZ_COMMON_H */
