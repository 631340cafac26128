/*
 * Unit tests of the fences a block keeps for the merge on several threads:
 * how many, where, and what they count.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tl_pmerge.h"
#include "tl_sort.h"

namespace {

struct FenceCase {
    const char *what;
    long records;
    long recBytes;
    long expectN;     /* fences kept */
    long expectStep;  /* their spacing at the end */
};

class FenceLog : public ::testing::TestWithParam<FenceCase> {};

TEST_P(FenceLog, KeepsEvenFencesWithinTheirMost)
{
    const FenceCase &c = GetParam();
    tl_fenceLog log;
    tl_fenceLog_start(&log);
    log.bOn = 1; /* whatever this machine's thread count */
    for (long i = 0; i < c.records; i++) tl_fenceLog_note(&log, i * c.recBytes, i * (c.recBytes - 4), i);
    EXPECT_EQ(log.n, c.expectN);
    EXPECT_EQ(log.step, c.expectStep);
    ASSERT_GT(log.n, 0);
    EXPECT_EQ(log.f[0].pos, 0);
    for (long k = 1; k < log.n; k++) {
        EXPECT_GE(log.f[k].pos - log.f[k - 1].pos, log.step) << k;
        EXPECT_EQ(log.f[k].pos, log.f[k].rec * c.recBytes) << k;
        EXPECT_EQ(log.f[k].out, log.f[k].rec * (c.recBytes - 4)) << k;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, FenceLog,
    ::testing::Values(
        /* 1 MB of 32-byte records: one fence per 64 KB. */
        FenceCase{"small", 32768, 32, 16, TL_FENCE_STEP},
        /* Exactly the most fences at the first spacing. */
        FenceCase{"full", TL_FENCE_MAX * TL_FENCE_STEP / 64, 64, TL_FENCE_MAX, TL_FENCE_STEP},
        /* One record past that halves them and doubles the spacing. */
        FenceCase{"halved", TL_FENCE_MAX * TL_FENCE_STEP / 64 + 1, 64, TL_FENCE_MAX / 2 + 1,
                  2 * TL_FENCE_STEP},
        /* Records longer than the spacing: one fence each. */
        FenceCase{"long", 10, 3 * TL_FENCE_STEP, 10, TL_FENCE_STEP}),
    [](const ::testing::TestParamInfo<FenceCase> &i) { return std::string(i.param.what); });

TEST(FenceLogOff, NotesNothing)
{
    tl_fenceLog log;
    tl_fenceLog_start(&log);
    log.bOn = 0;
    for (long i = 0; i < 1000; i++) tl_fenceLog_note(&log, i * 1000, i * 1000, i);
    EXPECT_EQ(log.n, 0);
}

}  // namespace
