/*
 * tl_stdin.h - the standard-input road: standard input, or the run's only
 * input when that is a stream (tl_input.h), read in chunks and sorted in
 * memory when it ends within the first one, else spilled to the temporary
 * file as sorted blocks and merged.  The driver calls tl_stdin when no
 * input file is named or the only one is a stream.
 */
#ifndef TL_STDIN_H
#define TL_STDIN_H

/* Sorts whatever arrives on standard input, or on the run's only input
 * when that is a stream (tl_input.h), and writes it to the -O file or
 * standard output.  Input that ends within the first chunk is sorted in
 * memory; otherwise every chunk becomes a sorted block of the temporary file
 * (created exclusively, removed on every return) and the blocks are merged.
 * An empty input is an empty sort.  Expects the options settled, the pool
 * created and dataInfo present.  0 when the output is complete, 1 after a
 * printed failure. */
int tl_stdin(void);

#endif /* TL_STDIN_H */
