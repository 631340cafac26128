/*
 * Unit tests of the descriptor budget of the presorted merge: the soft
 * RLIMIT_NOFILE is raised for a merge that needs it and given back at its
 * end, and without room to raise the merge learns how many inputs it may
 * hold open at once.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include "tl_mergepass.h"

namespace {

class MergePassTest : public ::testing::Test {
protected:
    struct rlimit saved;

    void SetUp() override { ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0); }

    void TearDown() override
    {
        tl_mergePassEnd();
        setrlimit(RLIMIT_NOFILE, &saved);
    }

    static rlim_t soft()
    {
        struct rlimit rl;
        getrlimit(RLIMIT_NOFILE, &rl);
        return rl.rlim_cur;
    }
};

TEST_F(MergePassTest, RaisesTheSoftLimitAndGivesItBack)
{
    if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < 1024)
        GTEST_SKIP() << "hard limit too low";
    struct rlimit low = {64, saved.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);

    EXPECT_GE(tl_mergeFilesAtOnce(300), 300);
    EXPECT_GT(soft(), (rlim_t)300);
    EXPECT_EQ(tl_mergePassEnd(), 0);
    EXPECT_EQ(soft(), (rlim_t)64);
}

TEST_F(MergePassTest, FewInputsLeaveTheLimitAlone)
{
    rlim_t before = soft();
    EXPECT_GE(tl_mergeFilesAtOnce(3), 3);
    EXPECT_EQ(soft(), before);
}

TEST_F(MergePassTest, WithoutRoomToRaiseCountsTheFreeDescriptors)
{
    /* Lowering the hard limit is for good unless the process may raise it
     * again. */
    if (geteuid() != 0)
        GTEST_SKIP() << "needs to restore the hard limit";
    struct rlimit low = {40, 40};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    long n = tl_mergeFilesAtOnce(300);
    EXPECT_GE(n, 2);
    EXPECT_LE(n, 40 - 3 - 8); /* the standard streams and the margin */
    EXPECT_EQ(soft(), (rlim_t)40);
}

} // namespace
