/*
 * tl_fastsort.h - the record index sorts of a run that is not verbose.
 *
 * The sort module (tl_sortList) hands a list here when the run is not
 * verbose, naming the order by its kind (tl_orderKind: which layout, by
 * keys or whole records); these functions sort the entries with the
 * ordering rules of that order's comparators compiled inline, without a
 * call per comparison, always stably (equal records keep their input
 * order):
 *
 *   - whole records, or one byte key (fixed or variable layout): a
 *     most-significant-byte radix sort over the key bytes, finishing small
 *     groups by insertion;
 *   - one numeric key: a merge sort over a table of the keys' values read
 *     once;
 *   - one general numeric key (g): a merge sort over a table of 8-byte
 *     prefixes of the values, ties settled exactly;
 *   - otherwise a merge sort with the comparator inline.
 *
 * A stable sort has exactly one result, so the output is the plain merge
 * sort's, byte for byte, whichever sort served and whether or not its
 * scratch memory could be had.
 *
 * tl_fastsort_sink does the same for the merges, which re-place their front
 * entry in a sorted table after every record they write.
 *
 * tl_fastsort_parallel shares these sorts between worker threads for the
 * in-memory road: ranges sorted side by side and merged, or for the radix
 * sorts a shared first pass and the buckets side by side.
 *
 * A verbose run never comes here: it takes the plain function-pointer sorts
 * so that every comparator call is counted.  An order it does not know, or
 * scratch memory that cannot be had, leaves the work to the plain sort.
 */
#ifndef TL_FASTSORT_H
#define TL_FASTSORT_H

#include "tl_io.h"
#include "tl_sort.h"

/* The entries of these sorts are index items of the order's layout: a
 * fixed record address, a RecordInfo * or a RecordInfo_csv *. */

/* Sorts the n entries at base stably in the order of kind, with a scratch
 * table of n / 2 + 1 entries from the back side of the pool, released
 * before it returns.  1 when it sorted them; 0 when kind is not one it
 * knows or the scratch table could not be had (nothing moved). */
int tl_fastsort_stable(void **base, long n, tl_orderKind kind);

/* Re-places entry 0 of the n entries at base, the rest being sorted by the
 * order's comparator cmpTie (equal records by the units' index), where
 * tl_list_isort's swaps would take it: past every entry it orders after
 * (comparator exactly 1), found by binary search.  Inline for the presorted
 * merge's files (TL_ENTRY_FILE) of lines and CSV; any other entries through
 * the named comparator. */
void tl_fastsort_sink(void **base, long n, const tl_order *order);

/* Sorts the n entries at base stably in the order of kind on up to threads
 * threads (tl_parallel); the result is the one tl_fastsort_stable gives.
 * The tables it needs (8 bytes per entry, 32 for one numeric key) come from
 * the back side of the pool before any thread starts and go back before it
 * returns.  1 when it sorted them; 0 (nothing moved) when kind is not one
 * it knows, the index is too short to share, or a table could not be had:
 * the caller then sorts on one thread. */
int tl_fastsort_parallel(void **base, long n, tl_orderKind kind, int threads);

/* The order check of a presorted merge's load: the first of n index items
 * of the order kind that sorts strictly before the item above it (prev
 * above the first, when not NULL), -1 when all are in order, -2 when kind
 * is not one it knows.  Items come from a list, or for fixed records from
 * a buffer of n records of recLen bytes. */
long tl_fastsort_firstDescent(tl_list *items, long n, const void *prev, tl_orderKind kind);
long tl_fastsort_firstDescentFix(const char *buf, long n, long recLen, const void *prev,
                                 tl_orderKind kind);

/* The packed sorts below are the in-memory road's.  They count their
 * progress in the run's sort phase (tl_progressSortOf before them) as they
 * go, on every thread: the entries noted as they reach their places, the
 * radix passes over all of them by their shares (tl_progressSorted). */

/* Stable sort of n packed entries (64-bit numbers) by their bits from
 * `from` up, equal ones kept in order, on up to threads threads; tmp holds
 * n entries too.  Returns e or tmp, whichever holds the result, or NULL
 * (nothing moved) when its small count table could not be had. */
