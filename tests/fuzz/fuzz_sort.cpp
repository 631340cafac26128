/*
 * fuzz_sort.cpp - libFuzzer target for a whole sort of fuzzed bytes with
 * fuzzed options, through the driver tolvu_file.
 *
 * Input layout (tests/fuzz/make_corpus.py writes seeds in it):
 *
 *   byte 0     flags: bit 0 small pool (see fuzz_common.h)
 *   ...        options: NUL-terminated arguments up to an empty one (see
 *              fuzz_parseArgs); none may hold a '/', so every file a
 *              fuzzed option names lies in the sandbox
 *   rest       the input bytes; three NULs in a row, if present, cut them
 *              into two input files
 *
 * The command line is: tolvu -O out <options> in1 [in2].  Input files that
 * fit the budget take the in-memory road; options may still choose another
 * (-W 1 the external one, -M the presorted merge), which the target follows.
 * After every call the run state must be reset and no temporary file may
 * remain in the sandbox.
 */
#include <dirent.h>

#include "fuzz_common.h"
#include "tolvu.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_enterSandbox();
    return 0;
}

/* Aborts when a temporary file of the engine is left in the sandbox. */
static void fuzz_checkNoTempFile(void)
{
    DIR *d = opendir(".");
    if (d == NULL)
        abort();
    for (struct dirent *e; (e = readdir(d)) != NULL;) {
        /* tolvu_<pid>.tmp: the temporary file; .tolvu_<pid>.out: an output
         * written beside -O until the run succeeded. */
        if (strncmp(e->d_name, "tolvu_", 6) == 0 || strncmp(e->d_name, ".tolvu_", 7) == 0) {
            fprintf(stderr, "temporary file left behind: %s\n", e->d_name);
            abort();
        }
    }
    closedir(d);
}

/* Removes every plain file the run may have written, so that the next run
 * starts from an empty sandbox. */
static void fuzz_clearSandbox(void)
{
    DIR *d = opendir(".");
    if (d == NULL)
        abort();
    for (struct dirent *e; (e = readdir(d)) != NULL;) {
        if (e->d_type == DT_REG)
            unlink(e->d_name);
    }
    closedir(d);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return -1;
    fuzz_smallPool = (data[0] & 1) != 0;

    fuzz_argv a = {};
    fuzz_argvAdd(&a, "tolvu", 5);
    fuzz_argvAdd(&a, "-O", 2);
    fuzz_argvAdd(&a, "out", 3);
    long used = fuzz_parseArgs(&a, data + 1, size - 1, 1, 1);
    if (used < 0) {
        fuzz_argvFree(&a);
        return -1;
    }
    const uint8_t *in = data + 1 + used;
    size_t inSize = size - 1 - (size_t)used;

    const uint8_t *cut = (const uint8_t *)memmem(in, inSize, "\0\0\0", 3);
    if (cut == NULL) {
        fuzz_writeFile("in1", in, inSize);
        fuzz_argvAdd(&a, "in1", 3);
    } else {
        fuzz_writeFile("in1", in, (size_t)(cut - in));
        fuzz_writeFile("in2", cut + 3, inSize - (size_t)(cut - in) - 3);
        fuzz_argvAdd(&a, "in1", 3);
        fuzz_argvAdd(&a, "in2", 3);
    }

    tolvu_file(a.argc, a.argv);
    fuzz_checkResetState();
    fuzz_checkNoTempFile();
    fuzz_clearSandbox();
    fuzz_argvFree(&a);
    return 0;
}
