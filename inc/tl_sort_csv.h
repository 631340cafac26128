/*
 * tl_sort_csv.h
 *
 * The CSV layout (-C): index builder, split, block merge and presorted
 * merge, in the order the roads call them.  The record index and the
 * temporary file's block layout are drawn in tl_sort.h.
 */
#ifndef TL_SORT_CSV_H
#define TL_SORT_CSV_H

#include "tl_types.h"


/* ==== index builder ==== */

/* Index of a buffer of CSV records: one RecordInfo_csv per record, in input
 * order, with its columns located in keyInfoArray (with keys: keyNums entries
 * per record, entry i the column of key i; without keys: every column, in
 * order).  Records and columns are cut outside double quotes only.  Records
 * lacking a key column go to the error file and are left out; maxRecLen is
 * raised by every record.  Sets recordInfoArray, keyInfoArray and
 * bufDealedSize (see tl_sort.h for chunks and the end of the input).  The
 * list and both arrays belong to the caller; NULL after a message.
 * _tl_get_indexList_csv(cmt, size) is _tl_get_indexList_csv2(cmt, size, 0).
 * Hidden input: while loadFileEnds is set (the in-memory load of several
 * files, by tl_inputFile) its loadFileEndNums offsets are taken as file ends
 * inside cmt: a record ends at a file end at the latest, even inside an
 * unclosed quote.  Index any other buffer only while it is NULL. */
tl_list *_tl_get_indexList_csv(char *cmt, long size);
tl_list *_tl_get_indexList_csv2(char *cmt, long size, int bInputEnd);

/* ==== split phase ==== */

/* Cut the input file inFile (binary, unbuffered, at its first record;
 * size is the number of bytes still to be read from it) into
 * chunks that fit the budget; sort each chunk and append it to tmp as one
 * block, with one UnitDataInfo per block added to dataInfo.list.  A last
 * record without newline code is completed.
 * 0 when the whole input has been split; 1 after a failure (message
 * printed). */
int tl_splitSortFile_csv(FILE *inFile, FILE *tmp, long size);

/* ==== block merge ==== */

/* Merge every block of dataInfo.list, read from the temporary file inFile,
 * into outFile in sorted order (-U: only the first of each run of equal
 * records).  0 on success, with every UnitDataInfo released; 1 after a
 * failure (message printed, nothing released). */
int tl_mergeSortFile_csv(FILE *inFile, FILE *outFile);

/* ==== presorted merge ==== */

/* Merges the presorted input files prepared by tl_mergeSortMultiFile into the
 * output; 0 when every record has been taken, 1 after a printed failure. */
int tl_mergeSortMultiFile_csv(void);

#endif /* TL_SORT_CSV_H */
