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

#include "tl_types.h"

/* One build: the buffer, and what the steps have made of it so far. */
typedef struct tl_indexBuild {
    char *cmt;        /* the buffer indexed */
    long size;        /* its bytes */
    int bInputEnd;    /* 1: they end the input (see tl_sort.h) */
    int threads;      /* 1, or the threads the cut is shared by */
    long whole;       /* shared cut: the bytes it covers, records whole */
    void *arr;        /* the entry array (pool) */
    long cap;         /* entries it holds (the cut on this thread grows it) */
    long rejects;     /* entries the cut already knows placing will leave
                         out, -1 when it did not count them */
} tl_indexBuild;

/* What a layout gives the frame. */
typedef struct tl_indexSteps {
    const char *name;     /* the builder's name in the verbose timing line */
    int bCsv;             /* which error file text (tl_openErrFile) */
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

/* Indexes the size bytes at cmt (bInputEnd: the end of the input) in the
 * steps' layout.  On success recordInfoArray is the entry array and the
 * list (pool) belongs to the caller with it; NULL after a message. */
tl_list *tl_buildIndex(const tl_indexSteps *steps, char *cmt, long size, int bInputEnd);

#endif /* TL_INDEX_H */
