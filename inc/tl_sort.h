/*
 * tl_sort.h
 */
#ifndef TL_SORT_H
#define TL_SORT_H

#include "tl_types.h"


/* ==== record index entries and index builders shared by the layouts (RecordInfo, RecordInfo_csv, KeyInfo_csv) ==== */

/* ==== comparators and duplicate tests of the in-memory sort ==== */

/* ==== in-memory sort ==== */

/* Sort the whole input held in filCmt (size bytes, from tl_inputFile or the
 * standard-input reader) and write it: build the layout's index, sort it,
 * write it with the output writers, then release the index arrays, the list
 * and filCmt itself (a tl_qmalloc buffer, released with tl_qfree).
 * tl_qsortInMemory uses quicksort (order of equal records undefined);
 * tl_msortInMemory the list's stable merge sort (-S).  An empty input is an
 * empty sort.  Returns 0, or 1 after a message; on failure nothing is
 * released here (the pool goes at the end of the run). */
int tl_qsortInMemory(char *filCmt, long size);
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
} UnitDataInfo;

/* Head of a CSV record in the temporary file; num KeyInfo_csv pairs follow. */
typedef struct RecordInfo_csv_temp {
    int32_t len;          /* record bytes, newline code included */
    int32_t num;          /* located columns (key pairs) that follow */
} RecordInfo_csv_temp;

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

/* ==== presorted merge: dispatcher and comparators ==== */

/*
 * Merge of presorted input files (-M).  tl_mergeSortMultiFile opens every
 * input file and the output, gives each file a UnitDataInfo (entered into
 * dataInfo.list in file order) and hands over to the merge of the record
 * layout: tl_mergeSortMultiFile_fix, _variable or _csv.  Returns 0 when every
 * record has been taken and the output is complete, 1 after a failure whose
 * message has been printed.  All streams it opened are closed before it
 * returns; standard output is only flushed.
 */
int tl_mergeSortMultiFile(void);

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

#endif /* TL_SORT_H */
