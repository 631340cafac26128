/*
 * tl_paras.h - the parameters of one sort: loading, checking, dump, release.
 *
 * The record argsInfo (tl_types.h) is filled in two steps:
 *
 *   tl_GetParametersInfo   applies each option of the command line to the
 *                          record and collects the input file names; checks
 *                          only what the option text alone can tell.
 *   tl_DealParametersInfo  turns the raw values into what the sort needs:
 *                          record layout, newline code and delimiter bytes,
 *                          input sizes and record count, output, error and
 *                          temporary file paths, and each key's position,
 *                          length, type and direction.  Rejects what cannot
 *                          work before any file is opened for writing.
 *
 * printArgsInfo dumps the record on standard error under -Verbose, and
 * tl_CleanupArgsInfo releases everything it owns at the end of every run.
 *
 * Ownership: every path, folder, file name and key text in argsInfo, and the
 * arrays arrInFile and arrSortKey, come from the system allocator and are
 * released by tl_CleanupArgsInfo.  sep and delimiter point to constant text
 * or into argv; header is pool memory; neither is released here.
 *
 * arrSortKey always holds one zeroed entry after the last key, so that the
 * key texts can be released even after -A or -R has set keyNums to 0.
 */
#ifndef TL_PARAS_H
#define TL_PARAS_H

#include "tl_types.h"

/* Result of tl_GetParametersInfo when -V was given an empty value: the
 * version and notices have been printed, and the run ends successfully
 * (after the reset) without sorting anything. */
#define TL_PARAS_NOTICES 2

/* Fills ai from the options and input file names of argv (argv is modified:
 * option values are trimmed, -W unit letters upper-cased).  Returns
 *   0  loaded;
 *   1  a message about an invalid option, an unknown option letter or a
 *      missing value has been printed (a command syntax error);
 *  -1  an array or a copy could not be allocated (no message);
 *   2  (TL_PARAS_NOTICES) -V with an empty value printed its notices: the
 *      caller resets the run state and returns 0 without sorting.
 * Whatever was copied before a failure stays in ai for tl_CleanupArgsInfo. */
int tl_GetParametersInfo(ArgsInfo *ai, int argc, char **argv);

/* Checks and completes ai after loading (reads processId and TMPDIR).
 * Returns 0 when every check passed, 1 after printing one message; the first
 * failure ends the checks, and fields set before it stay for the cleanup. */
int tl_DealParametersInfo(ArgsInfo *ai);

/* Dumps ai field by field on standard error ("ArgsInfo = NULL" for NULL). */
void printArgsInfo(const ArgsInfo *ai);

/* Dumps one file record under the given title, for printArgsInfo. */
void printFileInfo(const char *title, const FileInfo *fi);

/* Prints one key line, idx counted from 0, for printArgsInfo. */
void printKeyInfo(const KeyInfo *key, long idx);

/* Releases every text and array ai owns and zeroes the record.  Nothing for
 * NULL; a second call does nothing. */
void tl_CleanupArgsInfo(ArgsInfo *ai);

#endif /* TL_PARAS_H */
