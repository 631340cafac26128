/*
 * tl_getopt.cpp - the option scanner (see tl_getopt.h).
 *
 * State between calls: tl_optind names the argument being scanned and
 * tl_getopt_sp the position of the next letter inside it, so that combined
 * letters (-CSU) are returned one per call.  tl_getopt_sp = 1 means the
 * scanner stands at the start of a new argument; tl_getopt_over that "--"
 * has been passed.
 */
#include "tl_getopt.h"
#include "tl_message.h"

int tl_optind = 1;
int tl_getopt_sp = 1;
char *tl_optarg = NULL;
int tl_optopt = 0;
int tl_opterr = 1;
/* 1 once "--" has been passed: every argument after it is a file name. */
static int tl_getopt_over = 0;

/* Bytes of the character that starts at p: 1 for ASCII, else the length
 * its UTF-8 lead byte announces, cut short where the text ends or the
 * continuation bytes stop. */
static int tl_getopt_charLen(const char *p)
{
    unsigned char c = (unsigned char)p[0];
    int want = c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    int n = 1;
    while (n < want && ((unsigned char)p[n] & 0xC0) == 0x80)
        n++;
    return n;
}

/* The letter at the scanner's position is not an option. */
static void tl_getopt_illegal(char **argv)
{
    const char *letter = &argv[tl_optind][tl_getopt_sp];
    if (tl_opterr)
        tl_printMsg(&MSG_GETOPT_ILLEGAL, argv[0], tl_getopt_charLen(letter), letter);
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

/* The value of the letter at the scanner's position, which takes one: the
 * rest of its argument, else (bAttachedOnly 0) the whole next argument.
 * Leaves the scanner at the argument after the value.  NULL when there is
 * none. */
static char *tl_getopt_value(int argc, char **argv, int bAttachedOnly)
{
    char *value = NULL;
    if (argv[tl_optind][tl_getopt_sp + 1] != '\0')
        value = &argv[tl_optind][tl_getopt_sp + 1];
    else if (!bAttachedOnly && tl_optind + 1 < argc)
        value = argv[++tl_optind];
    tl_optind++;
    tl_getopt_sp = 1;
    return value;
}

int tl_getopt(int argc, char **argv, const char *opts)
{
    if (tl_getopt_sp == 1) {
        if (tl_optind < argc && !tl_getopt_over && strcmp(argv[tl_optind], "--") == 0) {
            tl_getopt_over = 1;
            tl_optind++;
        }
        if (tl_optind >= argc)
            return -1;
        const char *arg = argv[tl_optind];
        if (tl_getopt_over || arg[0] != '-' || arg[1] == '\0') {
            tl_optarg = argv[tl_optind++];
            return TL_OPT_OPERAND;
        }
    }

    int c = (unsigned char)argv[tl_optind][tl_getopt_sp];
    tl_optopt = c;
    tl_optarg = NULL;
    const char *entry = (c == ':' || c == '\0') ? NULL : strchr(opts, c);
    if (entry == NULL) {
        tl_getopt_illegal(argv);
        /* The rest of a character outside ASCII is not read as letters. */
        tl_getopt_sp += tl_getopt_charLen(&argv[tl_optind][tl_getopt_sp]) - 1;
        tl_getopt_next_letter(argv);
        return TL_OPT_ERROR;
    }
    if (entry[1] != ':') {
        tl_getopt_next_letter(argv);
        return c;
    }
    int bAttachedOnly = entry[2] == ':';
    tl_optarg = tl_getopt_value(argc, argv, bAttachedOnly);
    if (tl_optarg == NULL && !bAttachedOnly) {
        if (tl_opterr)
            tl_printMsg(&MSG_GETOPT_NEEDS_VALUE, argv[0], c);
        return TL_OPT_ERROR;
    }
    return c;
}

void tl_getopt_reset(void)
{
    tl_getopt_sp = 1;
    tl_optind = 1;
    tl_optarg = NULL;
    tl_optopt = 0;
    tl_getopt_over = 0;
}
