/*
 * Unit tests of the machine query behind the memory budget: the parsers of
 * /proc/meminfo, cgroup limit files and /proc/self/cgroup, the rule that
 * turns the figures into a budget, and the test hooks.
 */
#include <gtest/gtest.h>

#include <string>

#include "tl_budget.h"

namespace {

// Checks the memory budget from text to figures. Tables of sample texts drive the three parsers, a
// table of figures drives the settling rule, and the last tests run the whole query, with files
// named by environment variables in place of the machine's own or on the real machine. Sizes are
// in bytes. The hook tests share the process environment, so their fixture clears it after each
// one.
const long MB = 1024L * 1024L;
const long GB = 1024L * MB;

const char MEMINFO[] =
    "MemTotal:       24680460 kB\n"
    "MemFree:        23107384 kB\n"
    "MemAvailable:   23986220 kB\n"
    "Buffers:           16436 kB\n";

// One row for either number parser. A result of -1 means the text gave no usable figure, while 0
// is a real answer: no memory available in one table, no limit in the other.
struct TextCase {
    const char *what;
    const char *text;
    long expect;
};

class MemAvailableParse : public ::testing::TestWithParam<TextCase> {};

TEST_P(MemAvailableParse, Bytes)
{
    const TextCase &c = GetParam();
    EXPECT_EQ(tl_parseMemAvailable(c.text), c.expect) << c.what;
}

// The figure is in kB and the result in bytes, so overflow can come from the digits or from the
// multiplication: 9007199254740993 is 2^53 + 1, which fits a long, but times 1024 it passes 2^63 -
// 1 and must give -1.
INSTANTIATE_TEST_SUITE_P(
    Meminfo, MemAvailableParse,
    ::testing::Values(
        TextCase{"a real meminfo", MEMINFO, 23986220L * 1024},
        TextCase{"first line", "MemAvailable: 1 kB\n", 1024},
        TextCase{"no final newline", "MemTotal: 5 kB\nMemAvailable: 7 kB", 7 * 1024},
        TextCase{"zero", "MemAvailable: 0 kB\n", 0},
        TextCase{"over 2 GB is not cut", "MemAvailable: 8388608 kB\n", 8 * GB},
        TextCase{"line missing (old kernel)", "MemTotal: 5 kB\nMemFree: 3 kB\n", -1},
        TextCase{"a name that only starts alike", "XMemAvailable: 9 kB\n", -1},
        TextCase{"no unit", "MemAvailable: 9\n", -1},
        TextCase{"not a number", "MemAvailable: lots kB\n", -1},
        TextCase{"kB that overflow bytes", "MemAvailable: 9007199254740993 kB\n", -1},
        TextCase{"digits that overflow", "MemAvailable: 99999999999999999999 kB\n", -1},
        TextCase{"empty text", "", -1}));

class CgroupLimitParse : public ::testing::TestWithParam<TextCase> {};

TEST_P(CgroupLimitParse, Bytes)
{
    const TextCase &c = GetParam();
    EXPECT_EQ(tl_parseCgroupLimit(c.text), c.expect) << c.what;
}

// Numbers too large to be a real cap count as no limit (0), not as an error, unlike in the table
// above. Only text that is not wholly a number or "max", apart from a final newline, gives -1.
INSTANTIATE_TEST_SUITE_P(
    Limits, CgroupLimitParse,
    ::testing::Values(
        TextCase{"v2 no limit", "max\n", 0},
        TextCase{"v2 limit", "2147483648\n", 2 * GB},
        TextCase{"v2 limit above 4 GB", "17179869184\n", 16 * GB},
        TextCase{"no newline", "1048576", MB},
        TextCase{"v1 unlimited (page multiple below 2^63)", "9223372036854771712\n", 0},
        TextCase{"beyond 64 bits: no limit", "99999999999999999999\n", 0},
        TextCase{"garbage", "lots\n", -1},
        TextCase{"max with trailing text", "maxi\n", -1},
        TextCase{"number with trailing text", "12kB\n", -1},
        TextCase{"empty", "", -1}));

struct PathCase {
    const char *what;
    const char *text;
    // 1 looks for the "0::" line, 0 for the line whose controller list holds "memory".
    int bUnified;
    const char *expect; /* NULL: not found */
};

class CgroupPathParse : public ::testing::TestWithParam<PathCase> {};

TEST_P(CgroupPathParse, Path)
{
    const PathCase &c = GetParam();
    char out[256];
    int rc = tl_parseCgroupPath(c.text, c.bUnified, out, sizeof out);
    if (c.expect == nullptr) {
        EXPECT_EQ(rc, 1) << c.what;
    } else {
        // Stops here on failure, since out is uninitialised until a parse succeeds.
        ASSERT_EQ(rc, 0) << c.what;
        EXPECT_STREQ(out, c.expect) << c.what;
    }
}

// The memory line stands before the unified one and neither comes first, so a parser that took the
// first line would fail both lookups.
const char HYBRID[] =
    "9:name=systemd:/\n"
    "5:devices:/\n"
    "4:memory:/process_api/d709\n"
    "2:cpu,cpuacct:/x\n"
    "0::/user.slice/session-1.scope\n";

INSTANTIATE_TEST_SUITE_P(
    Paths, CgroupPathParse,
    ::testing::Values(
        PathCase{"unified line", HYBRID, 1, "/user.slice/session-1.scope"},
        PathCase{"v1 memory line", HYBRID, 0, "/process_api/d709"},
        PathCase{"unified only", "0::/\n", 1, "/"},
        PathCase{"unified only, no v1 memory", "0::/\n", 0, nullptr},
        PathCase{"memory among several controllers", "3:cpu,memory,pids:/a/b\n", 0, "/a/b"},
        PathCase{"a controller merely named alike", "3:memoryx:/a\n", 0, nullptr},
        PathCase{"no final newline", "0::/c", 1, "/c"},
        PathCase{"empty text", "", 1, nullptr}));

// The path "/abcdef" needs 8 bytes with its terminator and out has 4. The result must be 1, the
// same as for a path not found, rather than a cut path that would name another group.
TEST(CgroupPathParse, TooLongForTheBuffer)
{
    char out[4];
    EXPECT_EQ(tl_parseCgroupPath("0::/abcdef\n", 1, out, sizeof out), 1);
}

// Inputs are available (-1: unknown) and limit (0: none); the other fields are the expected
// results.
struct SettleCase {
    const char *what;
    long available;
    long limit;
    long source;
    long base;
    long margin;
    long usable;
    long external;
};

class BudgetSettle : public ::testing::TestWithParam<SettleCase> {};

TEST_P(BudgetSettle, Figures)
{
    const SettleCase &c = GetParam();
    tl_budget b;
    tl_budget_settle(&b, c.available, c.limit);
    EXPECT_EQ(b.source, c.source) << c.what;
    EXPECT_EQ(b.base, c.base) << c.what;
    EXPECT_EQ(b.margin, c.margin) << c.what;
    EXPECT_EQ(b.usable, c.usable) << c.what;
    EXPECT_EQ(tl_budget_external(&b), c.external) << c.what;
}

// The base is the smaller of the known figures. The margin is a quarter of it but at least 64 MB,
// usable is the rest but at least 16 MB, and external is half of usable, again at least 16 MB. For
// 128 MB a quarter would be 32 MB, so the margin is 64 MB, usable 64 MB and external 32 MB. With
// nothing known, usable and external are both 64 MB.
INSTANTIATE_TEST_SUITE_P(
    Rule, BudgetSettle,
    ::testing::Values(
        SettleCase{"24 GB available: a quarter kept back", 24 * GB, 0, TL_BUDGET_AVAILABLE, 24 * GB, 6 * GB, 18 * GB, 9 * GB},
        SettleCase{"a 2 GB cgroup below it", 24 * GB, 2 * GB, TL_BUDGET_CGROUP, 2 * GB, 512 * MB, 1536 * MB, 768 * MB},
        SettleCase{"a cgroup above it is no cap", GB, 4 * GB, TL_BUDGET_AVAILABLE, GB, 256 * MB, 768 * MB, 384 * MB},
        SettleCase{"a cgroup alone", -1, 2 * GB, TL_BUDGET_CGROUP, 2 * GB, 512 * MB, 1536 * MB, 768 * MB},
        SettleCase{"small machine: the least margin", 128 * MB, 0, TL_BUDGET_AVAILABLE, 128 * MB, 64 * MB, 64 * MB, 32 * MB},
        SettleCase{"below the margin: the minimum", 40 * MB, 0, TL_BUDGET_AVAILABLE, 40 * MB, 64 * MB, 16 * MB, 16 * MB},
        SettleCase{"nothing known: the default", -1, 0, TL_BUDGET_DEFAULT, 0, 0, 64 * MB, 64 * MB}));

/* Writes text to a file of the test's own and returns its path. */
std::string writeFile(const char *name, const char *text)
{
    // The process id keeps test processes that run at the same time from overwriting each other's
    // files.
    std::string path = ::testing::TempDir() + "tolvu_budget_" + std::to_string(getpid()) + "_" + name;
    FILE *f = fopen(path.c_str(), "wb");
    // An ASSERT cannot be used in a function that returns a value, hence the check of f below.
    EXPECT_NE(f, nullptr);
    if (f != nullptr) {
        fputs(text, f);
        fclose(f);
    }
    return path;
}

class BudgetHooks : public ::testing::Test {
protected:
    // Runs even when an assertion failed, so a hook path cannot leak into the next test; the real
    // machine test needs both variables unset.
    void TearDown() override
    {
        unsetenv("TOLVU_MEMINFO");
        unsetenv("TOLVU_CGROUP_MEMORY_MAX");
    }
};

TEST_F(BudgetHooks, FilesStandInForTheMachine)
{
    std::string meminfo = writeFile("meminfo", "MemAvailable: 4194304 kB\n");
    std::string limit = writeFile("max", "1073741824\n");
    setenv("TOLVU_MEMINFO", meminfo.c_str(), 1);
    setenv("TOLVU_CGROUP_MEMORY_MAX", limit.c_str(), 1);
    tl_budget b;
    tl_budget_fromMachine(&b);
    // 4194304 kB is 4 GB, so the 1 GB limit becomes the base; less a quarter, 768 MB stay usable.
    EXPECT_EQ(b.source, TL_BUDGET_CGROUP);
    EXPECT_EQ(b.available, 4 * GB);
    EXPECT_EQ(b.cgroupLimit, GB);
    EXPECT_EQ(b.usable, 768 * MB);
    unlink(meminfo.c_str());
    unlink(limit.c_str());
}

TEST_F(BudgetHooks, UnreadableFilesMeanUnknown)
{
    setenv("TOLVU_MEMINFO", "/nonexistent/meminfo", 1);
    setenv("TOLVU_CGROUP_MEMORY_MAX", "/nonexistent/memory.max", 1);
    tl_budget b;
    tl_budget_fromMachine(&b);
    EXPECT_EQ(b.source, TL_BUDGET_DEFAULT);
    // The two unknowns differ: -1 for available memory, 0 for the limit, as if there were none.
    EXPECT_EQ(b.available, -1);
    EXPECT_EQ(b.cgroupLimit, 0);
    EXPECT_EQ(b.usable, 64 * MB);
}

TEST_F(BudgetHooks, TheRealMachineGivesAFigure)
{
    tl_budget b;
    tl_budget_fromMachine(&b);
    /* Linux always answers one way or another; the budget is never below
     * the minimum pool. */
    EXPECT_NE(b.source, TL_BUDGET_DEFAULT);
    EXPECT_GT(b.available, 0);
    EXPECT_GE(b.usable, 16 * MB);
}

} // namespace