uint64_t *tl_fastsort_packed(uint64_t *e, uint64_t *tmp, long n, int from, int threads);

/* Sorts in place the n packed entries of lines at e (tl_packedIndex_variable:
 * lenBits of length, offBits of offset from base, their first bytes above)
 * by the records' whole bytes, descending with bDesc, on up to threads
 * threads; firstByte[b] .. firstByte[b + 1] are the entries whose record
 * begins with byte b.  Records that compare equal are the same bytes, so
 * the result has one meaning whatever the threads.  1 when sorted; 0 when
 * the records fall into groups too large to share between the threads or
 * a small table could not be had (the entries then are in no particular
 * order). */
int tl_fastsort_packedLines(uint64_t *e, long n, const char *base, int lenBits, int offBits,
                            const long *firstByte, int bDesc, int threads);

/* The first `bytes` (1 to 8) bytes at key as a big-endian number in the
 * top 8 * bytes bits of an entry, each byte turned (255 - b) when bDesc, so
 * that the numbers order as the keys do in their direction. */
static inline uint64_t tl_fastsort_fixPrefix(const char *key, int bytes, int bDesc)
{
    uint64_t v = 0;
    for (int j = 0; j < bytes; j++)
        v = v << 8 | (unsigned char)key[j];
    if (bDesc)
        v = ~v;
    return v << (64 - 8 * bytes);
}

/* Sorts the n packed entries of fixed-length records at e (the record's
 * number in the low idxBits bits, its key's first bytes above them as
 * tl_fastsort_fixPrefix makes them from bytes <= (64 - idxBits) / 8) by
 * their keys of keyLen bytes, key being the first record's key and records
 * recLen bytes apart; equal keys stay in input order, on up to threads
 * threads.  tmp holds n entries too.  Returns e or tmp, whichever holds the
 * result, or NULL (nothing moved) when a small table could not be had.
 * Afterwards the bits from 64 - 8 * bytes up only tell keys apart: two
 * entries that differ there hold different keys, equal ones may not. */
uint64_t *tl_fastsort_packedFix(uint64_t *e, uint64_t *tmp, long n, const char *key, long recLen,
                                long keyLen, int bytes, int idxBits, int bDesc, int threads);

/* Sorts in place the recs->n packed entries at e (as recs draws them: the
 * top bits an order number of the record's keys, tl_kcTextOrder or
 * tl_kcNumOrder) in the run's order: by those bits, where they agree by
 * the numbers of the key's further bytes (recs->order, when not NULL),
 * then by recs->tie (NULL: the bits are the whole key), where that finds
 * the keys equal by offset, which is input order.  groups, when not NULL, gives them grouped by the top byte
 * of their bits already, group b from groups[b] to groups[b + 1].  The
 * one stable result, so also the -U order, whatever the threads (up to
 * threads).  1 when sorted; 0 when a small table could not
 * be had (the entries then are in no particular order). */
int tl_fastsort_packedKeys(uint64_t *e, const tl_packedRecs *recs, const long *groups, int threads);

/* Loser tree over the front records of n sorted runs, for a merge that is
 * not verbose.  front[i] is the item of run i's current record, an index
 * item of the order kind; NULL once run i is finished.  Among equal records
 * the run with the lower tie[i] goes first.  Both arrays stay the caller's
 * and are read in place.
 *   tl_fastTree_create   plays every match; NULL when kind is not one it
 *                        knows or the pool has no room (then nothing is
 *                        left allocated)
 *   tl_fastTree_winner   the run whose front goes next, -1 when all are
 *                        finished
 *   tl_fastTree_replay   after run's front (or its tie) changed: plays the
 *                        matches on its way to the root again
 *   tl_fastTree_rebuild  after any fronts and ties changed: plays every
 *                        match again, with win as scratch of 2n entries
 *                        (no allocation: a worker thread may call it) */
typedef struct tl_fastTree tl_fastTree;
tl_fastTree *tl_fastTree_create(long n, tl_orderKind kind, void **front, const long *tie);
void tl_fastTree_destroy(tl_fastTree *t);
long tl_fastTree_winner(const tl_fastTree *t);
void tl_fastTree_replay(tl_fastTree *t, long run);
void tl_fastTree_rebuild(tl_fastTree *t, long *win);

#endif
