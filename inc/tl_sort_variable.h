/*
 * tl_sort_variable.h
 *
 * The variable-length (newline-ended) layout: index builder, split, block
 * merge and presorted merge, in the order the roads call them.  The record
 * index and the temporary file's block layout are drawn in tl_sort.h.
 */
#ifndef TL_SORT_VARIABLE_H
#define TL_SORT_VARIABLE_H

#include "tl_types.h"


/* ==== index builder ==== */

/* Index of a buffer of newline-ended records: one RecordInfo per record, in
 * input order, records shorter than keyMaxPos (newline code included) sent
 * to the error file and left out; maxRecLen raised by every record.  Sets
 * recordInfoArray and bufDealedSize (see tl_sort.h for chunks and the end of
 * the input).  The list and the array belong to the caller; NULL after a
 * message.  _tl_get_indexList_variable(cmt, size) is the chunk form,
 * _tl_get_indexList_variable2(cmt, size, 0).  Built in the frame of
 * tl_index.h. */
tl_list *_tl_get_indexList_variable(char *cmt, long size);
tl_list *_tl_get_indexList_variable2(char *cmt, long size, int bInputEnd);

/* The in-memory road's packed index of a whole input of lines sorted by
 * their whole bytes without the newline code: one entry per record
 * (tl_packedRecs, bWhole, those first bytes in the bits from keyShift up),
 * grouped by the first of them (an empty line in group 0), group b from
 * firstByte[b] to firstByte[b + 1] (258 numbers, the last group empty).  1 with *out set (out->e a pool block the caller
 * frees); 0 when the input does not fit that form (a record too long for
 * the fields, or one the usual index reports) or memory is short, with
 * nothing held, for the usual index.  Sets bufDealedSize and raises
 * maxRecLen.
 *
 * With keys (-K, the first of a kind with an order number) the bits from
 * keyShift up are the top of the first key's order number, out->tie the
 * key comparison, and the groups those of the number's top byte (all in
 * group 0 for a numeric key); the records too short for their keys, in
 * the last group, are sent to the error file in the usual index's order
 * and left out.  -1 after a message (a failed write of the error file). */
struct tl_packedRecs;
int tl_packedIndex_variable(char *cmt, long size, struct tl_packedRecs *out, long *firstByte);

/* ==== split phase ==== */

/* Cut the input file inFile (input fi, binary, unbuffered, at its first
 * record; size is the number of bytes still to be read from it) into
 * chunks that fit the budget; sort each chunk and append it to tmp as one
 * block, with one UnitDataInfo per block added to dataInfo.list.  A last
 * record without newline code is completed.
 * 0 when the whole input has been split; 1 after a failure (message
 * printed). */
int tl_splitSortFile_variable(FILE *inFile, const FileInfo *fi, FILE *tmp, long size);

/* ==== block merge ==== */

/* Merge every block of dataInfo.list, read from the temporary file inFile,
 * into outFile in sorted order (-U: only the first of each run of equal
 * records).  0 on success, with every UnitDataInfo released; 1 after a
 * failure (message printed, nothing released). */
int tl_mergeSortFile_variable(FILE *inFile, FILE *outFile);

/* ==== presorted merge ==== */

/* Merges the presorted input files prepared by tl_mergeSortMultiFile into the
 * output; 0 when every record has been taken, 1 after a printed failure. */
int tl_mergeSortMultiFile_variable(void);

#endif /* TL_SORT_VARIABLE_H */
