/*
 * tl_sort.h
 *
 * The sorting core shared by the three record layouts.  This header is read
 * top to bottom in the order a run meets it:
 *
 *   record index      RecordInfo, RecordInfo_csv, KeyInfo_csv; the builders'
 *                     contract on chunks and the end of the input; the error
 *                     file of rejected records
 *   comparison        the comparators and duplicate tests of the in-memory
 *                     sort over the shared key core (tl_keycmp.h), and the
 *                     choice of the run's pair (tl_selectCmpList,
 *                     tl_selectCmpIfEqual)
 *   in-memory sort    tl_msortInMemory
 *   external sort     the temporary file's block layout (drawn below),
 *                     UnitDataInfo, the block comparators, the split engine
 *                     (_tl_splitSortChunks) and the block merge
 *                     (_tl_mergeBlocks)
 *   presorted merge   tl_mergeSortMultiFile, its comparators, shared steps
 *                     and order check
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

/* Sorts a chunk's index stably in the run's order (equal records keep
 * their input order, so the output is one whatever the threads, budget or
 * road) on the worker threads when bytes (the chunk's size) is enough to
 * share, else on this thread, as the in-memory road does; the threaded
 * tables come from the pool and go back before it returns.  0, or -1 when
 * the sort's memory could not be had (nothing printed: the caller names
 * its road). */
int tl_sortIndex(tl_list *list, long bytes);

/* Bytes per index entry the threaded sort of a chunk of the given size
 * takes from the pool beyond the entry's list slot: 0 when a chunk of that
 * size is never shared between threads (tl_parallel_sized), else 10 (a
 * second slot and a bucket number) or 32 for one numeric key (key-and-item
 * pairs, twice), whatever the thread count. */
long tl_sortIndexExtra(long bytes);

/* With VERBOSE, stores the clock in finish and prints the builder's timing
 * line, measured from the start the caller set. */
void tl_reportIndexTime(const char *name);

/* ==== comparators and duplicate tests of the in-memory sort ==== */

/*
 * Key comparison.  Where a key lies (extraction) is the business of each
 * layout's record shape; how two extracted keys order is one core shared by
 * every comparator of the engine, in memory, over blocks and over presorted
 * files:
 *
 *   tl_cmpField        one key field against another by type and direction
 *                      (Num: atol2 values; General: decimal values; Fold:
 *                      bytes with ASCII case folded; otherwise bytes, then
 *                      length)
 *   tl_cmpField_csv    the same over a CSV column's value (a quoted column
 *                      without its quotes), with the -N rule: an empty value
 *                      goes last whatever the direction
 *   tl_cmpKeys         all -K keys of two fixed or variable records
 *   tl_cmpKeys_csv     all -K keys of two CSV records, from their key tables
 *   tl_cmpColumns_csv  whole CSV records, column by column, then by count
 *   tl_cmpBytes        whole fixed or variable records (a line without its
 *                      newline code)
 *
 * The rules themselves are the static inline core of tl_keycmp.h, which
 * the inlined sorts of tl_fastsort share.  Every result is exactly -1, 0
 * or +1, in the run's order.  The duplicate
 * tests (tl_diff*) are defined as "the matching comparator returns 0", so -U
 * always agrees with the order: 0 = duplicates, 1 = different.  Direction
 * plays no part in equality; -N does (an empty column never duplicates a
 * non-empty one).
 *
 * Settings come from argsInfo (keys, recLen, bRecSort, bNullLastOut) on every
 * call, so they must stay unchanged during a sort.
 *
 * Layout choice for every caller: the run's layout (tl_runLayout); the
 * whole-record member when bRecSort is non-zero.  tl_selectCmpList,
 * tl_selectCmpIfEqual and the tl_select*Order functions below make that
 * choice.
 */

/* Comparator over two list entries (qsort convention). */
typedef int (*tl_cmpList_t)(const void *a, const void *b);
/* Duplicate test over two list items themselves: 0 duplicates, 1 different. */
typedef int (*tl_cmpIfEqual_t)(const void *a, const void *b);

/* One key field a[0..la) against b[0..lb): type Num compares atol2 values
 * over each field's own length, General decimal values, Fold bytes with
 * ASCII letters folded; other types compare bytes as unsigned over the
 * shorter length, then the shorter field first.  srtSeq Desc reverses. */
int tl_cmpField(const char *a, long la, const char *b, long lb, int type, int srtSeq);

/* tl_cmpField over the values of two CSV columns (a column enclosed in
 * quotes without them, a doubled quote read as one), preceded, with -N
 * (bNullLastOut), by the empty-value rule: both empty are equal, a lone
 * empty value sorts last in either direction. */
int tl_cmpField_csv(const char *a, long la, const char *b, long lb, int type, int srtSeq);

