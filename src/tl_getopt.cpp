/*
 * tl_getopt.cpp - the option scanner (see tl_getopt.h).
 *
 * State between calls: tl_optind names the argument being scanned and
 * tl_getopt_sp the position of the next letter inside it, so that combined
 * letters (-CSU) are returned one per call.  tl_getopt_sp = 1 means the
 * scanner stands at the start of a new argument.
 */
#include "tl_getopt.h"
#include "tl_message.h"
#include "tl_utils.h"

int tl_optind = 1;
int tl_getopt_sp = 1;
char *tl_optarg = NULL;
int tl_optopt = 0;
int tl_opterr = 1;

/* Prints one of the scanner's two lines: program name, then the text. */
static void tl_getopt_complain(char **argv, const char *text)
{
    if (tl_opterr)
        tl_printFixed(TL_FMT_GETOPT_LINE, argv[0], text);
}

/* Steps to the next letter of the current argument, or to the next
 * argument when the letter just read was its last. */
static void tl_getopt_next_letter(char **argv)
{
    if (argv[tl_optind][tl_getopt_sp + 1] == '\0') {
        tl_getopt_sp = 1;
        tl_optind++;
    } else {
        tl_getopt_sp++;
    }
}

int tl_getopt(int argc, char **argv, const char *opts)
{
    if (tl_getopt_sp == 1) {
        if (tl_optind >= argc)
            return -1;
        const char *arg = argv[tl_optind];
        if (arg[0] != '-' || arg[1] == '\0')
            return -1;                  /* first input file: options are over */
        if (strcmp(arg, "--") == 0) {
            tl_optind++;
            return -1;
        }
    }

    int c = (unsigned char)argv[tl_optind][tl_getopt_sp];
    tl_optopt = c;
    const char *entry = (c == ':' || c == '\0') ? NULL : strchr(opts, c);
    if (entry == NULL) {
        tl_getopt_complain(argv, TL_TXT_ILLEGAL_OPTION);
        tl_getopt_next_letter(argv);
        tl_optarg = NULL;
        return TL_OPT_ERROR;
    }

    if (entry[1] != ':') {
        tl_getopt_next_letter(argv);
        tl_optarg = NULL;
        return c;
    }

    /* A value: the rest of this argument, else the whole next one. */
    char *value;
    if (argv[tl_optind][tl_getopt_sp + 1] != '\0') {
        value = &argv[tl_optind][tl_getopt_sp + 1];
        tl_optind++;
    } else {
        tl_optind++;
        if (tl_optind >= argc) {
            tl_getopt_complain(argv, TL_TXT_OPTION_NEEDS_ARG);
            tl_getopt_sp = 1;
            tl_optarg = NULL;
            return TL_OPT_ERROR;
        }
        value = argv[tl_optind];
        tl_optind++;
    }
    tl_getopt_sp = 1;
    tl_trim_spaces(value);
    tl_optarg = value;
    return c;
}

void tl_getopt_reset(void)
{
    tl_getopt_sp = 1;
    tl_optind = 1;
    tl_optarg = NULL;
    tl_optopt = 0;
}
