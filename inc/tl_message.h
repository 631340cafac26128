/*
 * tl_message.h - every text the engine prints, in one place.
 *
 * A message is a pair of printf formats, English first.  The language is
 * chosen at the moment the message is printed, by asking tl_IsJapaneseLocale
 * (the locale of messages names Japanese), never cached, so every message,
 * warning and report line has an English text shown unless the locale
 * chooses Japanese.  The few lines that have one form whatever the locale
 * (banners, rules, the parameter dump) hold no Japanese and are kept here
 * too as plain formats, so that a reader finds every text of the system in
 * this one file.  Every caller of a pair prints with tl_printMsg (or takes
 * its text with tl_msgText) and none picks a language itself.
 *
 * All messages go to standard error and are flushed at once.
 *
 * The file is divided by the module that prints each message.
 */
#ifndef TL_MESSAGE_H
#define TL_MESSAGE_H

#include "tl_common.h"

int tl_IsJapaneseLocale(void);

/* An English and a Japanese printf format for the same message; both are
 * always given. */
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

/* Prints a one-form text (banners, rules, the clock line) on standard error
 * and flushes. */
inline void tl_printFixed(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    fflush(stderr);
}

/* ---- failures of the system's calls (every module) --------------------- */

/*
 * A read, write, open, seek, rename or removal of a file that fails, and a
 * memory request the system refuses, are told in one line: what failed on
 * which file (or how much memory), the system's reason, and what the run
 * does next:
 *
 *   ☆ Error occurred while writing temporary file [/tmp/tolvu_7.tmp]: No space left on device; the sort stops!
 *
 * The entry of such a message (its comment says "with tl_printFailure")
 * holds the first part only, up to the path or figure; tl_printFailure
 * prints it with its arguments and adds MSG_FAILURE_END: the reason
 * (tl_reasonText) and the next step.  That step is the run stopping, and
 * what it leaves: -O as it was while the output is written beside it or
 * not yet opened (tl_outfile.h), nothing said of standard output or a
 * device written in place; an order check only stops.
 */
static const tl_msg MSG_FAILURE_END = {
    ": %s; %s!\n",
    "（%s）。%s！\n",
};
static const tl_msg MSG_NEXT_STOP = {
    "the sort stops",
    "ソートを中止します",
};
static const tl_msg MSG_NEXT_STOP_KEPT = {
    "the sort stops and leaves the output file as it was",
    "ソートを中止し、出力ファイルは元のままです",
};
static const tl_msg MSG_NEXT_CHECK_STOP = {
    "the check stops",
    "チェックを中止します",
};
/* The reason of a read that met the end of its file before the bytes it
 * was to find there (no error of the system). */
static const tl_msg MSG_REASON_ENDED = {
    "the file ended early",
    "ファイルが途中で終わりました",
};
/* The reason of a write past the process's file size limit (SIGXFSZ
 * arrived, the write failed with EFBIG). */
static const tl_msg MSG_REASON_FILE_SIZE_LIMIT = {
    "File too large (the file size limit of the process, ulimit -f)",
    "File too large（プロセスのファイルサイズ上限、ulimit -f）",
};

/* The system's reason for the errno value err in the language of the
 * moment: strerror(err); MSG_REASON_ENDED for 0; for EFBIG after SIGXFSZ,
 * MSG_REASON_FILE_SIZE_LIMIT. */
const char *tl_reasonText(int err);

/* Prints the failure m (its format and arguments: what failed on which
 * file), the reason for err (errno as the failing call left it, 0 for a
 * read that ended early, ENOMEM for memory) and the run's next step, as
 * one line on standard error.  Defined with the output files
 * (tl_outfile.cpp), which decide that step. */
void tl_printFailure(const tl_msg *m, int err, ...);

/* ---- shared by every writer of sorted output --------------------------- */

/* A write, flush or close of the output failed; the path, or "stdout" for
 * standard output; with tl_printFailure.  The sort is then a failed sort. */
static const tl_msg MSG_OUTPUT_WRITE = {
    "☆ Error occurred while writing output file [%s]",
    "☆出力ファイル[%s]の書き込み中にエラーが発生しました",
};
/* The same for the -E error file. */
static const tl_msg MSG_ERRFILE_WRITE = {
    "☆ Error occurred while writing error file [%s]",
    "☆エラーファイル[%s]の書き込み中にエラーが発生しました",
};

/* ---- binding (tolvumodule) -------------------------------------------- */

/* ---- order check (tolvu, tl_stdin) ------------------------------------- */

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
/* Counter report: a section heading, then a line per counter: the kind of
 * function counted (one of the MSG_COUNTER_* words below, in the same
 * language), its name and the count. */
static const tl_msg MSG_COUNTER_LINE = {
    "Calls of the %s [%s]: %ld\n",
    "%s[%s]のコール回数は：%ld\n",
};
static const tl_msg MSG_COUNTER_SEC_FIX = { "\n---Fixed-length records---\n", "\n---固定長---\n" };
static const tl_msg MSG_COUNTER_SEC_VAR = { "\n---Lines (variable length)---\n", "\n---可変長---\n" };
static const tl_msg MSG_COUNTER_SEC_CSV = { "\n---CSV---\n", "\n---CSV---\n" };
static const tl_msg MSG_COUNTER_SEC_MERGE = {
    "\n---Comparison functions of the merge of presorted files---\n",
    "\n---ソート済みファイルのマージソート比較関数---\n",
};
static const tl_msg MSG_COUNTER_SEC_UNIQUE = {
    "\n---Comparison functions of the unique (-U) output---\n",
    "\n---ユニック出力比較関数---\n",
};
static const tl_msg MSG_COUNTER_SORT = { "sort comparison function", "ソート比較函数" };
static const tl_msg MSG_COUNTER_SPLIT = { "split sort comparison function", "分割ソート比較函数" };
static const tl_msg MSG_COUNTER_CMP = { "comparison function", "比較函数" };
/* Pool sizing (verbose): the budget was below the least pool the engine
 * runs with, which it takes instead. */
static const tl_msg MSG_MEMSIZE_USE_MIN = {
    "Using the minimum memory size [%ld]KB.\n",
    "最小メモリサイズ[%ld]KBを使用する。\n",
};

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
/* The pool cannot be had: the size asked for (KB, rounded up), the
 * system's reason and the smaller pool tried next (KB). */
