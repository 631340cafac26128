/*
 * tl_rangesort - one byte range of an input sorted into partition pieces.
 *
 * A sort spread over several machines cuts its inputs into byte ranges on
 * record boundaries (tl_partition), picks splitter records from samples of
 * the ranges, and then has every range sorted on its own and written out as
 * one piece per partition: piece 0 holds the records that order before
 * splitter 1, piece p those that order at or after splitter p and before
 * splitter p + 1, the last piece those at or after the last splitter.  Each
 * partition then merges its pieces from all ranges.  This module is that
 * middle step, as one engine operation:
 *
 *   tl_rangesort(argc, argv, job, result)
 *
 * argv is a sort's command line without input files, -O, -M or -H: keys,
 * layout (-C, -D, -L, -P), -S, -U, -N, -R, -A, -E, -W and -T mean what they
 * mean to a sort.  The operation
 *
 *   1. loads and checks the options as the driver does;
 *   2. indexes the splitters (the job's records, each one whole record that
 *      has the run's keys) and checks that they are in the run's order;
 *   3. reads bytes [start, end) of the input into the pool, completes its
 *      last record with the newline code when it lacks one (as a sort does
 *      for every input file) and indexes it with the run's builder, records
 *      without a key going to the -E file;
 *   4. sorts the index in memory in the run's order, stably;
 *   5. walks the sorted records and the splitters together: a record goes to
 *      the current piece while it orders before the next splitter, else the
 *      walk moves to the next piece first.  One comparison per record, plus
 *      one per splitter passed.  The comparison is the run's key order with
 *      no tie-break, so records with equal keys always share a piece; with
 *      -U only the first of each run of equal keys is written.
 *
 * Example, keys "0,1", splitters "c" and "e", range records d1 a1 e1 c1 a2:
 * sorted a1 a2 c1 d1 e1; piece 0 gets a1 a2, piece 1 c1 d1, piece 2 e1.
 *
 * A piece file is created (mode "wb") when its first record is written, so
 * pieces without records do not exist afterwards; on failure every piece
 * created is removed.  Without pieces (job->pieces NULL) steps 4 and 5 are
 * left out: the range is only read and indexed, for its samples.
 *
 * Samples: job->nSamples records evenly spaced among the range's records
 * (sorted when pieces are written, else in input order), for choosing
 * splitters.
 *
 * Run state: the operation is a run of the engine like tolvu_file: it owns
 * the process-wide run state from its start to its end (the caller takes
 * the run lock), and leaves it reset.  The host settings of tl_control
 * (quiet, threads) apply.
 *
 * What it takes from the sort module is kept to one small block at the top
 * of tl_rangesort.cpp: the layout's index builder, the in-memory sort of an
 * index and the run's record comparator.
 */
#ifndef TL_RANGESORT_H
#define TL_RANGESORT_H

/* What to sort and where the pieces go.  Every pointer belongs to the caller
 * and is only read. */
typedef struct tl_rangeJob {
    const char *path;             /* the input file */
    long long start;              /* first byte of the range */
    long long end;                /* one past its last byte (<= the file's size) */
    const char *const *splitters; /* nSplitters records, in the run's order */
    const long *splitterLens;     /* their lengths in bytes */
    long nSplitters;
    const char *const *pieces;    /* nSplitters + 1 piece paths, or NULL for samples only */
    long nSamples;                /* samples wanted (0: none) */
} tl_rangeJob;

/* What a successful run hands back.  samples and sampleEnds are allocated
 * with malloc and belong to the caller (free them; NULL when no sample was
 * taken); counts is the caller's array of nSplitters + 1 entries. */
typedef struct tl_rangeResult {
    long *counts;       /* records written to each piece */
    char *samples;      /* the sample records one after another */
    long *sampleEnds;   /* offset in samples just past sample i */
    long nSamples;      /* samples taken: at most the job's, at most the records */
    long dropped;       /* records without a key (to -E, or left out) */
} tl_rangeResult;

/* Runs one range partition (see above).  Returns 0 when every piece and the
 * error file are complete, 1 after printing why not (tl_failureKind tells a
 * usage error from another failure); on failure result holds nothing to
 * free. */
int tl_rangesort(int argc, char **argv, const tl_rangeJob *job, tl_rangeResult *result);

#endif /* TL_RANGESORT_H */
