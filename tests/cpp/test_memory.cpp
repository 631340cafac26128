/*
 * Memory pool: the edge cases of each request kind, the verbose report and
 * the C-heap fallback, and a long seeded random sequence of every operation
 * checked against the pool's invariants after each step.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tl_memory.h"
#include "lang_guard.h"

#include <sys/mman.h>
#include <unistd.h>

namespace {

// Expected sizes are written in terms of the header size, so they follow a change of tl_mmu.
const long HS = (long)sizeof(tl_mmu);

// The header lies directly before the data. This holds only for front-side pool blocks, not for
// memory from the C heap or for back-side buffers.
tl_mmu *hdr(void *data) { return (tl_mmu *)((char *)data - HS); }
// The chain is a ring through the sentinel, so the block before the sentinel is the one with the
// highest address.
tl_mmu *lastBlock(tl_mem_pool *p) { return p->edge_mmu->prev; }
tl_mmu *freeEntry(tl_mem_pool *p, long i) { return (tl_mmu *)tl_list_get(p->listFree, i); }
// The end itself counts as inside: a zero-byte scratch buffer in an empty back side has its length
// word in the last 8 bytes and its data address at pool->end.
bool inPool(tl_mem_pool *p, void *a) { return (char *)a >= (char *)p->start && (char *)a <= p->end; }

} // namespace

/* Every structural invariant of the pool; returns "" when all hold, else a
 * description of the first one broken.  Used by the list tests too. */
std::string tl_test_poolProblems(tl_mem_pool *p)
{
    tl_mmu *sentinel = p->edge_mmu;
    if (sentinel->status != 0 || sentinel->size != 0)
        return "sentinel changed";
    if (sentinel->next != p->start)
        return "sentinel does not lead to the first block";

    std::set<tl_mmu *> freeBlocks;
    long allocated = 0;
    // expect is the address where the next header has to be. Comparing it with each block proves
    // that the chain covers the front side without gaps or overlaps.
    char *expect = (char *)p->start;
    tl_mmu *prev = sentinel;
    bool prevFree = false;
    long guard = 0;
    for (tl_mmu *m = sentinel->next; m != sentinel; m = m->next) {
        // A damaged chain may never return to the sentinel. The limit turns an endless walk into a
        // message.
        if (++guard > 10000000)
            return "chain does not close";
        // This check comes before any field of m is read, so a stray link is reported instead of
        // followed.
        if ((char *)m != expect)
            return "gap or overlap in the chain";
        if (m->prev != prev)
            return "prev link broken";
        // Size 0 is valid: a split may leave a header with no data.
        if (m->size < 0 || m->size % 8 != 0)
            return "block size not a multiple of 8";
        if (m->status == Free) {
            // Freeing merges neighbours, so two free blocks in a row mean that a merge was missed.
            if (prevFree)
                return "two adjacent free blocks";
            freeBlocks.insert(m);
            prevFree = true;
        } else if (m->status == Allocated) {
            allocated++;
            prevFree = false;
        } else {
            return "bad block status";
        }
        // The next header starts right after this block's data: header size plus data size further
        // on.
        expect = (char *)m + HS + m->size;
        prev = m;
    }
    if (sentinel->prev != prev)
        return "sentinel prev is not the last block";
    // The front side ends at edge, where the back side begins. No byte between the two may be
    // unaccounted for.
    if (expect != p->edge)
        return "edge is not the end of the last block";
    // num counts front-side blocks only. Scratch buffers at the back are counted in qnum.
    if (allocated != p->num)
        return "num differs from the allocated blocks";

    tl_list *lf = p->listFree;
    // Equal length, membership of each entry and a strict order together prove that the list holds
    // each free block exactly once.
    if ((long)freeBlocks.size() != lf->len)
        return "free list length differs from the free blocks";
    for (long i = 0; i < lf->len; i++) {
        tl_mmu *e = freeEntry(p, i);
        if (!freeBlocks.count(e))
            return "free list names a block that is not free";
        if (i > 0) {
            tl_mmu *d = freeEntry(p, i - 1);
            // Among equal sizes the lower address must come first, which is what makes best fit
            // choose the lower block. The strict comparison also catches duplicates.
            if (!(d->size < e->size || (d->size == e->size && d < e)))
                return "free list not sorted by (size, address)";
        }
    }

    long q = 0;
    // Each back-side buffer starts with a long that holds its full length, the word itself
    // included. Following these words from edge, the newest buffer, must end exactly at pool->end.
    for (char *b = p->edge; b < p->end; b += *(long *)b) {
        long n = *(long *)b;
        // The length is checked before the loop advances by it, since a zero would keep the walk
        // in place and a large one would lead out of the pool.
        if (n < 8 || n % 8 != 0 || b + n > p->end)
            return "bad back-side length word";
        q++;
    }
    if (q != p->qnum)
        return "qnum differs from the back-side buffers";
    return "";
}

