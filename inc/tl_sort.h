/*
 * tl_sort.h
 *
 * The sorting core shared by the three record layouts.  This header is read
 * top to bottom in the order a run meets it:
 *
 *   record index      RecordInfo, RecordInfo_csv, KeyInfo_csv; the builders'
 *                     contract on chunks and the end of the input; the error
 *                     file of rejected records (tl_index.cpp)
 *   external sort     the temporary file's block layout (drawn below),
 *                     UnitDataInfo, the block comparators and the block
 *                     merge (_tl_mergeBlocks)
 *   presorted merge   tl_mergeSortMultiFile, its comparators, shared steps
 *                     and order check
 *
 * It includes the headers of the steps that have files of their own, so
 * that a caller of the sorting core needs only this one: tl_compare.h (the
 * comparators of the in-memory index, the orders and tl_sortList),
 * tl_inmemory.h (the in-memory road and the chunk sort every road shares)
 * and tl_split.h (the split of the external road into blocks).
 *
 * Everything reads its settings from the run state (argsInfo and the index
 * globals of tl_types.h) and takes its memory from the run's pool; lists and
 * arrays a function hands back belong to the caller, as each comment says.
 * Every function that can fail prints its own message and returns 1 (or
 * NULL); callers only pass the failure on.
 */
#ifndef TL_SORT_H
#define TL_SORT_H

#include "tl_types.h"
#include "tl_compare.h"
#include "tl_inmemory.h"
#include "tl_split.h"


/* ==== record index entries and index builders shared by the layouts (RecordInfo, RecordInfo_csv, KeyInfo_csv) ==== */

/*
 * Record index.  Every sort works on a tl_list whose items point at records
 * lying in the caller's buffer; nothing is copied.
 *
 *   fixed     item = address of the record's first byte (recLen bytes)
 *   variable  item = RecordInfo *          { len, addr }
 *   CSV       item = RecordInfo_csv *      { addr, len, keyInfo, num }
 *                      keyInfo -> num KeyInfo_csv { srtPos, len } pairs,
 *                      each a column as an offset from addr and a length
 *
 * Example: the CSV record  x,"a,b",c<LF>  indexed with -K 2,3 gives
 *   len 10, num 2, keyInfo[0] = {2, 5} ("a,b" with its quotes),
 *   keyInfo[1] = {8, 1} (c; the newline code is never part of a column).
 *
 * The builders are _tl_get_indexList (tl_sort_fix), _tl_get_indexList_variable
 * and _tl_get_indexList_csv (tl_sort_variable, tl_sort_csv).  The variable and
 * CSV builders leave their entry arrays in recordInfoArray (and keyInfoArray
 * for CSV) and the bytes covered by the records they found (kept or sent to
 * the error file) in bufDealedSize.  The caller owns the list (tl_list_destroy
 * without destructor) and frees both arrays with tl_free after use, clearing
 * the globals.
 *
 * Chunks and the end of the input.  A buffer handed to a builder is either a
 * chunk that the input continues after, or the final piece of the input:
 *
 *   _tl_get_indexList_variable(cmt, size)   and   _tl_get_indexList_csv(cmt, size)
 *       treat the buffer as a chunk: bytes after the last record boundary
 *       are an incomplete record, left out of the index, and bufDealedSize
 *       tells the caller where they start so that it can carry them over.
 *
 *   _tl_get_indexList_variable2(cmt, size, bInputEnd)   and
 *   _tl_get_indexList_csv2(cmt, size, bInputEnd)
 *       the same with bInputEnd = 0; with bInputEnd = 1 the buffer ends the
 *       input, and bytes after the last boundary that the quote-aware search
 *       could find (CSV: an unclosed quote) are the input's last record, so
 *       no record is ever lost; bufDealedSize then equals size.  The caller
 *       appends the newline code to the last chunk before indexing when the
 *       data does not end with it, as it always has to.
 *
 * Use bInputEnd = 1 for the whole input of the in-memory sort, for the last
 * chunk of the split and of standard input, and for a presorted file's load
 * that reaches the end of the file.  With bInputEnd = 1 a last record that
 * no boundary ends (an unterminated record, an open CSV quote) is a record
 * of any length, as every other one; with bInputEnd = 0 the tail may be of
 * any length, the callers carry it and widen their reads until the record
 * is whole.  A record longer than tl_recordMaxLen (below) fails the call
 * with tl_reportLongRecord's message.
 *
 * _tl_get_indexList_layout picks the builder of the run's layout, testing the
 * fixed layout (-L) before CSV (-C), as every layout choice must.
 */

