/*
 * tl_io.h
 *
 * Input loading, output and block writers, and the standard-input sort.
 * Order of use: tl_inputFile fills the in-memory road's buffer; after the
 * sort, tl_outputFile_list (or _unique for -U) writes it.  The split writes
 * each sorted chunk with tl_outputTempFile_list (or _unique).  tl_stdin is a
 * whole road on its own, called by the driver when no input file is named
 * or the only one is a stream (tl_input.h).
 * All of them read their settings from argsInfo, print their own message
 * on failure and take their buffers from the run's pool.
 */
#ifndef TL_IO_H
#define TL_IO_H

#include "tl_types.h"

struct tl_msg;


/* ==== input loading ==== */

/* Reads every input file of argsInfo.arrInFile, in command-line order, into
 * filCmt, which must hold totalFileSize + inFileNums * sep_len bytes.  CSV
 * files with -H lose their first line (the first file's one is kept in
 * argsInfo.header for the output); a variable-length or CSV file whose last
 * record lacks the newline code gets one, so records never run across files.
 * On return argsInfo.totalFileSize is the number of bytes placed.
 * Returns 0, or 1 after printing why a file could not be read. */
int tl_inputFile(char *filCmt);

/* fread for the large reads of a chunk: up to n bytes of fp into dst, fewer
 * only where the file ends or a read fails (ferror(fp) then tells which).
 * A large read of a regular file is shared between worker threads. */
long tl_readChunk(FILE *fp, char *dst, long n);

/*
 * Every road reads a regular input file up to fi->size, the size measured
 * when the arguments were checked, and no further: bytes appended while the
 * run goes on are never read, and where the file is still being written
 * the record at that size ends there, as at the end of a file.  A read
 * that brings fewer bytes than that size allows, with no read failing,
 * means the file shrank: the run fails naming it (tl_reportShrunk).
 * Streams (fi->bStream) have no such size; see tl_input.h.
 */

/* Opens input fi for binary reading, unbuffered: its readers read in large
 * requests of their own.  A stream among other inputs is opened as its
 * copy.  Returns the stream the caller closes, or NULL after openFailed
 * (with the path), setbufFailed, or the shrink message when the file is
 * already shorter than fi->size. */
FILE *tl_openInput(const FileInfo *fi, const struct tl_msg *openFailed, const struct tl_msg *setbufFailed);

/* After a read of fp (input fi) brought fewer bytes than fi->size allows:
 * 1 after the message that fi shrank when no read failed; 0 (nothing
 * printed, for the caller's read message) when one did. */
int tl_reportShrunk(FILE *fp, const FileInfo *fi);

/* ==== the CSV header line (-H) ==== */

/* Most bytes at the start of an input searched for its header line, and the
 * bytes a stream is read by while it is searched. */
#define TL_HEADER_SEARCH_MAX  1048576L
#define TL_HEADER_SEARCH_STEP 1024L

/* The end of the header line (just past its newline code) among the first
 * n bytes at buf, at most TL_HEADER_SEARCH_MAX of them; bytes before from
 * are known to hold no whole newline code.  -1 when there is none. */
long tl_csvHeaderEnd(const char *buf, long from, long n);

/* Keeps the len bytes at line as the run's header line (argsInfo.header,
 * pool memory owned by the run, and headerLen).  0, or 1 when the pool has
 * no room (nothing printed). */
int tl_keepCsvHeader(const char *line, long len);

/* The header line at the start of the stream in (input fi, fi->size bytes
 * long), read in TL_HEADER_SEARCH_STEP steps; kept with bKeep.  Leaves in
 * just after it.  0 with *headerLen set, or 1 after the header message (no
 * newline code in the first min(size, 1 MB) bytes, or no memory), the
 * shrink message, or when a read or seek failed the read message naming
 * fi. */
int tl_readCsvHeader(FILE *in, const FileInfo *fi, int bKeep, long *headerLen);

/* ==== the -O and -E files ==== */

/* Opens path for the run's output.  A regular file (or a new one, also
 * the one a dangling link names) is written to a new owner-only file in
 * its folder, which tl_commitOutputFile puts in its place, with the old
 * file's permission bits less setuid and setgid, once the run has
 * succeeded; anything else (a device, a pipe, a folder that takes no new
 * file) is opened in place.  Returns a "wb" stream the caller closes, or
 * NULL with errno set and -O untouched. */