namespace {

class TlMemory : public ::testing::Test {
protected:
    tl_mem_pool *pool = nullptr;
    void make(long size, long autoExtend = 1)
    {
        pool = tl_mem_pool_create(size, autoExtend);
        ASSERT_NE(pool, nullptr);
        ASSERT_EQ(tl_test_poolProblems(pool), "");
    }
    void TearDown() override
    {
        // VERBOSE is global, and a test that stops at a failed ASSERT may leave it set. Resetting
        // it here keeps later tests quiet.
        VERBOSE = 0;
        if (pool)
            tl_mem_pool_free(pool);
    }
};

// The region holds, in this order, the pool structure, the free list, the sentinel header and the
// first block. With no scratch buffers the front side reaches to the end.
TEST_F(TlMemory, CreationLaysOutOneFreeBlock)
{
    make(1 << 16);
    EXPECT_EQ(pool->totalSize, 1 << 16);
    EXPECT_EQ(pool->hsize, HS);
    EXPECT_EQ(pool->end, (char *)pool + (1 << 16));
    EXPECT_EQ(pool->edge, pool->end);
    EXPECT_EQ((char *)pool->listFree, (char *)pool + sizeof(tl_mem_pool));
    EXPECT_EQ((char *)pool->edge_mmu, (char *)pool->listFree + sizeof(tl_list));
    EXPECT_EQ(pool->start, pool->edge_mmu + 1);
    EXPECT_EQ(pool->size, pool->end - (char *)pool->start);
    // pool->size counts from the first header to the end, so the data of the single free block is
    // one header less.
    EXPECT_EQ(pool->start->size, pool->size - HS);
    EXPECT_EQ(pool->listFree->tab_size, 1024);
    EXPECT_EQ(pool->listFree->len, 1);
    EXPECT_EQ(pool->num, 0);
    EXPECT_EQ(pool->qnum, 0);
    EXPECT_EQ(pool->autoExtend, 1);
}

TEST_F(TlMemory, OddRegionSizeKeepsBackSideAligned)
{
    make((1 << 16) + 5);
    // totalSize keeps the odd size asked for, while the end used for scratch buffers must still be
    // a multiple of 8.
    EXPECT_EQ(pool->totalSize, (1 << 16) + 5);
    EXPECT_EQ((uintptr_t)pool->end % 8, 0u);
    void *q = tl_qmalloc(pool, 3);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ((uintptr_t)q % 8, 0u);
    tl_qfree(pool, q);
    EXPECT_EQ(tl_test_poolProblems(pool), "");
}

TEST_F(TlMemory, TooSmallRegionIsRefused)
{
    // 64 bytes cannot hold the pool's own structures, let alone a block.
    EXPECT_EQ(tl_mem_pool_create(64, 1), nullptr);
    EXPECT_EQ(tl_mem_pool_create(-1, 1), nullptr);
}

TEST_F(TlMemory, ZeroAndNegativeSizes)
{
    make(1 << 16);
    // Zero is a valid request. It yields a block of only a header, which counts as allocated and
    // must be freed.
    void *z = tl_malloc(pool, 0);
    ASSERT_NE(z, nullptr);
    EXPECT_TRUE(inPool(pool, z));
    EXPECT_EQ(hdr(z)->size, 0);
    EXPECT_EQ(hdr(z)->status, Allocated);
    EXPECT_EQ(tl_malloc(pool, -1), nullptr);
    EXPECT_EQ(tl_malloc_hwm(pool, -1), nullptr);
    EXPECT_EQ(tl_qmalloc(pool, -1), nullptr);
    // A refused realloc leaves the old block alone, so z is still valid and is freed below.
    EXPECT_EQ(tl_realloc(pool, z, -1), nullptr);
    EXPECT_EQ(tl_realloc_both(pool, z, -1), nullptr);
    EXPECT_EQ(tl_realloc(pool, nullptr, -1), nullptr);
    tl_free(pool, z);
    tl_free(pool, nullptr);
    EXPECT_EQ(pool->num, 0);
    EXPECT_EQ(tl_test_poolProblems(pool), "");
}

TEST_F(TlMemory, SizesRoundUpToMultiplesOfEight)
{
    make(1 << 16);
    // Requests go up to the next multiple of 8: 9 becomes 16, 17 becomes 24, and 1000 stays, being
    // 125 times 8.
    struct { long ask, got; } cases[] = {{1, 8}, {8, 8}, {9, 16}, {16, 16}, {17, 24}, {1000, 1000}};
    for (auto c : cases) {
        void *a = tl_malloc(pool, c.ask);
        EXPECT_EQ(hdr(a)->size, c.got) << c.ask;
        tl_free(pool, a);
    }
    EXPECT_EQ(tl_test_poolProblems(pool), "");
}

TEST_F(TlMemory, ExactFitSplitLeavesZeroByteFreeBlock)
{
    make(1 << 16);
    void *a = tl_malloc(pool, 72);
    // Without an allocated block here, freeing a would merge it with the large free block above
    // and the hole of 72 bytes would not exist.
    void *guard = tl_malloc(pool, 8);
    tl_free(pool, a); /* free block of 72 bytes between the sentinel and guard */
    // The request plus one new header fills the 72 bytes exactly, so tl_malloc still splits and
    // leaves a free block with no data.
    void *b = tl_malloc(pool, 72 - HS);
    EXPECT_EQ(b, a);
    EXPECT_EQ(hdr(b)->size, 72 - HS);
    tl_mmu *rest = hdr(b)->next;
    EXPECT_EQ(rest->status, Free);
    EXPECT_EQ(rest->size, 0);
    EXPECT_EQ(freeEntry(pool, 0), rest); /* smallest free block */
    EXPECT_EQ(tl_test_poolProblems(pool), "");
    tl_free(pool, b);
    tl_free(pool, guard);
    EXPECT_EQ(pool->listFree->len, 1);
    EXPECT_EQ(tl_test_poolProblems(pool), "");
}

TEST_F(TlMemory, HwmAndReallocHandOutWholeBlockWhenUnderEightBytesRemain)
{
    make(1 << 16);
    long whole = lastBlock(pool)->size;
    // Where tl_malloc would split off an empty block, tl_malloc_hwm hands out the whole block, so
    // the caller gets one header more than asked.
    void *a = tl_malloc_hwm(pool, whole - HS); /* would leave a 0-byte remainder */
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(hdr(a)->size, whole);
    EXPECT_EQ(pool->listFree->len, 0);
    EXPECT_EQ(tl_test_poolProblems(pool), "");
    tl_free(pool, a);

    /* One more byte of room leaves 8 data bytes: then it splits. */
    void *b = tl_malloc_hwm(pool, whole - HS - 8);
    EXPECT_EQ(hdr(b)->size, whole - HS - 8);
    EXPECT_EQ(lastBlock(pool)->size, 8);
    tl_free(pool, b);

    void *c = tl_malloc_hwm(pool, 16);
    long rest = lastBlock(pool)->size;
    // c and its free upper neighbour offer 16 + HS + rest bytes together, 8 more than requested.
    // That is too little for another header, so the block takes all of it.
    void *d = tl_realloc(pool, c, 16 + HS + rest - 8); /* 0 bytes would remain */
    EXPECT_EQ(d, c);
    EXPECT_EQ(hdr(d)->size, 16 + HS + rest);
    EXPECT_EQ(pool->listFree->len, 0);
    EXPECT_EQ(tl_test_poolProblems(pool), "");
    tl_free(pool, d);
    EXPECT_EQ(tl_test_poolProblems(pool), "");
}

TEST_F(TlMemory, FreeingMiddleLowHighMergesIntoOne)
{
    make(1 << 16);
    void *low = tl_malloc(pool, 40);
    void *mid = tl_malloc(pool, 48);
    void *high = tl_malloc(pool, 56);
    // guard keeps the three blocks away from the free space above, so each change in the list
    // length comes from merges among them.
    void *guard = tl_malloc(pool, 8);
    long freeLen = pool->listFree->len;

    tl_free(pool, mid);
    EXPECT_EQ(pool->listFree->len, freeLen + 1);
    tl_free(pool, low); /* merges with mid */
    EXPECT_EQ(pool->listFree->len, freeLen + 1);
    // This free joins the block below and changes no count, because high disappears into the one
    // entry that low and mid already share.
    tl_free(pool, high); /* low+mid, high and nothing above: one block */
    EXPECT_EQ(pool->listFree->len, freeLen + 1);
    tl_mmu *m = hdr(low);
    EXPECT_EQ(m->status, Free);
    // The merged block gains the data of all three, 144 bytes, and the two headers that are no
    // longer needed.
    EXPECT_EQ(m->size, 40 + 48 + 56 + 2 * HS);
    EXPECT_EQ(m->next, hdr(guard));
    EXPECT_EQ(tl_test_poolProblems(pool), "");

    // Both neighbours are free now, so two list entries and the freed block become one, and the
    // pool is back to its first layout.
    tl_free(pool, guard); /* free on both sides: one free block left */
    EXPECT_EQ(pool->listFree->len, 1);
    EXPECT_EQ(pool->start->size, pool->size - HS);
    EXPECT_EQ(tl_test_poolProblems(pool), "");
}

TEST_F(TlMemory, ReallocGrowsInPlaceOrMovesAndCopies)
{
    make(1 << 16);
    // tl_malloc_hwm places the block directly below the free last block, which gives the realloc
    // room to grow in place.
    char *a = (char *)tl_malloc_hwm(pool, 100);
    memset(a, 'a', 100);
    char *a2 = (char *)tl_realloc(pool, a, 400);
    EXPECT_EQ(a2, a);
    EXPECT_EQ(hdr(a2)->size, 400);
    EXPECT_EQ(tl_realloc(pool, a2, 300), a2); /* never shrinks */
    EXPECT_EQ(hdr(a2)->size, 400);

    // The blocker takes the space right above, so the next growth cannot stay in place.
    char *blocker = (char *)tl_malloc_hwm(pool, 8);
    long numBefore = pool->num;
    char *a3 = (char *)tl_realloc(pool, a2, 800);
    ASSERT_NE(a3, nullptr);
    EXPECT_NE(a3, a2);
    EXPECT_EQ(std::string(a3, 100), std::string(100, 'a'));
    // The old header may still be read because it lies in pool memory, and nothing below this
    // first block could have absorbed it.
    EXPECT_EQ(hdr(a2)->status, Free); /* the old place went back */
    // One block was taken and one given back, so the count does not change.
    EXPECT_EQ(pool->num, numBefore);
    EXPECT_EQ(tl_test_poolProblems(pool), "");
    tl_free(pool, a3);
    tl_free(pool, blocker);
    EXPECT_EQ(pool->listFree->len, 1);

    char *n = (char *)tl_realloc(pool, nullptr, 24); /* NULL: a fresh hwm block */
    EXPECT_EQ(hdr(n), lastBlock(pool)->prev);
    tl_free(pool, n);
    EXPECT_EQ(tl_test_poolProblems(pool), "");
}

TEST_F(TlMemory, HwmStacksUpwardFromLowEndOfLastBlock)
{
    make(1 << 16);
    char *a = (char *)tl_malloc_hwm(pool, 16);
    char *b = (char *)tl_malloc_hwm(pool, 16);
    // Each request is cut from the low end of the last block, so b follows a after its 16 data
    // bytes and one header.
    EXPECT_EQ(b, a + 16 + HS);
    EXPECT_EQ(hdr(b)->next, lastBlock(pool));
    EXPECT_EQ(lastBlock(pool)->status, Free);
    tl_free(pool, a);
    tl_free(pool, b);
    EXPECT_EQ(tl_test_poolProblems(pool), "");
}

TEST_F(TlMemory, ScratchBuffersRestoreEverything)
{
    make(1 << 16);
    void *a = tl_malloc(pool, 32);
    char *edge = pool->edge;
    long qnum = pool->qnum;
    long lastSize = lastBlock(pool)->size;

    char *q1 = (char *)tl_qmalloc(pool, 20);
    // 20 bytes round up to 24, and the length word adds 8. The buffer takes 32 bytes at the end of
    // the pool, with its data 24 bytes before it.
    EXPECT_EQ(q1, pool->end - 24);
    EXPECT_EQ(*(long *)(q1 - 8), 32);
    EXPECT_EQ(pool->lastarr_back, q1);
    char *q2 = (char *)tl_qmalloc(pool, 0);
    // A zero-byte buffer is only its length word. Its data address falls on the length word of q1,
    // so nothing may be written there.
    EXPECT_EQ(q2, q1 - 8);
    EXPECT_EQ(pool->edge, q2 - 8);
    EXPECT_EQ(pool->qnum, qnum + 2);
    // The last block pays for both buffers, 32 and 8 bytes, by shrinking from its upper end.
    EXPECT_EQ(lastBlock(pool)->size, lastSize - 32 - 8);
    EXPECT_EQ(tl_test_poolProblems(pool), "");

    // The buffers go back newest first, and each release moves edge up and returns the bytes to
    // the last block.
    tl_qfree(pool, q2);
    EXPECT_EQ(pool->lastarr_back, q1);
    tl_qfree(pool, q1);
    EXPECT_EQ(pool->edge, edge);
    EXPECT_EQ(pool->qnum, qnum);
    EXPECT_EQ(lastBlock(pool)->size, lastSize);
    EXPECT_EQ(tl_test_poolProblems(pool), "");
    tl_free(pool, a);
}

/* Whether the pages wholly inside the n bytes at p are all (*all) or none
 * (*none) resident; 0, or 1 when that cannot be told. */
static int residentPages(const char *p, long n, bool *all, bool *none)
{
    long page = sysconf(_SC_PAGESIZE);
    // The start is rounded up and the end down, so pages shared with neighbours are left out. With
    // 4096-byte pages, 10000 bytes at address 5000 leave only the page from 8192 to 12288.
    uintptr_t lo = ((uintptr_t)p + page - 1) & ~(uintptr_t)(page - 1);
    uintptr_t hi = ((uintptr_t)p + n) & ~(uintptr_t)(page - 1);
    std::vector<unsigned char> vec((hi - lo) / page);
    // mincore writes one byte per page, whose lowest bit tells whether the page is resident.
    if (hi <= lo || mincore((void *)lo, hi - lo, vec.data()) != 0)
        return 1;
    *all = std::all_of(vec.begin(), vec.end(), [](unsigned char v) { return (v & 1) != 0; });
    *none = std::none_of(vec.begin(), vec.end(), [](unsigned char v) { return (v & 1) != 0; });
    return 0;
}

TEST_F(TlMemory, TrimGivesBackFreePagesOnlyAndKeepsLiveData)
{
    const long MB = 1 << 20;
    make(8 * MB);
    char *a = (char *)tl_malloc(pool, MB);
    char *b = (char *)tl_malloc(pool, MB);
    char *q = (char *)tl_qmalloc(pool, MB);
    ASSERT_TRUE(a && b && q);
    memset(a, 0xAA, MB);
    memset(b, 0xBB, MB);
    memset(q, 0xCC, MB);
    char *rest = b + MB + HS; /* the free block above b, up to the back side */
    // Writing first makes the pages resident. Untouched pages could be absent anyway, and the
    // check after the trim would then prove nothing.
    memset(rest, 0xDD, 2 * MB);
    // With a freed, a free block lies below the live b, so the trim has to skip over b to reach
    // both free areas.
    tl_free(pool, a);

    tl_mem_pool_trim(pool);
    EXPECT_EQ(tl_test_poolProblems(pool), "");
    bool all = false, none = false;
    ASSERT_EQ(residentPages(a, MB, &all, &none), 0);
    EXPECT_TRUE(none);
    ASSERT_EQ(residentPages(rest, 2 * MB, &all, &none), 0);
    EXPECT_TRUE(none);
    EXPECT_TRUE(std::all_of(b, b + MB, [](char c) { return c == (char)0xBB; }));
    EXPECT_TRUE(std::all_of(q, q + MB, [](char c) { return c == (char)0xCC; }));
    // b's content alone would not show whether its pages were dropped and read in again, so their
    // residence is checked as well, before anything else touches them.
    ASSERT_EQ(residentPages(b, MB, &all, &none), 0);
    EXPECT_TRUE(all);

    /* The blocks given back serve requests as before. */
    char *again = (char *)tl_malloc(pool, MB);
    // Pages given back remain mapped, so the block can be reused and written without any further
    // step.
    ASSERT_NE(again, nullptr);
    memset(again, 0x11, MB);
    EXPECT_EQ(tl_test_poolProblems(pool), "");
    tl_free(pool, again);
    tl_qfree(pool, q);
    tl_free(pool, b);
    EXPECT_EQ(tl_test_poolProblems(pool), "");
}

TEST_F(TlMemory, ScratchFallsBackToFrontWhenLastBlockIsTaken)
{
    make(1 << 16);
    void *hole = tl_malloc(pool, 256);
    void *guard = tl_malloc(pool, 8);
    tl_free(pool, hole);
    // Asking for the exact size takes the last block without a split. Scratch buffers are cut from
    // that block, so the back side can no longer grow.
    void *all = tl_malloc_hwm(pool, lastBlock(pool)->size); /* last block now allocated */
    ASSERT_EQ(lastBlock(pool)->status, Allocated);
    void *q = tl_qmalloc(pool, 100);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q, hole); /* best fit on the front side */
    // The buffer is an ordinary front-side block here and does not count as a back-side one.
    EXPECT_EQ(pool->qnum, 0);
    tl_qfree(pool, q); /* passed on to tl_free */
    EXPECT_EQ(hdr(hole)->status, Free);
    EXPECT_EQ(tl_test_poolProblems(pool), "");
    tl_free(pool, all);
    tl_free(pool, guard);
    EXPECT_EQ(pool->listFree->len, 1);
}

