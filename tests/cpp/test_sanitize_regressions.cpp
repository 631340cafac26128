/*
 * Regression tests for faults found by the sanitizer run, the fuzz targets
 * and the valgrind driver.  They assert the sound behaviour directly; under
 * the sanitized C++ build (tests/scripts/run_all.sh) they also fail loudly on the
 * original fault.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tl_memory.h"
#include "tl_sort.h"
#include "tolvu.h"

/* The key table of a CSV record in a temporary-file block follows a record
 * of any length, so it may start at any byte offset of the block buffer.
 * The comparators used to read it as KeyInfo_csv structs in place (a
 * misaligned access, reported by UBSan on the external CSV road); they must
 * give the same order from a table at an odd address. */
TEST(SanitizeRegressions, CsvKeyTablesAtOddAddresses)
{
    KeyInfo keys[2] = {};
    keys[0].srtPos = 2; keys[0].type = Num; keys[0].srtSeq = Asc;
    keys[1].srtPos = 1; keys[1].type = Ascii; keys[1].srtSeq = Desc;
    argsInfo.arrSortKey = keys;
    argsInfo.keyNums = 2;

    const char *a = "x,10\n";
    const char *b = "y,9\n";
    const KeyInfo_csv ka[2] = {{2, 2}, {0, 1}};
    const KeyInfo_csv kb[2] = {{2, 1}, {0, 1}};
    std::vector<char> block(64);
    memcpy(block.data() + 1, ka, sizeof ka);
    memcpy(block.data() + 23, kb, sizeof kb);
    const KeyInfo_csv *oddA = (const KeyInfo_csv *)(block.data() + 1);
    const KeyInfo_csv *oddB = (const KeyInfo_csv *)(block.data() + 23);

    EXPECT_EQ(tl_cmpKeys_csv(a, oddA, b, oddB), 1);
    EXPECT_EQ(tl_cmpKeys_csv(b, oddB, a, oddA), -1);
    EXPECT_EQ(tl_cmpKeys_csv(a, oddA, a, oddA), 0);
    /* Whole records compare the listed columns as bytes: "10" < "9". */
    argsInfo.bRecSort = 1;
    EXPECT_EQ(tl_cmpColumns_csv(a, oddA, 2, b, oddB, 2), -1);
    EXPECT_EQ(tl_diffColumns_csv(a, oddA, 2, a, oddA, 2), 0);

    argsInfo.arrSortKey = NULL;
    argsInfo.keyNums = 0;
    argsInfo.bRecSort = 0;
}

/* Blocks a pool hands on to the C heap belong to the pool: a run that fails
 * part-way releases nothing but the pool, so releasing the pool must free
 * them too (they used to stay allocated for the life of the process). */
TEST(SanitizeRegressions, PoolReleasesItsHeapBlocks)
{
    tl_mem_pool *pool = tl_mem_pool_create(1 << 14, 1);
    ASSERT_NE(pool, nullptr);
    long big = 1 << 16;
    char *m = (char *)tl_malloc(pool, big);
    char *r = (char *)tl_realloc(pool, tl_malloc(pool, big), 2 * big);
    char *q = (char *)tl_qmalloc(pool, big);
    char *gone = (char *)tl_malloc(pool, big);
    ASSERT_TRUE(m != nullptr && r != nullptr && q != nullptr && gone != nullptr);
    memset(m, 1, big);
    memset(r, 2, 2 * big);
    memset(q, 3, big);
    tl_free(pool, gone);
    EXPECT_NE(pool->heapBlocks, nullptr);
    /* m, r and q are never released by the caller: the pool does it (the
     * leak checker of the sanitized build reports them otherwise). */
    tl_mem_pool_free(pool);
}

/* The heap blocks keep malloc's alignment, so any record type fits them. */
TEST(SanitizeRegressions, PoolHeapBlocksAreAligned)
{
    tl_mem_pool *pool = tl_mem_pool_create(1 << 14, 1);
    ASSERT_NE(pool, nullptr);
    for (long size : {1L << 15, (1L << 15) + 1, 1L << 17}) {
        void *p = tl_malloc(pool, size);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ((uintptr_t)p % 16, 0u);
        p = tl_realloc(pool, p, 2 * size);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ((uintptr_t)p % 16, 0u);
        tl_free(pool, p);
    }
    EXPECT_EQ(pool->heapBlocks, nullptr);
    tl_mem_pool_free(pool);
}