FILE *tl_openOutputFile(const char *path);

/* The same for the -E error file. */
FILE *tl_openErrorFile(const char *path);

/* Renames the completed error file and output over -E and -O (their
 * streams closed first).  0 (also when nothing is pending), or 1 after a
 * message, the new files removed and -E and -O as they were. */
int tl_commitOutputFile(void);

/* Removes an output and error file that will not be completed; -O and -E
 * stay as they were.  Safe when nothing is pending.  Also forgets that -O
 * was opened in place (which tl_printFailure says of a failed run). */
void tl_discardOutputFile(void);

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

/* ==== the temporary file ==== */

/* Where in its life a temporary file that cannot be removed is: its blocks
 * being written (the output not yet opened), the output opened but nothing
 * merged into it, or the merge begun. */
enum tl_tempStage { TL_TEMP_SPLIT = 0, TL_TEMP_OUTPUT, TL_TEMP_MERGE };

/* 0 when the temporary folder (argsInfo.tmpFile.dir) is a folder this
 * process may read and write, else 1 after the folder message.  Asked by
 * every road that creates a file there, when it knows it will (before the
 * split of the input files, at the first spill of a stream, before a merge
 * in passes or the copy of a stream), and before any output is written. */
int tl_checkTempFolder(void);

/* What a road that sorts through the temporary file adds to the shared
 * life cycle of tl_sortThroughTempFile.  The hooks print the road's own
 * verbose lines and messages; only split does any work. */
typedef struct tl_tempRoad {
    /* Appends every block of the road to tmpFile (created, buffered) and
     * fills dataInfo.  0, or 1 after its message. */
    int (*split)(void *ctx);
    void *ctx;
    /* Verbose lines: the split begins; it is done (dataInfo.cnt blocks,
     * start to finish) and the merge begins; the merge is done (start to
     * finish).  The clock stamps are taken around them. */
    void (*noteSplitStart)(void);
    void (*noteSplitDone)(void);
    void (*noteMergeDone)(void);
    /* Prints that the temporary file at path could not be removed, for
     * the reason err (errno of the removal). */
    void (*reportUndeleted)(enum tl_tempStage stage, const char *path, int err);
    /* Printed when argsInfo.tmpFile has no folder or path; NULL: the
     * folder message with an empty folder. */
    const struct tl_msg *noPath;
    /* 1: a failed write of the CSV header line is a failed merge too (its
     * message follows the write message). */
    int bHeaderInMerge;
    /* 1: the merge-done line comes before the removal, 0: after it, and
     * only when the removal succeeded. */
    int bNoteBeforeRemoval;
} tl_tempRoad;

/* The one life cycle of the temporary file:
 *
 *   check the folder -> create exclusively (0600) and buffer -> split
 *   (the road appends its blocks) -> close, checked -> reopen for reading
 *   -> open the output (only now, so -O may name an input file) -> the CSV
 *   header line, then merge all blocks -> close both, checked -> remove.
 *
 * Every return after the creation, success or failure, has closed the
 * streams and removed the file; a file already at the path is not ours and
 * is neither written nor removed.  A failed removal fails the run although
 * the output is complete.  0, or 1 after the failing step's message. */
int tl_sortThroughTempFile(const tl_tempRoad *road);

/* ==== standard-input sort ==== */

/* Reads up to want bytes of the stream in (input fi; NULL for standard
 * input) into dst.  The run is asked whether to stop before every read,
 * and a wait for input (a pipe may stay silent) ends on a stop signal; each
 * read asks only for what has arrived (FIONREAD), so that no request
 * outlives a signal inside the C library's own read loop.  Returns the
 * bytes read, with *bInputEnd = 1 when the input ended before want bytes,
 * or -1 after a stop request or a read error (its message printed). */
long tl_readStream(FILE *in, const FileInfo *fi, char *dst, long want, int *bInputEnd);

/* Sorts whatever arrives on standard input, or on the run's only input
 * when that is a stream (tl_input.h), and writes it to the -O file or
 * standard output.  Input that ends within the first chunk is sorted in
 * memory; otherwise every chunk becomes a sorted block of the temporary file
 * (created exclusively, removed on every return) and the blocks are merged.
 * An empty input is an empty sort.  Expects the options settled, the pool
 * created and dataInfo present.  0 when the output is complete, 1 after a
 * printed failure. */
int tl_stdin(void);

#endif /* TL_IO_H */