/* Index entry of a variable-length record. */
typedef struct RecordInfo {
    int len;     /* bytes of the record, newline code included */
    char *addr;  /* first byte of the record in the caller's buffer */
} RecordInfo;

/* One located CSV column, relative to its record. */
typedef struct KeyInfo_csv {
    int srtPos;  /* offset of the column's first byte from the record's first byte */
    int len;     /* bytes of the column: quotes included, delimiter and newline code not */
} KeyInfo_csv;

/* Index entry of a CSV record. */
typedef struct RecordInfo_csv {
    char *addr;           /* first byte of the record in the caller's buffer */
    int len;              /* bytes of the record, newline code included */
    KeyInfo_csv *keyInfo; /* the record's first entry in keyInfoArray */
    int num;              /* entries of the record: keyNums with keys, else its columns */
} RecordInfo_csv;

/* The longest record the engine holds, newline code included: a record's
 * length is a 32-bit field of its index entry (RecordInfo.len, and so its
 * CSV column offsets) and of the temporary file's block layout, so a record
 * holds at most 2^31 - 1 bytes, on every road.  A longer one fails the run,
 * naming its input and byte offset (tl_reportLongRecord); the help and the
 * README say so.  tl_recordMaxLen is the limit of the current run, set as
 * it starts (tl_setRecordLimit): TL_RECORD_MAX_LEN, or the smaller number
 * of bytes that the environment variable TOLVU_RECORD_MAX gives, so that
 * the tests reach the limit with small inputs. */
#define TL_RECORD_MAX_LEN 2147483647L
extern long tl_recordMaxLen;
void tl_setRecordLimit(void);

/* 1 when a record of len bytes is longer than a record may be: the one
 * test of every cut. */
inline int tl_recordTooLong(long len)
{
    return len > tl_recordMaxLen;
}

/* Prints that the record of len bytes at rec, in the buffers a road has
 * placed (tl_origin.h), is longer than a record may be: its input, its byte
 * offset there, its length and the limit. */
void tl_reportLongRecord(const char *rec, long len);

/* The index of the run's layout (tl_runLayout).  bInputEnd as for the builders above (ignored for
 * fixed records).  NULL after a printed message. */
tl_list *_tl_get_indexList_layout(char *cmt, long size, int bInputEnd);

/* Opens the -E error file on first need (tl_openErrorFile: written beside
 * it until the run succeeds; 64 KiB buffer) into the global errFile;
 * nothing to do without -E or when it is open already.  0, or 1 after a
 * message. */
int tl_openErrFile(void);

/* Writes one rejected record, len bytes unchanged (newline code included), to
 * the error file; nothing when no error file is open.  0, or 1 after the
 * write-failure message (a lost error record is a failed sort). */
int tl_writeErrRecord(const char *rec, long len);

/* Gives an index back to the pool: the arrays the builder left in
 * recordInfoArray and keyInfoArray (then NULL) and list itself (may be
 * NULL). */
void tl_releaseIndex(tl_list *list);

/* With VERBOSE, stores the clock in finish and prints the builder's timing
 * line, measured from the start the caller set. */
void tl_reportIndexTime(const char *name);

/* ==== block records (UnitDataInfo, RecordInfo_csv_temp) and block comparators ==== */

