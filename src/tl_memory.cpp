/*
 * tl_memory.cpp - the memory pool (region layout and rules in tl_memory.h).
 *
 * Free list.  Every free block is listed once in pool->listFree, sorted by
 * (size, address).  Whenever a free block's size changes, its entry is first
 * located by binary search on its *current* size and address, then the size
 * is changed, then that one entry is re-placed with tl_list_isort2.  The
 * order matters: once the size has changed the entry can no longer be
 * found.  When a split or a merge replaces one free block by another, the
 * new block takes over the old one's entry, so the list neither grows nor
 * shrinks.
 *
 * Best fit (tl_malloc) looks at the largest free block first (the last
 * entry) and scans from the smallest only when something fits.  The
 * high-water mark (tl_malloc_hwm) carves from the low end of the last block,
 * so the free remainder stays right above the block handed out and a later
 * tl_realloc grows it in place.  The back side (tl_qmalloc) carves from the
 * high end of the last block and moves edge down; tl_qfree moves it up again
 * by the released buffer's length word.
 *
 * Worked example (hsize 32, region of 1000 usable bytes after the sentinel):
 *
 *   create              [F 968]                                  edge = end
 *   a = malloc_hwm(100) [A 104][F 832]
 *   q = qmalloc(50)     [A 104][F 768]        | 64: len 64, 56 data |
 *   realloc(a, 200)     [A 200][F 672]        | q |   (grew in place)
 *   free(a)             [F 904]               | q |   (merged)
 *   qfree(q)            [F 968]                                  edge = end
 *
 * Requests the pool cannot serve go to the C heap when autoExtend is 1; the
 * release calls know them by their address lying outside the region.  Such
 * a block carries a tl_heapBlock header that links it into the pool's chain
 * of heap blocks, so that the pool's release frees it even when the run that
 * took it ended early (a failed run releases nothing but the pool itself).
 */
#include "tl_memory.h"
#include "tl_message.h"

#include <sys/mman.h>
#include <unistd.h>

long _tl_malloc, _tl_malloc_hwm, _tl_qmalloc, _tl_realloc;
long _malloc, _realloc;
long _free, _qfree;

/* ---- free-list order --------------------------------------------------- */

static bool addr_above(const void *a, const void *b)
{
    return (uintptr_t)a > (uintptr_t)b;
}

/* 1 when a sorts after b by (size, address), -1 otherwise; never 0, which
 * tl_list_isort2 requires. */
static int _cmpMmuSize(void *a, void *b)
{
    tl_mmu *x = (tl_mmu *)a, *y = (tl_mmu *)b;
    if (x->size > y->size || (x->size == y->size && addr_above(x, y)))
        return 1;
    return -1;
}

/* Match test: 1 when block a holds at least *n data bytes. */
static int _cmpIfSizeLarge(void *a, void *n)
{
    return ((tl_mmu *)a)->size >= *(long *)n ? 1 : 0;
}

/* 0 for the very block looked for, else the free-list order. */
static int _cmpIfEqual_dichotomize(void *a, void *b)
{
    return a == b ? 0 : _cmpMmuSize(a, b);
}

/* -1 when a must come after b in the free list, else 0. */
static int _cmpIfSizeAddr_check(void *a, void *b)
{
    tl_mmu *x = (tl_mmu *)a, *y = (tl_mmu *)b;
    if (x->size > y->size || (x->size == y->size && addr_above(x, y)))
        return -1;
    return 0;
}

/* ---- fault hooks (test builds only) ------------------------------------ */

/* Built with TOLVU_FAULT_HOOKS, the fault tests can make the nth counted
 * request fail as if memory were exhausted: kind 1 counts the pool's own
 * C-heap requests (the region, the free list's table, and the requests the
 * pool passes on), kind 2 every request made of the pool (a request that
 * falls through to another placement is counted again there).  Nothing is
 * counted until tl_heap_fault_arm is called; tl_heap_fault_disarm returns
 * the number of counted requests.  With kind 4 every counted request from
 * the nth on fails, as when memory has run out for good.  Normal builds
 * have none of this. */
#define TL_FAULT_HEAP 1u
#define TL_FAULT_POOL 2u
#define TL_FAULT_STICKY 4u

#ifdef TOLVU_FAULT_HOOKS
static long fault_at, fault_calls;
static unsigned fault_kinds;
static int fault_armed;

