/*
 * Unit tests of the driver's pool sizing rule and of the end-of-run reset.
 */
#include <gtest/gtest.h>

#include <fcntl.h>

#include "tl_list.h"
#include "tl_memory.h"
#include "tolvu.h"

namespace {

const long MB = 1024L * 1024L;

struct SizingCase {
    const char *what;
    long totalFileSize;
    long totalMemSize; /* -W, 0 when not given */
    long bFixVar;
    long bCsv;
    long keyNums;
    long totalRecNum;
    long bStabilize;
    long bMemoryBefore;
    long expectSize;
    long expectMemory;
};

class DriverMemsize : public ::testing::TestWithParam<SizingCase> {
protected:
    void TearDown() override { tl_CleanupGlobalVars(); }
};

TEST_P(DriverMemsize, SizeAndRoad)
{
    const SizingCase &c = GetParam();
    argsInfo.totalFileSize = c.totalFileSize;
    argsInfo.totalMemSize = c.totalMemSize;
    argsInfo.bFixVar = c.bFixVar;
    argsInfo.bCsv = c.bCsv;
    argsInfo.keyNums = c.keyNums;
    argsInfo.totalRecNum = c.totalRecNum;
    argsInfo.bStabilize = c.bStabilize;
    argsInfo.bMemory = c.bMemoryBefore;
    EXPECT_EQ(tl_calculate_memsize(), c.expectSize) << c.what;
    EXPECT_EQ(argsInfo.bMemory, c.expectMemory) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, DriverMemsize,
    ::testing::Values(
        SizingCase{"nothing known: default, bMemory untouched", 0, 0, variable, 0, 0, 0, 0, 1, 64 * MB, 1},
        SizingCase{"nothing known keeps a 0 too", 0, 0, variable, 0, 0, 0, 0, 0, 64 * MB, 0},
        SizingCase{"empty input with -W: the budget", 0, 20 * MB, variable, 0, 0, 0, 0, 0, 20 * MB, 0},
        SizingCase{"empty input, small -W: the minimum", 0, 1024, variable, 0, 0, 0, 0, 0, 16 * MB, 0},
        SizingCase{"empty input, -W over the maximum", 0, 3000 * MB, variable, 0, 0, 0, 0, 1, 64 * MB, 0},
        SizingCase{"lines: T + 1 MB + T/4, raised to 16 MB", 10 * MB, 0, variable, 0, 0, 0, 0, 1, 16 * MB, 1},
        SizingCase{"lines, stable: 10 + 1 + 2 * 2.5 = 16 MB", 10 * MB, 0, variable, 0, 0, 0, 1, 1, 16 * MB, 1},
        SizingCase{"lines: 12 + 1 + 3 = 16 MB", 12 * MB, 0, variable, 0, 0, 0, 0, 1, 16 * MB, 1},
        SizingCase{"lines, stable: 12 + 1 + 6", 12 * MB, 0, variable, 0, 0, 0, 1, 1, 19 * MB, 1},
        SizingCase{"CSV with keys: T/2", 16 * MB, 0, variable, 1, 2, 0, 0, 1, 25 * MB, 1},
        SizingCase{"CSV without keys: T", 16 * MB, 0, variable, 1, 0, 0, 0, 1, 33 * MB, 1},
        SizingCase{"CSV without keys, stable: 2T", 16 * MB, 0, variable, 1, 0, 0, 1, 1, 49 * MB, 1},
        SizingCase{"fixed: 8 bytes a record", 16 * MB, 0, Fix, 0, 0, MB, 0, 1, 25 * MB, 1},
        SizingCase{"fixed wins over CSV", 16 * MB, 0, Fix, 1, 0, MB, 1, 1, 33 * MB, 1},
        SizingCase{"-W below the need: budget, external", 100 * MB, 32 * MB, variable, 0, 0, 0, 0, 0, 32 * MB, 0},
        SizingCase{"-W below the need and the minimum", 1000, 1, variable, 0, 0, 0, 0, 0, 16 * MB, 0},
        SizingCase{"-W equal to the need: in memory", 16 * MB, 21 * MB, variable, 0, 0, 0, 0, 0, 21 * MB, 1},
        SizingCase{"-W above the need: the need", 16 * MB, 40 * MB, variable, 0, 0, 0, 0, 0, 21 * MB, 1},
        /* 1717148057 + 1 MB + 1717148057 / 4 is 2147483647 exactly, one more byte is over. */
        SizingCase{"need at the maximum is accepted", 1717148057L, 0, variable, 0, 0, 0, 0, 1, 0x7fffffffL, 1},
        SizingCase{"need one over the maximum: default", 1717148058L, 0, variable, 0, 0, 0, 0, 1, 64 * MB, 0},
        SizingCase{"need over the maximum: default, external", 2048 * MB, 0, variable, 0, 0, 0, 0, 1, 64 * MB, 0},
        SizingCase{"need that overflows: default, external", LONG_MAX / 2, 0, variable, 1, 0, 0, 1, 1, 64 * MB, 0}));

TEST(DriverCleanup, ResetsEverythingAndIsSafeTwice)
{
    memPool = tl_mem_pool_create(16 * MB, 1);
    ASSERT_NE(memPool, nullptr);
    dataInfo.list = __tl_list_create();
    ASSERT_NE(dataInfo.list, nullptr);
    dataInfo.cnt = 3;
    dataInfo.bufSize = 4096;
    recordInfoArray = (char *)tl_malloc(memPool, 128);
    keyInfoArray = (char *)tl_malloc(memPool, 64);
    tmpFile = tmpfile();
    ASSERT_NE(tmpFile, nullptr);
    errFile = stderr; /* never closed */
    outFile = stdout;
    bufDealedSize = 10;
    processId = 42;
    tl_splitSort_offset_fix = 1;
    tl_splitSort_offset_variable = 2;
    tl_splitSort_offset_csv = 3;
    start = 5;
    finish = 6;
    cmpList = 7;
    cmpIfEqual_merge_csv = 8;
    VERBOSE = 1;
    argsInfo.bCsv = 1;
    argsInfo.totalFileSize = 99;

    tl_CleanupGlobalVars();
    tl_CleanupGlobalVars();

    EXPECT_EQ(memPool, nullptr);
    EXPECT_EQ(dataInfo.list, nullptr);
    EXPECT_EQ(dataInfo.cnt, 0);
    EXPECT_EQ(dataInfo.bufSize, 0);
    EXPECT_EQ(recordInfoArray, nullptr);
    EXPECT_EQ(keyInfoArray, nullptr);
    EXPECT_EQ(tmpFile, nullptr);
    EXPECT_EQ(errFile, nullptr);
    EXPECT_EQ(outFile, nullptr);
    EXPECT_EQ(bufDealedSize, 0);
    EXPECT_EQ(processId, 0);
    EXPECT_EQ(tl_splitSort_offset_fix, 0);
    EXPECT_EQ(tl_splitSort_offset_variable, 0);
    EXPECT_EQ(tl_splitSort_offset_csv, 0);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(finish, 0);
    EXPECT_EQ(cmpList, 0);
    EXPECT_EQ(cmpIfEqual_merge_csv, 0);
    EXPECT_EQ(VERBOSE, 0);
    EXPECT_EQ(argsInfo.bCsv, 0);
    EXPECT_EQ(argsInfo.totalFileSize, 0);
    /* The standard streams are still open. */
    EXPECT_NE(fcntl(fileno(stderr), F_GETFD), -1);
    EXPECT_NE(fcntl(fileno(stdout), F_GETFD), -1);
}

TEST(DriverCleanup, FromTheInitialStateDoesNothing)
{
    tl_CleanupGlobalVars();
    EXPECT_EQ(memPool, nullptr);
    EXPECT_EQ(argsInfo.arrInFile, nullptr);
}

} // namespace
