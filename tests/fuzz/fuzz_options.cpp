/*
 * fuzz_options.cpp - libFuzzer target for the option scanner and the
 * argument checks.
 *
 * Input: the arguments after the program name, each ended by a NUL; an
 * empty argument is two NULs in a row (see fuzz_parseArgs).  Each input is
 * loaded (tl_GetParametersInfo), checked and completed
 * (tl_DealParametersInfo), dumped (printArgsInfo) and released through the
 * end-of-run reset, as the driver does, and the run state must then be
 * clean.  The sandbox holds a few files and a folder for
 * the names to find.
 */
#include <sys/stat.h>

#include "fuzz_common.h"
#include "tl_getopt.h"
#include "tl_paras.h"
#include "tolvu.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_enterSandbox();
    fuzz_writeFile("a", (const uint8_t *)"b\na\n", 4);
    fuzz_writeFile("f", (const uint8_t *)"0123456789", 10);
    fuzz_writeFile("c.csv", (const uint8_t *)"h1,h2\n2,b\n1,a\n", 14);
    fuzz_writeFile("e", (const uint8_t *)"", 0);
    if (mkdir("d", 0700) != 0)
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_argv a = {};
    fuzz_argvAdd(&a, "tolvu", 5);
    if (fuzz_parseArgs(&a, data, size, 0, 0) < 0) {
        fuzz_argvFree(&a);
        return -1;
    }

    tl_getopt_reset();
    int rc = tl_GetParametersInfo(&argsInfo, a.argc, a.argv);
    if (rc == 0) {
        processId = (int)getpid();
        if (tl_DealParametersInfo(&argsInfo) == 0)
            printArgsInfo(&argsInfo);
    }
    tl_CleanupGlobalVars();
    fuzz_checkResetState();
    fuzz_argvFree(&a);
    return 0;
}
