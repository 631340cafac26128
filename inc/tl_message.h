/*
 * tl_message.h - every text the engine prints, in one place.
 *
 * A bilingual message is a pair of printf formats, English first.  The
 * language is chosen at the moment the message is printed, by asking
 * tl_IsJapaneseLocale (LANG beginning with "ja"), never cached.  Diagnostics
 * that exist in Japanese only, and the few lines that have one form whatever
 * the locale, are kept here too as plain formats so that a reader finds every
 * text of the system in this one file.  A message that is bilingual on one
 * road and Japanese only on another has a second entry, its Japanese-only
 * form (no English text, the Japanese one taken from the bilingual entry),
 * so that every caller prints with tl_printMsg and none picks a language.
 *
 * All messages go to standard error and are flushed at once.
 *
 * The file is divided by the module that prints each message.
 */
#ifndef TL_MESSAGE_H
#define TL_MESSAGE_H

#include "tl_common.h"

int tl_IsJapaneseLocale(void);

/* An English and a Japanese printf format for the same message.  en is NULL
 * for a message that exists in Japanese only: it is printed in Japanese
 * whatever the locale. */
typedef struct tl_msg {
    const char *en;
    const char *ja;
} tl_msg;

/* The Japanese-only form of the bilingual entry m, which must be constexpr
 * so that its text is taken at compile time. */
#define TL_MSG_JA_ONLY(m) { NULL, (m).ja }

/* The format of m in the language of the moment (Japanese for a message that
 * has no English text). */