TEST_F(TlMemory, ScratchReleasedUnderAllocatedLastBlockStaysConsistent)
{
    make(1 << 16);
    void *q = tl_qmalloc(pool, 64);
    // The scratch buffer was cut first, so the allocated last block ends below it and not at the
    // end of the pool.
    void *all = tl_malloc_hwm(pool, lastBlock(pool)->size);
    ASSERT_EQ(lastBlock(pool)->status, Allocated);
    tl_qfree(pool, q); /* the allocated last block absorbs the buffer's room */
    EXPECT_EQ(pool->edge, pool->end);
    EXPECT_EQ(tl_test_poolProblems(pool), "");
    // The block has grown by the scratch room, so freeing it gives the full first block back.
    tl_free(pool, all);
    EXPECT_EQ(pool->listFree->len, 1);
    EXPECT_EQ(pool->start->size, pool->size - HS);
}

TEST_F(TlMemory, BestFitTakesLowerOfEqualBlocks)
{
    make(1 << 16);
    void *a = tl_malloc(pool, 64);
    void *g1 = tl_malloc(pool, 8);
    void *b = tl_malloc(pool, 64);
    void *g2 = tl_malloc(pool, 8);
    void *c = tl_malloc(pool, 128);
    void *g3 = tl_malloc(pool, 8);
    // The blocks are freed from high to low address, so the expected list order can only come from
    // sorting, not from the order of insertion.
    tl_free(pool, c);
    tl_free(pool, b);
    tl_free(pool, a);
    EXPECT_EQ(freeEntry(pool, 0), hdr(a));
    EXPECT_EQ(freeEntry(pool, 1), hdr(b));
    EXPECT_EQ(freeEntry(pool, 2), hdr(c));
    EXPECT_EQ(tl_malloc(pool, 64), a);
    // 60 rounds up to 64, and with a taken again b is the only free block of that size.
    EXPECT_EQ(tl_malloc(pool, 60), b);
    // 72 does not fit the small blocks. The 128-byte hole is preferred to the much larger last
    // block.
    EXPECT_EQ(tl_malloc(pool, 72), c); /* smallest that fits */
    EXPECT_EQ(tl_test_poolProblems(pool), "");
    for (void *x : {a, b, c, g1, g2, g3})
        tl_free(pool, x);
    EXPECT_EQ(pool->listFree->len, 1);
}