/*
 * Temporary block file.  When the input does not fit the budget, every
 * chunk of input is sorted and appended to one temporary file as a block.
 * The file is a plain run of blocks and a block a plain run of records, in
 * sorted order; there is no file header, block header or padding.  All
 * integers are 32-bit signed in host byte order (the file never outlives the
 * run and is read back only by the process that wrote it).
 *
 *   fixed    | rec bytes (recLen) | rec bytes | ...
 *
 *   variable | len | rec bytes (len) | len | rec bytes | ...
 *              (len counts the newline code)
 *
 *   CSV      | len | num | srtPos0 len0 | ... | srtPosN-1 lenN-1 | rec bytes (len) | ...
 *              \-RecordInfo_csv_temp-/ \---- num KeyInfo_csv entries ----/
 *              headLen = 8 + 8 * num bytes before the record bytes
 *
 * With sort keys a CSV record carries keyNums pairs, pair i for key i;
 * without keys it carries one pair per column, in column order.  The key
 * table travels with the record, so the merge never parses CSV again.
 *
 * Blocks follow input order: block k holds later input than block k - 1,
 * over all input files of the run, which is what the stable merge relies on.
 */

struct KeyInfo_csv;

/* One sorted run being merged: a block of the temporary file or, for the
 * presorted merge, one input file.  Pool memory, zeroed by
 * tl_unitDataInfo_create; released with tl_unitDataInfo_destroy. */
typedef struct UnitDataInfo {
    long startPos;        /* offset of the block's first record in the temporary file */
    long size;            /* bytes the block occupies in the file */
    long totalRecNum;     /* records in the block */
    long offset;          /* merge: bytes of the block read from the file so far */
    long currRec;         /* merge: records of the block already taken */
    char *buf;            /* merge: the block's read buffer (pool) */
    long bufSize;         /* merge: capacity, later valid bytes, of buf */
    long bufOffset;       /* merge: offset in buf of the current record */
    long index;           /* merge: position in dataInfo.list; stable tie-break */
    long justOutRecLen;   /* merge -U: length of the record last written */
    long justOutKeyNum;   /* CSV merge -U: key entries of that record */
    struct KeyInfo_csv *justOutKeyInfo; /* CSV merge -U: copy of its key table (pool) */
    char *justOutRecAddr; /* merge -U: where that record now lies (output buffer) */
    FileInfo *fileInfo;   /* presorted merge: the input file of this unit */
    tl_list *RecordList;  /* presorted merge: index of the unit's current buffer */
    long maxRecSize;      /* block writers: largest record of the block in the
                           * file, length fields and key table included; the
                           * merge sizes its buffers so that one always fits */
    long outBytes;        /* block writers: output bytes of the block's records */
    struct tl_fence *fences; /* block writers: sparse record positions for the
                              * merge on several threads (pool), or NULL */
    long fenceNum;        /* entries of fences */
} UnitDataInfo;

/* Head of a CSV record in the temporary file; num KeyInfo_csv pairs follow. */
typedef struct RecordInfo_csv_temp {
    int32_t len;          /* record bytes, newline code included */
    int32_t num;          /* located columns (key pairs) that follow */
} RecordInfo_csv_temp;

/* Where a block record lies: its bytes, their length and, for CSV, its
 * key table and entry count. */
typedef struct tl_blockRec {
    const char *rec;
    long len;
    const struct KeyInfo_csv *keys;
    long num;
} tl_blockRec;

/* The parts of the whole block record of the layout at p. */
void tl_blockRecAt(tl_layout layout, const char *p, tl_blockRec *r);

/* A new UnitDataInfo from the pool with every field 0 or NULL; NULL when the
 * pool has no room.  Released with tl_unitDataInfo_destroy. */
UnitDataInfo *tl_unitDataInfo_create(void);

/* Frees buf and justOutKeyInfo (when set) and the record itself to the pool;
 * NULL does nothing.  RecordList is not touched. */
