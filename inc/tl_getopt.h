/*
 * tl_getopt.h - the single-letter option scanner of the command line.
 *
 * A small getopt in the classic style with its own global state, so that it
 * never touches (or is confused with) the C library's getopt globals, which
 * the host process may be using for its own command line.
 *
 * The scanner walks argv from argv[1], options and file names in any order,
 * as the standard tools take them:
 *   - "-CSU" is -C, -S, -U: option letters without a value may be combined;
 *   - a letter followed by ':' in the option string takes a value, either the
 *     rest of its own argument (-K5,3) or the next argument (-K 5,3), taken
 *     unchanged even when it begins with '-' (the loader trims it);
 *   - a letter followed by "::" takes a value only from the rest of its own
 *     argument (-Verbose), else none (-V);
 *   - an argument that does not begin with '-', or is "-" alone, is a file
 *     name: it comes back as TL_OPT_OPERAND with tl_optarg pointing at it;
 *   - "--" is skipped and every argument after it is a file name.
 *
 * Order of use: tl_getopt_reset() at the start of every run (and by the
 * end-of-run cleanup), then tl_getopt() until it returns -1.
 */
#ifndef TL_GETOPT_H
#define TL_GETOPT_H

#include "tl_types.h"

/* The options of tolvu: every letter in both cases, ':' after a letter that
 * takes a value, "::" after one whose value can only be attached to it.
 * Upper and lower case have the same effect everywhere. */
#define TL_OPTIONS "CcSsUuAaRrNnHhMmV::v::W:w:L:l:P:p:D:d:T:t:K:k:O:o:E:e:"

/* Returned by tl_getopt for a letter not in the option string or a value
 * option given as the last argument, after its line has been printed. */
#define TL_OPT_ERROR '?'

/* Returned by tl_getopt for a file name (tl_optarg points at it). */
#define TL_OPT_OPERAND 1

extern int tl_optind;      /* index in argv of the next argument to examine; 1 */
extern int tl_getopt_sp;   /* position of the next letter in argv[tl_optind]; 1 = new argument */
extern char *tl_optarg;    /* value of the last option that takes one, or the file name; else NULL */
extern int tl_optopt;      /* last option character examined */
extern int tl_opterr;      /* 1: the scanner prints its messages (never changed) */

/* Next option character of argv, TL_OPT_OPERAND for a file name, or -1 when
 * argv is over.  For an unknown letter or a missing value it prints
 * "argv[0]: illegal option -- X" or "argv[0]: option requires an argument
 * -- X" (in the message language, X the letter) on standard error and
 * returns TL_OPT_ERROR. */
int tl_getopt(int argc, char **argv, const char *opts);

/* Puts the scanner back at the first argument. */
void tl_getopt_reset(void);

#endif /* TL_GETOPT_H */