TEST_F(TlMemory, ReallocBothShrinksAndGrows)
{
    make(1 << 16);
    /* Tail joins a free upper neighbour. */
    char *a = (char *)tl_malloc_hwm(pool, 256);
    long lastSize = lastBlock(pool)->size;
    EXPECT_EQ(tl_realloc_both(pool, a, 256), a);
    EXPECT_EQ(tl_realloc_both(pool, a, 100), a);
    EXPECT_EQ(hdr(a)->size, 104);
    // The free neighbour's header moves down, so no header is spent and all 256 - 104 = 152 bytes
    // join the last block.
    EXPECT_EQ(lastBlock(pool)->size, lastSize + 256 - 104);
    EXPECT_EQ(tl_test_poolProblems(pool), "");

    /* Tail becomes its own free block before an allocated neighbour. */
    void *guard = tl_malloc_hwm(pool, 8);
    long freeLen = pool->listFree->len;
    EXPECT_EQ(tl_realloc_both(pool, a, 40), a);
    EXPECT_EQ(hdr(a)->size, 40);
    EXPECT_EQ(hdr(a)->next->status, Free);
    // The cut-off tail is 64 bytes, and its new header has to come out of them.
    EXPECT_EQ(hdr(a)->next->size, 104 - 40 - HS);
    EXPECT_EQ(pool->listFree->len, freeLen + 1);
    EXPECT_EQ(tl_test_poolProblems(pool), "");

    /* Too little tail for a header and 8 bytes: unchanged. */
    char *b = (char *)tl_malloc_hwm(pool, 48);
    void *guard2 = tl_malloc_hwm(pool, 8);
    // Cutting 48 to 16 would free 32 bytes, not enough for a header and 8 data bytes. Cutting to 8
    // frees 40, which is enough, so the next call does split.
    EXPECT_EQ(tl_realloc_both(pool, b, 16), b);
    EXPECT_EQ(hdr(b)->size, 48);
    EXPECT_EQ(tl_realloc_both(pool, b, 8), b);
    EXPECT_EQ(hdr(b)->size, 8);

    /* Growth moves when the neighbour is allocated, keeping the data. */
    memcpy(b, "12345678", 8);
    // guard2 lies directly above, so the block has to move, and its 8 bytes must come along.
    char *b2 = (char *)tl_realloc_both(pool, b, 500);
    EXPECT_NE(b2, b);
    EXPECT_EQ(std::string(b2, 8), "12345678");
    EXPECT_EQ(tl_test_poolProblems(pool), "");

    void *n = tl_realloc_both(pool, nullptr, 30);
    EXPECT_EQ(hdr(n)->size, 32);
    for (void *x : {(void *)a, guard, (void *)b2, guard2, n})
        tl_free(pool, x);
    EXPECT_EQ(pool->listFree->len, 1);
    EXPECT_EQ(tl_test_poolProblems(pool), "");
}