/* The -K keys of two fixed or variable records of la / lb bytes (a line's
 * newline code included) at a and b, each key's bytes as tl_kcKeyText
 * finds them, in -K order; the first unequal key decides. */
int tl_cmpKeys(const char *a, long la, const char *b, long lb);

/* The -K keys of two CSV records: record bytes at a / b, key tables ka / kb
 * with keyNums entries each (entry i = the column of key i). */
int tl_cmpKeys_csv(const char *a, const KeyInfo_csv *ka, const char *b, const KeyInfo_csv *kb);

/* Whole CSV records with na / nb located columns: pairwise in column order,
 * each by its value as tl_cmpField_csv compares a byte key (-N rule
 * included), direction bRecSort; all common columns equal: fewer columns
 * first for Asc, last for Desc. */
int tl_cmpColumns_csv(const char *a, const KeyInfo_csv *ka, long na,
                      const char *b, const KeyInfo_csv *kb, long nb);

/* Whole records a[0..la) and b[0..lb) (a line's newline code included) by
 * the bytes of their bodies (tl_kcBodyLen: a line without its newline
 * code), direction bRecSort; equal over the shorter length: the shorter
 * first (Asc). */
int tl_cmpBytes(const char *a, long la, const char *b, long lb);

/* Duplicate tests matching the four comparators above: 0 when the
 * comparator finds the two equal, 1 otherwise. */
int tl_diffKeys(const char *a, long la, const char *b, long lb);
int tl_diffKeys_csv(const char *a, const KeyInfo_csv *ka, const char *b, const KeyInfo_csv *kb);
int tl_diffColumns_csv(const char *a, const KeyInfo_csv *ka, long na,
                       const char *b, const KeyInfo_csv *kb, long nb);
int tl_diffBytes(const char *a, long la, const char *b, long lb);

/* Ordering comparators of the in-memory sort and the split, over two list
 * entries (a and b point at the items): -1, 0 or +1.
 *   _cmpList, _cmpList_totalRec                   items are fixed record addresses
 *   _cmpList_variable, _cmpList_totalRec_variable items are RecordInfo *
 *   _cmpList_csv, _cmpList_totalRec_csv           items are RecordInfo_csv *
 * Ties are not broken: stability comes from the sort used. */
int _cmpList(const void *a, const void *b);
int _cmpList_totalRec(const void *a, const void *b);
int _cmpList_variable(const void *a, const void *b);
int _cmpList_totalRec_variable(const void *a, const void *b);
int _cmpList_csv(const void *a, const void *b);
int _cmpList_totalRec_csv(const void *a, const void *b);

/* Duplicate tests (-U) over two list items themselves (a fixed record
 * address, a RecordInfo * or a RecordInfo_csv *): 0 when the records are
 * duplicates under the run's keys or whole-record rule, 1 otherwise. */
int _cmpIfEqual(const void *a, const void *b);
int _cmpIfEqual_variable(const void *a, const void *b);
int _cmpIfEqual_csv(const void *a, const void *b);

/* The ordering comparator / duplicate test of the run's layout and mode. */
tl_cmpList_t tl_selectCmpList(void);
tl_cmpIfEqual_t tl_selectCmpIfEqual(void);

/* ==== orders: what a sort is, and the one choice of how to do it ==== */

/*
 * An order names what a sort of a list is, beside the comparator that
 * gives it: the records' order (the run's layout, by its keys or by whole
 * records) and what the list's entries are.  Every sort of the engine goes
 * through tl_sortList with an order from the three tl_select*Order
 * functions; tl_sortList alone decides between the plain list sorts, which
 * call the named comparator (and so count it in a verbose run), and the
 * inlined sorts of tl_fastsort, which know the order by its kind.
 *
 *   entries        orders (comparators)                 used by
 *   index items    _cmpList, _cmpList_totalRec, ...     in-memory sort, split
 *   blocks         _cmpList_unit*                       block merge, -M fixed
 *   files          _cmpList_merge_*                     -M lines and CSV
 */

/* The records' order.  TL_ORDER_NONE is no order of records (for callers
 * that sort something else: nothing inline applies). */
typedef enum tl_orderKind {
    TL_ORDER_NONE = 0,
    TL_ORDER_FIX_KEYS,   /* fixed records by the -K keys */
    TL_ORDER_FIX_WHOLE,  /* whole fixed records (-A, -R, no keys) */
    TL_ORDER_VAR_KEYS,
    TL_ORDER_VAR_WHOLE,
    TL_ORDER_CSV_KEYS,
    TL_ORDER_CSV_WHOLE
} tl_orderKind;

/* What an entry of the sorted list is. */
typedef enum tl_orderEntry {
    TL_ENTRY_ITEM = 0, /* an index item: fixed record address, RecordInfo *, RecordInfo_csv * */
    TL_ENTRY_BLOCK,    /* a UnitDataInfo, by the record at buf + bufOffset */
    TL_ENTRY_FILE      /* a UnitDataInfo, by its current record RecordList[currRec] */
} tl_orderEntry;

