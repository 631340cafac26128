/*
 * tl_index.h - the frame of the two newline-ended index builders.
 *
 * The variable-length builder (tl_sort_variable) and the CSV builder
 * (tl_sort_csv) index a buffer in the same steps; only how a record is cut
 * and what is located in it differ:
 *
 *   open the error file -> how many threads the cut may share -> the list
 *   and a first entry array -> cut the buffer into entries (on this thread,
 *   or shared) -> size the list -> place the entries in it (the layout's
 *   step: error-file rejects, located columns) -> publish the arrays in
 *   the run state -> the verbose timing line.
 *
 * tl_buildIndex runs the frame; a layout gives its steps in a
 * tl_indexSteps.  The contracts of the builders themselves (what they set,
 * who owns the list) are in the layouts' headers.
 */
#ifndef TL_INDEX_H
#define TL_INDEX_H

#include "tl_control.h"
#include "tl_types.h"
#include "tl_message.h"
#include "tl_sort.h"

#include <limits.h>

/* One build: the buffer, and what the steps have made of it so far. */
typedef struct tl_indexBuild {
    char *cmt;        /* the buffer indexed */
    long size;        /* its bytes */
    int bInputEnd;    /* 1: they end the input (see tl_sort.h) */
    int threads;      /* 1, or the threads the cut is shared by */
    long whole;       /* shared cut: the bytes it covers, records whole */
    int bOpenEnd;     /* shared cut: the bytes after its last record are
                         the caller's to carry (the layout finds where) */
    void *arr;        /* the entry array (pool) */
    long cap;         /* entries it holds (the cut on this thread grows it) */
    long rejects;     /* entries the cut already knows placing will leave
                         out, -1 when it did not count them */
} tl_indexBuild;

/* What a layout gives the frame. */
typedef struct tl_indexSteps {
    const char *name;     /* the builder's name in the verbose timing line */
    long entrySize;       /* bytes of one entry */
    /* Sets threads (1 or more) and, when more, whole. */
    void (*share)(tl_indexBuild *b);
    /* The cut on this thread into arr (cap entries, grown) and the cut
     * shared by threads (arr made by it); both set bufDealedSize.  The
     * number of entries, or -1 after a message. */
    long (*cut)(tl_indexBuild *b);
    long (*cutShared)(tl_indexBuild *b);
    /* Places the n entries in list (sized for n), leaving out what goes to
     * the error file and compacting it.  0, or 1 after a message. */
    int (*place)(tl_indexBuild *b, long n, tl_list *list);
} tl_indexSteps;

/* ---- the sequential cut's record steps ---- */

/* The record that starts at p, the bytes up to limit left to cut, found the
 * newline code ending it (NULL: none ends the bytes left) and sepLen that
 * code's length; bEnd: limit ends the input (or one of its files), so that
 * the bytes left are its last record however long.  1 with the record's
 * end in *pnext; 0 when no record is cut there (none is left, or the bytes
 * left are a record the input continues after limit, the caller's to carry
 * however long); -1 with *pnext set too when the record is longer than a
 * record may be, after its message with bReport (a thread's cut reports it
 * later). */
static inline int tl_cutRecord(char *p, char *limit, char *found, long sepLen, int bEnd,
                               int bReport, char **pnext)
{
    char *next = found != NULL ? found + sepLen : limit;
    if (found == NULL && (!bEnd || p == limit))
        return 0;
    *pnext = next;
    if (tl_recordTooLong(next - p)) {
        if (bReport)
            tl_reportLongRecord(p, next - p);
        return -1;
    }
    return 1;
}

/* Grows the entry array of b (entrySize bytes an entry) to newCap entries
 * with one reallocation; 0, or -1 after a message with b->arr kept. */
int tl_cutGrow(tl_indexBuild *b, long newCap, long entrySize);

/*
 * The cut on this thread of b's buffer into b->arr, grown as needed: the
 * number of entries, or -1 after the message of a record too long or of
 * memory.  bufDealedSize gains the bytes the records cover.  The layout
 * gives its steps as template arguments, so that the loop calls nothing
 * per record, each on its state S:
 *   FIND(s, p, plimit, pbEnd): the newline code that ends the record at p,
 *       or NULL; it may pull the limit of the bytes left in (setting *pbEnd:
 *       the limit ends an input file);
 *   GROW(s, cap, p): the capacity after cap, p the first record not stored;
 *   FILL(e, p, len): the entry of the record.
 */
template <typename E, typename S, char *(*FIND)(S *, char *, char **, int *),
          long (*GROW)(const S *, long, char *), void (*FILL)(E *, char *, long)>