extern "C" __attribute__((visibility("default"))) void tl_heap_fault_arm(long n, unsigned kinds)
{
    fault_calls = 0;
    fault_at = n;
    fault_kinds = kinds;
    fault_armed = 1;
}

extern "C" __attribute__((visibility("default"))) long tl_heap_fault_disarm(void)
{
    fault_armed = 0;
    return fault_calls;
}

static bool tl_fault(unsigned kind)
{
    if (!fault_armed || !(fault_kinds & kind))
        return false;
    ++fault_calls;
    if (fault_kinds & TL_FAULT_STICKY)
        return fault_at > 0 && fault_calls >= fault_at;
    return fault_calls == fault_at;
}
#else
static inline bool tl_fault(unsigned) { return false; }
#endif

static void *tl_heap_malloc(size_t n)
{
    return tl_fault(TL_FAULT_HEAP) ? NULL : malloc(n);
}

static void *tl_heap_realloc(void *addr, size_t n)
{
    return tl_fault(TL_FAULT_HEAP) ? NULL : realloc(addr, n);
}

/* ---- helpers ----------------------------------------------------------- */

/* A request rounded up to a multiple of 8 (0 stays 0).  Requests no block of
 * the pool could ever hold come back as -1, so that size arithmetic on them
 * cannot overflow; every caller then treats them as not servable here. */
static long round_size(const tl_mem_pool *pool, long size)
{
    unsigned long m = (((unsigned long)size - 1) >> 3) * 8 + 8;
    if (m > (unsigned long)pool->size)
        return -1;
    return (long)m;
}

/* Size handed to the C heap.  A 0-byte request asks for 1 byte: realloc of
 * 0 bytes may release the block and answer NULL, which a caller would take
 * for a failure with the old block still valid. */
static size_t heap_size(long size)
{
    return size > 0 ? (size_t)size : 1;
}

/* Header in front of every C-heap block of a pool; 16 bytes, so the data
 * stays as aligned as malloc's. */
struct tl_heapBlock {
    struct tl_heapBlock *prev; /* NULL for the first of the chain */
    struct tl_heapBlock *next; /* NULL for the last */
};

static void heap_link(tl_mem_pool *pool, tl_heapBlock *h)
{
    h->prev = NULL;
    h->next = pool->heapBlocks;
    if (h->next != NULL)
        h->next->prev = h;
    pool->heapBlocks = h;
}

static void heap_unlink(tl_mem_pool *pool, tl_heapBlock *h)
{
    if (h->prev != NULL)
        h->prev->next = h->next;
    else
        pool->heapBlocks = h->next;
    if (h->next != NULL)
        h->next->prev = h->prev;
}

/* A new C-heap block of size bytes chained to pool; NULL when the heap has
 * none. */
static void *heap_alloc(tl_mem_pool *pool, long size)
{
    tl_heapBlock *h = (tl_heapBlock *)tl_heap_malloc(sizeof(tl_heapBlock) + heap_size(size));
    if (h == NULL)
        return NULL;
    heap_link(pool, h);
    return h + 1;
}

/* Resizes the C-heap block at addr; NULL leaves it intact and chained. */
static void *heap_resize(tl_mem_pool *pool, void *addr, long size)
{
    tl_heapBlock *h = (tl_heapBlock *)addr - 1;
    heap_unlink(pool, h);
    tl_heapBlock *moved = (tl_heapBlock *)tl_heap_realloc(h, sizeof(tl_heapBlock) + heap_size(size));
    if (moved == NULL) {
        heap_link(pool, h);
        return NULL;
    }
    heap_link(pool, moved);
    return moved + 1;
}

static void heap_release(tl_mem_pool *pool, void *addr)
{
    tl_heapBlock *h = (tl_heapBlock *)addr - 1;
    heap_unlink(pool, h);
    free(h);
}

static tl_mmu *header_of(void *addr)
{
    return (tl_mmu *)((char *)addr - sizeof(tl_mmu));
}

static char *data_of(tl_mmu *m)
{
    return (char *)m + sizeof(tl_mmu);
}

/* Whether addr lies outside the region, i.e. was served by the C heap. */
static bool outside_pool(const tl_mem_pool *pool, const void *addr)
{
    return (uintptr_t)addr < (uintptr_t)pool->start || (uintptr_t)addr > (uintptr_t)pool->end;
}

/* Free-list index of the free block m, found by its current size and
 * address; -1 when it is not listed. */
static long locate(tl_mem_pool *pool, tl_mmu *m)
{
    return tl_list_search_pos_dichotomize(pool->listFree, m, _cmpIfEqual_dichotomize);
}