TEST_F(TlMemory, HeapFallbackWithAutoExtend)
{
    make(1 << 14);
    long big = 1 << 15;
    char *h = (char *)tl_malloc(pool, big);
    ASSERT_NE(h, nullptr);
    // The request is twice the size of the whole pool, so it can only be met by the C heap.
    EXPECT_FALSE(inPool(pool, h));
    memset(h, 1, big);
    // The pool functions accept heap addresses as well. They must tell them from pool blocks
    // without reading a pool header, since a heap block has none.
    char *h2 = (char *)tl_realloc(pool, h, 2 * big); /* stays on the C heap */
    ASSERT_NE(h2, nullptr);
    EXPECT_FALSE(inPool(pool, h2));
    tl_free(pool, h2);

    char *q = (char *)tl_qmalloc(pool, big);
    ASSERT_NE(q, nullptr);
    EXPECT_FALSE(inPool(pool, q));
    tl_qfree(pool, q);

    /* A pool block grown beyond the pool moves onto the C heap. */
    char *a = (char *)tl_malloc(pool, 64);
    memcpy(a, "pool", 4);
    char *a2 = (char *)tl_realloc(pool, a, big);
    ASSERT_NE(a2, nullptr);
    EXPECT_FALSE(inPool(pool, a2));
    EXPECT_EQ(std::string(a2, 4), "pool");
    // Moving to the heap also frees the old pool block, so no allocated block remains.
    EXPECT_EQ(pool->num, 0);
    tl_free(pool, a2);
    EXPECT_EQ(tl_test_poolProblems(pool), "");
}

