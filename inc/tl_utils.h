/*
 * tl_utils.h - small text, number and locale helpers shared by every module.
 *
 * Nothing here keeps state except the time stamp buffer of tl_GetTimeInfo,
 * which every call overwrites.  The functions fall into five groups:
 *
 *   option text      tl_trim_spaces, tl_strSplit, tl_isnumeric
 *   paths            tl_getFileName, tl_getDir, tl_folderUsable
 *   raw buffers      tl_findstr, tl_findstr_csv, tl_judgeQuote_front,
 *                    tl_judgeQuote_back, atol2
 *   time and locale  tl_GetTimeInfo, tl_IsJapaneseLocale
 *   texts            tl_GetVersion, tl_GetCopyright, tl_GetContact,
 *                    tl_GetLicense, tl_GetHelp
 *
 * plus tl_createTempFile, the one safe way the engine creates its temporary
 * file.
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

/* Splits src at the first occurrence of sep.  Returns 0 and stores in
 * split[0] and split[1] new C-heap copies of the text before and after it
 * (the caller frees both); returns 1 and touches nothing when sep does not
 * occur or the heap refuses memory. */
int tl_strSplit(char **split, const char *src, const char *sep);

/* Pointer into path just after its last sep; path itself when sep does not
 * occur; NULL for NULL. */
char *tl_getFileName(const char *path, char sep);

/* New C-heap copy of path up to and including its last sep (the caller
 * frees it); NULL when path is NULL, holds no sep, or the heap refuses. */
char *tl_getDir(const char *path, char sep);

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

/* 0 when str is non-empty and all decimal digits; 1 otherwise. */
int tl_isnumeric(const char *str);

/* Integer value of the numeric key field nptr[0 .. len - 1]: leading blanks,
 * an optional sign, then digits; no byte past len is read; no digit gives 0;
 * overflow wraps modulo 2^64. */
int64_t atol2(const char *nptr, long len);

/* 1 when LANG is set and begins with "ja"; read anew at every call. */
int tl_IsJapaneseLocale(void);

/* The notice and usage texts in the language of the moment; constant texts,
 * never copies. */
const char *tl_GetVersion(void);
const char *tl_GetCopyright(void);
const char *tl_GetContact(void);
const char *tl_GetLicense(void);
const char *tl_GetHelp(void);

/* Creates path for writing, exclusively: fails when anything already exists
 * there (a planted symbolic link included), owner-only permissions, close on
 * exec.  Returns a "wb" stream the caller closes, or NULL with errno set. */
FILE *tl_createTempFile(const char *path);

/* A "wb" stream on fd, the descriptor of the file just created at path.
 * When no stream can be had the descriptor is closed and the file removed
 * again; NULL then, with errno as fdopen left it. */
FILE *tl_fdopenCreated(int fd, const char *path);

#endif /* TL_UTILS_H */