/* Moves free-list entry pos to its sorted place after its block's size
 * changed. */
static void resort(tl_mem_pool *pool, long pos)
{
    tl_list_isort2(pool->listFree, pos, _cmpMmuSize);
    tl_list_check(pool->listFree, _cmpIfSizeAddr_check);
}

static tl_mmu *last_block(tl_mem_pool *pool)
{
    return pool->edge_mmu->prev;
}

/* Writes a free header at addr between lower and upper, linked both ways. */
static tl_mmu *link_free_header(char *addr, long size, tl_mmu *lower, tl_mmu *upper)
{
    tl_mmu *h = (tl_mmu *)addr;
    h->status = Free;
    h->size = size;
    h->prev = lower;
    h->next = upper;
    lower->next = h;
    upper->prev = h;
    return h;
}

/* ---- creation and destruction ------------------------------------------ */

/* Ranges below this size gain too little from huge pages to be worth it. */
#define TL_HUGE_MIN (64L << 20)

void tl_hugePages(void *addr, long size)
{
    if (addr == NULL || size < TL_HUGE_MIN)
        return;
    long page = sysconf(_SC_PAGESIZE);
    if (page <= 0)
        return;
    uintptr_t lo = ((uintptr_t)addr + (uintptr_t)page - 1) & ~((uintptr_t)page - 1);
    uintptr_t hi = ((uintptr_t)addr + (uintptr_t)size) & ~((uintptr_t)page - 1);
    if (hi > lo)
        (void)madvise((void *)lo, hi - lo, MADV_HUGEPAGE);
}

void tl_mem_pool_trim(tl_mem_pool *pool)
{
    if (pool == NULL)
        return;
    long page = sysconf(_SC_PAGESIZE);
    if (page <= 0)
        return;
    tl_list *lf = pool->listFree;
    for (long i = 0; i < lf->len; i++) {
        tl_mmu *b = (tl_mmu *)tl_list_get(lf, i);
        /* Only whole pages inside the block's data: its header, and the
         * next block's, stay as they are. */
        uintptr_t lo = ((uintptr_t)data_of(b) + (uintptr_t)page - 1) & ~((uintptr_t)page - 1);
        uintptr_t hi = ((uintptr_t)data_of(b) + (uintptr_t)b->size) & ~((uintptr_t)page - 1);
        if (hi > lo)
            (void)madvise((void *)lo, hi - lo, MADV_DONTNEED);
    }
}

tl_mem_pool *tl_mem_pool_create(long size, long autoExtend)
{
    const long bookkeeping = (long)(sizeof(tl_mem_pool) + sizeof(tl_list) + 2 * sizeof(tl_mmu));
    if (size < bookkeeping)
        return NULL;
    char *region = (char *)tl_heap_malloc((size_t)size);
    if (region == NULL)
        return NULL;

    tl_mem_pool *pool = (tl_mem_pool *)region;
    tl_list *listFree = (tl_list *)(region + sizeof(tl_mem_pool));
    tl_mmu *sentinel = (tl_mmu *)(region + sizeof(tl_mem_pool) + sizeof(tl_list));

    listFree->tab = (void **)tl_heap_malloc(TL_LIST_GROW * sizeof(void *));
    if (listFree->tab == NULL) {
        free(region);
        return NULL;
    }
    listFree->tab_size = TL_LIST_GROW;
    listFree->start = 0;
    listFree->len = 0;

    pool->totalSize = size;
    /* The back side hands out 8-aligned buffers downward from end, so the
     * region is used only up to its last multiple of 8. */
    pool->end = region + (size & ~7L);
    pool->edge = pool->end;
    pool->hsize = (long)sizeof(tl_mmu);
    pool->start = sentinel + 1;
    pool->size = pool->end - (char *)pool->start;
    pool->edge_mmu = sentinel;
    pool->listFree = listFree;

    tl_mmu *first = pool->start;
    first->status = Free;
    first->size = pool->size - pool->hsize;
    first->prev = sentinel;
    first->next = sentinel;
    sentinel->status = 0;
    sentinel->size = 0;
    sentinel->prev = first;
    sentinel->next = first;
    tl_list_append_memPool(listFree, first);

    pool->autoExtend = autoExtend;
    pool->heapBlocks = NULL;
    pool->num = 0;
    pool->qnum = 0;
    pool->lastarr_back = pool->end;
    return pool;
}