TEST_F(TlMemory, NoHeapFallbackWithoutAutoExtend)
{
    make(1 << 14, 0);
    EXPECT_EQ(tl_malloc(pool, 1 << 15), nullptr);
    EXPECT_EQ(tl_malloc_hwm(pool, 1 << 15), nullptr);
    EXPECT_EQ(tl_qmalloc(pool, 1 << 15), nullptr);
    char *a = (char *)tl_malloc(pool, 64);
    // As with the C realloc, a failure returns NULL and the caller still owns the old block,
    // unchanged.
    EXPECT_EQ(tl_realloc(pool, a, 1 << 15), nullptr);
    EXPECT_EQ(hdr(a)->status, Allocated); /* old block intact */
    EXPECT_EQ(hdr(a)->size, 64);

    /* Sizes near the top of the range are refused, never mis-carved by
     * arithmetic that wrapped around. */
    for (long huge : {LONG_MAX, LONG_MAX - 3, LONG_MAX - 8, LONG_MAX / 2}) {
        EXPECT_EQ(tl_malloc(pool, huge), nullptr);
        EXPECT_EQ(tl_malloc_hwm(pool, huge), nullptr);
        EXPECT_EQ(tl_qmalloc(pool, huge), nullptr);
        EXPECT_EQ(tl_realloc(pool, a, huge), nullptr);
        EXPECT_EQ(tl_realloc_both(pool, a, huge), nullptr);
    }
    EXPECT_EQ(hdr(a)->size, 64);
    tl_free(pool, a);
    EXPECT_EQ(tl_test_poolProblems(pool), "");
}

TEST_F(TlMemory, CountersOnlyCountWhileVerbose)
{
    make(1 << 16);
    // The counters are global and keep the counts of earlier tests, so only differences from these
    // values mean anything.
    long before[] = {_tl_malloc, _tl_malloc_hwm, _tl_qmalloc, _tl_realloc};
    void *a = tl_malloc(pool, 8);
    void *b = tl_realloc(pool, nullptr, 8);
    void *q = tl_qmalloc(pool, 8);
    EXPECT_EQ(_tl_malloc, before[0]);
    EXPECT_EQ(_tl_malloc_hwm, before[1]);
    EXPECT_EQ(_tl_qmalloc, before[2]);
    EXPECT_EQ(_tl_realloc, before[3]);
    tl_qfree(pool, q);

    VERBOSE = 1;
    void *c = tl_malloc(pool, 8);
    // A NULL address makes tl_realloc ask tl_malloc_hwm for a block, so one call raises two
    // counters.
    void *d = tl_realloc(pool, nullptr, 8); /* counts tl_realloc and tl_malloc_hwm */
    void *q2 = tl_qmalloc(pool, 8);
    tl_qfree(pool, q2);
    VERBOSE = 0;
    EXPECT_EQ(_tl_malloc, before[0] + 1);
    EXPECT_EQ(_tl_malloc_hwm, before[1] + 1);
    EXPECT_EQ(_tl_qmalloc, before[2] + 1);
    EXPECT_EQ(_tl_realloc, before[3] + 1);
    for (void *x : {a, b, c, d})
        tl_free(pool, x);
}

TEST_F(TlMemory, CountersSurviveAnotherPool)
{
    make(1 << 16);
    VERBOSE = 1;
    tl_free(pool, tl_malloc(pool, 8));
    long seen = _tl_malloc;
    tl_mem_pool_free(pool);
    // The new pool goes into the fixture's pointer, so TearDown frees this one and not the pool
    // released above.
    pool = tl_mem_pool_create(1 << 16, 1);
    tl_free(pool, tl_malloc(pool, 8));
    EXPECT_EQ(_tl_malloc, seen + 1);
}

/* The verbose usage report in English, or with ja in Japanese. */
std::string reportText(tl_mem_pool *p, long freeBlocks, long totalKB, long largestKB, bool ja)
{
    char buf[2048];
    // The counters are read when this runs, so the expected text has to be built after the call
    // that prints the report and before another counted call.
    snprintf(buf, sizeof buf,
             ja ? "\n###メモリ割当函数[tl_malloc]のコール回数は：%ld\n"
                  "###メモリ快速割当函数[tl_malloc_hwm]のコール回数は：%ld\n"
                  "###メモリ最快速割当函数[tl_qmalloc]のコール回数は：%ld\n"
                  "###メモリ再割当函数[tl_realloc]のコール回数は：%ld\n"
                  "###メモリ割当函数[malloc]のコール回数は：%ld\n"
                  "###メモリ再割当函数[realloc]のコール回数は：%ld\n"
                  "###メモリ解放函数[free]のコール回数は：%ld\n"
                  "###メモリ解放函数[qfree]のコール回数は：%ld\n"
                  "###フロント側の割当済みメモリブロックは[%ld]個、バック側の割当済みメモリブロックは[%ld]個です。\n"
                  "###トータルフリーメモリ数[%ld]個、サイズは[%ld]KB、最大フリーメモリブロックサイズは[%ld]KBです。\n"
                : "\n###Calls of the allocation function [tl_malloc]: %ld\n"
                  "###Calls of the fast allocation function [tl_malloc_hwm]: %ld\n"
                  "###Calls of the fastest allocation function [tl_qmalloc]: %ld\n"
                  "###Calls of the reallocation function [tl_realloc]: %ld\n"
                  "###Calls of the allocation function [malloc]: %ld\n"
                  "###Calls of the reallocation function [realloc]: %ld\n"
                  "###Calls of the release function [free]: %ld\n"
                  "###Calls of the release function [qfree]: %ld\n"
                  "###Allocated memory blocks: [%ld] at the front, [%ld] at the back.\n"
                  "###Free memory blocks: [%ld], [%ld]KB in all, the largest [%ld]KB.\n",
             _tl_malloc, _tl_malloc_hwm, _tl_qmalloc, _tl_realloc, _malloc, _realloc, _free, _qfree,
             p->num, p->qnum, freeBlocks, totalKB, largestKB);
    return buf;
}

