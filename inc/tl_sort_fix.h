/*
 * tl_sort_fix.h
 *
 * The fixed-length layout (-L): index builder, split, block merge and
 * presorted merge, in the order the roads call them.  The record index
 * and the temporary file's block layout are drawn in tl_sort.h.
 */
#ifndef TL_SORT_FIX_H
#define TL_SORT_FIX_H

#include "tl_types.h"


/* ==== index builder ==== */

/* Index of a buffer of fixed-length records: one item per whole record of
 * recLen bytes (the address of its first byte), in input order; bytes after
 * the last whole record are ignored.  Leaves bufDealedSize, recordInfoArray
 * and maxRecLen alone.  The list (pool) belongs to the caller; NULL only when
 * the pool cannot hold it, after a message. */
tl_list *_tl_get_indexList(char *cmt, long size);

/* The packed road's index of a buffer of fixed-length records sorted by
 * their whole bytes or by one key that compares as bytes: one 64-bit entry
 * per whole record in input order, as tl_packedRecs draws it with recLen
 * (made on threads).  1 with *out set (out->e a pool block the caller
 * frees); 0 when the order or the records do not fit that form or memory
 * is short, with nothing held, for the usual index. */
struct tl_packedRecs;
int tl_packedIndex_fix(char *cmt, long size, struct tl_packedRecs *out);

/* ==== split phase ==== */

/* Cut the input file inFile (input fi, binary, unbuffered, at its first
 * record; size is the number of bytes to be read from it) into chunks that
 * fit the budget; sort each chunk and append it to tmp as one block, with
 * one UnitDataInfo per block added to dataInfo.list.
 * 0 when the whole input has been split; 1 after a failure (message
 * printed). */
int tl_splitSortFile(FILE *inFile, const FileInfo *fi, FILE *tmp, long size);

/* ==== block merge ==== */

/* Merge every block of dataInfo.list, read from the temporary file inFile,
 * into outFile in sorted order (-U: only the first of each run of equal
 * records).  0 on success, with every UnitDataInfo released; 1 after a
 * failure (message printed, nothing released). */
int tl_mergeSortFile(FILE *inFile, FILE *outFile);

/* ==== presorted merge ==== */

/* Merges the presorted input files prepared by tl_mergeSortMultiFile into the
 * output; 0 when every record has been taken, 1 after a printed failure. */
int tl_mergeSortMultiFile_fix(void);

#endif /* TL_SORT_FIX_H */
