/*
 * tl_sort_csv.h
 *
 * The CSV layout (-C): its split, block merge and presorted merge, which
 * keep the contracts of the variable-length layout's, then what is its own,
 * the index builder.  The record index and the temporary file's block
 * layout are drawn in tl_sort.h.
 */
#ifndef TL_SORT_CSV_H
#define TL_SORT_CSV_H

#include "tl_types.h"


/* ==== split, block merge, presorted merge ==== */

/* As their variable-length namesakes of tl_sort_variable.h, over CSV
 * records: the blocks carry each record's column table (see tl_sort.h). */
int tl_splitSortFile_csv(FILE *inFile, const FileInfo *fi, FILE *tmp, long size);
int tl_mergeSortFile_csv(FILE *inFile, FILE *outFile);
int tl_mergeSortMultiFile_csv(void);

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
 * Built in the frame of tl_index.h.
 *
 * Hidden inputs, all of the run state: argsInfo.sep (the newline code),
 * delimiter and quote; the keys (arrSortKey, keyNums); and loadFileEnds /
 * loadFileEndNums.  While loadFileEnds is set (tl_inputFile sets it for
 * the in-memory load of several files, the end-of-run reset clears it) its
 * loadFileEndNums offsets are taken as file ends inside cmt: a record ends
 * at a file end at the latest, even inside an unclosed quote, as if each
 * file had been indexed on its own.  Index any other buffer only while it
 * is NULL. */
tl_list *_tl_get_indexList_csv(char *cmt, long size);
tl_list *_tl_get_indexList_csv2(char *cmt, long size, int bInputEnd);

/* The in-memory road's packed index of a whole input of CSV records: one
 * entry per record in input order, as tl_packedRecs draws it.  With one
 * numeric key (no -N) whose values fit, the key bits are the value
 * ascending in the run's direction and out->tie is NULL; otherwise (any
 * keys up to 16 whose first is of a kind with an order number, or whole
 * records) they are the top of an order number, out->tie the run's
 * comparison.  1 with *out set (out->e a pool block the caller frees); 0
 * when the input does not fit that form (a record lacks a key column or
 * is too long, or the fields leave no room), with nothing held, for the
 * usual index; -1 after a message (the error file, the memory, a record
 * too long for any index).  Sets bufDealedSize and raises maxRecLen. */
struct tl_packedRecs;
int tl_packedIndex_csv(char *cmt, long size, struct tl_packedRecs *out);

#endif /* TL_SORT_CSV_H */