void tl_unitDataInfo_destroy(UnitDataInfo *unitDataInfo);

/* Ordering comparators over two list entries, each a UnitDataInfo *, by
 * the current record at buf + bufOffset (qsort convention: a and b point at
 * the entries).  Exactly -1, 0 or +1; the _stabilize variants break a tie by
 * index, lower first, and never return 0. */
int _cmpList_unit(const void *a, const void *b);
int _cmpList_unit_stabilize(const void *a, const void *b);
int _cmpList_unit_totalRec(const void *a, const void *b);
int _cmpList_unit_totalRec_stabilize(const void *a, const void *b);
int _cmpList_unit_variable(const void *a, const void *b);
int _cmpList_unit_variable_stabilize(const void *a, const void *b);
int _cmpList_unit_totalRec_variable(const void *a, const void *b);
int _cmpList_unit_totalRec_variable_stabilize(const void *a, const void *b);
int _cmpList_unit_csv(const void *a, const void *b);
int _cmpList_unit_csv_stabilize(const void *a, const void *b);
int _cmpList_unit_totalRec_csv(const void *a, const void *b);
int _cmpList_unit_totalRec_csv_stabilize(const void *a, const void *b);

/* Duplicate tests of the block merge under -U.  a is the UnitDataInfo whose
 * justOut* fields describe the record written last, b the UnitDataInfo whose
 * current record is about to be written (the units themselves, not list
 * entries).  0 when b's record duplicates the last one, 1 otherwise. */
int _cmpIfEqual_unit_variable(const void *a, const void *b);
int _cmpIfEqual_unit_csv(const void *a, const void *b);

/* Full size in the temporary file (length fields and key table included) of
 * the record of the given layout (tl_layout) that starts at p, when at least its head
 * (4 bytes variable, 8 bytes plus the key table CSV) lies within the avail
 * bytes from p; -1 when the head itself is cut. */
long tl_blockRecSize(tl_layout layout, const char *p, long avail);

/* The block merge shared by the three layouts: every block of dataInfo.list
 * from the temporary file inFile into outFile.  0, or 1 after a message. */
int _tl_mergeBlocks(FILE *inFile, FILE *outFile, tl_layout layout);

/* ==== presorted merge: dispatcher and comparators ==== */

/*
 * Merge of presorted input files (-M).  tl_mergeSortMultiFile opens every
 * input file and the output, gives each file a UnitDataInfo (entered into
 * dataInfo.list in file order) and hands over to the merge of the record
 * layout: tl_mergeSortMultiFile_fix, _variable or _csv (or, when the files
 * outnumber the descriptors it may open, merges them in two passes:
 * tl_mergepass.h).  Returns 0 when every
 * record has been taken and the output is complete, 1 after a failure whose
 * message has been printed.  All streams it opened are closed before it
 * returns; standard output is only flushed.
 */
int tl_mergeSortMultiFile(void);

/* The format merge of the run's layout (tl_runLayout): -L wins over -C,
 * fixed-length records are never read as CSV.  Its result. */
int tl_mergeSortMultiFile_layout(void);

/*
 * Comparators over the current records of two presorted files.  A file's
 * current record is RecordList[currRec] of its UnitDataInfo: a RecordInfo
 * (variable) or a RecordInfo_csv (CSV) inside the file's buffer.
 *
 * Ordering comparators: a and b point to two entries of the merge's sorted
 * list (each entry a UnitDataInfo address); -1, 0 or +1 as qsort expects.
 * The _stabilize variants break a tie by the file's index and never give 0.
 *
 * Duplicate tests: a is the UnitDataInfo whose justOut* fields describe the
 * last record written (its copy in the -U output buffer), b the UnitDataInfo
 * of the candidate.  0 when the candidate duplicates that record, else 1.
 */
