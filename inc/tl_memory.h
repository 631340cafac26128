/*
 * tl_memory.h - the memory pool every run takes its working memory from.
 *
 * One region is requested from the C heap when a run starts and handed back
 * when it ends.  Inside it the pool serves three kinds of request:
 *
 *   tl_malloc / tl_free      best fit among the free blocks, released in any
 *                            order; freed neighbours merge at once.
 *   tl_malloc_hwm            placed at the high-water mark (the low end of
 *                            the last free block), so that a table which
 *                            later grows with tl_realloc usually finds the
 *                            free space right behind itself.
 *   tl_qmalloc / tl_qfree    scratch buffers taken like a stack from the high
 *                            end, released in reverse order; no search and
 *                            no block headers.
 *
 * Region layout, low addresses first:
 *
 *   region                                                            end
 *   | tl_mem_pool | tl_list | sentinel | mmu|data | mmu|data | ... |<- back side ->|
 *     the pool     listFree   edge_mmu   ^start              edge ^  q-buffers,
 *                                                                    newest lowest
 *
 * The front side is a chain of blocks, each a tl_mmu header directly
 * followed by its data, with no gaps; the chain is circular and doubly
 * linked through the sentinel (status 0, size 0, so it never counts as free
 * and never merges).  The last block of the chain ends exactly at edge.
 * Each back-side buffer is an 8-byte length word (rounded size + 8) followed
 * by its data; edge points at the length word of the newest one and equals
 * end while none is live.
 *
 * The free list holds the header address of every free block, sorted by
 * (size, address), a total order: any block is found by binary search, and a
 * block whose size changed is re-placed by one binary insertion
 * (tl_list_isort2).  Its table lives on the C heap.
 *
 * With autoExtend = 1 a request the pool cannot serve goes to the C heap;
 * the release calls recognise such blocks by their address lying outside the
 * region.  Each such block is chained to the pool through a small header in
 * front of it, so that tl_mem_pool_free releases whatever a run (a failed
 * one in particular) did not give back, as it does for the region.
 *
 * Rules for callers: a block from tl_malloc, tl_malloc_hwm, tl_realloc or
 * tl_realloc_both is released with tl_free (tl_qfree passes it on); a buffer
 * from tl_qmalloc only with tl_qfree, newest first; or either is left to
 * tl_mem_pool_free, which releases all at once.  No data is initialised.
 * Sizes are rounded up to a multiple of 8; negative sizes yield NULL.
 */
#ifndef TL_MEMORY_H
#define TL_MEMORY_H

#include "tl_types.h"
#include "tl_list.h"

/* Block states of a front-side header; the sentinel holds 0. */
enum { Allocated = 65, Free = 70 };

/* Header in front of every front-side block. */
typedef struct _tl_mmu {
    struct _tl_mmu *prev;  /* block directly below; the sentinel for the first */
    struct _tl_mmu *next;  /* block directly above; the sentinel for the last */
    long status;           /* Allocated, Free, or 0 for the sentinel */
    long size;             /* data bytes after the header, a multiple of 8 */
} tl_mmu;

struct tl_mem_pool {
    tl_mmu *start;       /* first block header; start .. end count as inside */
    long totalSize;      /* whole region in bytes, as requested */
    char *end;           /* one past the last byte of the region */
    long size;           /* bytes from start to end */
    char *edge;          /* low boundary of the back side; = end of the last block */
    tl_mmu *edge_mmu;    /* the sentinel header */
    tl_list *listFree;   /* free blocks sorted by (size, address) */
    long hsize;          /* size of one tl_mmu header */
    long num;            /* allocated front-side blocks served from the region */
    long qnum;           /* live back-side buffers */
    char *lastarr_back;  /* data address of the newest back-side buffer */
    long autoExtend;     /* 1: pass requests the pool cannot serve to the C heap */
    struct tl_heapBlock *heapBlocks; /* C-heap blocks handed out and not yet
                                      * released; tl_mem_pool_free frees them */
};
typedef struct tl_mem_pool _tl_mem_pool;

/* Call counters, counted only while VERBOSE is set and never reset: they
 * accumulate over all runs of the process. */
extern long _tl_malloc, _tl_malloc_hwm, _tl_qmalloc, _tl_realloc;
extern long _malloc, _realloc;  /* requests passed on to the C heap */
extern long _free, _qfree;      /* C-heap blocks released through the pool */

/* New pool over a region of size bytes taken from the C heap; NULL when the
 * region or the free list's table cannot be had.  Release with
 * tl_mem_pool_free. */
tl_mem_pool *tl_mem_pool_create(long size, long autoExtend);

/* Asks the system to back the size bytes at addr (a range of a pool) with
 * huge pages, from 64 MB on; a refusal changes nothing.  Worth it where the
 * range is filled and then read all over, as the in-memory sorts read their
 * input in sorted order: with 4 KB pages nearly every record would cost a
 * TLB miss as well as a cache miss.  Not for a pool that is only partly
 * used, such as the external road's: the system then makes whole 2 MB
 * pieces resident where a few pages were touched. */
void tl_hugePages(void *addr, long size);

/* Gives the pages of the pool's free blocks back to the system, keeping
 * the blocks themselves: for a run whose phases each fill a different part
 * of the pool, which would otherwise all stay resident together.  A block
 * given back reads as zeros when it is next used. */
void tl_mem_pool_trim(tl_mem_pool *pool);

/* Releases the whole pool in one call; nothing has to be given back first.
 * Frees, on the C heap: the free list's table, every block the pool passed
 * on to the C heap under autoExtend that is still chained to it (not
 * counted in _free), and last the region.  The region holds the pool record
 * itself, so pool is invalid afterwards and the caller clears its pointer;
 * every front-side block and back-side buffer still live goes with the
 * region.  NULL is ignored. */
void tl_mem_pool_free(tl_mem_pool *pool);

/* Best-fit block of size bytes; NULL when it cannot be had. */
void *tl_malloc(tl_mem_pool *pool, long size);

/* Block of size bytes at the low end of the last free block; NULL when it
 * cannot be had. */
void *tl_malloc_hwm(tl_mem_pool *pool, long size);

/* Back-side scratch buffer of size bytes; NULL when it cannot be had.
 * Release with tl_qfree, newest first. */
void *tl_qmalloc(tl_mem_pool *pool, long size);

/* Grows the block at addr (NULL: new block) to size bytes, in place when the
 * free block behind it allows; never shrinks.  Returns the (possibly new)
 * address, or NULL with the old block left intact. */
void *tl_realloc(tl_mem_pool *pool, void *addr, long size);

/* As tl_realloc, but also shrinks, handing the tail back as free space. */
void *tl_realloc_both(tl_mem_pool *pool, void *addr, long size);

/* Releases a front-side or C-heap block; NULL is ignored. */
void tl_free(tl_mem_pool *pool, void *addr);

/* Releases the newest back-side buffer (or passes a front-side block on to
 * tl_free, or a C-heap block to the C heap). */
void tl_qfree(tl_mem_pool *pool, void *addr);

/* Bytes a back-side buffer can take now without the pool passing the
 * request on to the C heap: the size of the free block at the top of the
 * front side, 0 when the top block is in use. */
long tl_qroom(tl_mem_pool *pool);

/* Verbose usage report: call counters, live blocks, free space. */
void tl_memInfo_print(tl_mem_pool *pool);

#endif /* TL_MEMORY_H */
