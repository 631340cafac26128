/*
 * tl_types.h - the run state of one sort.
 *
 * A call of tolvu_file runs one sort from start to finish on the calling
 * thread, and everything that belongs to that run lives in the process-wide
 * globals declared here: the parameter record argsInfo with its file and key
 * records, the memory pool, the list of temporary blocks, the index arrays of
 * the most recent chunk, the offsets into the temporary file, the verbose
 * time stamps and the comparison counters.  Every module reads its parameters
 * from here rather than from arguments, which is why the engine is
 * single-threaded and not re-entrant.
 *
 * Lifecycle: all globals are 0 or NULL before the first run; the driver fills
 * them phase by phase (options, derived values, process id, pool, block list,
 * then whatever the chosen road needs) and tl_CleanupGlobalVars (tl_reset)
 * returns them to that initial state at the end of every run, success or
 * failure, so the module can be called again in the same process.  The
 * run's memory figures are the budget module's record (runBudget,
 * tl_budget.h), reset with the rest.
 *
 * Ownership: strings copied from the argument vector (paths, folders, file
 * names, key texts) and the arrays arrInFile and arrSortKey come from the
 * system allocator and are released by tl_CleanupArgsInfo.  Everything taken
 * from the pool (header, index arrays, block records, buffers, the block list)
 * goes with the pool.  A stream is closed by whoever opened it or, if still
 * open at the end, by tl_CleanupGlobalVars; the standard streams never are.
 */
#ifndef TL_TYPES_H
#define TL_TYPES_H

#include "tl_common.h"

struct tl_mem_pool;
struct __tl_list_t;
typedef struct __tl_list_t tl_list;
struct UnitDataInfo;

/* Record length option as parsed, stored in ArgsInfo.bFixVar. */
enum { Fix = 1, variable = 2 };
/* The layout of a run's records: the one name for it wherever the code
 * does something per layout (tl_runLayout gives it). */
typedef enum tl_layout {
    TL_LAYOUT_FIXED = 1,    /* -L: records of recLen bytes, no newline code */
    TL_LAYOUT_VARIABLE = 2, /* lines ended by the newline code */
    TL_LAYOUT_CSV = 3       /* -C: lines of delimited columns, quotes respected */
} tl_layout;
/* Key direction, stored in KeyInfo.srtSeq. */
enum { Asc = 1, Desc = 2 };
/* Key comparison, stored in KeyInfo.type: bytes (Ascii, Datetime), integers
 * (Num), decimal or floating-point numbers (General), bytes with ASCII
 * letters folded to one case (Fold). */
enum { Ascii = 1, Num = 2, Datetime = 3, General = 4, Fold = 5 };

/* One sort key, one per -K option in command-line order. */
typedef struct KeyInfo {
    char *cmt;     /* key text after -K (system allocator); suffix letters cut off */
    int srtPos;    /* fixed/variable: first byte from 0; CSV: column from 1 */
    int len;       /* key length in bytes, 0 when none was given; 0 for CSV */
    int type;      /* Ascii, Num, Datetime, General or Fold */
    int srtSeq;    /* Asc or Desc */
} KeyInfo;

/* One file: temporary, output, error or input. */
typedef struct FileInfo {
    char *path;        /* as written (system allocator); temporary file: full path */
    char *dir;         /* folder up to and including the last '/', or NULL */
    char *fileName;    /* after the last '/'; owned copy except for the temporary file */
    long size;         /* bytes (input files: taken when the arguments are checked;
                        * every read stops there, see tl_input.h) */
    long outSize;      /* -M: bytes of this file's records taken so far */
    FILE *file;        /* open stream, where the opening module keeps it here */
    char *outBuf;      /* merges' duplicate-removal output buffer (pool), or NULL */
    long outBufSize;   /* size of outBuf */
    long outBufOffset; /* bytes currently held in outBuf */
    UnitDataInfo *unitDataInfo; /* -M: the block record kept for this input */
    int bStream;       /* input: a pipe, FIFO, device or a file whose size
                        * reads 0, read to its end as it arrives */
    char *copyPath;    /* input stream among other inputs: its copy in the
                        * temporary folder (system allocator), read in its
                        * place; NULL when it brought no byte */
} FileInfo;

/* The blocks of the temporary file. */
typedef struct DataInfo {
    tl_list *list;  /* one UnitDataInfo per block, in writing order */
    long cnt;       /* number of blocks written */
    long bufSize;   /* per-block read buffer size chosen by the block merge */
} DataInfo;