static inline long tl_cutSequential(tl_indexBuild *b, S *layout)
{
    long size = b->size > 0 ? b->size : 0;
    char *p = b->cmt, *end = b->cmt + size;
    long sepLen = argsInfo.sep_len;
    E *arr = (E *)b->arr;
    long cap = b->cap, n = 0;
    for (;;) {
        if (tl_pollStopAt(n))
            return -1; /* the run stops; its end says why */
        char *limit = end;
        int bEnd = b->bInputEnd;
        char *found = FIND(layout, p, &limit, &bEnd);
        char *next;
        int r = tl_cutRecord(p, limit, found, sepLen, bEnd, 1, &next);
        if (r < 0)
            return -1;
        if (r == 0)
            break;
        if (n == cap) {
            if (tl_cutGrow(b, GROW(layout, cap, p), (long)sizeof(E)) != 0)
                return -1;
            arr = (E *)b->arr;
            cap = b->cap;
        }
        FILL(&arr[n], p, next - p);
        bufDealedSize += next - p;
        n++;
        p = next;
        if (found == NULL && limit == end)
            break;
    }
    return n;
}

/* ---- the cut shared by threads ---- */

/*
 * The buffer is divided into slices that begin on record boundaries; every
 * thread counts the records of its slice, the run's thread makes the array
 * for all of them, and every thread fills its part, each cutting exactly as
 * the sequential loop does.  The layout gives where the slices start and
 * the per-slice cut; the frame runs the passes and sums what they found.
 */

#define TL_CUT_MAX 256

typedef struct tl_cutSlices {
    char *cmt;
    long size;
    int tasks;
    int bOpenEnd;                   /* unended bytes at the end are no record */
    void *arr;                      /* NULL: count; else fill this array */
    long from[TL_CUT_MAX + 1];      /* slice starts; from[tasks] = size */
    long count[TL_CUT_MAX];         /* records of each slice */
    long first[TL_CUT_MAX];         /* index of each slice's first record */
    long bytes[TL_CUT_MAX];         /* filling: bytes its records cover */
    long maxLen[TL_CUT_MAX];        /* filling: its longest record, or 0 */
    long shortRecs[TL_CUT_MAX];     /* filling: records shorter than the keys */
    int bBadLen[TL_CUT_MAX];        /* a record too long to index: */
    char *badRec[TL_CUT_MAX];       /* its first byte */
    long badRecLen[TL_CUT_MAX];     /* and its length */
} tl_cutSlices;

typedef struct tl_cutSteps {
    /* Sets from[0 .. tasks]; 0, or -1 after a message. */
    int (*starts)(tl_cutSlices *c);
    /* The cut of slice t (a tl_parallel_run task on the tl_cutSlices):
     * counts its records into count[t] and, when arr is set, fills its
     * entries from first[t] with bytes, maxLen and shortRecs; a record too
     * long stops it (tl_cutNoteLong). */
    void (*slice)(void *c, int t);
    int bShortCounted;      /* 1: the slices count shortRecs */
} tl_cutSteps;

/* Slice t of c met the record of len bytes at rec, too long to index. */
inline void tl_cutNoteLong(tl_cutSlices *c, int t, char *rec, long len)
{
    c->bBadLen[t] = 1;
    c->badRec[t] = rec;
    c->badRecLen[t] = len;
}

/* The size bytes at cmt (records whole, or with bOpenEnd a record cut
 * short at the end) in threads slices with their records counted: a new
 * cut (C heap, freed with free) and the number of records in *pn; NULL
 * after a message. */
tl_cutSlices *tl_cutCount(const tl_cutSteps *s, char *cmt, long size, int threads, int bOpenEnd,
                          long *pn);

/* The shared cut of the first b->whole bytes of b into a new array b->arr
 * (pool) of entrySize-byte entries: bufDealedSize becomes the bytes of the
 * records, argsInfo.maxRecLen is raised to the longest the slices saw and
 * b->rejects counts the short records when the slices count them.  The
 * number of records, or -1 after a message. */
long tl_cutShared(tl_indexBuild *b, const tl_cutSteps *s, long entrySize);

/* Indexes the size bytes at cmt (bInputEnd: the end of the input) in the
 * steps' layout.  On success recordInfoArray is the entry array and the
 * list (pool) belongs to the caller with it; NULL after a message. */
tl_list *tl_buildIndex(const tl_indexSteps *steps, char *cmt, long size, int bInputEnd);

#endif /* TL_INDEX_H */
