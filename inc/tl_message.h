/*
 * tl_message.h - every text the engine prints, in one place.
 *
 * A bilingual message is a pair of printf formats, English first.  The
 * language is chosen at the moment the message is printed, by asking
 * tl_IsJapaneseLocale (LANG beginning with "ja"), never cached.  Diagnostics
 * that exist in Japanese only, and the few lines that have one form whatever
 * the locale, are kept here too as plain formats so that a reader finds every
 * text of the system in this one file.
 *
 * All messages go to standard error and are flushed at once.
 *
 * The file is divided by the module that prints each message.
 */
#ifndef TL_MESSAGE_H
#define TL_MESSAGE_H

#include "tl_common.h"

int tl_IsJapaneseLocale(void);

/* An English and a Japanese printf format for the same message. */
typedef struct tl_msg {
    const char *en;
    const char *ja;
} tl_msg;

/* The format of m in the language of the moment. */
inline const char *tl_msgText(const tl_msg *m)
{
    return tl_IsJapaneseLocale() ? m->ja : m->en;
}

/* Prints m in the language of the moment on standard error and flushes. */
inline void tl_printMsg(const tl_msg *m, ...)
{
    va_list ap;
    va_start(ap, m);
    vfprintf(stderr, tl_msgText(m), ap);
    va_end(ap);
    fflush(stderr);
}

/* Prints a one-form text (Japanese-only diagnostics, banners, counter
 * lines) on standard error and flushes. */
inline void tl_printFixed(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    fflush(stderr);
}

/* ---- shared by every writer of sorted output --------------------------- */

/* A write, flush or close of the output or error file failed; the path, or
 * "stdout" for standard output.  The sort is then a failed sort. */
static const tl_msg MSG_OUTPUT_WRITE = {
    "☆ Error occurred while writing output file [%s]!\n",
    "☆出力ファイル[%s]の書き込み中にエラーが発生しました！\n",
};

/* ---- binding (tolvumodule) -------------------------------------------- */

/* ---- driver (tolvu) ---------------------------------------------------- */

/* ---- option scanner and argument loading (tl_getopt, tl_paras) --------- */

/* ---- argument checking, dump and release (tl_paras) -------------------- */

/* ---- memory pool (tl_memory), Japanese only ---------------------------- */

/* ---- list container (tl_list) ------------------------------------------ */

/* ---- utilities, notices and usage text (tl_utils) ---------------------- */

/* ---- record indexes (tl_sort_fix, tl_sort_variable, tl_sort_csv) ------- */

/* ---- comparators (tl_sort) --------------------------------------------- */

/* ---- input loading, output writers (tl_io) ----------------------------- */

/* ---- in-memory sort (tl_sort) ------------------------------------------ */

/* ---- split phase and block writers (tl_sort_*, tl_io) ------------------ */

/* ---- block merge (tl_sort_*) ------------------------------------------- */

/* ---- external sort orchestration (tolvu) ------------------------------- */

/* ---- merge of presorted input files (tl_sort, tl_sort_*) --------------- */

/* ---- standard-input sort (tl_io) --------------------------------------- */

#endif /* TL_MESSAGE_H */