int _cmpList_merge_variable(const void *a, const void *b);
int _cmpList_merge_variable_stabilize(const void *a, const void *b);
int _cmpList_merge_totalRec_variable(const void *a, const void *b);
int _cmpList_merge_totalRec_variable_stabilize(const void *a, const void *b);
int _cmpList_merge_csv(const void *a, const void *b);
int _cmpList_merge_csv_stabilize(const void *a, const void *b);
int _cmpList_merge_totalRec_csv(const void *a, const void *b);
int _cmpList_merge_totalRec_csv_stabilize(const void *a, const void *b);
int _cmpIfEqual_merge_variable(const void *a, const void *b);
int _cmpIfEqual_merge_csv(const void *a, const void *b);

/*
 * Steps shared by the three format merges.  Each returns 0, or 1 after its
 * message has been printed.
 *
 *   _tl_mergeMulti_read       exactly n bytes of a file's stream into dst; a
 *                             failed or short read is a read error
 *   _tl_mergeMulti_write      n bytes to the output stream, checked
 *   _tl_mergeMulti_flushOut   the -U output buffer to the stream, then a
 *                             flush; the buffer's bytes stay in place
 *   _tl_mergeMulti_setupOut   the -U output buffer of outBufSize bytes
 *                             (tl_qmalloc when bQuick, else tl_malloc), or
 *                             the stream's 640 KB buffering without -U
 *   _tl_mergeMulti_enter      enters a file that has records into
 *                             dataInfo.list, the files of the merge
 *   _tl_mergeMulti_sortList   the list the merge orders: a copy of
 *                             dataInfo.list (NULL after the message)
 *   _tl_mergeMulti_order      orders sortList by order (tl_selectMergeOrder):
 *                             the first time fully (stable merge sort),
 *                             afterwards by sinking the first entry with
 *                             equal records in file order; *bFirstSort is
 *                             cleared once done
 *   _tl_mergeMulti_fileDone   the verbose line of a finished file; removes
 *                             the first entry of sortList
 *   _tl_mergeMulti_end        writes what -U still holds, releases every
 *                             unit, sortList and the -U buffer, prints the
 *                             release time
 */
int _tl_mergeMulti_read(UnitDataInfo *unit, char *dst, long n);
int _tl_mergeMulti_write(const char *rec, long n);
int _tl_mergeMulti_flushOut(void);
int _tl_mergeMulti_setupOut(long outBufSize, int bQuick);
int _tl_mergeMulti_enter(UnitDataInfo *unit);
tl_list *_tl_mergeMulti_sortList(void);
int _tl_mergeMulti_order(tl_list *sortList, int *bFirstSort, const tl_order *order);
void _tl_mergeMulti_fileDone(tl_list *sortList, UnitDataInfo *unit);
int _tl_mergeMulti_end(tl_list *sortList, int bQuick);

/* The loser tree of a presorted merge that is not verbose, and its
 * gathered output.  _tl_mergeTree_open makes the merge's sorted list
 * (_tl_mergeMulti_sortList, over the n files entered, in file order) and
 * sets the tree up over it, current(unit) giving a file's current record;
 * 0, or 1 after a message when the list cannot be had.  tree stays NULL in
 * a verbose run (which counts every comparison of the sorted list) or when
 * the pool has no room, and the sorted list does the work.  Equal records
 * leave in file order either way, the tie being the file's place.
 * Without -U, and outside a merge in passes, gather is a buffer of
 * gatherSize bytes (used of them filled) written by _tl_mergeTree_flush (0,
 * or 1 after a message).  _tl_mergeTree_next picks the next file by the
 * tree or, without one, by the sorted list. */
