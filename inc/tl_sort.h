/*
 * tl_sort.h
 */
#ifndef TL_SORT_H
#define TL_SORT_H

#include "tl_types.h"


/* ==== record index entries and index builders shared by the layouts (RecordInfo, RecordInfo_csv, KeyInfo_csv) ==== */

/* ==== comparators and duplicate tests of the in-memory sort ==== */

/* ==== in-memory sort ==== */

/* ==== block records (UnitDataInfo, RecordInfo_csv_temp) and block comparators ==== */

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
