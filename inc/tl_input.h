/*
 * tl_input.h - input files that are streams.
 *
 * The roads read a regular input file by the size measured when the
 * arguments were checked (tl_io.h).  A pipe, a FIFO, a device, or a file
 * whose size reads 0 (those of /proc and /sys among them) has no such size:
 * the check marks it a stream (FileInfo.bStream), and it is read to its end
 * as it arrives, as standard input is:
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
 * is sized (the copies' sizes count), tl_removeInputCopies when the road
 * is done, and tl_CleanupGlobalVars calls it again on every exit.
 */
#ifndef TL_INPUT_H
#define TL_INPUT_H

#include "tl_types.h"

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

/* Copies every stream among several inputs (see above), setting its size,
 * copyPath and the run's totals.  0, or 1 after the message (a stop, a
 * read or write failure, an unusable temporary folder, a fixed-length
 * stream that is not whole records). */
int tl_copyStreamInputs(void);

/* Removes the copies made by tl_copyStreamInputs.  0, or 1 after the
 * message for a copy that could not be removed. */
int tl_removeInputCopies(void);

#endif /* TL_INPUT_H */