static const tl_msg MSG_DRV_POOL_DEFAULT = {
    "☆ Failed to allocate [%ld]KB memory: %s; trying the default [%ld]KB!\n",
    "☆[%ld]KBメモリの割当は失敗しました（%s）。デフォルトの[%ld]KBを試します！\n",
};
static const tl_msg MSG_DRV_POOL_MINIMUM = {
    "☆ Failed to allocate [%ld]KB memory: %s; trying the minimum [%ld]KB!\n",
    "☆[%ld]KBメモリの割当は失敗しました（%s）。最小の[%ld]KBを試します！\n",
};
/* Not even the smallest pool (KB), with tl_printFailure. */
static const tl_msg MSG_DRV_POOL_NONE = {
    "☆ Failed to allocate [%ld]KB memory",
    "☆[%ld]KBメモリの割当は失敗しました",
};
/* A buffer of the driver's (KB), with tl_printFailure. */
static const tl_msg MSG_DRV_BUF_ALLOC = {
    "☆ Failed to allocate [%ld]KB memory",
    "☆[%ld]KBメモリの割当は失敗しました",
};
/* The in-memory road's buffer for the input files cannot be had (KB), the
 * system's reason, and the budget (KB) the temporary-file road then takes. */
static const tl_msg MSG_DRV_TO_TEMP = {
    "☆ Failed to allocate [%ld]KB memory for the input files: %s; sorting through temporary files with [%ld]KB instead!\n",
    "☆入力ファイル用の[%ld]KBメモリの割当は失敗しました（%s）。代わりに[%ld]KBで一時ファイルを使用してソートします！\n",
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

/* ---- open quotes (tl_origin) ------------------------------------------- */

/* A CSV input whose last record opened a quote that the input never
 * closes: the record runs to the end of the input and is kept so; the
 * input (a path, or MSG_STDIN_NAME), the quote's offset from the input's
 * first byte (counted from 0) and the bytes from the quote to the end. */
static const tl_msg MSG_OPEN_QUOTE = {
    "☆ Warning: %s: the quote opened at byte offset %lld is never closed, so the last record runs to the end of the input (bytes from the quote on: %lld).\n",
    "☆警告：%s：バイトオフセット%lldで開いた引用符が閉じられていないため、最後のレコードが入力の終わりまで続きます（引用符からのバイト数：%lld）。\n",
};
static const tl_msg MSG_STDIN_NAME = {
    "standard input",
    "標準入力",
};

/* ---- run controls (tl_control) ---------------------------------------- */

/* Stop requests: a stop signal arrived during the run, which then stops
 * at its next boundary; the signal number. */
static const tl_msg MSG_STOP_SIGNAL = {
    "☆ Sort interrupted by signal %d!\n",
    "☆シグナル%dによりソートが中断されました！\n",
};
/* The host stopped the run itself (a progress callable that raised). */
static const tl_msg MSG_STOP_HOST = {
    "☆ Sort stopped at the caller's request!\n",
    "☆呼び出し元の要求によりソートが中断されました！\n",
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

/* An option value that the option cannot take, in one line naming the
 * option (its letter as typed) and the value as typed.  Empty: after the
 * trim of blanks (-D is not trimmed). */
static const tl_msg MSG_OPT_EMPTY = {
    "☆ Option -%c: the value is empty!\n",
    "☆オプション-%cの値が空です！\n",
};
/* -W: not digits once its unit (K, M, G, KB, MB, GB) is set apart. */
static const tl_msg MSG_OPT_MEMORY_FORM = {
    "☆ Option -%c [%s]: not a memory size (a number of bytes, or of K, M or G)!\n",
    "☆オプション-%c[%s]はメモリサイズではありません（バイト数、又はK、M、G単位の数値）！\n",
};
static const tl_msg MSG_OPT_MEMORY_ZERO = {
    "☆ Option -%c [%s]: the memory size must be at least 1 byte!\n",
    "☆オプション-%c[%s]：メモリサイズは1バイト以上にしてください！\n",
};
/* -L: not digits. */
static const tl_msg MSG_OPT_RECLEN_FORM = {
    "☆ Option -%c [%s]: not a record length (a number of bytes in decimal digits)!\n",
    "☆オプション-%c[%s]はレコード長ではありません（10進数字のバイト数）！\n",
};
/* -W or -L past what the engine can size: the bound in bytes. */
static const tl_msg MSG_OPT_TOO_LARGE = {
    "☆ Option -%c [%s]: too large (at most %ld bytes)!\n",
    "☆オプション-%c[%s]は大きすぎます（最大%ldバイト）！\n",
};
/* -V with something attached other than "erbose": the letter and the rest. */
static const tl_msg MSG_OPT_V_UNKNOWN = {
    "☆ Unknown option [-%c%s]: -V takes no value (-Verbose turns on the report)!\n",
    "☆不明なオプション[-%c%s]：-Vは値を取りません（詳細出力は-Verbose）！\n",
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
/* Verbose, each option's value as loaded. */
static const tl_msg MSG_VB_BUFSIZE = { "Buffer size: [%ldMB]\n", "バッファサイズ：[%ldMB]\n" };
static const tl_msg MSG_VB_RECLEN = { "Record length: %ld\n", "レコード長は: %ld\n" };
static const tl_msg MSG_VB_NEWLINE = { "Newline code of the input: %s\n", "入力データの改行コードは: %s\n" };
static const tl_msg MSG_VB_DELIMITER = { "Column delimiter: %s\n", "ソートの区切りとしてのデリミタは: %s\n" };
static const tl_msg MSG_VB_TMP_FOLDER = { "Temporary folder given: %s\n", "一時フォルダは: %s\n" };
static const tl_msg MSG_VB_KEY = { "Sort key %ld: %s\n", "ソートキー%ldは:%s\n" };
static const tl_msg MSG_VB_OUTPUT = { "Output file: %s\n", "出力ファイルは: %s\n" };
static const tl_msg MSG_VB_ERROR = { "Error file: %s\n", "エラーファイルは: %s\n" };
static const tl_msg MSG_VB_INPUT = { "Input file %ld: %s\n", "入力ファイル%ldのパスは: %s\n" };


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
    "☆ Error file (-E) [%s] is input file %ld [%s]; it would be overwritten!\n",
    "☆エラーファイル(-E)[%s]は入力ファイル%ld[%s]と同じです、上書きされてしまいます！\n",
};
/* -M opens the output before reading: output path, input number and path. */
static const tl_msg MSG_OUTFILE_IS_INPUT = {
    "☆ Output file [%s] is input file %ld [%s]; merging (-M) would overwrite it!\n",
    "☆出力ファイル[%s]は入力ファイル%ld[%s]と同じです、マージ(-M)で上書きされてしまいます！\n",
};
static const tl_msg MSG_ERRFILE_IS_OUTFILE = {
    "☆ Error file (-E) [%s] is the output file (-O) [%s]!\n",
    "☆エラーファイル(-E)[%s]は出力ファイル(-O)[%s]と同じです！\n",
};
/* -O or -E naming an existing folder: the path. */
static const tl_msg MSG_OUTPUT_IS_FOLDER = {
    "☆ Output file [%s] is a folder, not a file!\n",
    "☆出力ファイル[%s]はフォルダです、ファイルではありません！\n",
};
static const tl_msg MSG_ERRFILE_IS_FOLDER = {
    "☆ Error file [%s] is a folder, not a file!\n",
    "☆エラーファイル[%s]はフォルダです、ファイルではありません！\n",
};
/* The temporary folder test uses MSG_TMP_FOLDER of the orchestration. */
/* The CSV delimiter (-D, after its escapes) holding the quote byte, which
 * would cut columns inside quoted text: the value as typed. */
static const tl_msg MSG_DELIMITER_QUOTE = {
    "☆ Option -D [%s]: the delimiter cannot hold the quote character (\")!\n",
    "☆オプション-D[%s]：デリミタに引用符（\"）は使えません！\n",
};
/* Key numbers, each message with the key number from 1 and its text as
 * typed.  The part of the text at fault is named by one of these words. */
static const tl_msg MSG_KEY_PART_START = { "start", "開始位置" };
static const tl_msg MSG_KEY_PART_LENGTH = { "length", "長さ" };
static const tl_msg MSG_KEY_PART_COLUMN = { "column", "列番号" };
/* The part's name, the part (%.*s), and for too large the bound. */
static const tl_msg MSG_KEY_NOT_DIGITS = {
    "☆ Sort key %ld [%s]: the %s [%.*s] is not a number (decimal digits only)!\n",
    "☆ソートキー%ld[%s]の%s[%.*s]は数値ではありません（10進数字のみ）！\n",
};
static const tl_msg MSG_KEY_TOO_LARGE = {
    "☆ Sort key %ld [%s]: the %s [%.*s] is too large (at most %ld)!\n",
    "☆ソートキー%ld[%s]の%s[%.*s]は大きすぎます（最大%ld）！\n",
};
static const tl_msg MSG_KEY_COLUMN_ZERO = {
    "☆ Sort key %ld [%s]: columns are counted from 1!\n",
    "☆ソートキー%ld[%s]：列番号は1から数えます！\n",
};
/* A byte key of fixed-length records that does not end inside the record:
 * the record length. */
static const tl_msg MSG_KEY_PAST_RECORD = {
    "☆ Sort key %ld [%s]: the key reaches past the %ld-byte record!\n",
    "☆ソートキー%ld[%s]は%ldバイトのレコードの外まで及んでいます！\n",
};
/* A copy of a path or the temporary path could not be allocated; with
 * tl_printFailure. */
static const tl_msg MSG_ARGS_NO_MEMORY = {
    "☆ Not enough memory to check the arguments",
    "☆引数のチェックに必要なメモリが不足しています",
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
/* Fixed or variable key without ",": the key text as given. */
static const tl_msg MSG_KEY_NO_COMMA = {
    "☆ Sort key [%s] is invalid: a key of lines or fixed-length records is start,[length], with a comma!\n",
    "ソートキー[%s]指定不正！\n",
};

/* Verbose lines of the checks. */
static const tl_msg MSG_VB_ERROR_FOLDER = { "Error folder: %s\n", "エラーフォルダ: %s\n" };
static const tl_msg MSG_VB_ERROR_NAME = { "Error file name: %s\n", "エラーファイル名: %s\n" };
static const tl_msg MSG_VB_TMPDIR = { "Temporary folder: %s\n", "一時フォルダ: %s\n" };
static const tl_msg MSG_VB_TMPDIR_USED = {
    "Temporary folder not specified, using system temporary folder [%s].\n",
    "一時フォルダは未指定の為、システムの一時フォルダ[%s]を使用する。\n",
};
/* The checks open with the driver's MSG_DRV_V_CHECK_START line. */
static const tl_msg MSG_VB_OUT_FOLDER = { "Output folder: %s\n", "出力フォルダ: %s\n" };
static const tl_msg MSG_VB_OUT_NAME = { "Output file name: %s\n", "出力ファイル名: %s\n" };
static const tl_msg MSG_VB_TMP_PATH = { "Temporary file path: %s\n", "一時パス: %s\n" };
/* Keys: the number from 1, the direction (Asc or Desc), then the value. */
static const tl_msg MSG_VB_CSV_KEY = { "Sort key %ld (%s) column: %ld\n", "ソートキー%ld(%s)の位置は: %ld\n" };
static const tl_msg MSG_VB_KEY_TEXT = { "Sort key %ld (%s): %s\n", "ソートキー%ld(%s)は: %s\n" };
static const tl_msg MSG_VB_KEY_START = { "Sort key %ld (%s) start byte: %ld\n", "ソートキー%ld(%s)の開始位置は: %ld\n" };
static const tl_msg MSG_VB_KEY_LEN = { "Sort key %ld (%s) length: %ld\n", "ソートキー%ld(%s)の長さは: %ld\n" };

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


/* ---- memory pool (tl_memory) ------------------------------------------ */

/* Usage report of tl_memInfo_print, verbose only. */
static const tl_msg MSG_MEM_RPT_MALLOC = {
    "\n###Calls of the allocation function [tl_malloc]: %ld\n",
    "\n###メモリ割当函数[tl_malloc]のコール回数は：%ld\n",
};
static const tl_msg MSG_MEM_RPT_MALLOC_HWM = {
    "###Calls of the fast allocation function [tl_malloc_hwm]: %ld\n",
    "###メモリ快速割当函数[tl_malloc_hwm]のコール回数は：%ld\n",
};
static const tl_msg MSG_MEM_RPT_QMALLOC = {
    "###Calls of the fastest allocation function [tl_qmalloc]: %ld\n",
    "###メモリ最快速割当函数[tl_qmalloc]のコール回数は：%ld\n",
};
static const tl_msg MSG_MEM_RPT_REALLOC = {
    "###Calls of the reallocation function [tl_realloc]: %ld\n",
    "###メモリ再割当函数[tl_realloc]のコール回数は：%ld\n",
};
static const tl_msg MSG_MEM_RPT_C_MALLOC = {
    "###Calls of the allocation function [malloc]: %ld\n",
    "###メモリ割当函数[malloc]のコール回数は：%ld\n",
};
static const tl_msg MSG_MEM_RPT_C_REALLOC = {
    "###Calls of the reallocation function [realloc]: %ld\n",
    "###メモリ再割当函数[realloc]のコール回数は：%ld\n",
};
static const tl_msg MSG_MEM_RPT_FREE = {
    "###Calls of the release function [free]: %ld\n",
    "###メモリ解放函数[free]のコール回数は：%ld\n",
};
static const tl_msg MSG_MEM_RPT_QFREE = {
    "###Calls of the release function [qfree]: %ld\n",
    "###メモリ解放函数[qfree]のコール回数は：%ld\n",
};
static const tl_msg MSG_MEM_RPT_BLOCKS = {
    "###Allocated memory blocks: [%ld] at the front, [%ld] at the back.\n",
    "###フロント側の割当済みメモリブロックは[%ld]個、バック側の割当済みメモリブロックは[%ld]個です。\n",
};
static const tl_msg MSG_MEM_RPT_FREESPACE = {
    "###Free memory blocks: [%ld], [%ld]KB in all, the largest [%ld]KB.\n",
    "###トータルフリーメモリ数[%ld]個、サイズは[%ld]KB、最大フリーメモリブロックサイズは[%ld]KBです。\n",
};

/* A request passed on to the C heap, verbose only, after the report:
 * (size - 1) / 1024 and size; the last one shows only the KB figure. */
static const tl_msg MSG_MEM_HEAP_MALLOC = {
    "The memory pool cannot give [%ld]KB ([%ld] bytes), so they are allocated on the heap!\n",
    "メモリプールから[%ld]KB、[%ld]バイトが割当できなかったので、ヒップから割当てる！\n",
};
static const tl_msg MSG_MEM_HEAP_REALLOC = {
    "The memory pool cannot grow a block to [%ld]KB ([%ld] bytes), so it is reallocated on the heap!\n",
    "メモリプールから[%ld]KB、[%ld]バイトが再割当できなかったので、ヒップから再割当てる！\n",
};
static const tl_msg MSG_MEM_HEAP_REALLOC_BOTH = {
    "The memory pool cannot grow a block to [%ld]KB, so it is reallocated on the heap!\n",
    "メモリプールから[%ld]KBバイトが再割当できなかったので、ヒップから再割当てる！\n",
};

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
    "  -V\t\t\tDisplay version and license information and end\n"
    "\t\t\t(whatever follows -V is not read).\n"
    "  -Verbose\t\tOutput detailed debug information.\n"
    "  -M\t\t\tMerge already sorted files.\n"
    "  -N\t\t\tOutput CSV null columns last.\n"
    "  -C\t\t\tProcess input file as CSV file.\n"
    "  -H\t\t\tTreat the first line of CSV file as header.\n"
    "  -S\t\t\tAccepted, changes nothing: equal keys always keep their input order.\n"
    "  -U\t\t\tRemove duplicate records (same sort key), keeping the first of each.\n"
    "  -L record_bytes\tSpecify record length for fixed-length files.\n"
    "\t\t\tNote: If specified with -C, -C is ignored and processed as fixed-length.\n"
    "\t\t\tNote: At most 2147483647 bytes.\n"
    "\n"
    "  -K sort_key\t\tSpecify sort key.\n"
    "\t\t\tFor fixed-length/variable-length files:\n"
    "\t\t\t  start_position,[length][letters]\n"
    "\t\t\t  - start_position: Byte position starting from 0\n"
    "\t\t\t  - length: Key length (optional; none or 0: to the end of the record)\n"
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
    "\t\t\tNote: Positions and lengths are decimal digits, at most 2147483647.\n"
    "\t\t\tNote: Multiple keys can be specified, key positions can overlap.\n"
    "\n"
    "  -A\t\t\tSort all records in ascending order (default).\n"
    "  -R\t\t\tSort all records in descending order.\n"
    "  -P newline_code\tSpecify newline code for variable-length/CSV files.\n"
    "\t\t\tPossible values: \\n, \\r, \\r\\n, LF, CR, CRLF\n"
    "\t\t\tDefault: \\n\n"
    "  -D delimiter\t\tSpecify delimiter for CSV files.\n"
    "\t\t\tPossible values: Any bytes, taken as typed, blanks included\n"
    "\t\t\t(e.g. ;, ||, a TAB), but not the quote (\");\n"
    "\t\t\tescapes: \\t for a TAB, \\\\ for a backslash.\n"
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
    "\t\t\tNote: Options may also follow file names; after -- every\n"
    "\t\t\targument is a file name.\n"
    "\t\t\tNote: A line or CSV record holds at most 2147483647 bytes (2 GiB - 1).\n"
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
    "  -V\t\t\tバージョン、ライセンス情報を表示して終了します\n"
    "\t\t\t（-Vの後の引数は読みません）。\n"
    "  -Verbose\t\t詳細なデバッグ情報を出力します。\n"
    "  -M\t\t\tソート済みファイルをマージします。\n"
    "  -N\t\t\tCSVの空白列を最後に出力します。\n"
    "  -C\t\t\t入力ファイルはCSVファイルとして処理します。\n"
    "  -H\t\t\tCSVファイルの先頭行をヘッダとして扱います。\n"
    "  -S\t\t\t指定できますが何も変わりません（同じキーのレコードは常に入力順です）。\n"
    "  -U\t\t\t重複レコード（ソートキーが等しいもの）を削除し、最初の1件を残します。\n"
    "  -L レコードバイト\t固定長ファイルのレコード長を指定します。\n"
    "\t\t\t※-Cと同時に指定すると、-Cを無視して固定長として処理します。\n"
    "\t\t\t※最大2147483647バイトです。\n"
    "\n"
    "  -K ソートキー\tソートキーを指定します。\n"
    "\t\t\t固定長・可変長ファイルの場合：\n"
    "\t\t\t  開始位置,[長さ][接尾文字]\n"
    "\t\t\t  - 開始位置：0から始まるバイト位置\n"
    "\t\t\t  - 長さ：キーの長さ（省略可。省略または0でレコードの終わりまで）\n"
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
    "\t\t\t※位置と長さは10進数字で、最大2147483647です。\n"
    "\t\t\t※複数指定可能、各キーの位置は重複可能です。\n"
    "\n"
    "  -A\t\t\t全レコードを昇順でソートします（デフォルト）。\n"
    "  -R\t\t\t全レコードを降順でソートします。\n"
    "  -P 改行コード\t可変長・CSVファイルの改行コードを指定します。\n"
    "\t\t\t指定可能な値：\\n, \\r, \\r\\n, LF, CR, CRLF\n"
    "\t\t\tデフォルト：\\n\n"
    "  -D デリミタ\tCSVファイルの区切り文字（デリミタ）を指定します。\n"
    "\t\t\t指定可能な値：入力どおりの任意のバイト列、空白も可\n"
    "\t\t\t（例：;、||、TAB）、ただし引用符（\"）は不可；\n"
    "\t\t\tエスケープ：\\tはTAB、\\\\はバックスラッシュ。\n"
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
    "\t\t\t※オプションはファイル名の後にも指定できます。--以降の\n"
    "\t\t\t引数はすべてファイル名です。\n"
    "\t\t\t※可変長・CSVのレコードは最大2147483647バイト（2GiB-1）です。\n"
    "\n"
    "使用例：\n"
    "  TOLVU -C -H -K 1 -K 3d -O output.csv input.csv\n"
    "  TOLVU -L 100 -K 0,10 -K 20,5d -W 128MB input.dat\n"
    "  TOLVU -C -K 3gd -K 1f input.csv\n"
    "  TOLVU -C -D \\t -P \\r\\n -S -U input.csv\n",
};

/* ---- record indexes (tl_sort_fix, tl_sort_variable, tl_sort_csv) ------- */

/* The -E error file cannot be opened for writing; the path, with
 * tl_printFailure. */
static constexpr tl_msg MSG_ERRFILE_CREATE = {
    "☆ Cannot create error file [%s]",
    "☆エラーファイル[%s]は作成できません",
};

/* The error file's 64 KiB buffer cannot be set. */
static constexpr tl_msg MSG_ERRFILE_BUFFER = {
    "☆ Failed to set error buffer!\n",
    "☆エラーバッファの設定はできません！\n",
};

/* The input ends with bytes no record covers. */
static constexpr tl_msg MSG_INVALID_RECLEN = {
    "☆ Invalid record length detected! \n",
    "☆不正なレコード長を検知しました！ \n",
};

/* A record longer than a record may be (tl_sort.h): its byte offset in its
 * input, the input (a path, or MSG_STDIN_NAME), its length and the limit,
 * all in bytes; without an input to name, its length and the limit. */
static const tl_msg MSG_RECORD_TOO_LONG = {
    "☆ The record at byte offset %lld of %s is %ld bytes long, longer than a record may be (%ld bytes)!\n",
    "☆%2$sのバイトオフセット%1$lldのレコードは%3$ldバイトで、レコードの上限（%4$ldバイト）を超えています！\n",
};
static const tl_msg MSG_RECORD_TOO_LONG_SOMEWHERE = {
    "☆ A record of %ld bytes is longer than a record may be (%ld bytes)!\n",
    "☆%ldバイトのレコードは、レコードの上限（%ldバイト）を超えています！\n",
};

/* The pool cannot hold an index; the number of bytes asked for, with
 * tl_printFailure. */
static const tl_msg MSG_INDEX_MEMORY = {
    "☆ Failed to allocate [%ld] bytes for the record index",
    "☆レコード索引用[%ld]メモリの割当は失敗しました",
};

/* Verbose timing of an index builder; the builder's name and the
 * milliseconds since the caller's start. */
static const tl_msg MSG_INDEX_TIME = {
    "[%s] took [%8.0f]ms.\n",
    "[%s]がかかった[%8.0f]msです。\n",
};

/* ---- comparators (tl_sort) --------------------------------------------- */

/* ---- inputs, output files and writers (tl_input, tl_outfile, tl_io) ---- */

/* Input loading; the path, with tl_printFailure. */
static const tl_msg MSG_IN_OPEN = {
    "☆ Cannot open input file [%s]",
    "☆入力ファイル[%s]は開くことはできません",
};
static const tl_msg MSG_IN_SETBUF = {
    "☆ Failed to set input buffer!\n",
    "☆入力バッファの設定はできません！\n",
};
/* A read failed, or fewer bytes arrived than the file held when the
 * arguments were checked; the path, with tl_printFailure. */
static const tl_msg MSG_IN_READ = {
    "☆ Error occurred while reading input file [%s]",
    "☆入力ファイル[%s]の読み込み中にエラーが発生しました",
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
 * folder (tl_input): the input's number and path, the folder, with
 * tl_printFailure. */
static const tl_msg MSG_IN_COPY = {
    "☆ Cannot copy input file %ld [%s] into temporary folder [%s]",
    "☆入力ファイル%ld[%s]を一時フォルダ[%s]へコピーできません",
};
/* -H: no newline code in the first MB of a CSV file (or no scratch memory). */
static const tl_msg MSG_IN_CSV_HEADER = {
    "☆ Error occurred while reading CSV file header!\n",
    "☆CSVファイルのヘッダ読み込み中にエラーが発生しました！\n",
};
/* Verbose: an input file has been read whole; its path. */
static const tl_msg MSG_IN_V_FILE_DONE = {
    "Input file [%s] has been read.\n",
    "入力ファイル[%s]の読み込みは完了しました。\n",
};

/* The -O file cannot be created, on any road; the path, with
 * tl_printFailure. */
static const tl_msg MSG_OUT_CREATE = {
    "☆ Cannot create output file [%s]",
    "☆出力ファイル[%s]は作成できません",
};
static const tl_msg MSG_OUT_SETBUF = {
    "☆ Failed to set output buffer!\n",
    "☆出力バッファの設定はできません！\n",
};

/* The completed output or error file could not be put in place of -O or
 * -E (-O is left as it was); the path, with tl_printFailure. */
static const tl_msg MSG_OUT_REPLACE = {
    "☆ Cannot replace output file [%s]",
    "☆出力ファイル[%s]を置き換えられません",
};
static const tl_msg MSG_ERRFILE_REPLACE = {
    "☆ Cannot replace error file [%s]",
    "☆エラーファイル[%s]を置き換えられません",
};

/* ---- in-memory sort (tl_sort) ------------------------------------------ */

static const tl_msg MSG_INMEM_MSORT = {
    "☆ In-memory stable sort failed!\n",
    "☆メモリ上での安定ソートは失敗しました!\n",
};
/* Milliseconds of each step; the release line is also the one of the
 * block merge and of the presorted merge, printed unless the run is quiet. */
static const tl_msg MSG_INMEM_V_MSORT_TIME = {
    "Stable sort took [%8.0f]ms.\n",
    "安定ソートがかかった[%8.0f]msです。\n",
};
static const tl_msg MSG_INMEM_V_OUTPUT_TIME = {
    "Output took [%8.0f]ms.\n",
    "出力がかかった[%8.0f]msです。\n",
};
static const tl_msg MSG_RELEASE_TIME = {
    "Memory release took [%8.0f]ms.\n",
    "メモリ解放がかかった[%8.0f]msです。\n",
};

/* ---- split phase and block writers (tl_sort_*, tl_io) ------------------ */

/* The memory failures of the split, each with tl_printFailure.  The chunk
 * buffer cannot be had; its size in KB. */
static const tl_msg MSG_SPLIT_BUF_ALLOC = {
    "☆ Failed to allocate [%ld]KB memory for split sort buffer",
    "☆分割ソート用バッファ[%ld]KBメモリの割当は失敗しました",
};
/* The CSV split cannot reserve room in the block list (no number is shown). */
static const tl_msg MSG_SPLIT_LIST_EXTEND = {
    "☆ Failed to extend block information management memory [unit_cnt units]",
    "☆ブロック情報管理用メモリ[unit_cnt個]の拡張は失敗しました",
};
/* Reading or seeking in an input file failed, or it ended before the size
 * it had when the run opened it; the path, with tl_printFailure. */
static const tl_msg MSG_SPLIT_READ = {
    "☆ Error occurred while reading input file [%s] during split sort",
    "☆分割ソートでは、入力ファイル[%s]の読み込み中にエラーが発生しました",
};
static const tl_msg MSG_SPLIT_MSORT = {
    "☆ Failed to call tl_list_msort function during split sort (tl_splitSortFile)! \n",
    "☆分割ソート中にtl_list_msort函数の呼び込みは失敗しました(tl_splitSortFile)！ \n",
};
/* No UnitDataInfo can be had; its size in bytes, with tl_printFailure. */
static const tl_msg MSG_SPLIT_UNIT_ALLOC = {
    "☆ Failed to allocate [%ld] bytes for block information management",
    "☆ブロック情報管理用[%ld]メモリの割当は失敗しました",
};
/* A write, flush or close of the temporary file's blocks failed; its path,
 * with tl_printFailure. */
static const tl_msg MSG_SPLIT_WRITE = {
    "☆ Error occurred while writing temporary file [%s]",
    "☆一時ファイル[%s]の書き込み中にエラーが発生しました",
};
/* Records longer than a chunk: the reads of the split, of standard input
 * and of the presorted merge widen until a record is whole, up to the
 * budget; a record that cannot fit even alone names its size in bytes (as
 * far as the input holds it) and the budget in bytes. */
static const tl_msg MSG_RECORD_OVER_BUDGET = {
    "☆ A record of [%ld] bytes does not fit the memory budget of [%ld] bytes!\n",
    "☆[%ld]バイトのレコードはメモリの上限[%ld]バイトに収まりません！\n",
};

/* Verbose: the chunk buffer of the split (of lines and CSV: the first
 * one, which widens for a long record), then each block written. */
static const tl_msg MSG_SPLIT_V_BUFSIZE_FIX = {
    "Split sort buffer size is [%ld]KB.\n",
    "分割ソート用バッファサイズは[%ld]KBです。\n",
};
static const tl_msg MSG_SPLIT_V_BUFSIZE_FIRST = {
    "Split sort buffer size is [%ld]KB to begin with.\n",
    "最初分割ソート用バッファサイズは[%ld]KBです。\n",
};
static const tl_msg MSG_SPLIT_V_BLOCK_DONE = {
    "Block %ld sorted and written.\n",
    "ブロック%ld を処理しました！ \n",
};

/* ---- block merge (tl_sort_*) ------------------------------------------- */

/* E1: the -U output buffer (of the block merge and of the presorted
 * merge) cannot be had; KB rounded up.  The output stream's buffering that
 * cannot be set is MSG_OUT_SETBUF. */
static const tl_msg MSG_BLOCK_OUTBUF_ALLOC = {
    "☆ Failed to allocate [%ld]KB memory for the output buffer",
    "☆出力バッファ[%ld]KBメモリの割当は失敗しました",
};
/* E3: a block buffer cannot be had; arguments: the block, then its size in
 * KB rounded up, with tl_printFailure.  The English text shows the size
 * first, so it names its arguments by position. */
static constexpr tl_msg MSG_BLOCK_BLOCKBUF_ALLOC = {
    "☆ Failed to allocate [%2$ld]KB memory for block buffer %1$ld",
    "☆ブロックバッファ%ldの[%ld]KBメモリの割当は失敗しました",
};
/* E4: a seek on the temporary file failed; its path, with
 * tl_printFailure. */
static constexpr tl_msg MSG_BLOCK_SEEK = {
    "☆ fseek operation on temporary file [%s] failed",
    "☆一時ファイル[%s]に対するfseek操作は失敗しました",
};
/* E5: a read of the temporary file failed or came short, on every merge
 * of its blocks; its path, with tl_printFailure. */
static const tl_msg MSG_BLOCK_READ = {
    "☆ Error occurred while reading temporary file [%s]",
    "☆一時ファイル[%s]の読み込み中にエラーが発生しました",
};
/* Verbose diagnostics D1-D10; D11, the release time, is MSG_RELEASE_TIME.
 * The output buffer line is also the presorted merge's. */
static const tl_msg MSG_BLOCK_V_OUTBUF = {
    "Output buffer size is [%ld]KB.\n",
    "出力バッファサイズは[%ld]KBです。\n",
};
static const tl_msg MSG_BLOCK_V_BLOCKS = {
    "Number of block buffers: [%ld].\n",
    "ブロックバッファ数は[%ld]です。\n",
};
static const tl_msg MSG_BLOCK_V_TOTALMEM = {
    "totalMemSize is [%ld]KB, [%ld] bytes.\n",
    "totalMemSizeのサイズは[%ld]KB, [%ld]Byteです。\n",
};
static const tl_msg MSG_BLOCK_V_BASIC = {
    "BASIC_SIZE is [%ld]KB, [%ld] bytes.\n",
    "BASIC_SIZEのサイズは[%ld]KB, [%ld]Byteです。\n",
};
static const tl_msg MSG_BLOCK_V_SMALLBUF = {
    "☆ The buffer of each block, [%ld] bytes, is smaller than the longest record, [%ld] bytes.\n",
    "☆各ブロックのバッファサイズ[%ld]は最大レコード長[%ld]より小さいです。\n",
};
static const tl_msg MSG_BLOCK_V_NEWBUF = {
    "☆ The buffer of each block is made [%ld] bytes.\n",
    "☆各ブロックのバッファサイズを[%ld]Byteにします。\n",
};
static const tl_msg MSG_BLOCK_V_BUFSIZE = {
    "Buffer size of each block is [%ld]KB, [%ld] bytes.\n",
    "各ブロックのバッファサイズは[%ld]KB, [%ld]Byteです。\n",
};
static const tl_msg MSG_BLOCK_V_BUFINIT = {
    "Block buffer %ld of [%ld]KB, [%ld] bytes is ready.\n",
    "ブロックバッファ%ldの[%ld]KB, [%ld]Byteの初期化は完了しました。\n",
};
static const tl_msg MSG_BLOCK_V_FILLED = {
    "Block buffers filled from the temporary file.\n",
    "一時ファイル⇒ブロックバッファにデータを埋め込みました。\n",
};
/* A block merged to its end: blocks in all, the block's number from 1 (and
 * for fixed-length records the time of day). */
static const tl_msg MSG_BLOCK_V_DONE_FIX = {
    "Blocks: %ld  block %ld merged - %s\n",
    "総ブロック数:%ld  完成ブロック番号：%ld - %s\n",
};
static const tl_msg MSG_BLOCK_V_DONE = {
    "Blocks: %ld  block %ld merged\n",
    "総ブロック数:%ld  完成ブロック番号：%ld\n",
};

/* ---- external sort orchestration (tolvu, tl_tempfile) ------------------ */

static const tl_msg MSG_TMP_FOLDER = {
    "☆ Temporary folder [%s] does not exist or insufficient permissions!\n",
    "☆一時フォルダ[%s]は存在しません、又は権限不足です！\n",
};
/* The path first tried, with tl_printFailure and the reason for the last
 * name tried. */
static const tl_msg MSG_TMP_CREATE = {
    "☆ Failed to create temporary file [%s]",
    "☆一時ファイル[%s]は作成できませんでした",
};
static const tl_msg MSG_TMP_SETBUF = {
    "☆ Failed to set temporary file buffer!\n",
    "☆臨時ファイルのバッファの設定はできません！\n",
};
/* The path, with tl_printFailure. */
static const tl_msg MSG_TMP_OPEN_INPUT = {
    "☆ Cannot open input file [%s]",
    "☆入力ファイル[%s]は開くことはできません",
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
/* The path, with tl_printFailure. */
static const tl_msg MSG_TMP_REOPEN = {
    "☆ Cannot open temporary file [%s]",
    "☆一時ファイル[%s]は開くことはできません",
};
static const tl_msg MSG_TMP_MERGE = {
    "☆ Error occurred during temporary file merge sort!\n",
    "☆一時ファイルのマージソート中にエラーが発生しました！\n",
};
/* The path, with tl_printFailure: the output is complete, but the run
 * fails, leaving the file for the user to remove. */
static constexpr tl_msg MSG_TMP_DELETE = {
    "☆ Failed to delete temporary file [%s]",
    "☆一時ファイル[%s]は削除できませんでした",
};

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

/* A file's UnitDataInfo cannot be had; its size in bytes, with
 * tl_printFailure. */
static const tl_msg MSG_MERGE_UNIT_ALLOC = {
    "☆ Failed to allocate [%ld] bytes for block information management",
    "☆ブロック情報管理用[%ld]メモリの割当は失敗しました",
};
/* An input file cannot be opened; its path, with tl_printFailure. */
static const tl_msg MSG_MERGE_OPEN_INPUT = {
    "☆ Cannot open input file [%s]",
    "☆入力ファイル[%s]は開くことはできません",
};
static const tl_msg MSG_MERGE_SET_INBUF = {
    "☆ Failed to set input buffer!\n",
    "☆入力バッファの設定はできません！\n",
};
static const tl_msg MSG_MERGE_SET_OUTBUF = {
    "☆ Failed to set output buffer!\n",
    "☆出力バッファの設定はできません！\n",
};
/* A file buffer cannot be had; its size in KB, truncated, with
 * tl_printFailure. */
static const tl_msg MSG_MERGE_BUF_ALLOC = {
    "☆ Failed to allocate [%ld]KB memory for merge sort buffer",
    "☆マージソート用バッファ[%ld]KBメモリの割当は失敗しました",
};
/* The -U output buffer that cannot be had is MSG_BLOCK_OUTBUF_ALLOC, the
 * output stream's buffering that cannot be set again MSG_OUT_SETBUF. */
/* A seek in an input file failed; its path, with tl_printFailure. */
static const tl_msg MSG_MERGE_FSEEK = {
    "☆ fseek operation on input file [%s] failed",
    "☆入力ファイル[%s]に対するfseek操作は失敗しました",
};
/* Reading an input file failed or ended before its recorded size; the
 * path, with tl_printFailure.  The merge then adds the general line
 * below. */
static const tl_msg MSG_MERGE_READ_FILE = {
    "☆ Error occurred while reading input file [%s]",
    "☆入力ファイル[%s]の読み込み中にエラーが発生しました",
};
static const tl_msg MSG_MERGE_READ = {
    "☆ Error occurred while reading input file during merge sort!\n",
    "☆マージソートでは、入力ファイルの読み込み中にエラーが発生しました！\n",
};
/* Verbose: the -U output buffer in KB rounded up is MSG_BLOCK_V_OUTBUF.
 * Verbose: input files, the finished file's number from 1, the time of day. */
static const tl_msg MSG_MERGE_V_FILE_DONE = {
    "Input files: %ld  file %ld merged - %s\n",
    "総ブロック数:%ld  完成ブロック番号：%ld - %s\n",
};
/* Unless quiet, the milliseconds spent releasing the merge are
 * MSG_RELEASE_TIME. */

/* Order of the presorted inputs and merging in passes (tl_sort,
 * tl_mergepass). */
/* A record of an input sorts before the record above it in the same input:
 * the input's path and the record's number (from 1, header line not
 * counted). */
static const tl_msg MSG_MERGE_NOT_SORTED = {
    "☆ Input file [%s] is not sorted: record %ld sorts before the record above it!\n",
    "☆入力ファイル[%s]はソートされていません：%ld件目のレコードが直前のレコードより前に並びます！\n",
};
/* The name MSG_MERGE_NOT_SORTED gives standard input. */
static const tl_msg MSG_NAME_STDIN = {"standard input", "標準入力"};
/* Verbose: passes made, input files, most input files open at once. */
static const tl_msg MSG_MERGE_V_PASSES = {
    "Merge passes: [%ld] ([%ld] input files, at most [%ld] open at once).\n",
    "マージのパス数は[%ld]です（入力ファイル[%ld]個、同時に開くのは最大[%ld]個）。\n",
};
/* A group of inputs could not be written to the temporary file as a run;
 * its path, with tl_printFailure. */
static const tl_msg MSG_MERGE_RUN_WRITE = {
    "☆ Error occurred while writing a merged run to temporary file [%s]",
    "☆一時ファイル[%s]へのマージ結果の書き込み中にエラーが発生しました",
};

/* ---- standard-input sort (tl_stdin, tl_input) -------------------------- */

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
/* Reading standard input failed (as opposed to reaching its end), with
 * tl_printFailure. */
static const tl_msg MSG_STDIN_READ = {
    "☆ Error occurred while reading standard input",
    "☆標準入力の読み込み中にエラーが発生しました",
};

/* Verbose; the count of split blocks is the orchestration's
 * MSG_TMP_V_BLOCKS. */
static const tl_msg MSG_STDIN_V_BUFSIZE = {
    "Block buffer size is [%ld]KB.\n",
    "ブロックのバッファサイズは[%ld]KBです。\n",
};
static const tl_msg MSG_STDIN_V_TMP_START = {
    "-- Sort with a temporary file started. %s\n",
    "-- 一時ファイルでのソートは開始します。 %s\n",
};
static const tl_msg MSG_STDIN_V_NO_DATA = {
    "\n-- No data to sort: finished.\n",
    "\n-- ソートデータ無しなので、終了する。\n",
};
static const tl_msg MSG_STDIN_V_SPLIT_TIME = {
    "Split sort took [%ld]ms.\n",
    "分割ソートにかった時間[%ld]msです。\n",
};
static const tl_msg MSG_STDIN_V_SPLIT_DONE = {
    "-- Split sort with the temporary file completed. %s\n\n",
    "-- 一時ファイルでの分割ソートは完成しました。 %s\n\n",
};
static const tl_msg MSG_STDIN_V_MERGE_START = {
    "-- Temporary file merge sort started. %s\n",
    "-- 一時ファイルのマージソートは開始します。 %s\n",
};
static const tl_msg MSG_STDIN_V_MERGE_TIME = {
    "Temporary file merge sort took [%ld]ms.\n",
    "一時ファイルのマージソートがかかった時間[%ld]ms。\n",
};
static const tl_msg MSG_STDIN_V_DONE = {
    "-- Sort with a temporary file completed. %s\n",
    "-- 一時ファイルでのソートは完成しました。 %s\n",
};

/* ---- range partition (tl_rangesort) ----------------------------------- */

/* The command line of a partition names what only a whole sort can have. */
static const tl_msg MSG_RANGE_ARGS = {
    "☆ A partition takes no input file, -O, -M, -H or -V: it reads the range it is given!\n",
    "☆パーティションには入力ファイル、-O、-M、-H、-Vは指定できません。指定された範囲を読み込みます！\n",
};
/* The range does not lie within the input file, or reading it failed;
 * with tl_printFailure. */
static const tl_msg MSG_RANGE_READ = {
    "☆ Cannot read bytes [%lld] to [%lld] of input file [%s]",
    "☆[%lld]から[%lld]バイトまでの入力ファイル[%s]の範囲は読み込めません",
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
/* A piece file could not be created; its path, with tl_printFailure. */
static const tl_msg MSG_RANGE_PIECE = {
    "☆ Cannot create piece file [%s]",
    "☆ピースファイル[%s]は作成できません",
};
/* CSV: the input's last record opens a quote that never closes; in a
 * piece it would run on over the records sorted after it. */
static const tl_msg MSG_RANGE_OPEN_QUOTE = {
    "☆ The last record of %s opens a quote that never closes: it cannot be sorted in parts\n",
    "☆%sの最後のレコードは閉じない引用符を開いているため、分割してソートできません\n",
};

#endif /* TL_MESSAGE_H */