typedef struct tl_order {
    tl_orderKind kind;   /* the records' order */
    tl_orderEntry entry; /* what the entries are */
    tl_cmpList_t cmp;    /* the named comparator over two entries */
    tl_cmpList_t cmpTie; /* the same with equal records by the units' index
                          * (a _stabilize comparator); NULL for index items */
} tl_order;

/* The orders of the run: over index items (tl_selectCmpList's comparator),
 * over blocks, and over the files of a presorted merge (fixed files are
 * read like blocks, so for -L that is the block order). */
tl_order tl_selectOrder(void);
tl_order tl_selectBlockOrder(void);
tl_order tl_selectMergeOrder(void);

/* How tl_sortList orders a list.  Every sort of the engine is stable:
 * equal records keep their list order, which is input order. */
typedef enum tl_sortHow {
    TL_SORT_STABLE,   /* every entry; equal records keep their list order */
    TL_SORT_SINK_TIE  /* entry 0 only, the rest being sorted: moved past
                       * every entry it orders after by cmpTie (exactly 1),
                       * to the place tl_list_isort's swaps take it */
} tl_sortHow;

/* Sorts list by order as how says, on up to threads threads (STABLE over
 * index items only; 1 for one thread).  A verbose run takes
 * the list's own sorts with the named comparator, so that every call is
 * counted; any other the inlined sorts where they know the order, with the
 * very same result.  0, or 1 when the stable sort's scratch memory could
 * not be had (nothing printed). */
int tl_sortList(tl_list *list, const tl_order *order, tl_sortHow how, int threads);

/* ==== in-memory sort ==== */

/* Sort the whole input held in filCmt (size bytes, from tl_inputFile or the
 * standard-input reader) and write it: build the layout's index, sort it
 * stably, write it with the output writers, then release the index arrays,
 * the list and filCmt itself (a tl_qmalloc buffer, released with tl_qfree).
 * An empty input is an empty sort.  Returns 0, or 1 after a message; on
 * failure nothing is released here (the pool goes at the end of the run). */
int tl_msortInMemory(char *filCmt, long size);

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

/* Records longer than a chunk.  The split, standard input and the
 * presorted merge read a variable or CSV record that no chunk holds whole by
 * widening their read (doubling) until it does; tl_recordRoom is the most a
 * read may widen to, the budget less the memory held back for everything
 * else.  tl_recordOverBudget is the failure when a record needs more: it
 * reads on from in (the n bytes at buf, cap bytes of room, are the record's
 * start) to the end of the record or of the input (after rest more bytes
 * of a file; -1 for a stream, read to its end), prints the message naming
 * the record's size and the budget, and returns 1. */
long tl_recordRoom(void);
int tl_recordOverBudget(FILE *in, long rest, char *buf, long n, long cap);

/* Chunks of variable and CSV records sized by how dense the records are.
 * TL_SPLIT_PROBE bytes at a chunk's front are looked at (1 MB: many records
 * for a steady average, little to read twice); no chunk is sized below
 * TL_SPLIT_MIN_CHUNK, however dense its records (a record longer than the
 * chunk widens the read instead).
 *
 *   tl_indexPerByte  bytes of index per byte of input of a chunk of chunk
 *                    bytes whose records are as dense as the n bytes at p:
 *                    entry array (which the builders may reserve up to
 *                    twice over), list slot, the sort's second slot,
 *                    the threaded sort's tables, CSV key table; 0 when the
 *                    n bytes hold no newline code
 *   tl_fitChunk      the bytes of such a chunk that fit the budget less
 *                    TL_MEM_RESERVE together with their index; never above
 *                    fullSize */
#define TL_SPLIT_PROBE 0x100000L
#define TL_SPLIT_MIN_CHUNK 0x200000L
double tl_indexPerByte(tl_layout layout, const char *p, long n, long chunk);
long tl_fitChunk(tl_layout layout, const char *p, long n, long fullSize);

/* The split engine shared by the three layouts: reads inFile (input fi) in
 * chunks of readSize bytes into one pool buffer of bufCap bytes (at least
 * readSize + sep_len), indexes, sorts and appends each chunk to tmp as one
 * block, with runOffset the layout's running temporary-file offset.  size
 * is the number of bytes of inFile from its position to fi's measured end,
 * where the reads stop (tl_io.h).  0, or 1 after a message. */
int _tl_splitSortChunks(FILE *inFile, const FileInfo *fi, FILE *tmp, tl_layout layout, long readSize,
                        long bufCap, long size, long *runOffset);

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
 *   _tl_mergeMulti_gatherSize bytes of output a merge that is not verbose
 *                             gathers before one write (0: none)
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
long _tl_mergeMulti_gatherSize(void);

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
