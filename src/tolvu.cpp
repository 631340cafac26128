/*
 * tolvu.cpp - the sort driver and the end-of-run reset.
 */
#include "tolvu.h"

int tolvu_file(int argc, char **argv)
{
    (void)argc;
    (void)argv;
    fprintf(stderr, "☆ tolvu start...\n");
    fflush(stderr);
    return 1;
}

long tl_calculate_memsize(void)
{
    return TL_MEM_DEFAULT;
}

void tl_CleanupGlobalVars(void)
{
}

int tl_sortByTempFile(void)
{
    return 1;
}
