/*
 * Unit tests of the run's budget: the pool sizing rule (the pool's size
 * and the road it sends input files to) and the shares each consumer
 * takes of the budget, for some -W values and layouts.
 */
#include <gtest/gtest.h>

#include <fcntl.h>

#include <string>

#include "tl_budget.h"
#include "tl_reset.h"

namespace {

const long MB = 1024L * 1024L;
const long GB = 1024L * MB;

/* The machine the sizing sees, given through the test hooks: MemAvailable
 * (-1: a meminfo without the line) and a cgroup limit (0: "max"). */
struct Machine {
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

struct SizingCase {
    const char *what;
    Machine machine;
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

/* Points the sizing's machine query at files of the test's own. */
class MachineFiles {
public:
    explicit MachineFiles(const Machine &m)
    {
        meminfo_ = writeFile("meminfo",
                             m.available >= 0 ? "MemTotal:       99999999 kB\nMemFree:        1 kB\n"
                                                "MemAvailable:   " + std::to_string(m.available / 1024) + " kB\n"
                                              : std::string("MemTotal:       99999999 kB\n"));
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
    static std::string writeFile(const char *name, const std::string &text)
    {
        std::string path = ::testing::TempDir() + "tolvu_" + std::to_string(getpid()) + "_" + name;
        FILE *f = fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (f != nullptr) {
            fwrite(text.data(), 1, text.size(), f);
            fclose(f);
        }
        return path;
    }
    std::string meminfo_, limit_;
};

class PoolSizing : public ::testing::TestWithParam<SizingCase> {
protected:
    void TearDown() override { tl_CleanupGlobalVars(); }
};

TEST_P(PoolSizing, SizeAndRoad)
{
    const SizingCase &c = GetParam();
    MachineFiles machine(c.machine);
    argsInfo.totalFileSize = c.totalFileSize;
    argsInfo.bFixVar = c.bFixVar;
    argsInfo.bCsv = c.bCsv;
    argsInfo.keyNums = c.keyNums;
    argsInfo.totalRecNum = c.totalRecNum;
    argsInfo.bStabilize = c.bStabilize;
    argsInfo.bMemory = c.bMemoryBefore;
    EXPECT_EQ(tl_budget_sizePool(&runBudget, c.totalMemSize), c.expectSize) << c.what;
    EXPECT_EQ(runBudget.pool, c.expectSize) << c.what;
    EXPECT_EQ(argsInfo.bMemory, c.expectMemory) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, PoolSizing,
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

/* The shares of one run's budget.  The figures are those the roads
 * computed from the budget before the record held them. */
struct ShareCase {
    const char *what;
    long asked; /* -W, 0 when not given (the machine is unknown: 64 MB) */
    long bFixVar;
    long bCsv;
    long keyNums;
    int bNumKey; /* the one key is numeric */
    long recLen;
    long totalFileSize;
    long pool;
    long bMemory;
    long chunk;
    long room; /* the split's index room, a record's, the merges' */
    long mergeGather;
    long rangeSamples;
    long blockGather;
};

class RunBudgetShares : public ::testing::TestWithParam<ShareCase> {
protected:
    void SetUp() override
    {
        /* A chunk's index room follows the threaded sort's threshold. */
        const char *t = getenv("TOLVU_THREAD_MIN_BYTES");
        threadMin_ = t != NULL ? t : "";
        bThreadMin_ = t != NULL;
        unsetenv("TOLVU_THREAD_MIN_BYTES");
    }
    void TearDown() override
    {
        if (bThreadMin_)
            setenv("TOLVU_THREAD_MIN_BYTES", threadMin_.c_str(), 1);
        argsInfo.arrSortKey = NULL;
        argsInfo.keyNums = 0;
        tl_CleanupGlobalVars();
    }
    /* Lays the case's options out as the options check leaves them. */
    void layOut(const ShareCase &c)
    {
        key_ = KeyInfo();
        key_.type = c.bNumKey ? Num : Ascii;
        argsInfo.bFixVar = c.bFixVar;
        argsInfo.recLen = c.recLen;
        argsInfo.bCsv = c.bCsv;
        argsInfo.keyNums = c.keyNums;
        argsInfo.arrSortKey = c.keyNums > 0 ? &key_ : NULL;
        argsInfo.totalFileSize = c.totalFileSize;
        argsInfo.totalRecNum = c.recLen > 0 ? c.totalFileSize / c.recLen : 0;
    }

private:
    KeyInfo key_;
    std::string threadMin_;
    bool bThreadMin_ = false;
};

/* The shares of the budget external, as c gives them. */
void expectShares(const ShareCase &c, long external)
{
    EXPECT_EQ(runBudget.external, external) << c.what;
    EXPECT_EQ(runBudget.room, c.room) << c.what;
    EXPECT_EQ(runBudget.chunk, c.chunk) << c.what;
    EXPECT_EQ(runBudget.indexRoom, c.room) << c.what;
    EXPECT_EQ(runBudget.recordRoom, c.room) << c.what;
    EXPECT_EQ(runBudget.mergeRoom, c.room) << c.what;
    EXPECT_EQ(runBudget.mergeGather, c.mergeGather) << c.what;
    EXPECT_EQ(runBudget.rangeRoom, c.room) << c.what;
    EXPECT_EQ(runBudget.rangeSamples, c.rangeSamples) << c.what;
    EXPECT_EQ(runBudget.blockGather, c.blockGather) << c.what;
}

const ShareCase DEFAULT_LINES = {"standard input, unknown machine: the default", 0, variable, 0, 0, 0, 0, 0,
                                 64 * MB, 0, 49545216, 63 * MB, 4 * MB, 4128768, 2 * MB};

TEST_P(RunBudgetShares, Figures)
{
    const ShareCase &c = GetParam();
    MachineFiles machine(UNKNOWN);
    layOut(c);
    tl_budget_sizePool(&runBudget, c.asked);
    EXPECT_EQ(runBudget.asked, c.asked) << c.what;
    EXPECT_EQ(runBudget.pool, c.pool) << c.what;
    EXPECT_EQ(argsInfo.bMemory, c.bMemory) << c.what;
    expectShares(c, c.pool);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, RunBudgetShares,
    ::testing::Values(
        ShareCase{"lines, -W 1M: the minimum pool", MB, variable, 0, 0, 0, 0, 100 * MB,
                  16 * MB, 0, 11796480, 15 * MB, 1966080, 983040, 524288},
        ShareCase{"lines, -W 17M", 17 * MB, variable, 0, 0, 0, 0, 100 * MB,
                  17 * MB, 0, 12 * MB, 16 * MB, 2 * MB, MB, 557056},
        ShareCase{"CSV with keys, -W 100M: half for records", 100 * MB, variable, 1, 1, 0, 0, GB,
                  100 * MB, 0, 51904512, 99 * MB, 4 * MB, 6488064, 3276800},
        ShareCase{"CSV without keys: a quarter", 100 * MB, variable, 1, 0, 0, 0, GB,
                  100 * MB, 0, 25952256, 99 * MB, 4 * MB, 6488064, 3276800},
        ShareCase{"fixed 16 bytes: the threaded sort's slots", 100 * MB, Fix, 0, 0, 0, 16, GB,
                  100 * MB, 0, 39546288, 99 * MB, 4 * MB, 6488064, 3276800},
        ShareCase{"fixed 16 bytes, a numeric key: its tables", 100 * MB, Fix, 0, 1, 1, 16, GB,
                  100 * MB, 0, 25952256, 99 * MB, 4 * MB, 6488064, 3276800},
        ShareCase{"fixed 1000 bytes, -W 1M: whole records", MB, Fix, 0, 0, 0, 1000, GB,
                  16 * MB, 0, 15330000, 15 * MB, 1966080, 983040, 524288},
        ShareCase{"a fixed record longer than the room: one record", MB, Fix, 0, 0, 0, 20 * MB, GB,
                  16 * MB, 0, 20 * MB, 15 * MB, 1966080, 983040, 524288},
        ShareCase{"lines, -W 3G: the gather stays 4 MB", 3 * GB, variable, 0, 0, 0, 0, 8 * GB,
                  3 * GB, 0, 2415132672L, 3 * GB - MB, 4 * MB, 201261056, 96 * MB},
        ShareCase{"lines in memory: the pool of the need", 0, variable, 0, 0, 0, 0, 12 * MB,
                  19 * MB, 1, 14155776, 18 * MB, 2359296, 1179648, 622592},
        DEFAULT_LINES));

TEST_F(RunBudgetShares, AVerboseRunsFixedChunkHasNoThreadedTables)
{
    ShareCase c{"fixed 16 bytes, a numeric key", 100 * MB, Fix, 0, 1, 1, 16, GB, 0, 0, 0, 0, 0, 0, 0};
    layOut(c);
    VERBOSE = 1;
    tl_budget_share(&runBudget, 100 * MB);
    VERBOSE = 0;
    EXPECT_EQ(runBudget.chunk, 51904512);
}

TEST_F(RunBudgetShares, AnotherBudgetMovesEveryShare)
{
    /* The in-memory road's buffer refused: the files go external with the
     * default budget, in the pool they have. */
    ShareCase c{"lines", 0, variable, 0, 0, 0, 0, 12 * MB, 0, 0, 0, 0, 0, 0, 0};
    layOut(c);
    MachineFiles machine(UNKNOWN);
    tl_budget_sizePool(&runBudget, 0);
    tl_budget_share(&runBudget, 64 * MB);
    EXPECT_EQ(runBudget.pool, 19 * MB);
    expectShares(DEFAULT_LINES, 64 * MB);
}

} // namespace
