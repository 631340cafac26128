/*
 * tl_paras.h - the parameters of one sort: loading, checking, dump, release.
 *
 * The record argsInfo (tl_types.h) is filled in two steps:
 *
 *   tl_GetParametersInfo   applies each option of the command line to the
 *                          record and collects the input file names (options
 *                          and names in any order, "--" before names that
 *                          begin with '-'); checks what the option text
 *                          alone can tell: every number is read by
 *                          tl_parseCount, up to the engine's field bounds.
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
 * or into argv (the delimiter's escapes are decoded there in place); header
 * is pool memory; neither is released here.
 *
 * arrSortKey always holds one zeroed entry after the last key, so that the
 * key texts can be released even after -A or -R has set keyNums to 0.
 */
#ifndef TL_PARAS_H
#define TL_PARAS_H

#include "tl_types.h"

/* Result of tl_GetParametersInfo when -V stood alone: the version and
 * notices have been printed, and the run ends successfully (after the
 * reset) without sorting anything, whatever followed -V. */
#define TL_PARAS_NOTICES 2

/* Fills ai from the options and input file names of argv (argv is modified:
 * every option value but -D's is trimmed of blanks).  Returns
 *   0  loaded;
 *   1  a message naming an option and what is wrong with it (an unknown
 *      letter, a missing, empty or invalid value) has been printed (a
 *      command syntax error);
 *  -1  an array or a copy could not be allocated (no message);
 *   2  (TL_PARAS_NOTICES) -V alone printed its notices: the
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
