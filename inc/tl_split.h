/*
 * tl_split.h
 *
 * The split of the external road (tl_split.cpp): chunk sizes, the widened
 * read of a record longer than a chunk, and the split engine that the
 * three layouts' tl_splitSortFile* call.  The blocks it writes are drawn
 * in tl_sort.h ("Temporary block file").
 */
#ifndef TL_SPLIT_H
#define TL_SPLIT_H

#include "tl_types.h"

#include <stdio.h>

/* Records longer than a chunk.  The split, standard input and the
 * presorted merge read a variable or CSV record that no chunk holds whole by
 * widening their read (doubling) until it does; runBudget.recordRoom
 * (tl_budget.h) is the most a read may widen to.  tl_recordOverBudget is
 * the failure when a record needs more: it reads on from in (the n bytes
 * at buf, cap bytes of room, are the record's start) to the end of the
 * record or of the input (after rest more bytes of a file; -1 for a
 * stream, read to its end), prints the message naming the record's size
 * and the budget, and returns 1. */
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
 *   tl_fitChunk      the bytes of such a chunk that fit the budget's
 *                    runBudget.indexRoom together with their index; never
 *                    above fullSize */
#define TL_SPLIT_PROBE 0x100000L
#define TL_SPLIT_MIN_CHUNK 0x200000L
double tl_indexPerByte(tl_layout layout, const char *p, long n, long chunk);
long tl_fitChunk(tl_layout layout, const char *p, long n, long fullSize);

/* The split engine shared by the three layouts: reads inFile (input fi) in
 * chunks of readSize bytes into one pool buffer of bufCap bytes (at least
 * readSize + sep_len), indexes, sorts and appends each chunk to tmp as one
 * block, with runOffset the layout's running temporary-file offset.  size
 * is the number of bytes of inFile from its position to fi's measured end,
 * where the reads stop (tl_input.h).  0, or 1 after a message. */
int _tl_splitSortChunks(FILE *inFile, const FileInfo *fi, FILE *tmp, tl_layout layout, long readSize,
                        long bufCap, long size, long *runOffset);

#endif /* TL_SPLIT_H */