inline const char *tl_msgText(const tl_msg *m)
{
    return m->en == NULL || tl_IsJapaneseLocale() ? m->ja : m->en;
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

/* ---- order check (tolvu, tl_io) ---------------------------------------- */

/* The input of an order check must be held in memory at once. */
static const tl_msg MSG_CHECK_TOO_LARGE = {
    "☆ The input is too large to check its order in memory!\n",
    "☆入力が大きすぎる為、メモリ上で順序をチェックできません！\n",
};

/* ---- driver (tolvu) ---------------------------------------------------- */

/* One-form lines, printed whatever the locale. */
#define TL_BANNER_START "☆ tolvu start...\n"
#define TL_BANNER_END   "☆ tolvu end.\n"
#define TL_REPORT_RULE_OPEN  "\n------------------------------------------------------------\n"
#define TL_REPORT_RULE_CLOSE "------------------------------------------------------------\n"
#define TL_REPORT_CLOCK "finish=%ld, startFirst=%ld, finish-startFirst=%ld, CLOCKS_PER_SEC=%ld, \n"
/* Counter report: a section heading, then prefix, "[", label and this. */
#define TL_COUNTER_LINE "%s[%s]のコール回数は：%ld\n"
#define TL_COUNTER_SEC_FIX    "\n---固定長---\n"
#define TL_COUNTER_SEC_VAR    "\n---可変長---\n"
#define TL_COUNTER_SEC_CSV    "\n---CSV---\n"
#define TL_COUNTER_SEC_MERGE  "\n---ソート済みファイルのマージソート比較関数---\n"
#define TL_COUNTER_SEC_UNIQUE "\n---ユニック出力比較関数---\n"
#define TL_COUNTER_SORT  "ソート比較函数"
#define TL_COUNTER_SPLIT "分割ソート比較函数"
#define TL_COUNTER_CMP   "比較函数"
/* Pool sizing, Japanese only (verbose). */
#define TL_MEMSIZE_USE_MIN  "最小メモリサイズ[%ld]KBを使用する。\n"

/* Memory budget (verbose): how large it is, where it came from, and the
 * road it sends the run on. */
static const tl_msg MSG_DRV_V_BUDGET_W = {
    "Memory budget is [%ld]KB, as given by -W.\n",
    "メモリ予算は-Wで指定された[%ld]KBです。\n",
};
static const tl_msg MSG_DRV_V_BUDGET_AVAILABLE = {
    "Memory budget is [%ld]KB: available memory [%ld]KB less a margin of [%ld]KB.\n",
    "メモリ予算は[%ld]KBです：利用可能なメモリ[%ld]KBから余裕分[%ld]KBを引いたサイズです。\n",
};
static const tl_msg MSG_DRV_V_BUDGET_CGROUP = {
    "Memory budget is [%ld]KB: cgroup limit [%ld]KB (available memory [%ld]KB) less a margin of [%ld]KB.\n",
    "メモリ予算は[%ld]KBです：cgroupの上限[%ld]KB（利用可能なメモリ[%ld]KB）から余裕分[%ld]KBを引いたサイズです。\n",
};
static const tl_msg MSG_DRV_V_BUDGET_DEFAULT = {
    "Memory budget is [%ld]KB, the default: available memory is unknown.\n",
    "利用可能なメモリが不明の為、メモリ予算はデフォルトの[%ld]KBです。\n",
};
static const tl_msg MSG_DRV_V_ROAD_INMEM = {
    "Road: in memory (input and index need [%ld]KB).\n",
    "ソート方法：メモリ上（入力とインデックスに[%ld]KBが必要）。\n",
};
static const tl_msg MSG_DRV_V_ROAD_TEMP = {
    "Road: temporary file (input and index need [%ld]KB, more than the budget).\n",
    "ソート方法：一時ファイル（入力とインデックスに必要な[%ld]KBは予算を超える）。\n",
};
static const tl_msg MSG_DRV_V_ROAD_FALLBACK = {
    "Road: temporary file (no pool of the computed size could be had).\n",
    "ソート方法：一時ファイル（計算したサイズのメモリプールは割当できなかった）。\n",
};
static const tl_msg MSG_DRV_V_ROAD_MERGE = {
    "Road: merge of presorted files.\n",
    "ソート方法：ソート済みファイルのマージ。\n",
};
static const tl_msg MSG_DRV_V_ROAD_STDIN = {
    "Road: standard input (in memory when it fits in one chunk, else temporary file).\n",
    "ソート方法：標準入力（1チャンクに収まればメモリ上、収まらなければ一時ファイル）。\n",
};
/* The only input is a stream (tl_input.h): read as standard input is. */
static const tl_msg MSG_DRV_V_ROAD_STREAM = {
    "Road: input stream, read as standard input (in memory when it fits in one chunk, else temporary file).\n",
    "ソート方法：入力ストリーム、標準入力と同様（1チャンクに収まればメモリ上、収まらなければ一時ファイル）。\n",
};

static const tl_msg MSG_DRV_SYNTAX = {
    "☆ Command syntax error!\n",
    "☆コマンドの構文は誤りがあります！\n",
};
static const tl_msg MSG_DRV_ARGS = {
    "☆ Error occurred during argument processing!\n",
    "☆引数処理中にエラーが発生しました！\n",
};
static const tl_msg MSG_DRV_POOL_DEFAULT = {
    "☆ Failed to allocate [%ld]KB memory! Allocating default memory [%ld]KB.\n",
    "☆[%ld]KBメモリの割当は失敗しました！デフォルトなメモリ[%ld]KBを割当します。\n",
};
static const tl_msg MSG_DRV_POOL_MINIMUM = {
    "☆ Failed to allocate [%ld]KB memory! Allocating minimum memory [%ld]KB.\n",
    "☆[%ld]KBメモリの割当は失敗しました！最小メモリ[%ld]KBを割当します。\n",
};
static const tl_msg MSG_DRV_POOL_NONE = {
    "☆ Failed to allocate [%ld]KB memory, sorting cannot be performed!\n",
    "☆[%ld]KBメモリの割当は失敗しました、ソートできませんでした！\n",
};
static const tl_msg MSG_DRV_BUF_ALLOC = {
    "☆ Failed to allocate [%ld]KB memory!\n",
    "☆[%ld]KBメモリの割当は失敗しました！\n",
};
static const tl_msg MSG_DRV_TO_TEMP = {
    "☆ Insufficient memory, using temporary files for sorting.\n",
    "☆メモリ不足の為、一時ファイルを使用してソートします。\n",
};
static const tl_msg MSG_DRV_TO_TEMP_SIZE = {
    "☆ Using default memory [%ld]KB.\n",
    "☆デフォルトなメモリ[%ld]KBを使用します。\n",
};
static const tl_msg MSG_DRV_MERGE_FAILED = {
    "☆ File merge sort failed!\n",
    "☆ファイルのマージソートは失敗しました！\n",
};
static const tl_msg MSG_DRV_STDIN_FAILED = {
    "☆ Standard input sort failed!\n",
    "☆標準入力のソートは失敗しました！\n",
};
static const tl_msg MSG_DRV_SORT_FAILED = {
    "\n☆ Sort failed. \n",
    "\n☆ソートは失敗しました。 \n",
};

/* Verbose progress lines of the driver. */
static const tl_msg MSG_DRV_V_ARGS_LOADED = {
    "\n--- Argument loading completed.--- \n",
    "\n--- 引数の読み込み処理は完成しました。。--- \n",
};
static const tl_msg MSG_DRV_V_CHECK_START = {
    "\n--- Argument checking started.--- \n",
    "\n--- 引数のチェック処理は開始します。--- \n",
};
static const tl_msg MSG_DRV_V_CHECK_DONE = {
    "\n--- Argument checking completed.--- \n",
    "\n--- 引数のチェック処理は完成しました。--- \n",
};
static const tl_msg MSG_DRV_V_ARGS_DONE = {
    "--- Argument processing completed.---\n",
    "--- 引数処理は完成しました。---\n",
};
static const tl_msg MSG_DRV_V_POOL_START = {
    "\n--- Memory pool processing started.--- \n",
    "\n--- メモリプール処理は開始します。--- \n",
};
static const tl_msg MSG_DRV_V_POOL_SIZE = {
    "Memory pool size is [%ld]KB.\n",
    "メモリプールのサイズは[%ld]KBです。\n",
};
static const tl_msg MSG_DRV_V_POOL_DONE = {
    "--- Memory pool processing completed.--- \n",
    "--- メモリプール処理は終了しました。--- \n",
};
static const tl_msg MSG_DRV_V_MERGE_START = {
    "\n--- File merge sort processing started.--- \n",
    "\n--- ファイルのマージソート処理は開始します。--- \n",
};
static const tl_msg MSG_DRV_V_MERGE_DONE = {
    "--- File merge sort processing completed.--- \n",
    "--- ファイルのマージソート処理は終了しました。--- \n",
};
static const tl_msg MSG_DRV_V_INMEM_START = {
    "\n--- In-memory sort started.--- \n",
    "\n--- メモリ上でのソートは開始します。--- \n",
};
static const tl_msg MSG_DRV_V_INMEM_DONE = {
    "--- In-memory sort completed.--- \n",
    "--- メモリ上でのソートは終了しました。--- \n",
};
static const tl_msg MSG_DRV_V_READ_TIME = {
    "Input file reading took [%8.0f]ms.\n",
    "入力ファイルの読み込みがかかった[%8.0f]msです。\n",
};
static const tl_msg MSG_DRV_V_STDIN_START = {
    "\n--- Standard input sort processing started.--- \n",
    "\n--- 標準入力ソート処理は開始します。--- \n",
};
static const tl_msg MSG_DRV_V_STDIN_DONE = {
    "--- Standard input sort processing completed.--- \n",
    "--- 標準入力ソート処理は終了しました。--- \n",
};
static const tl_msg MSG_DRV_V_RECORDS = {
    "\nNumber of sorted records:  %ld\n",
    "\nソートされたレコード数:  %ld\n",
};
static const tl_msg MSG_DRV_V_SUCCESS = {
    "Sort completed successfully. %s \n",
    "ソートが正常終了しました。 %s \n",
};
static const tl_msg MSG_DRV_V_SORT_TIME = {
    "Sort took [%.0f]ms, [%.3f]s.\n",
    "ソートがかかった[%.0f]ms, [%.3f]sです。\n",
};

/* Records left out: a run that completed without -E dropped records that
 * lacked a key (too short, or a CSV key column missing); their number. */
static const tl_msg MSG_DRV_DROPPED = {
    "☆ Records left out for lack of a sort key: %ld (name an error file with -E to keep them).\n",
    "☆ソートキーが欠けているため出力しなかったレコード：%ld件（残すには-Eでエラーファイルを指定してください）。\n",
};

/* ---- run controls (tl_control) ---------------------------------------- */

/* Stop requests: SIGINT, SIGTERM or SIGHUP arrived during the run, which
 * then stops at its next boundary; the signal number. */
static const tl_msg MSG_STOP_SIGNAL = {
    "☆ Sort interrupted by signal %d!\n",
    "☆シグナル%dによりソートが中断されました！\n",
};

/* ---- option scanner and argument loading (tl_getopt, tl_paras) --------- */

/* The scanner's two lines: the program name, then what is wrong with which
 * option letter (a letter outside ASCII is shown as its whole UTF-8
 * character, hence "%.*s"). */
static const tl_msg MSG_GETOPT_ILLEGAL = {
    "%s: illegal option -- %.*s\n",
    "%s: 不正なオプションです -- %.*s\n",
};
static const tl_msg MSG_GETOPT_NEEDS_VALUE = {
    "%s: option requires an argument -- %c\n",
    "%s: オプションには値が必要です -- %c\n",
};

/* -D or -P with an empty value; -L that is not all decimal digits. */
static const tl_msg MSG_INVALID_OPTION = {
    "☆ Invalid option [%s]!\n",
    "☆オプション[%s]不正です！\n",
};
/* -W empty, not a number after removing its unit, or too large. */
static const tl_msg MSG_INVALID_OPTION_W = {
    "☆ Invalid option [W%s]!\n",
    "☆オプション[W%s]不正です！\n",
};
/* -W budget below one byte; the value with its unit letter upper-cased. */
static const tl_msg MSG_INVALID_BUFSIZE = {
    "☆ Invalid buffer size [%s]!\n",
    "☆バッファサイズ[%s]不正です！\n",
};

/* Verbose, as each option is applied (also used by the key checks). */
static const tl_msg MSG_VB_SORT_ALL_ASC = {
    "☆ Sort all records in ascending order\n",
    "☆全レコードを昇順ソート\n",
};
static const tl_msg MSG_VB_SORT_ALL_DESC = {
    "☆ Sort all records in descending order\n",
    "☆全レコードを降順ソート\n",
};
static const tl_msg MSG_VB_HEADER = {
    "☆ Treat first line as header\n",
    "☆先頭の行をヘッダとして扱う\n",
};
/* Verbose, one form whatever the locale. */
#define TL_FMT_VB_OPTION_LETTER "-%c\n"
#define TL_FMT_VB_BUFSIZE       "バッファサイズ：[%ldMB]\n"
#define TL_FMT_VB_RECLEN        "レコード長は: %ld\n"
#define TL_FMT_VB_NEWLINE       "入力データの改行コードは: %s\n"
#define TL_FMT_VB_DELIMITER     "ソートの区切りとしてのデリミタは: %s\n"
#define TL_FMT_VB_TMP_FOLDER    "一時フォルダは: %s\n"
#define TL_FMT_VB_KEY           "ソートキー%ldは:%s\n"
#define TL_FMT_VB_OUTPUT        "出力ファイルは: %s\n"
#define TL_FMT_VB_ERROR         "エラーファイルは: %s\n"
#define TL_FMT_VB_INPUT         "入力ファイル%ldのパスは: %s\n"


/* ---- argument checking, dump and release (tl_paras) -------------------- */

/* -P value other than \n, \r or \r\n (as escape letters). */
static const tl_msg MSG_INVALID_NEWLINE = {
    "☆ Invalid newline code [%s]!\n",
    "☆改行コード[%s]は不正です！\n",
};
/* Input file number (from 1) and path. */
static const tl_msg MSG_INPUT_STAT = {
    "☆ Failed to stat input file %ld [%s]!\n",
    "☆入力ファイル%ld[%s]のstatを参照失敗しました！\n",
};
static const tl_msg MSG_INPUT_IS_FOLDER = {
    "☆ Input file %ld [%s] is a folder, not a file!\n",
    "☆入力ファイル%ld[%s]はフォルダです、ファイルではありません！\n",
};
/* A socket has no bytes to read; pipes, FIFOs and devices are read as
 * streams (tl_input.h). */
static const tl_msg MSG_INPUT_SOCKET = {
    "☆ Input file %ld [%s] is a socket, which cannot be read as a file!\n",
    "☆入力ファイル%ld[%s]はソケットです、ファイルとして読み込めません！\n",
};
static const tl_msg MSG_INPUT_UNREADABLE = {
    "☆ Input file %ld [%s] cannot be read (insufficient permissions)!\n",
    "☆入力ファイル%ld[%s]は読み込めません（権限不足）！\n",
};
/* Fixed-length input whose size is not a multiple of the record length:
 * size and number; the Japanese text shows the number first. */
static const tl_msg MSG_INPUT_SIZE = {
    "☆ Invalid size [%ld] for input file %ld!\n",
    "☆入力ファイル%2$ldのサイズ[%1$ld]は不正です！\n",
};
static const tl_msg MSG_OUTPUT_FOLDER = {
    "☆ Output folder [%s] does not exist or insufficient permissions!\n",
    "☆出力フォルダ[%s]は存在しません、又は権限不足です！\n",
};
static const tl_msg MSG_ERROR_FOLDER = {
    "☆ Error folder [%s] does not exist or insufficient permissions!\n",
    "☆エラーフォルダ[%s]は存在しません、又は権限不足です！\n",
};
/* Writing these would destroy input before it is read, or mix the error
 * records into the output: error path, input number and path. */
static const tl_msg MSG_ERRFILE_IS_INPUT = {
    "☆ Error file [%s] is input file %ld [%s]; it would be overwritten!\n",
    "☆エラーファイル[%s]は入力ファイル%ld[%s]と同じです、上書きされてしまいます！\n",
};
/* -M opens the output before reading: output path, input number and path. */
static const tl_msg MSG_OUTFILE_IS_INPUT = {
    "☆ Output file [%s] is input file %ld [%s]; merging (-M) would overwrite it!\n",
    "☆出力ファイル[%s]は入力ファイル%ld[%s]と同じです、マージ(-M)で上書きされてしまいます！\n",
};
static const tl_msg MSG_ERRFILE_IS_OUTFILE = {
    "☆ Error file [%s] is the output file [%s]!\n",
    "☆エラーファイル[%s]は出力ファイル[%s]と同じです！\n",
};
/* Key number from 1: out of the record, negative, column below 1, or a
 * number too large for a position. */
static const tl_msg MSG_INVALID_KEY = {
    "☆ Sort key %ld is invalid!\n",
    "☆ソートキー%ldは不正です！\n",
};
/* A copy of a path or the temporary path could not be allocated. */
static const tl_msg MSG_ARGS_NO_MEMORY = {
    "☆ Not enough memory to check the arguments!\n",
    "☆引数のチェックに必要なメモリが不足しています！\n",
};
/* Key suffix letters: the key number from 1, the key text as given, and
 * the letter(s).  A letter that names no kind or direction, and two letters
 * that ask for different comparisons of one key. */
static const tl_msg MSG_KEY_UNKNOWN_LETTER = {
    "☆ Sort key %ld [%s]: unknown suffix letter [%c]!\n",
    "☆ソートキー%ld[%s]の接尾文字[%c]は不明です！\n",
};
static const tl_msg MSG_KEY_LETTER_CONFLICT = {
    "☆ Sort key %ld [%s]: suffix letters [%c] and [%c] cannot be combined!\n",
    "☆ソートキー%ld[%s]の接尾文字[%c]と[%c]は併用できません！\n",
};
/* Fixed or variable key without ",": one form, whatever the locale. */
#define TL_FMT_KEY_NO_COMMA "ソートキー[%s]指定不正！\n"

/* Verbose lines of the checks. */
static const tl_msg MSG_VB_ERROR_FOLDER = { "Error folder: %s\n", "エラーフォルダ: %s\n" };
static const tl_msg MSG_VB_ERROR_NAME = { "Error file name: %s\n", "エラーファイル名: %s\n" };
static const tl_msg MSG_VB_TMPDIR = { "Temporary folder: %s\n", "一時フォルダ: %s\n" };
static const tl_msg MSG_VB_TMPDIR_USED = {
    "Temporary folder not specified, using system temporary folder [%s].\n",
    "一時フォルダは未指定の為、システムの一時フォルダ[%s]を使用する。\n",
};
#define TL_FMT_VB_CHECK_START   "\n--- 引数のチェック処理は開始します。--- \n"
#define TL_FMT_VB_OUT_FOLDER    "出力フォルダ: %s\n"
#define TL_FMT_VB_OUT_NAME      "出力ファイル名: %s\n"
#define TL_FMT_VB_TMP_PATH      "一時パス: %s\n"
#define TL_FMT_VB_CSV_KEY       "ソートキー%ld(%s)の位置は: %ld\n"
#define TL_FMT_VB_KEY_TEXT      "ソートキー%ld(%s)は: %s\n"
#define TL_FMT_VB_KEY_START     "ソートキー%ld(%s)の開始位置は: %ld\n"
#define TL_FMT_VB_KEY_LEN       "ソートキー%ld(%s)の長さは: %ld\n"

/* The verbose dump of the parameters goes to standard output; every field
 * line is a name padded to a column, "= " and the value. */
#define TL_DUMP_NULL_RECORD  "ArgsInfo = NULL\n"
#define TL_DUMP_BEGIN        "\n==================== ArgsInfo ====================\n"
#define TL_DUMP_VALUE        "%-16s= %ld\n"
#define TL_DUMP_INPUTS       "\n--- Input Files (arrInFile) ---\n"
#define TL_DUMP_INPUT_INDEX  "  [%ld]\n"
#define TL_DUMP_KEYS         "\n--- Sort Keys (arrSortKey) ---\n"
#define TL_DUMP_NONE         "  NULL\n"
#define TL_DUMP_CSV          "\n--- CSV / Variable settings ---\n"
#define TL_DUMP_CSV_TEXT     "%-15s= \"%.*s\" (len=%ld)\n"
#define TL_DUMP_CSV_VALUE    "%-15s= %ld\n"
#define TL_DUMP_CSV_QUOTE    "%-15s= '%c'\n"
#define TL_DUMP_END          "\n================ End ArgsInfo ====================\n\n"
#define TL_DUMP_FILE_TITLE   "\n--- %s ---\n"
#define TL_DUMP_FILE_NULL    "  (null)\n"
#define TL_DUMP_FILE_TEXT    "  %-14s= %s\n"
#define TL_DUMP_FILE_VALUE   "  %-14s= %ld\n"
#define TL_DUMP_FILE_PTR     "  %-14s= %p\n"
#define TL_DUMP_KEY          "  [%ld] cmt=\"%s\", pos=%d, len=%d, type=%d, seq=%d\n"


/* ---- memory pool (tl_memory), Japanese only ---------------------------- */

/* Usage report of tl_memInfo_print, verbose only. */
#define MSG_MEM_RPT_MALLOC     "\n###メモリ割当函数[tl_malloc]のコール回数は：%ld\n"
#define MSG_MEM_RPT_MALLOC_HWM "###メモリ快速割当函数[tl_malloc_hwm]のコール回数は：%ld\n"
#define MSG_MEM_RPT_QMALLOC    "###メモリ最快速割当函数[tl_qmalloc]のコール回数は：%ld\n"
#define MSG_MEM_RPT_REALLOC    "###メモリ再割当函数[tl_realloc]のコール回数は：%ld\n"
#define MSG_MEM_RPT_C_MALLOC   "###メモリ割当函数[malloc]のコール回数は：%ld\n"
#define MSG_MEM_RPT_C_REALLOC  "###メモリ再割当函数[realloc]のコール回数は：%ld\n"
#define MSG_MEM_RPT_FREE       "###メモリ解放函数[free]のコール回数は：%ld\n"
#define MSG_MEM_RPT_QFREE      "###メモリ解放函数[qfree]のコール回数は：%ld\n"
#define MSG_MEM_RPT_BLOCKS     "###フロント側の割当済みメモリブロックは[%ld]個、バック側の割当済みメモリブロックは[%ld]個です。\n"
#define MSG_MEM_RPT_FREESPACE  "###トータルフリーメモリ数[%ld]個、サイズは[%ld]KB、最大フリーメモリブロックサイズは[%ld]KBです。\n"

/* A request passed on to the C heap, verbose only, after the report:
 * (size - 1) / 1024 and size; the last one shows only the KB figure. */
#define MSG_MEM_HEAP_MALLOC       "メモリプールから[%ld]KB、[%ld]バイトが割当できなかったので、ヒップから割当てる！\n"
#define MSG_MEM_HEAP_REALLOC      "メモリプールから[%ld]KB、[%ld]バイトが再割当できなかったので、ヒップから再割当てる！\n"
#define MSG_MEM_HEAP_REALLOC_BOTH "メモリプールから[%ld]KBバイトが再割当できなかったので、ヒップから再割当てる！\n"

/* ---- list container (tl_list) ------------------------------------------ */

/* ---- utilities, notices and usage text (tl_utils) ---------------------- */

/* Notices printed by -V, in this order: version, rights, contact, licence.
 * They are returned by the tl_Get* getters and printed as plain text. */
static const tl_msg MSG_VERSION = {
    "\nVersion: " TOLVU_VERSION "\n",
    "\nバージョン：" TOLVU_VERSION "\n",
};
static const tl_msg MSG_COPYRIGHT = {
    "Copyright (c) 2026 The tolvu developers\n",
    "著作権所有 (c) 2026 The tolvu developers\n",
};
static const tl_msg MSG_CONTACT = {
    "Contact: please report problems and questions on the tolvu project's issue tracker.\n",
    "連絡先：不具合やご質問はtolvuプロジェクトの課題管理（issue tracker）へお寄せください。\n",
};
static const tl_msg MSG_LICENSE = {
    "License: MIT License (see the LICENSE file distributed with tolvu).\n",
    "ライセンス：MITライセンス（tolvuに同梱のLICENSEファイルを参照してください）。\n",
};

/* Usage text of "--help" and of a syntax error.  It holds no conversion, so
 * it is printed as it stands. */
static const tl_msg MSG_HELP = {
    "\n"
    "TOLVU  [-V]  [-Verbose]  [-M]  [-N]  [-C]  [-H]  [-S]  [-U]  [-A]  [-R]  [-P newline_code]  [-D delimiter] \n"
    " [-L record_bytes]  [-K sort_key]  [-W memory_size] \n"
    " [-T temp_folder] [-O output_file] [-E error_file] [input_files...] \n"
    "\n"
    "  -V\t\t\tDisplay version and license information.\n"
    "  -Verbose\t\tOutput detailed debug information.\n"
    "  -M\t\t\tMerge already sorted files.\n"
    "  -N\t\t\tOutput CSV null columns last.\n"
    "  -C\t\t\tProcess input file as CSV file.\n"
    "  -H\t\t\tTreat the first line of CSV file as header.\n"
    "  -S\t\t\tStable sort (maintains input order for records with the same key).\n"
    "  -U\t\t\tRemove duplicate records (records with the same sort key).\n"
    "  -L record_bytes\tSpecify record length for fixed-length files.\n"
    "\t\t\tNote: If specified with -C, -C is ignored and processed as fixed-length.\n"
    "\t\t\tNote: There is no particular limit on record length.\n"
    "\n"
    "  -K sort_key\t\tSpecify sort key.\n"
    "\t\t\tFor fixed-length/variable-length files:\n"
    "\t\t\t  start_position[,length][letters]\n"
    "\t\t\t  - start_position: Byte position starting from 0\n"
    "\t\t\t  - length: Key length (optional)\n"
    "\t\t\tFor CSV files:\n"
    "\t\t\t  column_position[letters]\n"
    "\t\t\t  - column_position: Column number starting from 1\n"
    "\t\t\t  - a quoted column compares by its value, without the quotes\n"
    "\t\t\tSuffix letters (optional, in any order, e.g. 3gd):\n"
    "\t\t\t  - n: Integer comparison\n"
    "\t\t\t  - g: General numeric comparison (decimals, 1e3, inf, nan)\n"
    "\t\t\t  - f: Ignore case (ASCII letters); not with n or g\n"
    "\t\t\t  - t: Date-time (compared as bytes)\n"
    "\t\t\t  - a: Ascending (default), d: Descending\n"
    "\t\t\tNote: Multiple keys can be specified, key positions can overlap.\n"
    "\n"
    "  -A\t\t\tSort all records in ascending order (default).\n"
    "  -R\t\t\tSort all records in descending order.\n"
    "  -P newline_code\tSpecify newline code for variable-length/CSV files.\n"
    "\t\t\tPossible values: \\n, \\r, \\r\\n, LF, CR, CRLF\n"
    "\t\t\tDefault: \\n\n"
    "  -D delimiter\t\tSpecify delimiter for CSV files.\n"
    "\t\t\tPossible values: Any string (e.g., ,, \\t, etc.)\n"
    "\t\t\tDefault: ,\n"
    "\n"
    "  -W memory_size\tSpecify main memory size used for sorting.\n"
    "\t\t\tFormat: number[GB|MB|KB] (or G, M, K)\n"
    "\t\t\tExamples: -W 2G, -W 64MB, -W 1024KB, -W 67108864 (bytes)\n"
    "\t\t\tIf memory size is specified, use the specified size of memory\n"
    "\t\t\tregardless of available memory.\n"
    "\t\t\tNote: Minimum value is limited to 16MB.\n"
    "\t\t\tNote: If not specified, use the available memory less a margin.\n"
    "\n"
    "  -T temp_folder\tSpecify temporary file directory when data cannot be\n"
    "\t\t\tstored in main memory.\n"
    "\t\t\tDefault: System temporary directory\n"
    "\n"
    "  -O output_file\tSpecify output file.\n"
    "\t\t\tNote: If not specified, output to stdout.\n"
    "\n"
    "  -E error_file\t\tSpecify file to output error records.\n"
    "\t\t\tNote: If not specified, error records are skipped.\n"
    "\t\t\tNote: Error records: Records shorter than the maximum sort key position\n"
    "\n"
    "  [input_files...]\tSpecify input files.\n"
    "\t\t\tNote: If not specified, read from stdin.\n"
    "\t\t\tNote: Multiple files can be specified.\n"
    "\n"
    "Examples:\n"
    "  TOLVU -C -H -K 1 -K 3d -O output.csv input.csv\n"
    "  TOLVU -L 100 -K 0,10 -K 20,5d -W 128MB input.dat\n"
    "  TOLVU -C -K 3gd -K 1f input.csv\n"
    "  TOLVU -C -D \\t -P \\r\\n -S -U input.csv\n",
    "\n"
    "TOLVU  [-V]  [-Verbose]  [-M]  [-N]  [-C]  [-H]  [-S]  [-U]  [-A]  [-R]  [-P 改行コード]  [-D デリミタ] \n"
    " [-L レコードバイト]  [-K ソートキー]  [-W メモリサイズ] \n"
    " [-T 一時ファイルフォルダ] [-O 出力ファイル] [-E エラーファイル] [入力ファイル...] \n"
    "\n"
    "  -V\t\t\tバージョン、ライセンス情報を表示します。\n"
    "  -Verbose\t\t詳細なデバッグ情報を出力します。\n"
    "  -M\t\t\tソート済みファイルをマージします。\n"
    "  -N\t\t\tCSVの空白列を最後に出力します。\n"
    "  -C\t\t\t入力ファイルはCSVファイルとして処理します。\n"
    "  -H\t\t\tCSVファイルの先頭行をヘッダとして扱います。\n"
    "  -S\t\t\t安定ソート（同じキーの複数レコードの入力順序を保持します）。\n"
    "  -U\t\t\t重複レコード（ソートキーが等しいレコード）を削除します。\n"
    "  -L レコードバイト\t固定長ファイルのレコード長を指定します。\n"
    "\t\t\t※-Cと同時に指定すると、-Cを無視して固定長として処理します。\n"
    "\t\t\t※レコード長に特に制限はありません。\n"
    "\n"
    "  -K ソートキー\tソートキーを指定します。\n"
    "\t\t\t固定長・可変長ファイルの場合：\n"
    "\t\t\t  開始位置[,長さ][接尾文字]\n"
    "\t\t\t  - 開始位置：0から始まるバイト位置\n"
    "\t\t\t  - 長さ：キーの長さ（省略可）\n"
    "\t\t\tCSVファイルの場合：\n"
    "\t\t\t  列位置[接尾文字]\n"
    "\t\t\t  - 列位置：1から始まる列番号\n"
    "\t\t\t  - 引用符で囲まれた列は引用符を除いた値で比較\n"
    "\t\t\t接尾文字（省略可、順不同、例：3gd）：\n"
    "\t\t\t  - n：整数として比較\n"
    "\t\t\t  - g：一般の数値として比較（小数、1e3、inf、nan）\n"
    "\t\t\t  - f：英字の大文字小文字を区別しない（nやgとは併用不可）\n"
    "\t\t\t  - t：日時（バイトとして比較）\n"
    "\t\t\t  - a：昇順（デフォルト）、d：降順\n"
    "\t\t\t※複数指定可能、各キーの位置は重複可能です。\n"
    "\n"
    "  -A\t\t\t全レコードを昇順でソートします（デフォルト）。\n"
    "  -R\t\t\t全レコードを降順でソートします。\n"
    "  -P 改行コード\t可変長・CSVファイルの改行コードを指定します。\n"
    "\t\t\t指定可能な値：\\n, \\r, \\r\\n, LF, CR, CRLF\n"
    "\t\t\tデフォルト：\\n\n"
    "  -D デリミタ\tCSVファイルの区切り文字（デリミタ）を指定します。\n"
    "\t\t\t指定可能な値：任意の文字列（例：,、\\tなど）\n"
    "\t\t\tデフォルト：,\n"
    "\n"
    "  -W メモリサイズ\tソートに使用するメインメモリのサイズを指定します。\n"
    "\t\t\t形式：数値[GB|MB|KB]（又はG, M, K）\n"
    "\t\t\t例：-W 2G, -W 64MB, -W 1024KB, -W 67108864（バイト）\n"
    "\t\t\tメモリサイズが指定された場合、利用可能なメモリに関係なく、\n"
    "\t\t\t指定されたサイズのメモリを使用します。\n"
    "\t\t\t※最小値は16MBに制限されます。\n"
    "\t\t\t※未指定の場合、利用可能なメモリから余裕分を引いて使用します。\n"
    "\n"
    "  -T 一時ファイルフォルダ\tデータをメインメモリに格納できない場合の\n"
    "\t\t\t一時ファイル保存ディレクトリを指定します。\n"
    "\t\t\tデフォルト：システムの一時ディレクトリ\n"
    "\n"
    "  -O 出力ファイル\t出力先ファイルを指定します。\n"
    "\t\t\t※未指定の場合、標準出力に出力します。\n"
    "\n"
    "  -E エラーファイル\tエラーレコードを出力するファイルを指定します。\n"
    "\t\t\t※未指定の場合、エラーレコードをスキップします。\n"
    "\t\t\t※エラーレコード：レコード長が最大ソートキー位置より短いレコード\n"
    "\n"
    "  [入力ファイル...]\t入力ファイルを指定します。\n"
    "\t\t\t※未指定の場合、標準入力から読み込みます。\n"
    "\t\t\t※複数のファイルを指定可能です。\n"
    "\n"
    "使用例：\n"
    "  TOLVU -C -H -K 1 -K 3d -O output.csv input.csv\n"
    "  TOLVU -L 100 -K 0,10 -K 20,5d -W 128MB input.dat\n"
    "  TOLVU -C -K 3gd -K 1f input.csv\n"
    "  TOLVU -C -D \\t -P \\r\\n -S -U input.csv\n",
};

/* ---- record indexes (tl_sort_fix, tl_sort_variable, tl_sort_csv) ------- */

/* The -E error file cannot be opened for writing; the path.  The CSV index
 * prints the Japanese text whatever the locale. */
static constexpr tl_msg MSG_ERRFILE_CREATE = {
    "☆ Cannot create error file [%s]!\n",
    "☆エラーファイル[%s]は作成できません！\n",
};
static constexpr tl_msg MSG_ERRFILE_CREATE_JA = TL_MSG_JA_ONLY(MSG_ERRFILE_CREATE);

/* The error file's 64 KiB buffer cannot be set. */
static constexpr tl_msg MSG_ERRFILE_BUFFER = {
    "☆ Failed to set error buffer!\n",
    "☆エラーバッファの設定はできません！\n",
};
static constexpr tl_msg MSG_ERRFILE_BUFFER_JA = TL_MSG_JA_ONLY(MSG_ERRFILE_BUFFER);

/* The input ends with more bytes after its last record boundary than an
 * unterminated record may hold, or with bytes no record covers.  Bilingual
 * for lines; the CSV index has it in Japanese only. */
static constexpr tl_msg MSG_INVALID_RECLEN = {
    "☆ Invalid record length detected! \n",
    "☆不正なレコード長を検知しました！ \n",
};
static constexpr tl_msg MSG_INVALID_RECLEN_JA = TL_MSG_JA_ONLY(MSG_INVALID_RECLEN);

/* The pool cannot hold an index; the number of bytes asked for. */
static const tl_msg MSG_INDEX_MEMORY = {
    "☆ Failed to allocate [%ld] bytes for the record index!\n",
    "☆レコード索引用[%ld]メモリの割当は失敗しました！\n",
};

/* Verbose timing of an index builder, Japanese only; the builder's name and
 * the milliseconds since the caller's start. */
#define TL_FMT_INDEX_TIME "[%s]がかかった[%8.0f]msです。\n"

/* ---- comparators (tl_sort) --------------------------------------------- */

/* ---- input loading, output writers (tl_io) ----------------------------- */

/* Input loading. */
static const tl_msg MSG_IN_OPEN = {
    "☆ Cannot open input file [%s]!\n",
    "☆入力ファイル[%s]は開くことはできません！\n",
};
static const tl_msg MSG_IN_SETBUF = {
    "☆ Failed to set input buffer!\n",
    "☆入力バッファの設定はできません！\n",
};
/* Fewer bytes arrived than the file held when the arguments were checked. */
static const tl_msg MSG_IN_READ = {
    "☆ Error occurred while reading input file [%s]!\n",
    "☆入力ファイル[%s]の読み込み中にエラーが発生しました！\n",
};
/* A read of an input brought fewer bytes than it held when the run
 * measured it, and no read failed: the file shrank while the run read it.
 * Its path and the bytes measured.  Every road that reads a file by its
 * size prints it. */
static const tl_msg MSG_IN_SHRANK = {
    "☆ Input file [%s] shrank while it was being read (it held %ld bytes when the sort began)!\n",
    "☆入力ファイル[%s]は読み込み中に縮みました（ソート開始時は%ldバイトでした）！\n",
};
/* A stream among other inputs could not be copied into the temporary
 * folder (tl_input): the input's number and path, the folder, the system's
 * reason. */
static const tl_msg MSG_IN_COPY = {
    "☆ Cannot copy input file %ld [%s] into temporary folder [%s]: %s!\n",
    "☆入力ファイル%ld[%s]を一時フォルダ[%s]へコピーできません：%s！\n",
};
/* -H: no newline code in the first MB of a CSV file (or no scratch memory). */
static const tl_msg MSG_IN_CSV_HEADER = {
    "☆ Error occurred while reading CSV file header!\n",
    "☆CSVファイルのヘッダ読み込み中にエラーが発生しました！\n",
};
#define MSG_IN_V_FILE_DONE "入力ファイル[%s]の読み込みは完了しました。\n"

/* Output writers: C1 from tl_outputFile_list, C2 from the unique writer. */
static const tl_msg MSG_OUT_CREATE = {
    "☆ Cannot create output file [%s]! Please check permissions.\n",
    "☆出力ファイル[%s]は作成できません！権限不足かをご確認ください。\n",
};
static const tl_msg MSG_OUT_CREATE_UNIQUE = {
    "☆ Cannot create output file [%s]!\n",
    "☆出力ファイル[%s]は作成できません！\n",
};
static const tl_msg MSG_OUT_SETBUF = {
    "☆ Failed to set output buffer!\n",
    "☆出力バッファの設定はできません！\n",
};

/* The -O file: the completed output could not be put in place of -O (which
 * is left as it was); the path. */
static const tl_msg MSG_OUT_REPLACE = {
    "☆ Cannot replace output file [%s]!\n",
    "☆出力ファイル[%s]を置き換えられません！\n",
};

/* ---- in-memory sort (tl_sort) ------------------------------------------ */

static const tl_msg MSG_INMEM_MSORT = {
    "☆ In-memory stable sort failed!\n",
    "☆メモリ上での安定ソートは失敗しました!\n",
};
#define MSG_INMEM_V_QSORT_TIME   "不安定ソートがかかった[%8.0f]msです。\n"
#define MSG_INMEM_V_MSORT_TIME   "安定ソートがかかった[%8.0f]msです。\n"
#define MSG_INMEM_V_OUTPUT_TIME  "出力がかかった[%8.0f]msです。\n"
#define MSG_INMEM_V_RELEASE_TIME "メモリ解放がかかった[%8.0f]msです。\n"

/* ---- split phase and block writers (tl_sort_*, tl_io) ------------------ */

/* The chunk buffer cannot be had; its size in KB. */
static const tl_msg MSG_SPLIT_BUF_ALLOC = {
    "☆ Failed to allocate [%ld]KB memory for split sort buffer! \n",
    "☆分割ソート用バッファ[%ld]KBメモリの割当は失敗しました！ \n",
};
/* The CSV split cannot reserve room in the block list (no number is shown). */
static const tl_msg MSG_SPLIT_LIST_EXTEND = {
    "☆ Failed to extend block information management memory [unit_cnt units]! \n",
    "☆ブロック情報管理用メモリ[unit_cnt個]の拡張は失敗しました！ \n",
};
static const tl_msg MSG_SPLIT_READ = {
    "☆ Error occurred while reading input file during split sort!\n",
    "☆分割ソートでは、入力ファイルの読み込み中にエラーが発生しました！\n",
};
static const tl_msg MSG_SPLIT_MSORT = {
    "☆ Failed to call tl_list_msort function during split sort (tl_splitSortFile)! \n",
    "☆分割ソート中にtl_list_msort函数の呼び込みは失敗しました(tl_splitSortFile)！ \n",
};
/* No UnitDataInfo can be had; its size in bytes. */
static const tl_msg MSG_SPLIT_UNIT_ALLOC = {
    "☆ Failed to allocate [%ld] bytes for block information management! \n",
    "☆ブロック情報管理用[%ld]メモリの割当は失敗しました！ \n",
};
static const tl_msg MSG_SPLIT_WRITE = {
    "☆ Error occurred while writing to output file during split sort!\n",
    "☆分割ソートでは、出力ファイルの書き込み中にエラーが発生しました！\n",
};
/* Records longer than a chunk: the reads of the split, of standard input
 * and of the presorted merge widen until a record is whole, up to the
 * budget; a record that cannot fit even alone names its size in bytes (as
 * far as the input holds it) and the budget in bytes. */
static const tl_msg MSG_RECORD_OVER_BUDGET = {
    "☆ A record of [%ld] bytes does not fit the memory budget of [%ld] bytes!\n",
    "☆[%ld]バイトのレコードはメモリの上限[%ld]バイトに収まりません！\n",
};

/* Verbose, Japanese only. */
#define MSG_SPLIT_V_BUFSIZE_FIX   "分割ソート用バッファサイズは[%ld]KBです。\n"
#define MSG_SPLIT_V_BUFSIZE_FIRST "最初分割ソート用バッファサイズは[%ld]KBです。\n"
#define MSG_SPLIT_V_BLOCK_DONE    "ブロック%ld を処理しました！ \n"

/* ---- block merge (tl_sort_*) ------------------------------------------- */

/* E1, Japanese only: the -U output buffer cannot be had; KB rounded up. */
#define MSG_BLOCK_OUTBUF_ALLOC "☆出力バッファ[%ld]KBメモリの割当は失敗しました！ \n"
/* E2, Japanese only: the output stream's buffering cannot be set. */
#define MSG_BLOCK_OUTBUF_SET   "☆出力バッファの設定はできません！\n"
/* E3: a block buffer cannot be had; arguments: the block, then its size in
 * KB rounded up.  The English text shows the size first, so it names its
 * arguments by position.  Bilingual in the fixed merge only; the variable
 * and CSV merges print the Japanese form. */
static constexpr tl_msg MSG_BLOCK_BLOCKBUF_ALLOC = {
    "☆ Failed to allocate [%2$ld]KB memory for block buffer %1$ld!\n",
    "☆ブロックバッファ%ldの[%ld]KBメモリの割当は失敗しました!\n",
};
static constexpr tl_msg MSG_BLOCK_BLOCKBUF_ALLOC_JA = TL_MSG_JA_ONLY(MSG_BLOCK_BLOCKBUF_ALLOC);
/* E4: a seek on the temporary file failed.  Bilingual in the fixed merge
 * only; the variable and CSV merges print the Japanese form. */
static constexpr tl_msg MSG_BLOCK_SEEK = {
    "☆ fseek operation on temporary file failed!\n",
    "☆一時ファイルに対するfseek操作は失敗しました!\n",
};
static constexpr tl_msg MSG_BLOCK_SEEK_JA = TL_MSG_JA_ONLY(MSG_BLOCK_SEEK);
/* E5, Japanese only: a read of the temporary file failed or came short. */
#define MSG_BLOCK_READ "☆一時ファイルの読み込み中にエラーが発生しました！\n"
/* Verbose diagnostics D1-D10 and the always-printed D11, Japanese only. */
#define MSG_BLOCK_V_OUTBUF     "出力バッファサイズは[%ld]KBです。\n"
#define MSG_BLOCK_V_BLOCKS     "ブロックバッファ数は[%ld]です。\n"
#define MSG_BLOCK_V_TOTALMEM   "totalMemSizeのサイズは[%ld]KB, [%ld]Byteです。\n"
#define MSG_BLOCK_V_BASIC      "BASIC_SIZEのサイズは[%ld]KB, [%ld]Byteです。\n"
#define MSG_BLOCK_V_SMALLBUF   "☆各ブロックのバッファサイズ[%ld]は最大レコード長[%ld]より小さいです。\n"
#define MSG_BLOCK_V_NEWBUF     "☆各ブロックのバッファサイズを[%ld]Byteにします。\n"
#define MSG_BLOCK_V_BUFSIZE    "各ブロックのバッファサイズは[%ld]KB, [%ld]Byteです。\n"
#define MSG_BLOCK_V_BUFINIT    "ブロックバッファ%ldの[%ld]KB, [%ld]Byteの初期化は完了しました。\n"
#define MSG_BLOCK_V_FILLED     "一時ファイル⇒ブロックバッファにデータを埋め込みました。\n"
#define MSG_BLOCK_V_DONE_FIX   "総ブロック数:%ld  完成ブロック番号：%ld - %s\n"
#define MSG_BLOCK_V_DONE       "総ブロック数:%ld  完成ブロック番号：%ld\n"
#define MSG_BLOCK_RELEASE_TIME "メモリ解放がかかった[%8.0f]msです。\n"

/* ---- external sort orchestration (tolvu) ------------------------------- */

static const tl_msg MSG_TMP_FOLDER = {
    "☆ Temporary folder [%s] does not exist or insufficient permissions!\n",
    "☆一時フォルダ[%s]は存在しません、又は権限不足です！\n",
};
static const tl_msg MSG_TMP_CREATE = {
    "☆ Failed to create temporary file [%s]!\n",
    "☆一時ファイル[%s]は作成できませんでした！\n",
};
static const tl_msg MSG_TMP_SETBUF = {
    "☆ Failed to set temporary file buffer!\n",
    "☆臨時ファイルのバッファの設定はできません！\n",
};
static const tl_msg MSG_TMP_OPEN_INPUT = {
    "☆ Cannot open input file [%s]!\n",
    "☆入力ファイル[%s]は開くことはできません！\n",
};
static const tl_msg MSG_TMP_INPUT_SETBUF = {
    "☆ Failed to set input buffer!\n",
    "☆入力バッファの設定はできません！\n",
};
static const tl_msg MSG_TMP_CSV_HEADER = {
    "☆ Error occurred while reading CSV file header!\n",
    "☆CSVファイルのヘッダ読み込み中にエラーが発生しました！\n",
};
static const tl_msg MSG_TMP_SPLIT = {
    "☆ Error occurred during input file split sort!\n",
    "☆入力ファイルの分割ソート中にエラーが発生しました！\n",
};
static const tl_msg MSG_TMP_REOPEN = {
    "☆ Cannot open temporary file [%s]!\n",
    "☆一時ファイル[%s]は開くことはできません！\n",
};
static const tl_msg MSG_TMP_OUTPUT = {
    "☆ Cannot create output file [%s]!\n",
    "☆出力ファイル[%s]は作成できません！\n",
};
static const tl_msg MSG_TMP_MERGE = {
    "☆ Error occurred during temporary file merge sort!\n",
    "☆一時ファイルのマージソート中にエラーが発生しました！\n",
};
static constexpr tl_msg MSG_TMP_DELETE = {
    "☆ Failed to delete temporary file [%s]!\n",
    "☆一時ファイル[%s]は削除できませんでした！\n",
};
/* Standard input's road prints it in Japanese once its merge has begun. */
static constexpr tl_msg MSG_TMP_DELETE_JA = TL_MSG_JA_ONLY(MSG_TMP_DELETE);

/* Verbose progress lines of the external sort. */
static const tl_msg MSG_TMP_V_SPLIT_START = {
    "\n--- Split sort with temporary files started.--- %s\n",
    "\n--- 一時ファイルでの分割ソートは開始します。--- %s\n",
};
static const tl_msg MSG_TMP_V_BLOCKS = {
    "Number of split blocks: [%ld].\n",
    "分割したブロック数は[%ld]です。\n",
};
static const tl_msg MSG_TMP_V_SPLIT_TIME = {
    "Split sort took [%8.0f]ms.\n",
    "分割ソートがかかった[%8.0f]msです。\n",
};
static const tl_msg MSG_TMP_V_SPLIT_DONE = {
    "--- Split sort with temporary files completed.--- %s\n",
    "--- 一時ファイルでの分割ソートは完成しました。--- %s\n",
};
static const tl_msg MSG_TMP_V_MERGE_START = {
    "\n--- Temporary file merge sort started.--- %s\n",
    "\n--- 一時ファイルのマージソートは開始します。--- %s\n",
};
static const tl_msg MSG_TMP_V_MERGE_TIME = {
    "Merge sort took [%8.0f]ms.\n",
    "マージソートがかかった[%8.0f]msです。\n",
};
static const tl_msg MSG_TMP_V_MERGE_DONE = {
    "--- Temporary file merge sort completed.--- %s\n",
    "--- 一時ファイルのマージソートは完成しました。--- %s\n",
};

/* ---- merge of presorted input files (tl_sort, tl_sort_*) --------------- */

/* A file's UnitDataInfo cannot be had; its size in bytes. */
static const tl_msg MSG_MERGE_UNIT_ALLOC = {
    "☆ Failed to allocate [%ld] bytes for block information management! \n",
    "☆ブロック情報管理用[%ld]メモリの割当は失敗しました！ \n",
};
/* An input file cannot be opened; its path. */
static const tl_msg MSG_MERGE_OPEN_INPUT = {
    "☆ Cannot open input file [%s]!\n",
    "☆入力ファイル[%s]は開くことはできません！\n",
};
static const tl_msg MSG_MERGE_SET_INBUF = {
    "☆ Failed to set input buffer!\n",
    "☆入力バッファの設定はできません！\n",
};
/* The output file cannot be created; its path. */
static const tl_msg MSG_MERGE_CREATE_OUTPUT = {
    "☆ Cannot create output file [%s]!\n",
    "☆出力ファイル[%s]は作成できません！\n",
};
static const tl_msg MSG_MERGE_SET_OUTBUF = {
    "☆ Failed to set output buffer!\n",
    "☆出力バッファの設定はできません！\n",
};
/* A file buffer cannot be had; its size in KB, truncated. */
static const tl_msg MSG_MERGE_BUF_ALLOC = {
    "☆ Failed to allocate [%ld]KB memory for merge sort buffer! \n",
    "☆マージソート用バッファ[%ld]KBメモリの割当は失敗しました！ \n",
};
/* The -U output buffer cannot be had (KB, rounded up); Japanese only. */
#define TL_MSG_MERGE_OUTBUF_ALLOC "☆出力バッファ[%ld]KBメモリの割当は失敗しました！ \n"
/* The output stream's buffering cannot be set again; Japanese only. */
#define TL_MSG_MERGE_OUTBUF_SET "☆出力バッファの設定はできません！\n"
static const tl_msg MSG_MERGE_FSEEK = {
    "☆ fseek operation on input file failed!\n",
    "☆入力ファイルに対するfseek操作は失敗しました!\n",
};
/* Reading an input file failed or ended before its recorded size; the
 * path.  The merge then adds the general line below. */
static const tl_msg MSG_MERGE_READ_FILE = {
    "☆ Error occurred while reading input file [%s]!\n",
    "☆入力ファイル[%s]の読み込み中にエラーが発生しました！\n",
};
static const tl_msg MSG_MERGE_READ = {
    "☆ Error occurred while reading input file during merge sort!\n",
    "☆マージソートでは、入力ファイルの読み込み中にエラーが発生しました！\n",
};
/* Verbose, Japanese only: the -U output buffer in KB rounded up. */
#define TL_MSG_MERGE_OUTBUF_SIZE "出力バッファサイズは[%ld]KBです。\n"
/* Verbose, Japanese only: input files, the finished file's number from 1,
 * the time of day. */
#define TL_MSG_MERGE_FILE_DONE "総ブロック数:%ld  完成ブロック番号：%ld - %s\n"
/* Always printed, Japanese only: milliseconds spent releasing the merge. */
#define TL_MSG_MERGE_RELEASE_TIME "メモリ解放がかかった[%8.0f]msです。\n"

/* Order of the presorted inputs and merging in passes (tl_sort,
 * tl_mergepass). */
/* A record of an input sorts before the record above it in the same input:
 * the input's path and the record's number (from 1, header line not
 * counted). */
static const tl_msg MSG_MERGE_NOT_SORTED = {
    "☆ Input file [%s] is not sorted: record %ld sorts before the record above it!\n",
    "☆入力ファイル[%s]はソートされていません：%ld件目のレコードが直前のレコードより前に並びます！\n",
};
/* Verbose: passes made, input files, most input files open at once. */
static const tl_msg MSG_MERGE_V_PASSES = {
    "Merge passes: [%ld] ([%ld] input files, at most [%ld] open at once).\n",
    "マージのパス数は[%ld]です（入力ファイル[%ld]個、同時に開くのは最大[%ld]個）。\n",
};
/* A group of inputs could not be written to the temporary file as a run. */
static const tl_msg MSG_MERGE_RUN_WRITE = {
    "☆ Error occurred while writing a merged run to temporary file [%s]!\n",
    "☆一時ファイル[%s]へのマージ結果の書き込み中にエラーが発生しました！\n",
};

/* ---- standard-input sort (tl_io) --------------------------------------- */

/* The folder, create, buffer, reopen, output, merge and delete failures of
 * the temporary file print the orchestration's MSG_TMP_* texts, and the
 * block failures the split's MSG_SPLIT_* texts: the same events, the same
 * words. */

/* Fixed-length input that is not a whole number of records; bytes read. */
static const tl_msg MSG_STDIN_SIZE = {
    "☆ Invalid input data size [%ld]!\n",
    "☆入力データのサイズ[%ld]は不正です！\n",
};
/* Input spills, but no temporary folder is known. */
static const tl_msg MSG_STDIN_TMP_PATH = {
    "☆ Temporary file path is invalid, sorting aborted!\n",
    "☆一時ファイルのパスが不正の為、ソート中止しました！\n",
};
static const tl_msg MSG_STDIN_MSORT = {
    "☆ Failed to call tl_list_msort function during split sort (tl_stdin)! \n",
    "☆分割ソート中にtl_list_msort函数の呼び込みは失敗しました(tl_stdin)！ \n",
};
/* Reading standard input failed (as opposed to reaching its end). */
static const tl_msg MSG_STDIN_READ = {
    "☆ Error occurred while reading standard input!\n",
    "☆標準入力の読み込み中にエラーが発生しました！\n",
};

/* Verbose, Japanese only. */
#define MSG_STDIN_V_BUFSIZE     "ブロックのバッファサイズは[%ld]KBです。\n"
#define MSG_STDIN_V_TMP_START   "-- 一時ファイルでのソートは開始します。 %s\n"
#define MSG_STDIN_V_NO_DATA     "\n-- ソートデータ無しなので、終了する。\n"
#define MSG_STDIN_V_BLOCKS      "分割したブロック数は[%ld]です。\n"
#define MSG_STDIN_V_SPLIT_TIME  "分割ソートにかった時間[%ld]msです。\n"
#define MSG_STDIN_V_SPLIT_DONE  "-- 一時ファイルでの分割ソートは完成しました。 %s\n\n"
#define MSG_STDIN_V_MERGE_START "-- 一時ファイルのマージソートは開始します。 %s\n"
#define MSG_STDIN_V_MERGE_TIME  "一時ファイルのマージソートがかかった時間[%ld]ms。\n"
#define MSG_STDIN_V_DONE        "-- 一時ファイルでのソートは完成しました。 %s\n"

/* ---- range partition (tl_rangesort) ----------------------------------- */

/* The command line of a partition names what only a whole sort can have. */
static const tl_msg MSG_RANGE_ARGS = {
    "☆ A partition takes no input file, -O, -M, -H or -V: it reads the range it is given!\n",
    "☆パーティションには入力ファイル、-O、-M、-H、-Vは指定できません。指定された範囲を読み込みます！\n",
};
/* The range does not lie within the input file, or reading it failed. */
static const tl_msg MSG_RANGE_READ = {
    "☆ Cannot read bytes [%lld] to [%lld] of input file [%s]!\n",
    "☆[%lld]から[%lld]バイトまでの入力ファイル[%s]の範囲は読み込めません！\n",
};
/* Fixed-length records: the range is not a whole number of records. */
static const tl_msg MSG_RANGE_SIZE = {
    "☆ Invalid size [%lld] for a range of input file [%s]!\n",
    "☆サイズ[%lld]は入力ファイル[%s]の範囲として不正です！\n",
};
/* A splitter (numbered from 1) is not exactly one record with the keys. */
static const tl_msg MSG_RANGE_SPLITTER = {
    "☆ Splitter %ld is not one record with the sort keys!\n",
    "☆分割レコード%ldはソートキーを持つ一件のレコードではありません！\n",
};
/* Two neighbouring splitters (numbered from 1) out of the run's order. */
static const tl_msg MSG_RANGE_SPLITTER_ORDER = {
    "☆ Splitter %ld orders after splitter %ld!\n",
    "☆分割レコード%ldは分割レコード%ldより後に並びます！\n",
};
/* A piece file could not be created. */
static const tl_msg MSG_RANGE_PIECE = {
    "☆ Cannot create piece file [%s]!\n",
    "☆ピースファイル[%s]は作成できません！\n",
};
/* CSV: the input's last record opens a quote that never closes; in a
 * piece it would run on over the records sorted after it. */
static const tl_msg MSG_RANGE_OPEN_QUOTE = {
    "☆ The last record of %s opens a quote that never closes: it cannot be sorted in parts\n",
    "☆%sの最後のレコードは閉じない引用符を開いているため、分割してソートできません\n",
};

#endif /* TL_MESSAGE_H */
