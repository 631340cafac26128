/*
 * Unit tests of the end-of-run reset.
 */
#include <gtest/gtest.h>

#include <fcntl.h>

#include "tl_budget.h"
#include "tl_list.h"
#include "tl_memory.h"
#include "tl_reset.h"

namespace {

// The pool below is 16 * MB = 16777216 bytes.
const long MB = 1024L * 1024L;

// Gives the run's globals values other than zero and null first, so that a zero seen afterwards
// comes from the reset and not from their initial state.
TEST(RunReset, ResetsEverythingAndIsSafeTwice)
{
    memPool = tl_mem_pool_create(16 * MB, 1);
    ASSERT_NE(memPool, nullptr);
    dataInfo.list = __tl_list_create();
    ASSERT_NE(dataInfo.list, nullptr);
    dataInfo.cnt = 3;
    dataInfo.bufSize = 4096;
    // Both arrays are taken from memPool, so they are no longer valid once the pool is gone. The
    // reset has to clear these pointers along with the pool.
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
    runBudget.external = 64 * MB;
    runBudget.chunk = 48 * MB;

    // The second call meets the state the first one left. Releasing the pool, the list or tmpFile
    // again without a check on its pointer would show up here.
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
    EXPECT_EQ(runBudget.external, 0);
    EXPECT_EQ(runBudget.chunk, 0);
    /* The standard streams are still open. */
    EXPECT_NE(fcntl(fileno(stderr), F_GETFD), -1);
    EXPECT_NE(fcntl(fileno(stdout), F_GETFD), -1);
}

// Calls the reset with no run set up before it, when there is no pool, list or file to release.
TEST(RunReset, FromTheInitialStateDoesNothing)
{
    tl_CleanupGlobalVars();
    EXPECT_EQ(memPool, nullptr);
    EXPECT_EQ(argsInfo.arrInFile, nullptr);
}

} // namespace
