/*
 * Worker threads: how many a run uses (the host's setting, TOLVU_THREADS,
 * the processors; one for verbose runs and small inputs) and the task runner.
 */
#include <gtest/gtest.h>

#include <sched.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>
#include <vector>

#include "tl_control.h"
#include "tl_parallel.h"
#include "tl_types.h"

namespace {

int affinityCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    EXPECT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    return CPU_COUNT(&set);
}

/* Restores the settings the tests change. */
struct ThreadSettings : ::testing::Test {
    void TearDown() override
    {
        tl_setThreadCount(0);
        unsetenv("TOLVU_THREADS");
        unsetenv("TOLVU_THREAD_MIN_BYTES");
        VERBOSE = 0;
    }
};

TEST_F(ThreadSettings, DefaultIsTheProcessorsThisProcessMayUse)
{
    unsetenv("TOLVU_THREADS");
    EXPECT_EQ(tl_threadCount(), affinityCount());
}

TEST_F(ThreadSettings, EnvironmentThenHostSetting)
{
    setenv("TOLVU_THREADS", "3", 1);
    EXPECT_EQ(tl_threadCount(), 3);
    tl_setThreadCount(5);
    EXPECT_EQ(tl_threadCount(), 5);
    tl_setThreadCount(0);
    EXPECT_EQ(tl_threadCount(), 3);
    tl_setThreadCount(-2);
    EXPECT_EQ(tl_threadCount(), 3);
}

TEST_F(ThreadSettings, UnusableEnvironmentValuesAreIgnored)
{
    for (const char *v : {"", "0", "-4", "two", "3x", "99999999999999999999"}) {
        setenv("TOLVU_THREADS", v, 1);
        EXPECT_EQ(tl_threadCount(), affinityCount()) << v;
    }
}

TEST_F(ThreadSettings, ManyIsCapped)
{
    setenv("TOLVU_THREADS", "100000", 1);
    EXPECT_EQ(tl_threadCount(), 256);
    tl_setThreadCount(100000);
    EXPECT_EQ(tl_threadCount(), 256);
}

TEST_F(ThreadSettings, SmallInputsAndVerboseRunsUseOneThread)
{
    tl_setThreadCount(6);
    EXPECT_EQ(tl_parallel_threads(TL_PARALLEL_MIN_BYTES - 1), 1);
    EXPECT_EQ(tl_parallel_threads(TL_PARALLEL_MIN_BYTES), 6);
    setenv("TOLVU_THREAD_MIN_BYTES", "10", 1);
    EXPECT_EQ(tl_parallel_threads(9), 1);
    EXPECT_EQ(tl_parallel_threads(10), 6);
    setenv("TOLVU_THREAD_MIN_BYTES", "junk", 1);
    EXPECT_EQ(tl_parallel_threads(10), 1);
    VERBOSE = 1;
    EXPECT_EQ(tl_parallel_threads(1L << 40), 1);
}

void countTask(void *ctx, int task)
{
    (*(std::vector<std::atomic<int>> *)ctx)[(size_t)task]++;
}

TEST(ParallelRun, EveryTaskRunsOnce)
{
    for (int n : {1, 2, 7, 33}) {
        std::vector<std::atomic<int>> seen((size_t)n);
        tl_parallel_run(n, countTask, &seen);
        for (int i = 0; i < n; i++)
            EXPECT_EQ(seen[(size_t)i].load(), 1) << n << " " << i;
    }
}

TEST(ParallelRun, BackgroundStepEndsAtTheJoin)
{
    std::vector<std::atomic<int>> seen(5);
    tl_parallel_step step;
    tl_parallel_start(&step, 5, countTask, &seen);
    tl_parallel_join(&step);
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(seen[(size_t)i].load(), 1) << i;
}

namespace {

/* A step whose tasks note the thread they ran on and run a step of their
 * own, while a background step holds a worker until it is let go. */
struct SharedSteps {
    std::atomic<int> bLetGo{0};
    std::atomic<int> held{0};
    std::atomic<int> inner{0};
    std::atomic<int> outer{0};
    std::mutex mu;
    std::set<long> tids;
};

void holdTask(void *ctx, int task)
{
    SharedSteps *s = (SharedSteps *)ctx;
    if (task == 1)
        while (!s->bLetGo.load())
            sched_yield();
    s->held++;
}

void innerTask(void *ctx, int)
{
    ((SharedSteps *)ctx)->inner++;
}

void outerTask(void *ctx, int)
{
    SharedSteps *s = (SharedSteps *)ctx;
    {
        std::lock_guard<std::mutex> lock(s->mu);
        s->tids.insert((long)syscall(SYS_gettid));
    }
    tl_parallel_run(3, innerTask, s);
    s->outer++;
}

}

TEST(ParallelRun, StepsShareTheRunsWorkers)
{
    /* The workers that earlier tests left (up to 32) would take these tasks
     * too, and how many of them did would follow the scheduler. */
    tl_parallel_end();
    for (int round = 0; round < 2; round++) {
        SharedSteps s;
        tl_parallel_step held;
        tl_parallel_start(&held, 2, holdTask, &s);
        for (int i = 0; i < 40; i++)
            tl_parallel_run(7, outerTask, &s);
        s.bLetGo = 1;
        tl_parallel_join(&held);
        EXPECT_EQ(s.held.load(), 2);
        EXPECT_EQ(s.outer.load(), 40 * 7);
        EXPECT_EQ(s.inner.load(), 40 * 7 * 3);
        /* Workers are kept between steps: at most one per task that can be
         * waiting at once (6 outer, 2 inner for each of the 7, 1 held),
         * and the calling thread; a thread per task would be 240. */
        EXPECT_LE(s.tids.size(), 1u + 6 + 7 * 2);
        tl_parallel_end();
    }
}

} // namespace
