/*
 * Unit tests of the loser tree that picks the next record of a merge: runs
 * of variable-length records and of fixed-length records are merged through
 * it and compared with a reference merge that scans every front, for
 * whole-record order, byte keys (with their cached prefixes, including keys
 * that agree over the first eight bytes), numeric and descending keys, and
 * the tie-break among equal records; and a tree played again after its
 * fronts changed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tl_fastsort.h"
#include "tl_memory.h"
#include "tl_sort.h"

namespace {

class FastTreeTest : public ::testing::Test {
protected:
    KeyInfo keys[2];

    void SetUp() override
    {
        argsInfo = ArgsInfo();
        memPool = tl_mem_pool_create(16L << 20, 1);
        ASSERT_NE(memPool, nullptr);
        VERBOSE = 0;
        argsInfo.bFixVar = variable;
        argsInfo.sep = (char *)"\n";
        argsInfo.sep_len = 1;
        argsInfo.bRecSort = Asc;
    }

    void TearDown() override
    {
        tl_mem_pool_free(memPool);
        memPool = NULL;
        argsInfo = ArgsInfo();
    }

    void setKey(long n, long pos0, long len0, int type0, int seq0, long pos1 = 0, long len1 = 0)
    {
        keys[0] = KeyInfo();
        keys[0].srtPos = pos0;
        keys[0].len = len0;
        keys[0].type = type0;
        keys[0].srtSeq = seq0;
        keys[1] = KeyInfo();
        keys[1].srtPos = pos1;
        keys[1].len = len1;
        keys[1].type = Ascii;
        keys[1].srtSeq = Asc;
        argsInfo.arrSortKey = keys;
        argsInfo.keyNums = n;
        argsInfo.keyMaxPos = std::max(pos0 + len0, pos1 + len1);
    }

    /* Merges the sorted runs of records through the tree (in the order
     * kind, whose in-memory comparator of their layout is cmp) and through
     * a scan of all fronts with cmp and the same tie-break; both sequences
     * of (run, record) must agree. */
    void check(std::vector<std::vector<std::string>> runs, tl_orderKind kind, tl_cmpList_t cmp,
               bool fixed)
    {
        long n = (long)runs.size();
        std::vector<RecordInfo> items(n);
        std::vector<void *> front(n);
        std::vector<long> tie(n), pos(n, 0);
        std::mt19937 rng(5);
        for (long i = 0; i < n; i++) {
            auto less = [&](const std::string &a, const std::string &b) {
                RecordInfo ra{(int)a.size(), (char *)a.data()}, rb{(int)b.size(), (char *)b.data()};
                const void *pa = fixed ? (const void *)a.data() : (const void *)&ra;
                const void *pb = fixed ? (const void *)b.data() : (const void *)&rb;
                return cmp(&pa, &pb) < 0;
            };
            std::stable_sort(runs[i].begin(), runs[i].end(), less);
            tie[i] = i;
        }
        /* Distinct tie-breaks in an order of their own, as the merge's
         * first-sort positions are. */
        std::shuffle(tie.begin(), tie.end(), rng);
        auto itemOf = [&](long i) -> void * {
            if (pos[i] >= (long)runs[i].size())
                return NULL;
            std::string &s = runs[i][pos[i]];
            if (fixed)
                return (void *)s.data();
            items[i].addr = (char *)s.data();
            items[i].len = (int)s.size();
            return &items[i];
        };
        for (long i = 0; i < n; i++)
            front[i] = itemOf(i);

        /* The reference picks from copies of the same state. */
        std::vector<long> refPos(n, 0), refTie = tie;
        std::vector<std::pair<long, std::string>> got, want;
        auto refPick = [&]() -> long {
            long best = -1;
            for (long i = 0; i < n; i++) {
                if (refPos[i] >= (long)runs[i].size())
                    continue;
                if (best < 0) {
                    best = i;
                    continue;
                }
                std::string &a = runs[i][refPos[i]], &b = runs[best][refPos[best]];
                RecordInfo ra{(int)a.size(), (char *)a.data()}, rb{(int)b.size(), (char *)b.data()};
                const void *pa = fixed ? (const void *)a.data() : (const void *)&ra;
                const void *pb = fixed ? (const void *)b.data() : (const void *)&rb;
                int r = cmp(&pa, &pb);
                if (r < 0 || (r == 0 && refTie[i] < refTie[best]))
                    best = i;
            }
            return best;
        };

        tl_fastTree *t = tl_fastTree_create(n, kind, front.data(), tie.data());
        ASSERT_NE(t, nullptr);
        long stamp = 0;
        for (long w; (w = tl_fastTree_winner(t)) >= 0;) {
            got.emplace_back(w, runs[w][pos[w]]);
            pos[w]++;
            front[w] = itemOf(w);
            tie[w] = --stamp;
            tl_fastTree_replay(t, w);
        }
        tl_fastTree_destroy(t);
        stamp = 0;
        for (long w; (w = refPick()) >= 0;) {
            want.emplace_back(w, runs[w][refPos[w]]);
            refPos[w]++;
            refTie[w] = --stamp;
        }
        EXPECT_EQ(got, want);
    }

    std::vector<std::vector<std::string>> randomRuns(long n, long perRun, long width, unsigned seed,
                                                     const char *alphabet, bool fixedWidth)
    {
        std::mt19937 rng(seed);
        std::string al(alphabet);
        std::vector<std::vector<std::string>> runs(n);
        for (long i = 0; i < n; i++) {
            long m = (long)(rng() % (perRun + 1));
            for (long j = 0; j < m; j++) {
                long w = fixedWidth ? width : 1 + (long)(rng() % width);
                std::string s;
                for (long k = 0; k < w; k++)
                    s += al[rng() % al.size()];
                if (!fixedWidth)
                    s += '\n';
                runs[i].push_back(s);
            }
        }
        return runs;
    }
};

