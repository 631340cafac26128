/*
 * Unit tests of the merge engine (tl_merge.h): a small road of fixed-length
 * records merged by the loser tree and by the counted variant (the same
 * order, equal records by the sources' tie), the -U writer (the first of
 * each group of equal records written, later ones tested against the copy
 * kept, also one longer than the output buffer) and the gather writer.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tl_list.h"
#include "tl_memory.h"
#include "tl_merge.h"
#include "tl_message.h"
#include "tl_sort.h"

namespace {

/* Sources over runs of 4-byte records held in strings; take notes each
 * record with its source. */
struct TestRoad {
    tl_mergeEngine *e;
    std::vector<UnitDataInfo> *units;
    std::vector<std::string> *out;
    std::vector<long> dones;

    int poll(long) { return 0; }
    int take(long w)
    {
        out->push_back(std::string((const char *)e->front[w], 4) + ":" + std::to_string(w));
        return 0;
    }
    int advance(long w)
    {
        UnitDataInfo *u = &(*units)[w];
        u->bufOffset += 4;
        u->currRec++;
        e->front[w] = u->currRec < u->totalRecNum ? u->buf + u->bufOffset : NULL;
        return 0;
    }
    void done(long w, long) { dones.push_back(w); }
};

class MergeEngineTest : public ::testing::Test {
protected:
    std::vector<std::string> runs;
    std::vector<UnitDataInfo> units;

    void SetUp() override
    {
        argsInfo = ArgsInfo();
        memPool = tl_mem_pool_create(16L << 20, 1);
        ASSERT_NE(memPool, nullptr);
        VERBOSE = 0;
        argsInfo.bFixVar = Fix;
        argsInfo.recLen = 4;
        argsInfo.bRecSort = Asc;
    }

    void TearDown() override
    {
        tl_mem_pool_free(memPool);
        memPool = NULL;
        VERBOSE = 0;
        argsInfo = ArgsInfo();
    }

    /* Merges runs and returns "record:source" per record taken, and in
     * *dones the sources in the order they finished. */
    std::vector<std::string> merge(std::vector<long> *dones = NULL)
    {
        long n = (long)runs.size();
        units.assign(n, UnitDataInfo());
        tl_list *sources = __tl_list_create();
        for (long i = 0; i < n; i++) {
            units[i].buf = (char *)runs[i].data();
            units[i].totalRecNum = (long)runs[i].size() / 4;
            units[i].index = i;
            EXPECT_EQ(tl_list_append(sources, &units[i]), 0);
        }
        tl_mergeEngine e;
        EXPECT_EQ(tl_mergeAlloc(&e, sources, &MSG_MERGE_UNIT_ALLOC), 0);
        for (long i = 0; i < n; i++)
            e.front[i] = units[i].totalRecNum > 0 ? units[i].buf : NULL;
        tl_order order = tl_selectBlockOrder();
        EXPECT_EQ(tl_mergeStart(&e, &order, &MSG_MERGE_UNIT_ALLOC), 0);
        EXPECT_EQ(e.tree != NULL, VERBOSE == 0);
        std::vector<std::string> out;
        TestRoad road = {&e, &units, &out, {}};
        EXPECT_EQ(tl_mergeLoop(&e, road), 0);
        tl_mergeClose(&e);
        tl_list_destroy(sources, NULL);
        if (dones != NULL)
            *dones = road.dones;
        return out;
    }
};

TEST_F(MergeEngineTest, TreeAndCountedListGiveOneOrderWithTiesBySource)
{
    runs = {"bbbbdddd", "aaaabbbbdddd", "", "aaaacccc", "aaaa"};
    /* Among equal records the lower source goes first. */
    std::vector<std::string> want = {"aaaa:1", "aaaa:3", "aaaa:4", "bbbb:0", "bbbb:1",
                                     "cccc:3", "dddd:0", "dddd:1"};
    EXPECT_EQ(merge(), want);
    VERBOSE = 1;
    std::vector<long> dones;
    EXPECT_EQ(merge(&dones), want);
    EXPECT_EQ(dones, (std::vector<long>{4, 3, 0, 1}));
}

