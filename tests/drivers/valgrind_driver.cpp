/*
 * valgrind_driver.cpp - runs representative sorts of every road through
 * tolvu_file in one process, for tests/scripts/run_valgrind.sh.
 *
 *   valgrind_driver WORKDIR [sized|small]
 *
 * In WORKDIR it writes the inputs, then sorts them in memory (lines, fixed
 * records, CSV), through the temporary file (-W 1, several blocks), from
 * standard input (in one chunk and spilled to the temporary file) and by
 * merging presorted files (-M), plus a few runs that fail part-way.  Each
 * call must give the expected result and, for sorts without -U, an output
 * as long as the input; any difference ends the driver with status 2.
 * Without Python in the process, valgrind sees only the engine, so a clean
 * report means no invalid access and nothing of the engine's left on the C
 * heap after the end-of-run reset.
 *
 * With "small" the driver is linked so that every pool region is tiny (as
 * in the fuzz targets, see tests/fuzz/fuzz_common.h): nearly every pool
 * request then goes to the C heap, where valgrind checks each block's
 * bounds, which it cannot do inside one large region.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tl_memory.h"
#include "tolvu.h"

/* Region size used instead of the requested one with "small". */
#define DRIVER_SMALL_POOL 4096L

static int smallPool;

tl_mem_pool *driver_realPoolCreate(long size, long autoExtend) __asm__("__real__Z18tl_mem_pool_createll");

extern "C" tl_mem_pool *__wrap__Z18tl_mem_pool_createll(long size, long autoExtend)
{
    return driver_realPoolCreate(smallPool ? DRIVER_SMALL_POOL : size, autoExtend);
}

static int failures;

static void writeFile(const char *path, const char *data, long n)
{
    FILE *f = fopen(path, "wb");
    if (f == NULL || fwrite(data, 1, (size_t)n, f) != (size_t)n || fclose(f) != 0) {
        perror(path);
        exit(2);
    }
}

static long fileSize(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 ? (long)st.st_size : -1;
}

/* Lines "key NNNNNNN payload\n" in a scrambled order, about bytes long. */
static void writeLines(const char *path, long bytes, int csv)
{
    FILE *f = fopen(path, "wb");
    if (f == NULL) {
        perror(path);
        exit(2);
    }
    if (csv)
        fputs("name,value,text\n", f);
    unsigned long x = 12345;
    for (long written = 0; written < bytes;) {
        x = x * 6364136223846793005UL + 1442695040888963407UL;
        int n = csv ? fprintf(f, "k%05lu,%ld,\"t,%lu\"\n", (x >> 33) % 100000, (long)(x >> 40) % 1000 - 500, x >> 50)
                    : fprintf(f, "%07lu %lu payload\n", (x >> 33) % 10000000, x >> 52);
        written += n;
    }
    if (fclose(f) != 0)
        exit(2);
}

/* Runs tolvu_file on the arguments (program name added) with standard input
 * from stdinPath (or /dev/null), and checks the result and, when outPath
 * and wantSize are given, the output size. */
static void run(int want, const char *stdinPath, const char *outPath, long wantSize,
                const char *const *args)
{
    char *argv[32];
    int argc = 0;
    argv[argc++] = strdup("tolvu");
    for (; args[argc - 1] != NULL; argc++)
        argv[argc] = strdup(args[argc - 1]);
    argv[argc] = NULL;

    if (freopen(stdinPath != NULL ? stdinPath : "/dev/null", "rb", stdin) == NULL) {
        perror("stdin");
        exit(2);
    }
    int rc = tolvu_file(argc, argv);
    long got = outPath != NULL ? fileSize(outPath) : -1;
    if (rc != want || (wantSize >= 0 && got != wantSize)) {
        fprintf(stderr, "valgrind_driver: %s ... gave %d (wanted %d), output %ld bytes (wanted %ld)\n",
                args[0], rc, want, got, wantSize);
        failures++;
    }
    for (int i = 0; i < argc; i++)
        free(argv[i]);
}

#define ARGS(...) ((const char *const[]){__VA_ARGS__, NULL})

