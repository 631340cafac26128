/*
 * tl_origin.h - where the bytes a cut reads lie in their inputs, and the
 * CSV quotes that an input leaves open.
 *
 * Messages about what is being read name the input and the byte offset
 * through the same origins: the input a slot holds (tl_originName) and the
 * input offset of a byte in the buffers (tl_originOf), on every road and
 * for every layout.
 *
 * A CSV record ends at a newline code outside quotes, so a quote that an
 * input never closes makes its last record run to the end of the input,
 * which closes it as the end of a file closes any last record.  The record
 * is kept as it is and the run succeeds, but it says so: one warning per
 * input, naming it, the byte offset of the open quote from the input's
 * start and the bytes from that quote to the input's end.
 *
 * The CSV cut finds such a quote in the buffer it cuts.  The road that
 * filled the buffer has said where its bytes lie, as origins: one per file
 * slot of the buffer (the in-memory load holds one slot per input file,
 * every other buffer one input in slot 0).  A cut may go over the same
 * bytes more than once (the count and fill passes of a shared cut, a fast
 * index given up for the usual one) and on worker threads, so a quote is
 * noted once per input, under a lock.  A slot no road has placed (the
 * partition road's ranges) notes nothing.
 *
 * Order of use: tl_originsReset (as a run starts and in its cleanup) ->
 * tl_originSet and tl_originPlace by a road before each cut ->
 * tl_noteOpenQuote by the cut -> tl_warnOpenQuotes by the driver once the
 * run has completed.
 */
#ifndef TL_ORIGIN_H
#define TL_ORIGIN_H

/* Inputs are numbered as argsInfo.arrInFile; standard input is this. */
#define TL_ORIGIN_STDIN (-1L)

/* Forgets every origin and note. */
void tl_originsReset(void);

/* Slot slot of the buffers cut next holds bytes of input input, of size
 * bytes in all; then tl_originPlace: the byte at base is the byte at offset
 * at of that input.  Short of memory for the slot it stays unplaced. */
void tl_originSet(long slot, long input, long long size);
void tl_originPlace(long slot, const char *base, long long at);

/* The cut's side: the quote at address quote, in the buffer bytes of slot
 * slot, opens a quoted stretch that the end of its input closes.  Safe on
 * worker threads. */
void tl_noteOpenQuote(long slot, const char *quote);

/* The warnings of the noted quotes, one per input in input order
 * (tl_warn). */
void tl_warnOpenQuotes(void);

/* The name of the input slot slot holds, for messages: its path, or
 * MSG_STDIN_NAME; "" when no road has set the slot. */
const char *tl_originName(long slot);

/* Where the byte at p lies: 1 with *slot and *at, its offset in the slot's
 * input, when a placed slot's bytes (up to the newline code a road added
 * after them) hold it; 0 when none does. */
int tl_originOf(const char *p, long *slot, long long *at);

#endif /* TL_ORIGIN_H */