TEST_F(MergeEngineTest, OneSourceAndNone)
{
    runs = {"bbbbcccc"};
    EXPECT_EQ(merge(), (std::vector<std::string>{"bbbb:0", "cccc:0"}));
    runs = {"", ""};
    EXPECT_TRUE(merge().empty());
}

/* The -U writer over an output buffer of bufSize bytes into a temporary
 * stream, its copies sized as bGrowOnly says; the bytes that reached the
 * stream. */
static std::string uniqueOut(const std::vector<std::string> &recs, long bufSize, int bGrowOnly)
{
    FILE *f = tmpfile();
    EXPECT_NE(f, nullptr);
    FileInfo *o = &argsInfo.outFile;
    std::string buf(bufSize, '\0');
    o->outBuf = &buf[0];
    o->outBufSize = bufSize;
    o->outBufOffset = 0;
    tl_uniqueOut u;
    tl_uniqueStart(&u, f, TL_LAYOUT_FIXED, _cmpIfEqual, 0, &MSG_MERGE_BUF_ALLOC, bGrowOnly);
    for (const std::string &s : recs) {
        /* Each record from a buffer of its own that is overwritten after:
         * the test must read the writer's copy. */
        std::string src = s;
        tl_blockRec r = {src.data(), (long)src.size(), NULL, 0};
        EXPECT_EQ(tl_uniquePut(&u, r.rec, &r), 0);
        src.assign(src.size(), '#');
    }
    EXPECT_EQ(tl_uniqueEnd(&u), 0);
    tl_uniqueRelease(&u);
    o->outBuf = NULL;
    std::string got;
    rewind(f);
    int c;
    while ((c = fgetc(f)) != EOF)
        got += (char)c;
    fclose(f);
    return got;
}

TEST_F(MergeEngineTest, UniqueWriterKeepsTheFirstOfEqualRecords)
{
    std::vector<std::string> recs = {"aaaa", "aaaa", "bbbb", "bbbb", "bbbb", "cccc", "dddd", "dddd"};
    /* A buffer of whole records, one that is written at every record, and
     * one too short for any record (every kept record goes straight to the
     * stream, its pool copy serving the test). */
    for (long size : {4096L, 4L, 3L})
        for (int bGrowOnly : {0, 1})
            EXPECT_EQ(uniqueOut(recs, size, bGrowOnly), "aaaabbbbccccdddd") << size;
}

TEST_F(MergeEngineTest, KeeperTestsAgainstTheRecordBefore)
{
    const char *a = "aaaa", *b = "bbbb", *a2 = "aaaa";
    EXPECT_FALSE(tl_keeperRepeats(_cmpIfEqual, NULL, a));
    EXPECT_TRUE(tl_keeperRepeats(_cmpIfEqual, a, a2));
    EXPECT_FALSE(tl_keeperRepeats(_cmpIfEqual, a, b));
}

struct Collect {
    std::vector<std::string> *writes;
    int operator()(const char *p, long n) const
    {
        if (n > 0)
            writes->push_back(std::string(p, (size_t)n));
        return 0;
    }
};

TEST_F(MergeEngineTest, GatherWritesInOrderWithLongRecordsOnTheirOwn)
{
    std::vector<std::string> writes;
    Collect write = {&writes};
    char buf[8];
    tl_mergeGather g = {buf, (long)sizeof buf, 0};
    for (const char *s : {"abc", "defg", "hi", "0123456789", "j"})
        ASSERT_EQ(tl_gatherPut(&g, s, (long)strlen(s), write), 0);
    ASSERT_EQ(tl_gatherFlush(&g, write), 0);
    EXPECT_EQ(writes, (std::vector<std::string>{"abcdefg", "hi", "0123456789", "j"}));
}

} // namespace