TEST_F(TlMemory, ReportIsPrintedOnlyWhenVerbose)
{
    make(1 << 16);
    testing::internal::CaptureStderr();
    tl_memInfo_print(pool);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    void *a = tl_malloc(pool, 2048);
    void *g = tl_malloc(pool, 8);
    tl_free(pool, a); /* free: 2048 bytes and the rest */
    long rest = lastBlock(pool)->size;
    VERBOSE = 1;
    for (bool ja : {false, true}) {
        LangGuard lang(ja ? "ja_JP.UTF-8" : "C");
        testing::internal::CaptureStderr();
        tl_memInfo_print(pool);
        std::string out = testing::internal::GetCapturedStderr();
        // Sizes are rounded up to whole KB: 2048 bytes give 2047 / 1024 + 1 = 2, while 2049 give
        // 3. The total covers both free blocks, the largest only the rest.
        EXPECT_EQ(out, reportText(pool, 2, (2048 + rest - 1) / 1024 + 1, (rest - 1) / 1024 + 1, ja));
    }
    VERBOSE = 0;
    tl_free(pool, g);
}

TEST_F(TlMemory, EmptyFreeListReportsOneKB)
{
    make(1 << 16);
    // An exact fit is not split, so this request empties the free list.
    void *all = tl_malloc(pool, lastBlock(pool)->size);
    ASSERT_EQ(pool->listFree->len, 0);
    VERBOSE = 1;
    LangGuard lang("C");
    testing::internal::CaptureStderr();
    tl_memInfo_print(pool);
    // The same rounding on 0 bytes gives -1 / 1024 + 1, and since integer division drops toward
    // zero the result is 1.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), reportText(pool, 0, 1, 1, false));
    VERBOSE = 0;
    tl_free(pool, all);
}

TEST_F(TlMemory, VerboseHeapFallbackPrintsReportThenMessage)
{
    // These messages cut the size down to whole KB, unlike the report: 20000 / 1024 is 19.5 and
    // shows as 19.
    const struct {
        bool ja;
        const char *malloc, *realloc, *reallocBoth;
    } langs[] = {
        {false, "The memory pool cannot give [19]KB ([20000] bytes), so they are allocated on the heap!\n",
         "The memory pool cannot grow a block to [29]KB ([30000] bytes), so it is reallocated on the heap!\n",
         "The memory pool cannot grow a block to [39]KB, so it is reallocated on the heap!\n"},
        {true, "メモリプールから[19]KB、[20000]バイトが割当できなかったので、ヒップから割当てる！\n",
         "メモリプールから[29]KB、[30000]バイトが再割当できなかったので、ヒップから再割当てる！\n",
         "メモリプールから[39]KBバイトが再割当できなかったので、ヒップから再割当てる！\n"},
    };
    for (const auto &l : langs) {
        LangGuard lang(l.ja ? "ja_JP.UTF-8" : "C");
        // On the second pass a pool from the first is still there. It must be freed before make
        // overwrites the pointer.
        if (pool)
            tl_mem_pool_free(pool);
        make(1 << 14);
        VERBOSE = 1;
        long mallocs = _malloc, frees = _free, reallocs = _realloc, qfrees = _qfree;
        testing::internal::CaptureStderr();
        void *h = tl_malloc(pool, 20000);
        std::string out = testing::internal::GetCapturedStderr();
        long rest = lastBlock(pool)->size;
        std::string report = reportText(pool, 1, (rest - 1) / 1024 + 1, (rest - 1) / 1024 + 1, l.ja);
        // The report is built from the counters after the call and still matches, so the heap call
        // has to be counted before the report is printed.
        EXPECT_EQ(out, report + l.malloc);
        EXPECT_EQ(_malloc, mallocs + 1);

        testing::internal::CaptureStderr();
        // h already lives on the heap, so the pool's free space stays as it was and rest is valid
        // for the following reports too.
        h = tl_realloc(pool, h, 30000);
        out = testing::internal::GetCapturedStderr();
        EXPECT_EQ(out, reportText(pool, 1, (rest - 1) / 1024 + 1, (rest - 1) / 1024 + 1, l.ja) + l.realloc);
        testing::internal::CaptureStderr();
        h = tl_realloc_both(pool, h, 40000);
        out = testing::internal::GetCapturedStderr();
        EXPECT_EQ(out, reportText(pool, 1, (rest - 1) / 1024 + 1, (rest - 1) / 1024 + 1, l.ja) + l.reallocBoth);
        // tl_realloc and tl_realloc_both share one counter for reallocations on the heap.
        EXPECT_EQ(_realloc, reallocs + 2);
        tl_free(pool, h);
        EXPECT_EQ(_free, frees + 1);
        testing::internal::CaptureStderr();
        // This scratch request is also too large for the pool, so its release counts as a heap
        // release by tl_qfree. Its output is captured only to keep the test log clean.
        tl_qfree(pool, tl_qmalloc(pool, 20000));
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(_qfree, qfrees + 1);
        VERBOSE = 0;
    }
}

/* ---- randomized consistency -------------------------------------------- */

struct Live {
    char *addr;
    long size;   /* bytes the caller may use */
    // Byte written over the whole block. A later mismatch shows that something else wrote there or
    // that a move lost data.
    unsigned char fill;
};

