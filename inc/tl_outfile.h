/*
 * tl_outfile.h - the -O and -E files: opened beside the file they replace,
 * put in its place only when the run has succeeded, removed when it has
 * not, so that a failed run leaves both as they were.  tl_printFailure
 * (tl_message.h) is defined with them, since what a failure says of -O
 * depends on how it was opened.
 *
 * Order of use: a road opens its output with tl_openOutputFile (the
 * driver opens -E with tl_openErrorFile); at the end of the run the
 * driver calls tl_commitOutputFile after success, tl_discardOutputFile
 * after a failure.
 */
#ifndef TL_OUTFILE_H
#define TL_OUTFILE_H

#include "tl_types.h"

/* Opens path for the run's output.  A regular file (or a new one, also
 * the one a dangling link names) is written to a new owner-only file in
 * its folder, which tl_commitOutputFile puts in its place, with the old
 * file's permission bits less setuid and setgid, once the run has
 * succeeded; anything else (a device, a pipe, a folder that takes no new
 * file) is opened in place.  Returns a "wb" stream the caller closes, or
 * NULL with errno set and -O untouched. */
FILE *tl_openOutputFile(const char *path);

/* The same for the -E error file. */
FILE *tl_openErrorFile(const char *path);

/* Renames the completed error file and output over -E and -O (their
 * streams closed first).  0 (also when nothing is pending), or 1 after a
 * message, the new files removed and -E and -O as they were. */
int tl_commitOutputFile(void);

/* Removes an output and error file that will not be completed; -O and -E
 * stay as they were.  Safe when nothing is pending.  Also forgets that -O
 * was opened in place (which tl_printFailure says of a failed run). */
void tl_discardOutputFile(void);

#endif /* TL_OUTFILE_H */
