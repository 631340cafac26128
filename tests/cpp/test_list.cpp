/*
 * List container: growth and the movable front, removal, searches, the
 * three sorts and the insertion steps, and a seeded random workload checked
 * against std::vector after every step.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "tl_list.h"
#include "tl_memory.h"

std::string tl_test_poolProblems(tl_mem_pool *p); /* test_memory.cpp */

namespace {

// The integers travel as pointer values and are never dereferenced. P(0) is the null pointer,
// which some list functions treat specially.
void *P(long v) { return (void *)(uintptr_t)v; }
long V(void *p) { return (long)(uintptr_t)p; }

/* Comparators over entries that are small integers stored as pointers. */
int cmpIntPtr(const void *a, const void *b)
{
    // Sort functions in the style of qsort pass the addresses of two slots, so the entry is one
    // dereference away. cmpIntVal, in contrast, receives the entries themselves.
    long x = V(*(void *const *)a), y = V(*(void *const *)b);
    return x < y ? -1 : (x > y ? 1 : 0);
}
// Keeps the sign but answers 2 or -2, which shows whether a function tests for "greater than 0" or
// for exactly 1.
int cmpIntPtrTwo(const void *a, const void *b) { return 2 * cmpIntPtr(a, b); }
int cmpIntVal(void *a, void *b) { return V(a) < V(b) ? -1 : (V(a) > V(b) ? 1 : 0); }
// Equal entries answer -1, so the first argument counts as the smaller one.
int cmpIntValNever0(void *a, void *b) { return V(a) > V(b) ? 1 : -1; }
// Ignores the pattern, which is why callers can pass nullptr for it.
int isEven(void *e, void *) { return V(e) % 2 == 0; }
int isEqualTo(void *e, void *pattern) { return V(e) == V(pattern); }
int isGreaterThan(void *e, void *pattern) { return V(e) > V(pattern); }

// Reads through tl_list_get, so the result counts from the front of the list wherever its start
// slot is.
std::vector<long> contents(tl_list *ls)
{
    std::vector<long> v;
    for (long i = 0; i < tl_list_len(ls); i++)
        v.push_back(V(tl_list_get(ls, i)));
    return v;
}

// Gives each test its own pool in the global memPool and one empty list. After the test, the
// pool's counters show whether list blocks or scratch buffers were left behind.
class TlList : public ::testing::Test {
protected:
    tl_list *ls = nullptr;
    void SetUp() override
    {
        // The pool must be in place before the list is created, because the list functions take
        // their memory from memPool.
        memPool = tl_mem_pool_create(1 << 20, 1);
        ASSERT_NE(memPool, nullptr);
        ls = __tl_list_create();
        ASSERT_NE(ls, nullptr);
    }
    void TearDown() override
    {
        // The list goes first; its own blocks would otherwise still be counted in num. Passing
        // nullptr leaves the entries alone, which are integers or belong to the test.
        tl_list_destroy(ls, nullptr);
        EXPECT_EQ(memPool->num, 0) << "a list block was not released";
        EXPECT_EQ(memPool->qnum, 0) << "a scratch buffer was not released";
        EXPECT_EQ(tl_test_poolProblems(memPool), "");
        tl_mem_pool_free(memPool);
        memPool = nullptr;
    }
    void fill(std::initializer_list<long> vals)
    {
        // A failed ASSERT leaves only this helper, not the calling test, which then runs on with a
        // shorter list.
        for (long v : vals)
            ASSERT_EQ(tl_list_append(ls, P(v)), 0);
    }
};

TEST_F(TlList, FreshListHasNoTableAndGrowsBy1024)
{
    EXPECT_EQ(ls->tab, nullptr);
    EXPECT_EQ(ls->tab_size, 0);
    EXPECT_EQ(tl_list_len(ls), 0);
    EXPECT_EQ(tl_list_len(nullptr), 0);
    tl_list_append(ls, P(0));
    EXPECT_EQ(ls->tab_size, 1024);
    for (long i = 1; i < 1024; i++)
        tl_list_append(ls, P(i));
    EXPECT_EQ(ls->tab_size, 1024);
    // Entry number 1025 is the first that no longer fits and adds another 1024 slots.
    tl_list_append(ls, P(1024));
    EXPECT_EQ(ls->tab_size, 2048);
    EXPECT_EQ(tl_list_len(ls), 1025);
    for (long i = 0; i < 1025; i++)
        ASSERT_EQ(V(tl_list_get(ls, i)), i);
}

TEST_F(TlList, TableGrowsInPlaceBehindItsHighWaterMark)
{
    tl_list_append(ls, P(1));
    // Nothing else is allocated between the appends, so the table can extend where it stands and
    // its address must not change. The 5001 entries need five steps of 1024, which is 5120 slots.
    void **tab = ls->tab;
    for (long i = 0; i < 5000; i++)
        tl_list_append(ls, P(i));
    EXPECT_EQ(ls->tab, tab);
    EXPECT_EQ(ls->tab_size, 5 * 1024);
}

TEST_F(TlList, FrontDeletionMovesStartOnly)
{
    fill({10, 11, 12, 13, 14});
    tl_list_delete(ls, 0, 3);
    EXPECT_EQ(ls->start, 3);
    EXPECT_EQ(V(tl_list_get(ls, 0)), 13);
    EXPECT_EQ(contents(ls), (std::vector<long>{13, 14}));
    // The last position is a slot number, not a count from the front: start 3 plus length 2 minus
    // 1 gives 4.
    EXPECT_EQ(tl_list_last_pos(ls), 4);
}

TEST_F(TlList, DeletingTailOrEverything)
{
    fill({1, 2, 3, 4, 5});
    tl_list_delete(ls, 3, 2);
    EXPECT_EQ(contents(ls), (std::vector<long>{1, 2, 3}));
    EXPECT_EQ(ls->start, 0);
    tl_list_delete(ls, 0, 1);
    EXPECT_EQ(ls->start, 1);
    tl_list_delete(ls, 0, 2); /* everything: start stays */
    EXPECT_EQ(ls->start, 1);
    EXPECT_EQ(tl_list_len(ls), 0);
}

TEST_F(TlList, DeletingInTheMiddleMovesTheRestDown)
{
    fill({1, 2, 3, 4, 5, 6});
    // Moves start to 1 first, so that the removal in the middle has to add start to its positions.
    // From 2, 3, 4, 5, 6 it then takes positions 1 and 2, the entries 3 and 4.
    tl_list_delete(ls, 0, 1);
    tl_list_delete(ls, 1, 2);
    EXPECT_EQ(contents(ls), (std::vector<long>{2, 5, 6}));
    // A count of 0 changes nothing.
    tl_list_delete(ls, 1, 0);
    EXPECT_EQ(contents(ls), (std::vector<long>{2, 5, 6}));
}

TEST_F(TlList, FreeSlotsBeforeStartAreNotReused)
{
    for (long i = 0; i < 1024; i++)
        tl_list_append(ls, P(i));
    // The 24 entries left fill slots 1000 to 1023, the end of the table. The next append therefore
    // grows the table although 1000 slots before start are free.
    tl_list_delete(ls, 0, 1000);
    tl_list_append(ls, P(7));
    EXPECT_EQ(ls->tab_size, 2048);
    EXPECT_EQ(ls->start, 1000);
    EXPECT_EQ(V(tl_list_get(ls, 24)), 7);
}

TEST_F(TlList, ExtractFirst)
{
    EXPECT_EQ(tl_list_extract_first(ls), nullptr);
    fill({4, 5});
    EXPECT_EQ(V(tl_list_extract_first(ls)), 4);
    EXPECT_EQ(ls->start, 1);
    EXPECT_EQ(V(tl_list_extract_first(ls)), 5);
    EXPECT_EQ(ls->start, 1); /* the only entry: start stays */
    EXPECT_EQ(tl_list_len(ls), 0);
    EXPECT_EQ(tl_list_extract_first(ls), nullptr);
}

TEST_F(TlList, InitAndEnlarge)
{
    fill({9, 9});
    tl_list_delete(ls, 0, 1);
    // Initialising a list in use replaces what it held: five null entries, counted in the length
    // at once, and start back at 0.
    ASSERT_EQ(tl_list_init(ls, 5), 0);
    EXPECT_EQ(ls->tab_size, 5);
    EXPECT_EQ(ls->start, 0);
    EXPECT_EQ(tl_list_len(ls), 5);
    for (long i = 0; i < 5; i++) {
        EXPECT_EQ(tl_list_get(ls, i), nullptr);
        tl_list_set(ls, i, P(i + 1));
    }
    // Enlarging adds slots, not entries: 5 + 3 = 8 slots while the length stays 5. The new slots
    // are null.
    ASSERT_EQ(tl_list_enlarge(ls, 3), 0);
    EXPECT_EQ(ls->tab_size, 8);
    EXPECT_EQ(tl_list_len(ls), 5);
    EXPECT_EQ(ls->tab[5], nullptr);
    EXPECT_EQ(ls->tab[7], nullptr);
    EXPECT_EQ(contents(ls), (std::vector<long>{1, 2, 3, 4, 5}));
    // Negative counts are refused with 1 and leave the list as it was.
    EXPECT_EQ(tl_list_init(ls, -1), 1);
    EXPECT_EQ(tl_list_enlarge(ls, -1), 1);
    EXPECT_EQ(tl_list_len(ls), 5);
}

TEST_F(TlList, InitFailureLeavesListUnchanged)
{
    // The list functions work on the global pool, so the fixture's pool is set aside here and must
    // be back before TearDown checks and frees it.
    tl_mem_pool *saved = memPool;
    tl_mem_pool *tiny = tl_mem_pool_create(4096, 0);
    memPool = tiny;
    tl_list *t = __tl_list_create();
    ASSERT_NE(t, nullptr);
    // 100000 pointers need far more than the 4096 bytes of this pool. A failed init must leave
    // neither a table nor a length behind.
    EXPECT_EQ(tl_list_init(t, 100000), 1);
    EXPECT_EQ(t->tab, nullptr);
    EXPECT_EQ(tl_list_len(t), 0);
    ASSERT_EQ(tl_list_append(t, P(1)), 1); /* the first table of 1024 slots needs 8 KB */
    EXPECT_EQ(tl_list_len(t), 0);
    EXPECT_EQ(tl_list_insert(t, 0, P(1)), 1);
    EXPECT_EQ(tl_list_len(t), 0);
    ASSERT_EQ(tl_list_append_unique(t, P(1), isEqualTo), 0); /* one slot fits */
    EXPECT_EQ(contents(t), (std::vector<long>{1}));
    EXPECT_EQ(tl_list_enlarge(t, 100000), 1);
    // The failed enlargement keeps the old table, still one slot, and its entry.
    EXPECT_EQ(t->tab_size, 1);
    tl_list_destroy(t, nullptr);
    EXPECT_EQ(tiny->num, 0);
    tl_mem_pool_free(tiny);
    memPool = saved;
}

TEST_F(TlList, AppendUniqueAndInsert)
{
    fill({1, 3});
    // 3 is already present, so nothing is added, yet the result is 0 as for a real append. The
    // return value doesn't tell the two cases apart.
    EXPECT_EQ(tl_list_append_unique(ls, P(3), isEqualTo), 0);
    EXPECT_EQ(contents(ls), (std::vector<long>{1, 3}));
    EXPECT_EQ(tl_list_append_unique(ls, P(5), isEqualTo), 0);
    EXPECT_EQ(contents(ls), (std::vector<long>{1, 3, 5}));
    EXPECT_EQ(tl_list_insert(ls, 1, P(2)), 0);
    EXPECT_EQ(tl_list_insert(ls, 0, P(0)), 0);
    // The list holds five entries here, so position 5 is just past the last one and the insert
    // acts as an append.
    EXPECT_EQ(tl_list_insert(ls, 5, P(6)), 0);
    EXPECT_EQ(contents(ls), (std::vector<long>{0, 1, 2, 3, 5, 6}));
    // Six entries and at least 1019 free slots make 1025 slots from start on, more than the 1024
    // of the first table.
    EXPECT_GE(ls->tab_size - ls->start - ls->len, 1024 - 5);

    tl_list *u = __tl_list_create();
    tl_list_append_unique(u, P(1), isEqualTo);
    EXPECT_EQ(u->tab_size, 1); /* grows by exactly one slot */
    tl_list_append_unique(u, P(2), isEqualTo);
    EXPECT_EQ(u->tab_size, 2);
    tl_list_destroy(u, nullptr);
}

TEST_F(TlList, MatchingAndEqualityRemovals)
{
    fill({1, 2, 2, 3, 4, 2, 6});
    // Returns how many entries equal the pointer, not a position: 2 occurs three times. No
    // comparator is involved.
    EXPECT_EQ(tl_list_find_equal(ls, P(2)), 3);
    EXPECT_EQ(tl_list_delete_equal(ls, P(2)), 3);
    EXPECT_EQ(contents(ls), (std::vector<long>{1, 3, 4, 6}));
    EXPECT_EQ(tl_list_find_equal(ls, P(2)), 0);
    EXPECT_EQ(tl_list_delete_matching(ls, nullptr, isEven), 2);
    EXPECT_EQ(contents(ls), (std::vector<long>{1, 3}));
    EXPECT_EQ(tl_list_delete_matching(ls, nullptr, isEven), 0);
}

TEST_F(TlList, ExtractAndSearchAll)
{
    fill({1, 2, 3, 4, 5, 6});
    // The result is a new list that the caller must destroy, while the source keeps its entries.
    tl_list *big = __tl_list_search_all(ls, P(3), isGreaterThan);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(contents(big), (std::vector<long>{4, 5, 6}));
    EXPECT_EQ(tl_list_len(ls), 6);
    tl_list_destroy(big, nullptr);
    // No match gives nullptr, not an empty list, so a caller has to test for it before using the
    // result.
    EXPECT_EQ(__tl_list_search_all(ls, P(100), isGreaterThan), nullptr);

    // Unlike the search, this takes the matching entries out of the source; both lists keep the
    // original order.
    tl_list *even = __tl_list_extract_matching(ls, nullptr, isEven);
    ASSERT_NE(even, nullptr);
    EXPECT_EQ(contents(even), (std::vector<long>{2, 4, 6}));
    EXPECT_EQ(contents(ls), (std::vector<long>{1, 3, 5}));
    tl_list_destroy(even, nullptr);
    EXPECT_EQ(__tl_list_extract_matching(ls, nullptr, isEven), nullptr);
    EXPECT_EQ(contents(ls), (std::vector<long>{1, 3, 5}));
}

TEST_F(TlList, LinearSearches)
{
    EXPECT_EQ(tl_list_search_pos(ls, P(1), isEqualTo), -1);
    EXPECT_EQ(tl_list_search(ls, P(1), isEqualTo), nullptr);
    fill({5, 7, 9, 7});
    // 7 occurs at positions 1 and 3, and the search reports the first.
    EXPECT_EQ(tl_list_search_pos(ls, P(7), isEqualTo), 1);
    EXPECT_EQ(V(tl_list_search(ls, P(7), isGreaterThan)), 9);
    EXPECT_EQ(tl_list_search_pos(ls, P(8), isEqualTo), -1);
}

TEST_F(TlList, DichotomicSearch)
{
    EXPECT_EQ(tl_list_search_pos_dichotomize(ls, P(3), cmpIntVal), -1);
    for (long i = 0; i < 100; i++)
        tl_list_append(ls, P(2 * i));
    tl_list_delete(ls, 0, 10); /* the search counts from the front */
    // Entries 0 to 18 are gone, so value 2 * i sits in slot i but at position i - 10: 20 is found
    // at 0 and 198 at 89.
    for (long i = 10; i < 100; i++)
        ASSERT_EQ(tl_list_search_pos_dichotomize(ls, P(2 * i), cmpIntVal), i - 10);
    // The probes lie below the first entry (20), between two entries (101 between 100 and 102) and
    // above the last (198), so each way of running out of range is covered.
    for (long v : {-1L, 1L, 19L, 101L, 199L, 1000L})
        EXPECT_EQ(tl_list_search_pos_dichotomize(ls, P(v), cmpIntVal), -1) << v;
}

// The key is what gets sorted; seq records the order of insertion, so that a swap of equal keys
// becomes visible.
struct Rec {
    int key;
    int seq;
};
int cmpRecPtr(const void *a, const void *b)
{
    const Rec *x = *(Rec *const *)a, *y = *(Rec *const *)b;
    return x->key < y->key ? -1 : (x->key > y->key ? 1 : 0);
}

TEST_F(TlList, MergeSortIsStable)
{
    std::vector<Rec> recs;
    std::mt19937 rng(7);
    for (int i = 0; i < 3000; i++)
        recs.push_back({(int)(rng() % 20), i});
    // Addresses are taken only after the vector is complete, since a later push_back could move
    // the records and leave the list with dangling pointers.
    for (auto &r : recs)
        tl_list_append(ls, &r);
    tl_list_delete(ls, 0, 5); /* sorts start at the first entry */
    ASSERT_EQ(tl_list_msort(ls, cmpRecPtr), 0);
    // The merge takes scratch memory from the pool, and all of it must be returned by the time the
    // sort ends.
    EXPECT_EQ(memPool->qnum, 0);
    std::vector<Rec> expect(recs.begin() + 5, recs.end());
    std::stable_sort(expect.begin(), expect.end(), [](const Rec &a, const Rec &b) { return a.key < b.key; });
    ASSERT_EQ(tl_list_len(ls), (long)expect.size());
    for (long i = 0; i < tl_list_len(ls); i++) {
        Rec *r = (Rec *)tl_list_get(ls, i);
        ASSERT_EQ(r->key, expect[i].key);
        ASSERT_EQ(r->seq, expect[i].seq);
    }
    // An empty list has no table at all; both sorts must cope with that.
    tl_list *empty = __tl_list_create();
    EXPECT_EQ(tl_list_msort(empty, cmpRecPtr), 0);
    tl_list_qsort(empty, cmpRecPtr);
    tl_list_destroy(empty, nullptr);
}

TEST_F(TlList, MergeSortWithoutScratchFailsAndKeepsEntries)
{
    tl_mem_pool *saved = memPool;
    // The small pool replaces the fixture's for this test. The saved one is put back at the end,
    // for TearDown.
    memPool = tl_mem_pool_create(16384, 0);
    tl_list *t = __tl_list_create();
    /* An 8.8 KB table leaves too little room for the last merge's scratch. */
    ASSERT_EQ(tl_list_init(t, 1100), 0);
    for (long i = 0; i < 1100; i++)
        tl_list_set(t, i, P(1100 - i));
    EXPECT_EQ(tl_list_msort(t, cmpIntPtr), 1);
    // A failed sort may leave the entries partly ordered, but none may be lost or doubled. Sorting
    // a copy and comparing it with 1 to 1100 proves just that, whatever the order reached.
    std::vector<long> got = contents(t);
    std::sort(got.begin(), got.end());
    for (long i = 0; i < 1100; i++)
        ASSERT_EQ(got[i], i + 1);
    EXPECT_EQ(memPool->qnum, 0);
    tl_list_destroy(t, nullptr);
    EXPECT_EQ(memPool->num, 0);
    tl_mem_pool_free(memPool);
    memPool = saved;
}

TEST_F(TlList, QuickSort)
{
    fill({5, 3, 9, 1, 7});
    // Drops the 5, so the sort has to begin at slot 1. If it began at slot 0, the removed entry
    // could come back into the list.
    tl_list_delete(ls, 0, 1);
    tl_list_qsort(ls, cmpIntPtr);
    EXPECT_EQ(contents(ls), (std::vector<long>{1, 3, 7, 9}));
}

TEST_F(TlList, IsortSinksFirstEntryOnlyOnExactlyOne)
{
    fill({6, 1, 3, 5, 7, 9});
    // 6 against 1 answers 2 here. Only an answer of exactly 1 makes the first entry sink, so the
    // list stays unsorted.
    tl_list_isort(ls, cmpIntPtrTwo);
    EXPECT_EQ(contents(ls), (std::vector<long>{6, 1, 3, 5, 7, 9}));
    // Now the answer is 1 and the 6 passes 1, 3 and 5, then stops before 7. The entries after the
    // first must already be in order for this single pass to sort the list.
    tl_list_isort(ls, cmpIntPtr);
    EXPECT_EQ(contents(ls), (std::vector<long>{1, 3, 5, 6, 7, 9}));
    // Larger than all the others, so the entry must travel to the last position without reading
    // past the end.
    tl_list_set(ls, 0, P(100));
    tl_list_isort(ls, cmpIntPtr);
    EXPECT_EQ(contents(ls), (std::vector<long>{3, 5, 6, 7, 9, 100}));
}

TEST_F(TlList, IsortStopsAtAnEqualEntry)
{
    fill({5, 5, 6});
    tl_list_set(ls, 0, P(5));
    tl_list_isort(ls, cmpIntPtr);
    EXPECT_EQ(contents(ls), (std::vector<long>{5, 5, 6}));
}

TEST_F(TlList, Isort2Cases)
{
    // Each list is in order except perhaps for the entry at pos, which is what isort2 needs: it
    // moves that one entry and keeps the order of the rest. The cases put it at the front, at the
    // end and in the middle, with its place to the left, to the right or where it already is.
    struct Case {
        std::vector<long> before;
        long pos;
        std::vector<long> after;
    } cases[] = {
        {{2, 1}, 0, {1, 2}},
        {{2, 1}, 1, {1, 2}},
        {{1, 2}, 0, {1, 2}},
        {{7}, 0, {7}},
        {{1, 3, 5, 7, 9}, 2, {1, 3, 5, 7, 9}},     /* between its neighbours */
        {{1, 3, 0, 7, 9}, 2, {0, 1, 3, 7, 9}},     /* smaller than all */
        {{1, 3, 99, 7, 9}, 2, {1, 3, 7, 9, 99}},   /* larger than all */
        {{50, 10, 20, 30, 40}, 0, {10, 20, 30, 40, 50}},
        {{50, 10, 20, 30, 40, 60}, 0, {10, 20, 30, 40, 50, 60}},
        {{10, 20, 30, 40, 5}, 4, {5, 10, 20, 30, 40}},
        {{10, 20, 30, 40, 25}, 4, {10, 20, 25, 30, 40}},
        {{10, 20, 30, 40, 15}, 4, {10, 15, 20, 30, 40}},
        {{10, 20, 30, 40, 35}, 4, {10, 20, 30, 35, 40}},
        {{10, 35, 20, 30}, 1, {10, 20, 30, 35}},
        {{10, 25, 20, 30, 40}, 1, {10, 20, 25, 30, 40}},
        {{10, 20, 30, 15, 40}, 3, {10, 15, 20, 30, 40}},
        {{10, 20, 5, 30}, 2, {5, 10, 20, 30}},
        {{10, 20, 15, 30}, 2, {10, 15, 20, 30}},
    };
    for (auto &c : cases) {
        tl_list *t = __tl_list_create();
        for (long v : c.before)
            tl_list_append(t, P(v));
        tl_list_isort2(t, c.pos, cmpIntValNever0);
        EXPECT_EQ(contents(t), c.after) << "pos " << c.pos << " first " << c.before[0];
        tl_list_destroy(t, nullptr);
    }
}

TEST_F(TlList, InsertionPointReportsNoMoveWhenInPlace)
{
    fill({1, 3, 5});
    // -1 means that the entry already fits between its neighbours. The first and last entries have
    // only one neighbour to check.
    EXPECT_EQ(tl_list_search_insert_pos_dichotomize(ls, 0, cmpIntValNever0), -1);
    EXPECT_EQ(tl_list_search_insert_pos_dichotomize(ls, 1, cmpIntValNever0), -1);
    EXPECT_EQ(tl_list_search_insert_pos_dichotomize(ls, 2, cmpIntValNever0), -1);
    tl_list_set(ls, 0, P(6));
    // The answer is counted before the entry is taken out: 6 belongs behind the 5 at position 2,
    // so the result is 3, which equals the length.
    EXPECT_EQ(tl_list_search_insert_pos_dichotomize(ls, 0, cmpIntValNever0), 3);
    tl_list_set(ls, 0, P(1));
    tl_list_set(ls, 2, P(0));
    EXPECT_EQ(tl_list_search_insert_pos_dichotomize(ls, 2, cmpIntValNever0), 0);
}

TEST_F(TlList, InsertionSearchEndsEvenWithAZeroAnsweringComparator)
{
    /* Equal entries answer 0 inside the binary search; taken as "after",
     * the search still ends with the entry in a sorted place. */
    fill({2, 1, 2, 2, 2, 2, 2, 2});
    // The entry to move is the first 2; behind it 1, 2, 2 and so on are in order, as the search
    // requires.
    tl_list_isort2(ls, 0, cmpIntVal);
    EXPECT_EQ(contents(ls), (std::vector<long>{1, 2, 2, 2, 2, 2, 2, 2}));
}

TEST_F(TlList, CloneKeepsSlotLayout)
{
    fill({1, 2, 3, 4});
    tl_list_delete(ls, 0, 2);
    tl_list *c = tl_list_clone(ls);
    ASSERT_NE(c, nullptr);
    // The clone has a table of its own, but takes over size and start, so an entry keeps its slot
    // number. The entries themselves are the same pointers.
    EXPECT_NE(c->tab, ls->tab);
    EXPECT_EQ(c->tab_size, ls->tab_size);
    EXPECT_EQ(c->start, 2);
    EXPECT_EQ(contents(c), (std::vector<long>{3, 4}));
    tl_list_destroy(c, nullptr);
    EXPECT_EQ(tl_list_clone(nullptr), nullptr);
    tl_list *empty = __tl_list_create();
    // Cloning a list without a table gives a list without a table, not a failure.
    tl_list *ce = tl_list_clone(empty);
    EXPECT_EQ(ce->tab, nullptr);
    tl_list_destroy(ce, nullptr);
    tl_list_destroy(empty, nullptr);
}

// The callback receives nothing but the entry, so its record has to live outside the function, and
// a test must clear it before use.
std::vector<long> destroyed;
void recordDestroy(void *e) { destroyed.push_back(V(e)); }
void *callbackSum;
void addToSum(void *e) { callbackSum = P(V(callbackSum) + V(e)); }

TEST_F(TlList, DestroyStopsAtFirstNullEntry)
{
    destroyed.clear();
    tl_list *t = __tl_list_create();
    // The third entry is P(0), a null pointer. The walk ends there, so the callback never sees the
    // 3 behind it: an owner of entries can't keep nulls in the middle and still have all of them
    // released.
    for (long v : {1L, 2L, 0L, 3L})
        tl_list_append(t, P(v));
    tl_list_destroy(t, recordDestroy);
    EXPECT_EQ(destroyed, (std::vector<long>{1, 2}));
    tl_list_destroy(nullptr, recordDestroy);
    tl_list *bare = __tl_list_create(); /* no table */
    tl_list_destroy(bare, recordDestroy);
    // Neither the null list nor the list without a table may reach the callback, so the count is
    // still 2.
    EXPECT_EQ(destroyed.size(), 2u);
}

TEST_F(TlList, CallbackCheckAndNonEmpty)
{
    // Returns at once with -1 on an empty list; with entries present the answer is 1.
    EXPECT_EQ(tl_list_wait_until_nonempty(ls), -1);
    fill({1, 2, 3});
    EXPECT_EQ(tl_list_wait_until_nonempty(ls), 1);
    callbackSum = nullptr;
    tl_list_callback(ls, addToSum);
    EXPECT_EQ(V(callbackSum), 6);
    tl_list_check(ls, cmpIntValNever0);
    EXPECT_EQ(contents(ls), (std::vector<long>{1, 2, 3}));
}

/* A wrapped range (entries past the end of the table continuing at slot 0)
 * is built by hand: no list operation produces one. */
TEST_F(TlList, GrowthRearrangesWrappedRange)
{
    struct Case {
        long items;
        std::vector<void *> tab;
    } cases[] = {
        {1, {P(3), P(4), P(1), P(2)}},  /* fewer new slots than wrapped entries */
        {2, {P(3), P(4), P(1), P(2)}},  /* exactly as many */
        {5, {P(3), P(4), P(1), P(2)}},  /* more */
    };
    for (auto &c : cases) {
        tl_list *t = __tl_list_create();
        ASSERT_EQ(tl_list_init(t, 4), 0);
        for (int i = 0; i < 4; i++)
            t->tab[i] = c.tab[i];
        // Start 2 with length 4 in a table of 4 slots wraps: positions 0 and 1 are slots 2 and 3,
        // and positions 2 and 3 are slots 0 and 1. Read that way, the table gives 1, 2, 3, 4.
        t->start = 2;
        t->len = 4;
        EXPECT_EQ(contents(t), (std::vector<long>{1, 2, 3, 4}));
        // Growth changes the point at which positions wrap, so entries must move or the order is
        // lost. Two entries are wrapped; the cases offer one, two and five new slots to take them.
        ASSERT_EQ(__tl_make_bigger(t, c.items, 1), 0);
        EXPECT_EQ(t->tab_size, 4 + c.items);
        EXPECT_EQ(contents(t), (std::vector<long>{1, 2, 3, 4})) << c.items;
        tl_list_destroy(t, nullptr);
    }
    /* Entry removal over a range ending at the last slot goes through the
     * slot formula. */
    tl_list *t = __tl_list_create();
    // A table of exactly five slots, so the entries that move down come from its very end.
    tl_list_init(t, 5);
    for (long i = 0; i < 5; i++)
        tl_list_set(t, i, P(i));
    tl_list_delete(t, 1, 2);
    EXPECT_EQ(contents(t), (std::vector<long>{0, 3, 4}));
    tl_list_destroy(t, nullptr);
}

TEST_F(TlList, MakeBiggerOnTheCHeap)
{
    // All fields zero is a valid empty list, and the struct itself sits on the stack. Only its
    // table is allocated, in three steps of 1024 slots, which gives 3072.
    tl_list heapList = {nullptr, 0, 0, 0};
    for (long i = 0; i < 3000; i++)
        ASSERT_EQ(tl_list_append_memPool(&heapList, P(i)), 0);
    EXPECT_EQ(heapList.tab_size, 3072);
    EXPECT_EQ(contents(&heapList).back(), 2999);
    // The table comes from the C heap and not from the pool, so tl_list_destroy is not used and
    // TearDown's counters wouldn't notice a leak.
    free(heapList.tab);
}

/* ---- random workload against std::vector -------------------------------- */

struct Item {
    long key;
    long id; /* unique: (key, id) is a total order */
};
// Looks at the key alone, so equal keys do occur and the stability of the merge sort matters.
int cmpItemPtr(const void *a, const void *b)
{
    const Item *x = *(Item *const *)a, *y = *(Item *const *)b;
    return x->key < y->key ? -1 : (x->key > y->key ? 1 : 0);
}
// Breaks ties by id, so no two different items are equal and a sorted list has exactly one
// possible order.
int cmpItemPtrTotal(const void *a, const void *b)
{
    const Item *x = *(Item *const *)a, *y = *(Item *const *)b;
    if (x->key != y->key)
        return x->key < y->key ? -1 : 1;
    return x->id < y->id ? -1 : (x->id > y->id ? 1 : 0);
}
// Receives the entries themselves and passes on the addresses of its own parameters, which stand
// in for the slots that the other comparator expects.
int cmpItemTotal(void *a, void *b) { return cmpItemPtrTotal(&a, &b); }
bool lessTotal(const Item *x, const Item *y) { return cmpItemPtrTotal(&x, &y) < 0; }
int itemKeyIs(void *e, void *pattern) { return ((Item *)e)->key == *(long *)pattern; }

// Each step draws one operation, applies it to the list and to the vector ref, and then compares
// both entry by entry. Operations that need a sorted list run only while the flag sorted holds.
TEST_F(TlList, RandomWorkloadMatchesVector)
{
    // The fixed seed makes a failure repeat at the same step, whose number is in the message.
    std::mt19937_64 rng(99);
    std::deque<Item> items; /* stable addresses */
    std::vector<Item *> ref;
    bool sorted = false; /* ref is sorted by the total order */
    long nextId = 0;
    auto newItem = [&]() {
        items.push_back({(long)(rng() % 50), nextId++});
        return &items.back();
    };

    for (int step = 0; step < 4000; step++) {
        // The draw picks a branch by range. If a branch's extra condition fails, the draw falls on
        // to a later one: with an empty list, draws 38 to 55 end at the quick sort; with an
        // unsorted one that has entries, 68 to 93 end at the linear search.
        unsigned op = rng() % 100;
        long n = (long)ref.size();
        if (op < 30) {
            // Normally 1 to 5 entries; about one time in ten the limit is 600, which pushes the
            // list across table growths.
            long k = 1 + (long)(rng() % (rng() % 10 == 0 ? 600 : 5));
            for (long i = 0; i < k; i++) {
                Item *it = newItem();
                ASSERT_EQ(tl_list_append(ls, it), 0);
                ref.push_back(it);
            }
            sorted = false;
        } else if (op < 38) {
            long pos = (long)(rng() % (n + 1));
            Item *it = newItem();
            ASSERT_EQ(tl_list_insert(ls, pos, it), 0);
            ref.insert(ref.begin() + pos, it);
            sorted = false;
        } else if (op < 46 && n > 0) {
            long pos = (long)(rng() % n);
            // Runs from 0 up to everything behind pos, so empty removals and removals of the whole
            // tail both occur. The flag sorted is kept, as removing entries can't break an order.
            long count = (long)(rng() % (n - pos + 1));
            tl_list_delete(ls, pos, count);
            ref.erase(ref.begin() + pos, ref.begin() + pos + count);
        } else if (op < 52 && n > 0) {
            long count = (long)(rng() % std::min(n, 50L)) + 1;
            // A single entry goes through the extraction, which must also hand back the right
            // pointer; larger counts use the plain deletion at the front.
            if (count == 1) {
                ASSERT_EQ(tl_list_extract_first(ls), ref.front());
            } else {
                tl_list_delete(ls, 0, count);
            }
            ref.erase(ref.begin(), ref.begin() + count);
        } else if (op < 56 && n > 0) {
            long pos = (long)(rng() % n);
            Item *it = newItem();
            tl_list_set(ls, pos, it);
            ref[pos] = it;
            sorted = false;
        } else if (op < 62) {
            // Quick sort needn't keep equal entries in order, so the total order is used: it makes
            // the result unique and comparable with std::sort.
            tl_list_qsort(ls, cmpItemPtrTotal);
            std::sort(ref.begin(), ref.end(), lessTotal);
            sorted = true;
        } else if (op < 68) {
            ASSERT_EQ(tl_list_msort(ls, cmpItemPtr), 0);
            std::stable_sort(ref.begin(), ref.end(), [](Item *a, Item *b) { return a->key < b->key; });
            sorted = false;
            // Sorted by key only, equal keys keep their earlier order, and their ids may be out of
            // sequence. The flag is set only if the total order happens to hold as well.
            if (std::is_sorted(ref.begin(), ref.end(), lessTotal))
                sorted = true;
        } else if (op < 76 && sorted && n > 1) {
            /* The front entry's key advances: isort sinks it. */
            Item *front = ref.front();
            // List and vector hold the same pointer, so this one change shows in both. The step
            // may be 0, in which case the entry has to stay in front.
            front->key += (long)(rng() % 20);
            tl_list_isort(ls, cmpItemPtrTotal);
            ref.erase(ref.begin());
            // The rest of ref is still in order, and lower_bound finds the one place that the
            // total order allows for the changed item.
            auto at = std::lower_bound(ref.begin(), ref.end(), front, lessTotal);
            ref.insert(at, front);
        } else if (op < 86 && sorted && n > 0) {
            /* One entry changes its key: isort2 re-places it. */
            long pos = (long)(rng() % n);
            Item *it = ref[pos];
            // The new key may be smaller or larger than the old one, so the entry can move either
            // way from any position.
            it->key = (long)(rng() % 60);
            tl_list_isort2(ls, pos, cmpItemTotal);
            std::sort(ref.begin(), ref.end(), lessTotal);
        } else if (op < 94 && sorted && n > 0) {
            Item *probe = ref[rng() % n];
            long pos = tl_list_search_pos_dichotomize(ls, probe, cmpItemTotal);
            ASSERT_GE(pos, 0);
            ASSERT_EQ(tl_list_get(ls, pos), probe);
            // Ids count up from 0, so no item has id -1. This probe shares its key with an
            // existing item and must still not be found.
            Item missing = {probe->key, -1};
            ASSERT_EQ(tl_list_search_pos_dichotomize(ls, &missing, cmpItemTotal), -1);
        } else if (n > 0) {
            long key = (long)(rng() % 50);
            // Works out the expected position by a plain scan; it stays -1 when no item has the
            // key, the same answer the list gives.
            long first = -1;
            for (long i = 0; i < n; i++)
                if (ref[i]->key == key) {
                    first = i;
                    break;
                }
            ASSERT_EQ(tl_list_search_pos(ls, &key, itemKeyIs), first);
            // In a quarter of these steps, all items with the key are removed too, and the number
            // reported must match what the vector lost.
            if (rng() % 4 == 0) {
                long removed = tl_list_delete_matching(ls, &key, itemKeyIs);
                long before = (long)ref.size();
                ref.erase(std::remove_if(ref.begin(), ref.end(), [&](Item *x) { return x->key == key; }),
                          ref.end());
                ASSERT_EQ(removed, before - (long)ref.size());
            }
        }

        ASSERT_EQ(tl_list_len(ls), (long)ref.size()) << "step " << step;
        // The occupied range never runs past the end of the table in this workload, so none of
        // these operations wraps it around to slot 0.
        ASSERT_LE(ls->start + ls->len, ls->tab_size == 0 ? 0 : ls->tab_size) << "step " << step;
        for (long i = 0; i < (long)ref.size(); i++)
            ASSERT_EQ(tl_list_get(ls, i), ref[i]) << "step " << step << " entry " << i;
        if (sorted) {
            ASSERT_TRUE(std::is_sorted(ref.begin(), ref.end(), lessTotal));
        }
        // Sorts may borrow scratch memory, but none may be outstanding between two steps.
        ASSERT_EQ(memPool->qnum, 0) << "step " << step;
        if (step % 200 == 0) {
            ASSERT_EQ(tl_test_poolProblems(memPool), "") << "step " << step;
        }
    }
}

} // namespace
