/*
 * tl_partition - record boundaries for cutting inputs into ranges.
 *
 * A sort spread over several machines cuts every input into byte ranges
 * that start and end on record boundaries, so that each range can be read
 * and sorted by the engine on its own and every record lies in exactly one
 * range.  Where a record ends is decided here by the same rules as the
 * index builders use:
 *
 *   - lines end just after the newline code (LF, CR or CR LF);
 *   - CSV records end just after a newline code found outside quotes: the
 *     double quotes seen since the record began are counted, and a newline
 *     code after an odd count is part of a quoted value.
 *
 * (Fixed-length records need no scan: their boundaries are multiples of the
 * record length.)
 *
 * A scan is one forward pass over any number of consecutive blocks, with
 * its state carried in a tl_cutState from block to block, so a file is
 * scanned in buffer-sized pieces without ever holding it whole:
 *
 *   tl_cutState st;  tl_cut_init(&st, "\r\n", 1);
 *   n = tl_cut_scan(&st, block, len, ends, max);   ... next block ...
 *
 * Offsets handed back count from the start of the whole scan, not of the
 * block.
 *
 * A whole file is planned with tl_cut_plan, which finds the boundaries of
 * its ranges and some sample records without reading it all: it counts the
 * quotes (CSV only) on several threads and then looks at a few bytes near
 * each boundary and sample (see tl_partition.cpp).
 *
 *   tl_cutPlan plan;  tl_cut_plan(fd, "\n", 1, step, start, 500, 4, &plan);
 *   ... plan.bounds, plan.samples ...  tl_cut_plan_free(&plan);
 */
#ifndef TL_PARTITION_H
#define TL_PARTITION_H

#include <cstdio>

typedef struct {
    char sep[4];         /* the newline code, 1 or 2 bytes */
    int sepLen;          /* its length */
    int bQuote;          /* 1: CSV, a newline code inside quotes is no end */
    int bInQuote;        /* an odd number of quotes since the record began */
    int matched;         /* bytes of sep matched at the end of the last block */
    long long offset;    /* bytes scanned so far */
} tl_cutState;

/* Starts a scan for records ended by sep ("\n", "\r" or "\r\n"); bQuote
 * for CSV.  Returns 0, or 1 when sep is not 1 or 2 bytes. */
int tl_cut_init(tl_cutState *st, const char *sep, int bQuote);

/* Scans the next len bytes of the input at buf and stores the offset just
 * past every record end in them into ends[0 ..], at most max of them.
 * Returns the number stored; when ends fill up the scan stops just after
 * the last end stored (st->offset tells where), so the caller can go on
 * from there with the rest of the block. */
long tl_cut_scan(tl_cutState *st, const char *buf, long len, long long *ends, long max);

/* The ranges and samples of one file. */
typedef struct {
    long long *bounds;   /* range boundaries, as tl_cut_file finds them */
    long nBounds;
    long long *samples;  /* sample k is bytes [samples[2k], samples[2k+1]) */
    long nSamples;
} tl_cutPlan;

/* Plans the file open on fd from byte start on: the boundaries of
 * tl_cut_file with step, and up to nSamples sample records, each the
 * record that begins at the first record boundary at or after one of
 * nSamples evenly spaced offsets (the first of them start), in file
 * order, without repeats and only records ended by a newline code.  CSV
 * quotes are counted on up to threads threads.  Returns 0 with *plan's
 * arrays allocated here (tl_cut_plan_free frees them), or 1 on bad
 * arguments, a read error or lack of memory (nothing to free). */
int tl_cut_plan(int fd, const char *sep, int bQuote, long long step, long long start,
                long nSamples, int threads, tl_cutPlan *plan);
void tl_cut_plan_free(tl_cutPlan *plan);

/* The boundaries of ranges of about step bytes in the open file fp, read
 * from byte start on (the first record begins there, e.g. after a header
 * line): the first record end at or after start + step, then the first at
 * or after that end + step, and so on, the file's size not included.  Offsets
 * count from the file's beginning.  The results go to *out (allocated here with malloc, the caller
 * frees it) and their count to *count.  Returns 0, or 1 on a read error or
 * lack of memory (*out is then NULL). */
int tl_cut_file(FILE *fp, const char *sep, int bQuote, long long step, long long start,
                long long **out, long *count);

#endif /* TL_PARTITION_H */
