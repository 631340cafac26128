/*
 * tl_input.h - reading the run's inputs.
 *
 * Every road reads its input files through this module: a regular file by
 * the size measured when the arguments were checked (first section), the
 * CSV header line of -H found the same way on every road (second), and
 * the files that are streams as they arrive (last).
 *
 * A pipe, a FIFO, a device, or a file whose size reads 0 (those of /proc
 * and /sys among them) has no measured size: the check marks it a stream
 * (FileInfo.bStream), and it is read to its end as it arrives, as standard
 * input is:
 *
 *   - the run's only input: the standard-input road reads it (tl_stdin),
 *     in memory when it ends within the first chunk, else spilling blocks
 *     to the temporary file, which is then needed only from that spill;
 *   - among other inputs: before any road starts, each such stream is
 *     copied into a file of the temporary folder (created exclusively,
 *     owner-only, under a name with a random part), and the roads read the
 *     copy by its size in its place (tl_openInput).  A stream that brings
 *     no byte needs no copy and no temporary folder.  The copies are
 *     removed when the run ends, whichever way it ends.
 *
 * Order of use: the argument check marks the streams; the driver calls
 * tl_copyStreamInputs once the options are settled and before the memory
 * is sized (the copies' sizes count); the roads then open their inputs
 * with tl_openInput and read them (tl_inputFile for the in-memory road,
 * tl_readChunk for the split, tl_readCsvHeader for the merges); the driver
 * calls tl_removeInputCopies when the road is done, and
 * tl_CleanupGlobalVars calls it again on every exit.
 */
#ifndef TL_INPUT_H
#define TL_INPUT_H

#include "tl_types.h"

struct tl_msg;

/* ==== input files read by their measured size ==== */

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

/* Bytes of an input read between two looks for a stop request, each piece
 * counted in the progress. */
#define TL_READ_PIECE (32L << 20)

/* 1 when the n bytes at data end with the run's newline code. */
int tl_endsWithSep(const char *data, long n);

/*
 * Every road reads a regular input file up to fi->size, the size measured
 * when the arguments were checked, and no further: bytes appended while the
 * run goes on are never read, and where the file is still being written
 * the record at that size ends there, as at the end of a file.  A read
 * that brings fewer bytes than that size allows, with no read failing,
 * means the file shrank: the run fails naming it (tl_reportShrunk).
 * Streams (fi->bStream) have no such size; see below.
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


/* ==== input files that are streams ==== */

/* The run's only input when it is a stream, else NULL. */
const FileInfo *tl_streamInput(void);

/* 1 when the run reads one stream on the standard-input road: standard
 * input (no input file named) or its only input, a stream. */
int tl_readsStream(void);

/* Opens the stream input fi for reading without waiting in open (a FIFO
 * without a writer would hold the run there, out of a stop request's
 * reach; its reads wait in poll instead, see tl_readStream).  Returns the
 * stream the caller closes, or NULL after the open message. */
FILE *tl_openStream(const FileInfo *fi);

/* Reads up to want bytes of the stream in (input fi; NULL for standard
 * input) into dst.  The run is asked whether to stop before every read,
 * and a wait for input (a pipe may stay silent) ends on a stop signal; each
 * read asks only for what has arrived (FIONREAD), so that no request
 * outlives a signal inside the C library's own read loop.  Returns the
 * bytes read, with *bInputEnd = 1 when the input ended before want bytes,
 * or -1 after a stop request or a read error (its message printed). */
long tl_readStream(FILE *in, const FileInfo *fi, char *dst, long want, int *bInputEnd);

/* Copies every stream among several inputs (see above), setting its size,
 * copyPath and the run's totals.  0, or 1 after the message (a stop, a
 * read or write failure, an unusable temporary folder, a fixed-length
 * stream that is not whole records). */
int tl_copyStreamInputs(void);

/* Removes the copies made by tl_copyStreamInputs.  0, or 1 after the
 * message for a copy that could not be removed. */
int tl_removeInputCopies(void);

#endif /* TL_INPUT_H */
