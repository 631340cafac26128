/*
 * tl_io.h - the writers of sorted records: to the output, and as blocks of
 * the temporary file.
 * Order of use: after an in-memory sort, tl_outputFile_list (or _unique for
 * -U, or tl_outputFile_packed) writes the records.  The split writes each
 * sorted chunk with tl_appendBlock (or tl_outputTempFile_list / _unique).
 * All of them read their settings from argsInfo, print their own message
 * on failure and take their buffers from the run's pool.
 */
#ifndef TL_IO_H
#define TL_IO_H

#include "tl_types.h"

/* ==== output writers ==== */

/* Write the records of a sorted index in list order, each exactly as it
 * stands in the input buffer, the CSV header line (-H) first.  With outFile
 * NULL the writer opens the -O file (or uses standard output) and closes it
 * before returning; a stream given is written and left open.  Standard output
 * is always flushed before returning.  A NULL list is a failure of the caller:
 * the output is created empty and 1 returned without a message.
 * Returns 0 when every byte reached the output, 1 otherwise (message printed). */
int tl_outputFile_list(tl_list *list, FILE *outFile);

/* As tl_outputFile_list, but of each run of records whose keys are equal
 * (the layout's _cmpIfEqual* test against the sorted predecessor) only the
 * first is written (-U). */
int tl_outputFile_list_unique(tl_list *list, FILE *outFile);

/* The run's order of two records by their keys, the records' bytes at a
 * and b (la and lb of them, newline code included): -1, 0 or +1. */
typedef int (*tl_packedTie)(const char *a, long la, const char *b, long lb);

/* The order number (tl_keycmp.h) of the key bytes from depth on of the
 * record's first key (len bytes at rec); at depth 0 the one whose top bits
 * a packed entry holds. */
typedef uint64_t (*tl_packedOrder)(const char *rec, long len, long depth);

/* Sorted records as packed entries, each a 64-bit number: the low lenBits
 * bits the record's length, the offBits above them its offset from base,
 * and the bits from keyShift up its key, so that two entries equal there
 * hold equal keys.  With bWhole the key is the whole line without its
 * newline code and those bits only its first bytes: two records are equal
 * when those bytes are (tl_diffBytes).
 * With recLen (fixed-length records; else 0) lenBits is 0, the offBits
 * hold the record's number, its bytes lie at base + number * recLen, and
 * entries equal from keyShift up hold equal keys only when their keyLen
 * bytes at keyAt are.
 * With tie the bits are the top of an order number of the keys and two
 * records agreeing there are equal when tie finds them so. */
typedef struct tl_packedRecs {
    const uint64_t *e;
    long n;
    const char *base;
    int lenBits, offBits, keyShift;
    int bWhole;
    long recLen, keyAt, keyLen;
    tl_packedTie tie;
    tl_packedOrder order;  /* with tie, when the number can be read again */
    long orderStep0;       /* key bytes the number at depth 0 holds whole */
    int orderSkip;         /* leading bits of the numbers at depth 0 that all
                              records share, left out of the entries' bits */
} tl_packedRecs;

/* As tl_outputFile_list with outFile NULL, over packed entries in order;
 * with bUnique of each run of equal keys only the first is written. */
int tl_outputFile_packed(const tl_packedRecs *recs, int bUnique);

/* ==== block writers ==== */

/* Write every record of the sorted index list to tmp in the temporary-file
 * layout of the run's records (see tl_sort.h).  When unitDataInfo is given,
 * its size and totalRecNum are set to the bytes and records written.  A NULL
 * list writes nothing.  0, or a negative value when a write failed. */
int tl_outputTempFile_list(tl_list *list, FILE *tmp, UnitDataInfo *unitDataInfo);

/* As tl_outputTempFile_list, but a record is written only when it is the
 * first of the list or differs from the record before it under the layout's
 * duplicate test (-U).  unitDataInfo is required.  0, or negative. */
int tl_outputTempFile_list_unique(tl_list *list, FILE *tmp, UnitDataInfo *unitDataInfo);

/* Appends the sorted chunk index list to tmp as one new block starting at
 * *runOffset: the records written (-U: the first of each run of equal
 * ones), the index released (tl_releaseIndex: the list and the run state's
 * entry arrays), then a UnitDataInfo (pool) added to dataInfo.list and
 * counted in dataInfo.cnt, *runOffset moved past the block.  0, or 1 after
 * a message (none when a stop request cut the write short); the index is
 * released either way. */
int tl_appendBlock(tl_list *list, FILE *tmp, long *runOffset);

/* ==== streams ==== */

/* Closes f unless it is a standard stream, which is flushed instead.
 * Returns 0, or EOF with errno set when data could not be written, now or
 * by an earlier flush (the C library drops what it could not write, so only
 * the error indicator still tells; errno is then EIO). */
int tl_closeStream(FILE *f);

#endif /* TL_IO_H */