int main(int argc, char **argv)
{
    if (argc < 2 || chdir(argv[1]) != 0) {
        fprintf(stderr, "usage: valgrind_driver WORKDIR [small]\n");
        return 2;
    }
    smallPool = argc > 2 && strcmp(argv[2], "small") == 0;
    setenv("TMPDIR", ".", 1);
    /* Memcheck backs every byte of a client block it hands out, touched or
     * not, so the budget the engine takes from this machine (gigabytes for
     * standard input) would really be taken.  A 256 MB machine, through the
     * engine's test hooks, keeps the pools of this driver small. */
    writeFile("meminfo", "MemAvailable:     262144 kB\n", 28);
    writeFile("memory.max", "max\n", 4);
    setenv("TOLVU_MEMINFO", "meminfo", 1);
    setenv("TOLVU_CGROUP_MEMORY_MAX", "memory.max", 1);

    writeLines("lines.txt", 200000, 0);
    writeLines("big.txt", 6L << 20, 0);
    writeLines("data.csv", 200000, 1);
    writeFile("fixed.dat", "k3aak1bbk2cck1dd", 16);
    writeFile("sorted1.txt", "a\nc\ne\ne\n", 8);
    writeFile("sorted2.txt", "b\nd\nf", 5);
    writeFile("notsorted-csv.csv", "h,x\n1,b\n2,a\n", 12);
    long lines = fileSize("lines.txt"), big = fileSize("big.txt"), csv = fileSize("data.csv");

    /* In memory. */
    run(0, NULL, "o1", lines, ARGS("-K", "0,7", "-S", "-O", "o1", "lines.txt"));
    run(0, NULL, "o2", -1, ARGS("-U", "-R", "-O", "o2", "lines.txt"));
    run(0, NULL, "o3", 16, ARGS("-L", "4", "-K", "1,1n", "-O", "o3", "fixed.dat"));
    run(0, NULL, "o4", csv, ARGS("-C", "-H", "-K", "2nd", "-K", "1", "-O", "o4", "data.csv"));
    run(0, NULL, "o5", -1, ARGS("-C", "-H", "-U", "-N", "-K", "3", "-E", "e5", "-O", "o5", "data.csv"));
    /* Through the temporary file: several blocks. */
    run(0, NULL, "o6", big, ARGS("-W", "1", "-K", "0,7", "-O", "o6", "big.txt"));
    run(0, NULL, "o7", -1, ARGS("-W", "1", "-U", "-S", "-O", "o7", "big.txt", "lines.txt"));
    run(0, NULL, "o8", csv, ARGS("-W", "1", "-C", "-H", "-K", "2n", "-S", "-O", "o8", "data.csv"));
    /* Standard input: in one chunk, then spilled. */
    run(0, "lines.txt", "o9", lines, ARGS("-K", "0,3", "-O", "o9"));
    run(0, "big.txt", "o10", big, ARGS("-W", "1", "-O", "o10"));
    run(0, "data.csv", "o11", csv, ARGS("-C", "-H", "-K", "1d", "-O", "o11"));
    /* Merge of presorted files. */
    run(0, NULL, "o12", 14, ARGS("-M", "-O", "o12", "sorted1.txt", "sorted2.txt"));
    run(0, NULL, "o13", -1, ARGS("-M", "-U", "-O", "o13", "sorted1.txt", "sorted2.txt"));
    /* An input out of order fails the merge, through its order check. */
    run(1, NULL, "o14", -1, ARGS("-M", "-C", "-H", "-K", "1", "-O", "o14", "o4", "notsorted-csv.csv"));
    run(1, NULL, "o15", -1, ARGS("-M", "-U", "-O", "o15", "sorted1.txt", "sorted2.txt", "o1"));
    /* Failures part-way: bad arguments, a missing input, a temporary
     * folder that does not exist, an unwritable output. */
    run(1, NULL, NULL, -1, ARGS("-K", "x", "lines.txt"));
    run(1, NULL, NULL, -1, ARGS("-O", "o15", "missing.txt"));
    run(1, NULL, NULL, -1, ARGS("-W", "1", "-T", "nosuchdir", "-O", "o16", "big.txt"));
    run(1, NULL, NULL, -1, ARGS("-O", "nosuchdir/out", "lines.txt"));
    run(1, NULL, NULL, -1, ARGS("-O", "/dev/full", "lines.txt"));
    run(1, NULL, NULL, -1, ARGS("-W", "1", "-O", "/dev/full", "big.txt"));
    /* And a success after them, in the same process. */
    run(0, NULL, "o17", lines, ARGS("-O", "o17", "lines.txt"));

    if (failures != 0) {
        fprintf(stderr, "valgrind_driver: %d run(s) gave an unexpected result\n", failures);
        return 2;
    }
    return 0;
}