TEST_F(FastTreeTest, WholeRecordsBothDirections)
{
    for (int seq : {Asc, Desc}) {
        argsInfo.bRecSort = seq;
        for (long n : {1L, 2L, 3L, 7L, 16L, 33L})
            check(randomRuns(n, 40, 12, (unsigned)n, "ab", false), TL_ORDER_VAR_WHOLE,
                  _cmpList_totalRec_variable, false);
    }
}

/* Lines without their newline code: bytes below it (TAB, 0x01) after a
 * line that another begins, and lines that are prefixes of others within
 * the cached eight bytes and beyond them. */
TEST_F(FastTreeTest, WholeLinesBytesBelowTheNewline)
{
    for (const char *sep : {"\n", "\r\n"}) {
        argsInfo.sep = (char *)sep;
        argsInfo.sep_len = (long)strlen(argsInfo.sep);
        for (int seq : {Asc, Desc}) {
            argsInfo.bRecSort = seq;
            for (long width : {3L, 11L}) {
                auto runs = randomRuns(9, 40, width, (unsigned)width, "a\t\x01\r", false);
                for (auto &r : runs)
                    for (auto &s : r)
                        s.replace(s.size() - 1, 1, argsInfo.sep);
                check(runs, TL_ORDER_VAR_WHOLE, _cmpList_totalRec_variable, false);
            }
        }
    }
}

TEST_F(FastTreeTest, ByteKeysSharingLongPrefixes)
{
    /* Keys of 12 bytes that mostly agree over the first eight. */
    setKey(1, 2, 12, Ascii, Asc);
    auto runs = randomRuns(9, 50, 16, 3, "ab", true);
    for (auto &r : runs)
        for (auto &s : r)
            s.replace(2, 8, "prefix!!"), s += '\n';
    check(runs, TL_ORDER_VAR_KEYS, _cmpList_variable, false);
    keys[0].srtSeq = Desc;
    check(runs, TL_ORDER_VAR_KEYS, _cmpList_variable, false);
}

TEST_F(FastTreeTest, NumericThenByteKeys)
{
    setKey(2, 0, 3, Num, Desc, 3, 4);
    check(randomRuns(11, 60, 8, 9, "0123-+ ab", true), TL_ORDER_VAR_KEYS, _cmpList_variable, false);
}

TEST_F(FastTreeTest, FixedRecords)
{
    argsInfo.bFixVar = Fix;
    argsInfo.sep_len = 0; /* -L has no newline code */
    argsInfo.recLen = 6;
    check(randomRuns(10, 50, 6, 4, "xyz", true), TL_ORDER_FIX_WHOLE, _cmpList_totalRec, true);
    setKey(1, 1, 3, Ascii, Asc);
    check(randomRuns(13, 50, 6, 8, "xyz", true), TL_ORDER_FIX_KEYS, _cmpList, true);
}

TEST_F(FastTreeTest, NoRecordOrderIsRefused)
{
    void *front[1] = {NULL};
    long tie[1] = {0};
    EXPECT_EQ(tl_fastTree_create(1, TL_ORDER_NONE, front, tie), nullptr);
}

/* A tree made over finished runs, then given fronts and ties and played
 * again, as a worker of the merge on several threads does for each of its
 * ranges: the least record first, equal ones by the lower tie. */
TEST_F(FastTreeTest, RebuiltAfterItsFrontsChanged)
{
    std::vector<std::string> recs = {"pear\n", "apple\n", "kiwi\n", "apple\n", "fig\n"};
    const long n = (long)recs.size();
    std::vector<RecordInfo> items(n);
    std::vector<void *> front(n, nullptr);
    std::vector<long> tie = {0, 3, 1, -2, 4};
    std::vector<long> win(2 * n);
    tl_fastTree *t = tl_fastTree_create(n, TL_ORDER_VAR_WHOLE, front.data(), tie.data());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(tl_fastTree_winner(t), -1);
    for (long i = 0; i < n; i++) {
        items[i].addr = &recs[i][0];
        items[i].len = (int)recs[i].size();
        front[i] = &items[i];
    }
    tl_fastTree_rebuild(t, win.data());
    std::vector<long> order;
    for (long w; (w = tl_fastTree_winner(t)) >= 0;) {
        order.push_back(w);
        front[w] = nullptr;
        tl_fastTree_replay(t, w);
    }
    EXPECT_EQ(order, (std::vector<long>{3, 1, 4, 2, 0}));
    tl_fastTree_destroy(t);
}

} // namespace
