/*
 * tl_getopt.cpp - the option scanner (see tl_getopt.h).
 */
#include "tl_getopt.h"

int tl_optind = 1;
int tl_getopt_sp = 1;
char *tl_optarg = NULL;
int tl_optopt = 0;
int tl_opterr = 1;

int tl_getopt(int argc, char **argv, const char *opts)
{
    (void)argc; (void)argv; (void)opts;
    return -1;
}

void tl_getopt_reset(void)
{
    tl_getopt_sp = 1;
    tl_optind = 1;
    tl_optarg = NULL;
    tl_optopt = 0;
}