struct tl_fastTree;
typedef struct tl_mergeTree {
    struct tl_fastTree *tree; /* NULL: the sorted list picks the records */
    UnitDataInfo **units;     /* run i of the tree; NULL once finished */
    void **front;             /* their current records */
    long *tie;                /* their places among the files */
    char *gather;             /* NULL: records written one by one */
    long gatherSize, used;
    long taken;               /* records picked so far */
    tl_list *sortList;        /* the merge's sorted list of files */
    int bFirstSort;           /* the list is not ordered yet */
    long left;                /* files not finished yet */
    long w;                   /* run of the file picked last, -1: by the list */
} tl_mergeTree;
int _tl_mergeTree_open(tl_mergeTree *mt, long n, void *(*current)(const UnitDataInfo *unit));
int _tl_mergeTree_flush(tl_mergeTree *mt);
/* The file whose current record goes next (mt->w its run in the tree, -1
 * when the sorted list picked it), or NULL when the run is to stop or the
 * ordering failed. */
UnitDataInfo *_tl_mergeTree_next(tl_mergeTree *mt, const tl_order *order);
void _tl_mergeTree_close(tl_mergeTree *mt);

/* The merge of presorted variable-length or CSV files (the run's layout),
 * in tl_selectMergeOrder's order, with the layout's duplicate test
 * (_cmpIfEqual_merge_variable or _csv); the body of
 * tl_mergeSortMultiFile_variable and tl_mergeSortMultiFile_csv. */
int _tl_mergeMulti_lines(void);

/*
 * Runs of a merge in passes.  When tl_mergeRunUnit is set, the format merges
 * write a sorted run to the temporary file instead of the output: every
 * record goes to argsInfo.outFile.file in the block layout drawn above, and
 * the run's size, totalRecNum and maxRecSize grow with it.  The CSV header
 * line is then kept in argsInfo.header but not written.  NULL for an
 * ordinary merge.
 */
extern UnitDataInfo *tl_mergeRunUnit;

/* One record of the merge: to the output (n bytes), or, while a run is
 * written, as a block record with its key table (CSV: keys and num; NULL
 * and 0 otherwise).  0, or 1 after a message. */
int _tl_mergeMulti_emit(const char *rec, long n, const KeyInfo_csv *keys, long num);

/* Creates the UnitDataInfo of every input file, opens the files (mode "rb",
 * unbuffered); 0, or 1 after a message.  _tl_mergeMulti_closeInputs closes
 * every input stream that is open. */
int _tl_mergeMulti_openInputs(void);
void _tl_mergeMulti_closeInputs(void);

/* What the order check knows of one input: how many of its records it has
 * seen, and a copy of the last one (pool memory), so that a load's first
 * record is checked against the load before. */
typedef struct tl_mergeOrder {
    long recs;          /* records of the input checked so far */
    int bHave;          /* 1 once a last record is kept */
    char *last;         /* copy of the last record's bytes */
    long lastCap;
    KeyInfo_csv *lastKeys; /* CSV: copy of its key table */
    long lastKeyCap;
    RecordInfo lastVar;    /* the copy as an index item, variable */
    RecordInfo_csv lastCsv; /* the copy as an index item, CSV */
} tl_mergeOrder;

/* Checks that the records of a file's new load follow one another, and the
 * load's first record its last record before, in the run's order: fixed
 * records lie in buf[0 .. bufSize), variable and CSV records are the load's
 * RecordList.  A record that sorts before the one above it fails the check
 * with a message naming the file and the record.  0, or 1 after the
 * message.  _tl_mergeMulti_orderRelease gives the copies back. */
int _tl_mergeMulti_checkLoad(UnitDataInfo *unit, tl_mergeOrder *mo);

/* The same check over n records of one input in input order: the items of
 * a list (any layout) or, items NULL, fixed records at buf; the message
 * names the input at path, standard input for NULL (and for the host's
 * copy of it, tl_stdinCopy).  -M on standard input checks every chunk this
 * way before it sorts it.  0, or 1 after the message. */
int tl_checkInputOrder(tl_mergeOrder *mo, tl_list *items, const char *buf, long n,
                       const char *path);
tl_mergeOrder *_tl_mergeMulti_orderCreate(long nFiles);
void _tl_mergeMulti_orderRelease(tl_mergeOrder *mo, long nFiles);

#endif /* TL_SORT_H */