void tl_mem_pool_free(tl_mem_pool *pool)
{
    if (pool == NULL)
        return;
    void **tab = pool->listFree->tab;
    if (tab != NULL && outside_pool(pool, tab))
        free(tab);
    while (pool->heapBlocks != NULL) {
        tl_heapBlock *h = pool->heapBlocks;
        pool->heapBlocks = h->next;
        free(h);
    }
    free(pool);
}

/* ---- allocation -------------------------------------------------------- */

/* The start of every request: counts it in *counter while VERBOSE is set
 * (NULL: a request that is not counted), then whether it may be served at
 * all; not for a negative size, a missing pool, or a failure the fault
 * tests asked for. */
static bool request_ok(tl_mem_pool *pool, long size, long *counter)
{
    if (VERBOSE && counter != NULL)
        (*counter)++;
    return size >= 0 && pool != NULL && !tl_fault(TL_FAULT_POOL);
}

void *tl_malloc(tl_mem_pool *pool, long size)
{
    if (!request_ok(pool, size, &_tl_malloc))
        return NULL;
    long msize = round_size(pool, size);
    tl_list *lf = pool->listFree;

    if (msize < 0 || lf->len == 0 || ((tl_mmu *)tl_list_get(lf, lf->len - 1))->size < msize) {
        if (pool->autoExtend != 1)
            return NULL;
        if (VERBOSE) {
            _malloc++;
            tl_memInfo_print(pool);
            tl_printMsg(&MSG_MEM_HEAP_MALLOC, (size - 1) / 1024, size);
        }
        return heap_alloc(pool, size);
    }

    long pos = tl_list_search_pos(lf, &msize, _cmpIfSizeLarge);
    tl_mmu *b = (tl_mmu *)tl_list_get(lf, pos);
    if (b->size - pool->hsize >= msize) {
        /* The remainder, possibly of 0 bytes, takes over b's entry. */
        tl_mmu *rest = link_free_header(data_of(b) + msize, b->size - pool->hsize - msize, b, b->next);
        b->size = msize;
        tl_list_set(lf, pos, rest);
        resort(pool, pos);
    } else {
        tl_list_delete(lf, pos, 1);
    }
    b->status = Allocated;
    pool->num++;
    return data_of(b);
}

void *tl_malloc_hwm(tl_mem_pool *pool, long size)
{
    if (!request_ok(pool, size, &_tl_malloc_hwm))
        return NULL;
    tl_mmu *b = last_block(pool);
    long msize = round_size(pool, size);
    if (b->status != Free || msize < 0)
        return tl_malloc(pool, size);

    if (b->size - pool->hsize - 8 >= msize) {
        long pos = locate(pool, b);
        tl_mmu *rest = link_free_header(data_of(b) + msize, b->size - pool->hsize - msize, b, pool->edge_mmu);
        b->status = Allocated;
        b->size = msize;
        tl_list_set(pool->listFree, pos, rest);
        resort(pool, pos);
    } else if (b->size >= msize) {
        /* Fewer than 8 bytes would remain: hand the block out whole. */
        tl_list_delete(pool->listFree, locate(pool, b), 1);
        b->status = Allocated;
    } else {
        return tl_malloc(pool, size);
    }
    pool->num++;
    return data_of(b);
}

void *tl_qmalloc(tl_mem_pool *pool, long size)
{
    if (!request_ok(pool, size, &_tl_qmalloc))
        return NULL;
    long msize = round_size(pool, size);
    tl_mmu *b = last_block(pool);
    if (msize < 0 || b->status != Free || (unsigned long)b->size < (unsigned long)(msize + 8))
        return tl_malloc(pool, size);

    long need = msize + 8;
    long pos = locate(pool, b);
    char *data = pool->edge - msize;
    *(long *)(data - 8) = need;
    b->size -= need;
    resort(pool, pos);
    pool->edge = data - 8;
    pool->qnum++;
    pool->lastarr_back = data;
    return data;
}

/* ---- release ----------------------------------------------------------- */

/* The C-heap branch of tl_free and tl_qfree: when addr lies outside the
 * region it is a block the pool passed on to the C heap, released here and
 * counted in *counter while VERBOSE is set, and the answer is true; false
 * for an address inside the region, which the caller releases.  Only a pool
 * that extends onto the C heap hands such blocks out, so another pool
 * leaves the address alone. */