/* All options and the values derived from them.  0/NULL after a reset. */
typedef struct ArgsInfo {
    long bMerge;        /* 1: merge presorted input files (-M) */
    long bCsv;          /* 1: input is CSV (-C) */
    long bMemory;       /* 1: inputs and index fit the budget (in-memory road) */
    long bFixVar;       /* Fix when -L gave a record length, else variable */
    long bStabilize;    /* 1: -S given; accepted and changes nothing, as every
                         * sort keeps equal records in input order */
    long bUnique;       /* 1: only the first of equal records is written (-U) */
    long recLen;        /* -L record length; 0 = not fixed-length */
    long maxRecLen;     /* longest variable/CSV record indexed so far */
    long maxCsvNum;     /* not maintained; shown by the dump */
    long totalMemSize;  /* -W in bytes, 0 when not given; the run's memory
                         * figures are runBudget's (tl_budget.h) */
    FileInfo tmpFile;   /* temporary file */
    FileInfo outFile;   /* output file (path NULL: standard output) */
    FileInfo errFile;   /* error file (path NULL: none) */
    FileInfo *arrInFile;/* input files in command-line order (system allocator) */
    long inFileNums;    /* number of input files; 0 means standard input */
    long totalFileSize; /* sum of the input sizes, adjusted by the loaders */
    long totalRecNum;   /* number of records */
    long bRecSort;      /* 0 = by keys; 1 = whole record ascending; 2 = descending */
    KeyInfo *arrSortKey;/* the keys (system allocator) */
    long keyNums;       /* keys in use; 0 when -A or -R orders whole records */
    long keyMaxPos;     /* largest srtPos + len over the keys that have a length */
    char *sep;          /* newline code "\n", "\r" or "\r\n" after checking */
    long sep_len;       /* 1 or 2; 0 for fixed-length records */
    char *delimiter;    /* CSV column delimiter */
    long delimiter_len; /* its length in bytes */
    long bHeader;       /* 1: first line of each CSV input is a header (-H) */
    char *header;       /* first input's header line with its newline code (pool) */
    long headerLen;     /* length of header */
    char quote;         /* CSV quote character, always '"' */
    long bNullLastOut;  /* 1: CSV records with an empty key column go last (-N) */
} ArgsInfo;

extern ArgsInfo argsInfo;
extern tl_mem_pool *memPool;
extern DataInfo dataInfo;

extern FILE *outFile;  /* output stream of the standard-input road */
extern FILE *tmpFile;  /* temporary file while open */
extern FILE *errFile;  /* error file, opened when the first record goes to it */

extern char *recordInfoArray; /* index entries of the most recent chunk (pool) */
extern char *keyInfoArray;    /* KeyInfo_csv entries of the most recent CSV chunk (pool) */
extern long bufDealedSize;    /* bytes of the last indexed buffer that formed whole records */
/* In-memory road: offsets just past each input file's bytes in the load
 * buffer (pool), so that a CSV record left open by a quote at the end of one
 * file never runs on into the next; NULL everywhere else. */
extern long *loadFileEnds;
extern long loadFileEndNums;
extern int processId;         /* taken at the start of each run */

/* Offset in the temporary file where the next block of each layout starts. */
extern long tl_splitSort_offset_fix;
extern long tl_splitSort_offset_variable;
extern long tl_splitSort_offset_csv;

extern clock_t start, finish; /* verbose phase time stamps */

extern int VERBOSE; /* 1 after -Verbose; defined by tl_paras */

/* Comparison counters, one per comparison function of the same name with a
 * leading underscore; counted only while VERBOSE is set. */
extern long cmpList_merge_variable, cmpList_merge_variable_stabilize;
extern long cmpList_merge_totalRec_variable, cmpList_merge_totalRec_variable_stabilize;
extern long cmpList_merge_csv, cmpList_merge_csv_stabilize;
extern long cmpList_merge_totalRec_csv, cmpList_merge_totalRec_csv_stabilize;
extern long cmpList, cmpList_totalRec;
extern long cmpList_unit, cmpList_unit_totalRec;
extern long cmpList_unit_stabilize, cmpList_unit_totalRec_stabilize;
extern long cmpList_variable, cmpList_totalRec_variable;
extern long cmpList_unit_variable, cmpList_unit_variable_stabilize;
extern long cmpList_unit_totalRec_variable, cmpList_unit_totalRec_variable_stabilize;
extern long cmpList_csv, cmpList_totalRec_csv;
extern long cmpList_unit_csv, cmpList_unit_csv_stabilize;
extern long cmpList_unit_totalRec_csv, cmpList_unit_totalRec_csv_stabilize;
extern long cmpIfEqual_merge_variable, cmpIfEqual_merge_csv;
extern long cmpIfEqual, cmpIfEqual_variable, cmpIfEqual_csv;
extern long cmpIfEqual_unit_variable, cmpIfEqual_unit_csv;

/* The layout of the run's records, from the parsed options: fixed when -L
 * gave a record length (bFixVar Fix), whatever -C says; else CSV with -C
 * (bCsv); else variable. */
tl_layout tl_runLayout(void);

/* Sets every comparison counter back to 0. */
void tl_resetCompareCounters(void);

#endif /* TL_TYPES_H */
