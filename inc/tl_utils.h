/*
 * tl_utils.h - small text, number and locale helpers shared by every module.
 *
 * Nothing here keeps state except the time stamp buffer of tl_GetTimeInfo,
 * which every call overwrites.  The functions fall into five groups:
 *
 *   option text      tl_trim_spaces, tl_parseCount
 *   paths            tl_getFileName, tl_getDir, tl_linkTarget, tl_folderUsable
 *   raw buffers      tl_findstr, tl_findstr_csv, tl_judgeQuote_front,
 *                    tl_judgeQuote_back, atol2
 *   time and locale  tl_GetTimeInfo, tl_IsJapaneseLocale
 *   texts            tl_GetVersion, tl_GetCopyright, tl_GetContact,
 *                    tl_GetLicense, tl_GetHelp
 *
 * "Blanks" below always means tab, newline, vertical tab, form feed,
 * carriage return (codes 9 to 13) and space.
 *
 * The raw-buffer functions never read past the length they are given: input
 * buffers are not terminated and may contain zero bytes.
 */
#ifndef TL_UTILS_H
#define TL_UTILS_H

#include "tl_types.h"

/* Removes leading and trailing blanks from str in place; NULL is ignored. */
void tl_trim_spaces(char *str);

/* The current local time as "YYYY-MM-DD hh:mm:ss " (trailing blank) in a
 * static buffer that the next call overwrites. */
char *tl_GetTimeInfo(void);

/* Pointer into path just after its last sep; path itself when sep does not
 * occur; NULL for NULL. */
char *tl_getFileName(const char *path, char sep);

/* New C-heap copy of path up to and including its last sep (the caller
 * frees it); NULL when path is NULL, holds no sep, or the heap refuses. */
char *tl_getDir(const char *path, char sep);

/* The path that path finally names once every symbolic link on the way is
 * followed (a link's text read relative to the link's folder); it need not
 * exist, as the target of a dangling link does not.  path itself (a copy)
 * when it is no link.  C heap, or NULL with errno set (ELOOP for a circle
 * of links). */
char *tl_linkTarget(const char *path);

/* 1 when dir is an existing folder that this process may read and write. */
int tl_folderUsable(const char *dir);

/* First occurrence of substr lying wholly inside the first full_data_len
 * bytes of full_data, or NULL.  NULL data, a length below 1 or an empty
 * substr give NULL. */
char *tl_findstr(const char *full_data, long full_data_len, const char *substr);

/* As tl_findstr, but only an occurrence preceded (within the range, the
 * occurrence's own first byte included) by an even number of quote bytes
 * counts, so separators inside quoted fields are data. */
char *tl_findstr_csv(const char *full_data, long full_data_len,
                     const char *substr, char quote);

/* Number of consecutive quote bytes at str reading forward, at most len;
 * 0 when len < 1. */
long tl_judgeQuote_front(const char *str, long len, char quote);

/* The same reading backward: str, str - 1, ... */
long tl_judgeQuote_back(const char *str, long len, char quote);

/* Results of tl_parseCount. */
enum { TL_COUNT_OK = 0, TL_COUNT_NOT_DIGITS = 1, TL_COUNT_TOO_LARGE = 2 };

/* The one reading of a number typed in an option: the len bytes at text
 * must be one or more ASCII decimal digits (no sign, blank, base prefix or
 * trailing byte) whose value is at most max (0 <= max).  Returns TL_COUNT_OK
 * with the value in *out, else TL_COUNT_NOT_DIGITS or TL_COUNT_TOO_LARGE
 * with *out untouched.  No byte past len is read. */
int tl_parseCount(const char *text, size_t len, long max, long *out);

/* Integer value of the numeric key field nptr[0 .. len - 1]: leading blanks,
 * an optional sign, then digits; no byte past len is read; no digit gives 0;
 * overflow wraps modulo 2^64. */
int64_t atol2(const char *nptr, long len);

/* 1 when the first of LC_ALL, LC_MESSAGES and LANG that is set and not
 * empty begins with "ja"; read anew at every call.  The one place that
 * chooses the language of a message (tl_msgText asks it). */
int tl_IsJapaneseLocale(void);

/* The notice and usage texts in the language of the moment; constant texts,
 * never copies. */
const char *tl_GetVersion(void);
const char *tl_GetCopyright(void);
const char *tl_GetContact(void);
const char *tl_GetLicense(void);
const char *tl_GetHelp(void);

#endif /* TL_UTILS_H */