static bool release_outside(tl_mem_pool *pool, void *addr, long *counter)
{
    if (!outside_pool(pool, addr))
        return false;
    if (pool->autoExtend == 1) {
        if (VERBOSE)
            (*counter)++;
        heap_release(pool, addr);
    }
    return true;
}

void tl_free(tl_mem_pool *pool, void *addr)
{
    if (addr == NULL || pool == NULL)
        return;
    if (release_outside(pool, addr, &_free))
        return;

    tl_list *lf = pool->listFree;
    tl_mmu *m = header_of(addr);
    tl_mmu *p = m->prev, *n = m->next;
    long pos;

    if (p->status == Free && n->status == Free) {
        tl_list_delete(lf, locate(pool, n), 1);
        pos = locate(pool, p);
        p->next = n->next;
        n->next->prev = p;
        p->size += m->size + n->size + 2 * pool->hsize;
    } else if (p->status == Free) {
        pos = locate(pool, p);
        p->next = n;
        n->prev = p;
        p->size += m->size + pool->hsize;
    } else if (n->status == Free) {
        pos = locate(pool, n);
        m->size += n->size + pool->hsize;
        m->next = n->next;
        n->next->prev = m;
        m->status = Free;
        tl_list_set(lf, pos, m);
    } else {
        /* Should the free list's table fail to grow, the block stays
         * allocated: lost space until the pool goes, but a consistent pool. */
        if (tl_list_append_memPool(lf, m) != 0)
            return;
        m->status = Free;
        pos = lf->len - 1;
    }
    pool->num--;
    resort(pool, pos);
}

void tl_qfree(tl_mem_pool *pool, void *addr)
{
    if (addr == NULL || pool == NULL)
        return;
    if (release_outside(pool, addr, &_qfree))
        return;
    if ((uintptr_t)addr > (uintptr_t)pool->start && (uintptr_t)addr <= (uintptr_t)pool->edge) {
        /* A back-side request that fell back to the front side. */
        tl_free(pool, addr);
        return;
    }

    long len = *(long *)((char *)addr - 8);
    tl_mmu *b = last_block(pool);
    long pos = b->status == Free ? locate(pool, b) : -1;
    b->size += len;
    pool->edge += len;
    pool->qnum--;
    if (pos >= 0)
        resort(pool, pos);
    pool->lastarr_back += len;
}

/* ---- growth ------------------------------------------------------------ */

/* Grows block m to msize in place from its free upper neighbour; 0 on
 * success, 1 when the neighbour is not free or too small. */
static int grow_in_place(tl_mem_pool *pool, tl_mmu *m, long msize)
{
    tl_mmu *n = m->next;
    if (n->status != Free || pool->hsize + m->size + n->size <= msize)
        return 1;
    long pos = locate(pool, n);
    /* The new header may overlap n's, so read n before writing it. */
    tl_mmu *above = n->next;
    long nsize = n->size;
    if (nsize < msize - m->size + 8) {
        m->size += pool->hsize + nsize;
        m->next = above;
        above->prev = m;
        tl_list_delete(pool->listFree, pos, 1);
    } else {
        long restSize = m->size + nsize - msize;
        tl_mmu *rest = link_free_header(data_of(m) + msize, restSize, m, above);
        m->size = msize;
        tl_list_set(pool->listFree, pos, rest);
        resort(pool, pos);
    }
    return 0;
}

/* Moves block m (data at addr) to a new high-water-mark block of size
 * bytes, copying its data; NULL leaves it intact. */
static void *move_block(tl_mem_pool *pool, void *addr, tl_mmu *m, long size)
{
    void *moved = tl_malloc_hwm(pool, size);
    if (moved == NULL)
        return NULL;
    memcpy(moved, addr, (size_t)m->size);
    tl_free(pool, addr);
    return moved;
}

/* Grows block m (data at addr) to msize, in place when possible. */
static void *grow(tl_mem_pool *pool, void *addr, tl_mmu *m, long msize)
{
    if (grow_in_place(pool, m, msize) == 0)
        return addr;
    return move_block(pool, addr, m, msize);
}

/* Resizes a block the C heap holds (only for a pool that may extend itself:
 * NULL otherwise, the block untouched).  bBoth picks the verbose line of
 * tl_realloc_both, which names no byte count. */
static void *resize_outside(tl_mem_pool *pool, void *addr, long size, int bBoth)
{
    if (pool->autoExtend != 1)
        return NULL;
    if (VERBOSE) {
        _realloc++;
        tl_memInfo_print(pool);
        if (bBoth)
            tl_printMsg(&MSG_MEM_HEAP_REALLOC_BOTH, (size - 1) / 1024);
        else
            tl_printMsg(&MSG_MEM_HEAP_REALLOC, (size - 1) / 1024, size);
    }
    return heap_resize(pool, addr, size);
}