TEST_F(TlMemory, RandomSequenceKeepsEveryInvariant)
{
    make(1 << 18);
    // The fixed seed makes each run identical, so a reported step number can be reproduced.
    std::mt19937_64 rng(20240601);
    std::vector<Live> front;  /* tl_malloc / hwm / realloc blocks */
    std::vector<Live> back;   /* tl_qmalloc buffers, newest last */
    unsigned char nextFill = 1;

    auto randomSize = [&]() -> long {
        // About 5 in 100 sizes are 0, 55 are up to 64 bytes, 37 up to 4000, and 3 up to 300000,
        // which can exceed the pool of 262144 bytes and reach the heap.
        unsigned r = rng() % 100;
        if (r < 5)
            return 0;
        if (r < 60)
            return (long)(rng() % 64) + 1;
        if (r < 97)
            return (long)(rng() % 4000) + 1;
        return (long)(rng() % 300000) + 1; /* sometimes beyond the pool */
    };
    auto fill = [&](Live &l) {
        l.fill = nextFill++;
        // The pattern wraps from 255 to 1 and skips 0, so zeroed memory is never taken for intact
        // data.
        if (nextFill == 0)
            nextFill = 1;
        memset(l.addr, l.fill, (size_t)l.size);
    };
    auto intact = [&](const Live &l, long upto) {
        for (long i = 0; i < upto; i++)
            if ((unsigned char)l.addr[i] != l.fill)
                return false;
        return true;
    };

    const int steps = 6000;
    for (int step = 0; step < steps; step++) {
        unsigned op = rng() % 100;
        if (op < 22) {
            Live l{nullptr, randomSize(), 0};
            l.addr = (char *)tl_malloc(pool, l.size);
            ASSERT_NE(l.addr, nullptr);
            fill(l);
            front.push_back(l);
        } else if (op < 34) {
            Live l{nullptr, randomSize(), 0};
            l.addr = (char *)tl_malloc_hwm(pool, l.size);
            ASSERT_NE(l.addr, nullptr);
            fill(l);
            front.push_back(l);
        } else if (op < 50 && !front.empty()) {
            size_t i = rng() % front.size();
            Live &l = front[i];
            // Operations 34 to 43 never ask for less than the current size, and 44 to 49 pick any
            // size, so both growth and shrinking occur. The parity of op chooses between the two
            // functions.
            long newSize = op < 44 ? l.size + randomSize() : randomSize();
            char *n = (char *)(op % 2 ? tl_realloc(pool, l.addr, newSize)
                                      : tl_realloc_both(pool, l.addr, newSize));
            ASSERT_NE(n, nullptr) << "step " << step << " op " << op << " from " << l.size << " to " << newSize
                                  << " inpool " << inPool(pool, l.addr);
            // Only the bytes that fit both the old and the new size are guaranteed to survive the
            // call.
            long kept = std::min(l.size, newSize);
            l.addr = n;
            ASSERT_TRUE(intact(l, kept)) << "step " << step;
            l.size = newSize;
            // A grown block has bytes without a pattern, so it is filled again over its new size.
            fill(l);
        } else if (op < 72 && !front.empty()) {
            size_t i = rng() % front.size();
            ASSERT_TRUE(intact(front[i], front[i].size)) << "step " << step;
            if (rng() % 4 == 0)
                tl_qfree(pool, front[i].addr); /* passes front blocks on */
            else
                tl_free(pool, front[i].addr);
            // The order of front has no meaning, so the last entry can fill the gap.
            front[i] = front.back();
            front.pop_back();
        } else if (op < 86) {
            // This branch also catches the realloc and free operations drawn while front is empty.
            // Dividing by 4 keeps scratch requests below about 75000 bytes.
            Live l{nullptr, randomSize() / 4, 0};
            l.addr = (char *)tl_qmalloc(pool, l.size);
            ASSERT_NE(l.addr, nullptr);
            fill(l);
            back.push_back(l);
        } else if (!back.empty()) {
            // Scratch buffers are released strictly newest first, so back works as a stack.
            ASSERT_TRUE(intact(back.back(), back.back().size)) << "step " << step;
            tl_qfree(pool, back.back().addr);
            back.pop_back();
        }

        ASSERT_EQ(tl_test_poolProblems(pool), "") << "step " << step;

        /* No two live blocks overlap. */
        std::vector<std::pair<char *, long>> spans;
        for (auto &l : front)
            spans.push_back({l.addr, l.size});
        for (auto &l : back)
            spans.push_back({l.addr, l.size});
        // Once sorted by address, comparing neighbours is enough to find an overlap. Heap blocks
        // take part as well, and zero-byte blocks may share an address with the next one.
        std::sort(spans.begin(), spans.end());
        for (size_t i = 1; i < spans.size(); i++)
            ASSERT_LE(spans[i - 1].first + spans[i - 1].second, spans[i].first) << "step " << step;

        // The invariants are checked at each step, but reading every live byte is limited to one
        // step in a hundred.
        if (step % 100 == 0) {
            for (auto &l : front)
                ASSERT_TRUE(intact(l, l.size)) << "step " << step;
            for (auto &l : back)
                ASSERT_TRUE(intact(l, l.size)) << "step " << step;
        }
    }

    while (!back.empty()) {
        tl_qfree(pool, back.back().addr);
        back.pop_back();
    }
    for (auto &l : front)
        tl_free(pool, l.addr);
    front.clear();
    ASSERT_EQ(tl_test_poolProblems(pool), "");
    EXPECT_EQ(pool->num, 0);
    EXPECT_EQ(pool->qnum, 0);
    EXPECT_EQ(pool->edge, pool->end);
    EXPECT_EQ(pool->listFree->len, 1);
    // Whatever the order of releases, the merges must lead back to a single free block of the
    // original size.
    EXPECT_EQ(pool->start->size, pool->size - HS);
}

} // namespace
