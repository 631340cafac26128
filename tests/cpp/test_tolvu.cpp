/*
 * Unit tests of the driver's pool sizing rule and of the end-of-run reset.
 */
#include <gtest/gtest.h>

#include <fcntl.h>

#include <string>

#include "tl_list.h"
#include "tl_memory.h"
#include "tolvu.h"

namespace {

// Both units are typed long so that products such as 8 * GB are worked out in long; in plain int
// they would overflow.
const long MB = 1024L * 1024L;
const long GB = 1024L * MB;

/* The machine the sizing sees, given through the test hooks: MemAvailable
 * (-1: a meminfo without the line) and a cgroup limit (0: "max"). */
struct Machine {
    // Bytes, although the file carries kB: MachineFiles divides by 1024, so a value that is no
    // multiple of 1024 would lose its remainder.
    long available;
    long limit;
};

/* A 4 GB machine: margin 1 GB, budget 3 GB, external share 1.5 GB. */
const Machine M4G = {4 * GB, 0};
/* The same under a 2 GB cgroup: margin 512 MB, budget 1.5 GB, share 768 MB. */
const Machine M4G_CG2G = {4 * GB, 2 * GB};
/* A tiny machine: margin 64 MB (the least), budget 36 MB, share 18 MB. */
const Machine TINY = {100 * MB, 0};
/* Nothing known of the machine: the 64 MB default for both roads. */
const Machine UNKNOWN = {-1, 0};

// One row of the table below. The rows fill it by position and nearly all fields are long, so two
// swapped values still compile; keep the field order and the rows in step.
struct SizingCase {
    const char *what;
    Machine machine;
    // Input bytes, T in the row names. With 0 there is no need to work out, and the rows expect -W
    // or the machine's share instead.
    long totalFileSize;
    long totalMemSize; /* -W, 0 when not given */
    long bFixVar;
    long bCsv;
    long keyNums;
    // Counts only in the Fix rows, where the index allowance is 8 bytes a record, doubled: 1M
    // records add 16 MB.
    long totalRecNum;
    long bStabilize;
    // Value of bMemory before the call. Rows without an input size expect it back unchanged; rows
    // with one often start from the opposite of the expected value, so a missing write shows.
    long bMemoryBefore;
    long expectSize;
    long expectMemory;
};

/* Points the sizing's machine query at files of the test's own. */
class MachineFiles {
public:
    // Must be built before the sizing is called, since the sizing finds both files through the
    // environment.
    explicit MachineFiles(const Machine &m)
    {
        // MemTotal is huge and MemFree tiny so that a sizing which used either in place of
        // MemAvailable would miss the expected values. 4 GB is written as 4194304 kB; -1 leaves
        // the line out.
        meminfo_ = writeFile("meminfo",
                             m.available >= 0 ? "MemTotal:       99999999 kB\nMemFree:        1 kB\n"
                                                "MemAvailable:   " + std::to_string(m.available / 1024) + " kB\n"
                                              : std::string("MemTotal:       99999999 kB\n"));
        // Unlike meminfo this is a bare byte count, so 2 GB is written as 2147483648.
        limit_ = writeFile("memory.max", m.limit > 0 ? std::to_string(m.limit) + "\n" : std::string("max\n"));
        setenv("TOLVU_MEMINFO", meminfo_.c_str(), 1);
        setenv("TOLVU_CGROUP_MEMORY_MAX", limit_.c_str(), 1);
    }
    ~MachineFiles()
    {
        unsetenv("TOLVU_MEMINFO");
        unsetenv("TOLVU_CGROUP_MEMORY_MAX");
        unlink(meminfo_.c_str());
        unlink(limit_.c_str());
    }

private:
    // The process id keeps test programs running side by side apart. Within one process the names
    // repeat, so only one MachineFiles may live at a time.
    static std::string writeFile(const char *name, const std::string &text)
    {
        std::string path = ::testing::TempDir() + "tolvu_" + std::to_string(getpid()) + "_" + name;
        FILE *f = fopen(path.c_str(), "wb");
        // EXPECT and a check by hand, because ASSERT_NE returns without a value and cannot stand
        // in a function that returns a string.
        EXPECT_NE(f, nullptr);
        if (f != nullptr) {
            fwrite(text.data(), 1, text.size(), f);
            fclose(f);
        }
        return path;
    }
    std::string meminfo_, limit_;
};

class DriverMemsize : public ::testing::TestWithParam<SizingCase> {
protected:
    // Runs after a failed body too, so the argsInfo values of one row don't leak into the next.
    void TearDown() override { tl_CleanupGlobalVars(); }
};

TEST_P(DriverMemsize, SizeAndRoad)
{
    const SizingCase &c = GetParam();
    // A named local, so the files last until the body ends; an unnamed temporary would remove them
    // before the sizing runs.
    MachineFiles machine(c.machine);
    argsInfo.totalFileSize = c.totalFileSize;
    argsInfo.totalMemSize = c.totalMemSize;
    argsInfo.bFixVar = c.bFixVar;
    argsInfo.bCsv = c.bCsv;
    argsInfo.keyNums = c.keyNums;
    argsInfo.totalRecNum = c.totalRecNum;
    argsInfo.bStabilize = c.bStabilize;
    argsInfo.bMemory = c.bMemoryBefore;
    // The call has two results, the returned size and argsInfo.bMemory, so it must come before the
    // check of the flag.
    EXPECT_EQ(tl_calculate_memsize(), c.expectSize) << c.what;
    EXPECT_EQ(argsInfo.bMemory, c.expectMemory) << c.what;
}

// The need is T + 1 MB + 2X, at least 16 MB. It is held against -W when given, else against the
// machine's budget: 960 + 1 + 480 = 1441 MB fits 1536 MB, while 1536 + 1 + 768 = 2305 MB doesn't
// and gets the 768 MB share. A small -W is compared as given: 1000 bytes with -W 1 go external
// though the pool is raised to 16 MB. In the overflow row T + 2T passes LONG_MAX; a wrapped,
// negative need would seem to fit.
INSTANTIATE_TEST_SUITE_P(
    Rules, DriverMemsize,
    ::testing::Values(
        SizingCase{"no input size: the external share, bMemory untouched", M4G, 0, 0, variable, 0, 0, 0, 0, 1, 1536 * MB, 1},
        SizingCase{"no input size keeps a 0 too", M4G, 0, 0, variable, 0, 0, 0, 0, 0, 1536 * MB, 0},
        SizingCase{"no input size, unknown machine: the default", UNKNOWN, 0, 0, variable, 0, 0, 0, 0, 1, 64 * MB, 1},
        SizingCase{"no input size, tiny machine: its share", TINY, 0, 0, variable, 0, 0, 0, 0, 1, 18 * MB, 1},
        SizingCase{"empty input with -W: the budget", M4G, 0, 20 * MB, variable, 0, 0, 0, 0, 0, 20 * MB, 0},
        SizingCase{"empty input, small -W: the minimum", M4G, 0, 1024, variable, 0, 0, 0, 0, 0, 16 * MB, 0},
        SizingCase{"empty input, -W above 2 GB: as given", M4G, 0, 3000 * MB, variable, 0, 0, 0, 0, 1, 3000 * MB, 1},
        SizingCase{"empty input, -W 8G on a smaller machine: as given", TINY, 0, 8 * GB, variable, 0, 0, 0, 0, 0, 8 * GB, 0},
        /* The index allowance X is doubled for the stable sort's second
         * table, with or without -S. */
        SizingCase{"lines: T + 1 MB + 2 * T/4 = 16 MB", M4G, 10 * MB, 0, variable, 0, 0, 0, 0, 1, 16 * MB, 1},
        SizingCase{"lines, -S changes nothing", M4G, 10 * MB, 0, variable, 0, 0, 0, 1, 1, 16 * MB, 1},
        SizingCase{"lines: 8 + 1 + 2 * 2, raised to 16 MB", M4G, 8 * MB, 0, variable, 0, 0, 0, 0, 1, 16 * MB, 1},
        SizingCase{"lines: 12 + 1 + 2 * 3", M4G, 12 * MB, 0, variable, 0, 0, 0, 0, 1, 19 * MB, 1},
        SizingCase{"CSV with keys: 2 * T/2", M4G, 16 * MB, 0, variable, 1, 2, 0, 0, 1, 33 * MB, 1},
        SizingCase{"CSV without keys: 2T", M4G, 16 * MB, 0, variable, 1, 0, 0, 0, 1, 49 * MB, 1},
        SizingCase{"CSV without keys, -S changes nothing", M4G, 16 * MB, 0, variable, 1, 0, 0, 1, 1, 49 * MB, 1},
        SizingCase{"fixed: 2 * 8 bytes a record", M4G, 16 * MB, 0, Fix, 0, 0, MB, 0, 1, 33 * MB, 1},
        SizingCase{"fixed wins over CSV", M4G, 16 * MB, 0, Fix, 1, 0, MB, 1, 1, 33 * MB, 1},
        SizingCase{"-W below the need: budget, external", M4G, 100 * MB, 32 * MB, variable, 0, 0, 0, 0, 0, 32 * MB, 0},
        SizingCase{"-W below the need and the minimum", M4G, 1000, 1, variable, 0, 0, 0, 0, 0, 16 * MB, 0},
        SizingCase{"-W equal to the need: in memory", M4G, 16 * MB, 25 * MB, variable, 0, 0, 0, 0, 0, 25 * MB, 1},
        SizingCase{"-W above the need: the need", M4G, 16 * MB, 40 * MB, variable, 0, 0, 0, 0, 0, 25 * MB, 1},
        SizingCase{"-W 8G, 3 GB of lines: in memory, the need", TINY, 3 * GB, 8 * GB, variable, 0, 0, 0, 0, 0, 4608 * MB + MB, 1},
        SizingCase{"-W 4G, 8 GB of lines: external, 4 GB", M4G, 8 * GB, 4 * GB, variable, 0, 0, 0, 0, 1, 4 * GB, 0},
        /* No cap at 2 GB any more: a need of 2 GB and more stays the need. */
        SizingCase{"need over 2 GB within the machine: in memory", M4G, 1536 * MB, 0, variable, 0, 0, 0, 0, 1, 2305 * MB, 1},
        /* 2146784598 + 1 MB + 2 * 536696149 is 3 GB exactly. */
        SizingCase{"need equal to the budget: in memory", M4G, 2146784598L, 0, variable, 0, 0, 0, 0, 1, 3 * GB, 1},
        SizingCase{"need one over the budget: external share", M4G, 2146784599L, 0, variable, 0, 0, 0, 0, 1, 1536 * MB, 0},
        SizingCase{"need that overflows: external share", M4G, LONG_MAX / 2, 0, variable, 1, 0, 0, 1, 1, 1536 * MB, 0},
        SizingCase{"cgroup below available: in memory under it", M4G_CG2G, 960 * MB, 0, variable, 0, 0, 0, 0, 1, 1441 * MB, 1},
        SizingCase{"cgroup below available: external under it", M4G_CG2G, 1536 * MB, 0, variable, 0, 0, 0, 0, 1, 768 * MB, 0},
        SizingCase{"cgroup above available: available holds", {GB, 4 * GB}, 640 * MB, 0, variable, 0, 0, 0, 0, 1, 384 * MB, 0},
        SizingCase{"tiny machine: what fits goes in memory", TINY, 20 * MB, 0, variable, 0, 0, 0, 0, 1, 31 * MB, 1},
        SizingCase{"tiny machine: the rest goes external", TINY, 40 * MB, 0, variable, 0, 0, 0, 0, 1, 18 * MB, 0},
        SizingCase{"machine below the margin: the minimum", {50 * MB, 0}, 40 * MB, 0, variable, 0, 0, 0, 0, 1, 16 * MB, 0},
        SizingCase{"unknown machine: 64 MB for what fits", UNKNOWN, 40 * MB, 0, variable, 0, 0, 0, 0, 1, 61 * MB, 1},
        SizingCase{"unknown machine: 64 MB external", UNKNOWN, 100 * MB, 0, variable, 0, 0, 0, 0, 1, 64 * MB, 0}));

// Each global gets a value other than its reset value first, so that a reset left out of the
// cleanup fails its own check.
TEST(DriverCleanup, ResetsEverythingAndIsSafeTwice)
{
    memPool = tl_mem_pool_create(16 * MB, 1);
    ASSERT_NE(memPool, nullptr);
    dataInfo.list = __tl_list_create();
    ASSERT_NE(dataInfo.list, nullptr);
    dataInfo.cnt = 3;
    dataInfo.bufSize = 4096;
    // Both arrays lie inside memPool and go with it, so their pointers must be cleared as well or
    // they would dangle.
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
    // The second call meets the cleared pointers; had the first left memPool or tmpFile set, they
    // would be released twice.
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
    // F_GETFD gives -1 on a closed descriptor. The check asks stdout itself, as outFile is NULL by
    // now.
    EXPECT_NE(fcntl(fileno(stdout), F_GETFD), -1);
}

// Nothing is set up here, so the cleanup has to cope with a null pool, list and files on its very
// first call.
TEST(DriverCleanup, FromTheInitialStateDoesNothing)
{
    tl_CleanupGlobalVars();
    EXPECT_EQ(memPool, nullptr);
    EXPECT_EQ(argsInfo.arrInFile, nullptr);
}

} // namespace