/* Gives the tail of block m beyond msize back to the free list: to the free
 * block above when there is one, else as a free block of its own when it is
 * large enough for a header and 8 bytes (and the free list can take one). */
static void shrink_in_place(tl_mem_pool *pool, tl_mmu *m, long msize)
{
    tl_mmu *n = m->next;
    if (n->status == Free) {
        /* The freed tail joins the free block above. */
        long pos = locate(pool, n);
        tl_mmu *above = n->next;
        char *nEnd = data_of(n) + n->size;
        char *restAddr = data_of(m) + msize;
        long restSize = nEnd - (restAddr + pool->hsize);
        tl_mmu *rest = link_free_header(restAddr, restSize, m, above);
        m->size = msize;
        tl_list_set(pool->listFree, pos, rest);
        resort(pool, pos);
    } else if (m->size - pool->hsize - 8 >= msize) {
        /* The tail becomes a free block of its own. */
        char *restAddr = data_of(m) + msize;
        if (tl_list_append_memPool(pool->listFree, restAddr) != 0)
            return;
        link_free_header(restAddr, m->size - msize - pool->hsize, m, n);
        m->size = msize;
        resort(pool, pool->listFree->len - 1);
    }
}

/* The body of both reallocations.  bBoth (tl_realloc_both): not counted as
 * a realloc request, a new block from either side, and a block that shrinks
 * gives its tail back; otherwise a new block from the high-water side and a
 * block that is large enough stays as it is. */
static void *realloc_block(tl_mem_pool *pool, void *addr, long size, int bBoth)
{
    if (!request_ok(pool, size, bBoth ? NULL : &_tl_realloc))
        return NULL;
    if (addr == NULL)
        return bBoth ? tl_malloc(pool, size) : tl_malloc_hwm(pool, size);
    if (outside_pool(pool, addr))
        return resize_outside(pool, addr, size, bBoth);

    long msize = round_size(pool, size);
    tl_mmu *m = header_of(addr);
    if (msize < 0) /* larger than the whole pool: only the C heap can hold it */
        return move_block(pool, addr, m, size);
    if (m->size < msize)
        return grow(pool, addr, m, msize);
    if (bBoth && m->size > msize)
        shrink_in_place(pool, m, msize);
    return addr;
}

void *tl_realloc(tl_mem_pool *pool, void *addr, long size)
{
    return realloc_block(pool, addr, size, 0);
}

void *tl_realloc_both(tl_mem_pool *pool, void *addr, long size)
{
    return realloc_block(pool, addr, size, 1);
}

long tl_qroom(tl_mem_pool *pool)
{
    const tl_mmu *last = pool->edge_mmu->prev;
    return last != pool->edge_mmu && last->status == Free ? last->size : 0;
}

/* ---- report ------------------------------------------------------------ */

void tl_memInfo_print(tl_mem_pool *pool)
{
    if (pool == NULL)
        return;
    tl_list *lf = pool->listFree;
    long total = 0, largest = 0;
    for (long i = 0; i < lf->len; i++) {
        long s = ((tl_mmu *)tl_list_get(lf, i))->size;
        total += s;
        if (s > largest)
            largest = s;
    }
    if (!VERBOSE)
        return;
    tl_printMsg(&MSG_MEM_RPT_MALLOC, _tl_malloc);
    tl_printMsg(&MSG_MEM_RPT_MALLOC_HWM, _tl_malloc_hwm);
    tl_printMsg(&MSG_MEM_RPT_QMALLOC, _tl_qmalloc);
    tl_printMsg(&MSG_MEM_RPT_REALLOC, _tl_realloc);
    tl_printMsg(&MSG_MEM_RPT_C_MALLOC, _malloc);
    tl_printMsg(&MSG_MEM_RPT_C_REALLOC, _realloc);
    tl_printMsg(&MSG_MEM_RPT_FREE, _free);
    tl_printMsg(&MSG_MEM_RPT_QFREE, _qfree);
    tl_printMsg(&MSG_MEM_RPT_BLOCKS, pool->num, pool->qnum);
    tl_printMsg(&MSG_MEM_RPT_FREESPACE, lf->len, (total - 1) / 1024 + 1, (largest - 1) / 1024 + 1);
}
