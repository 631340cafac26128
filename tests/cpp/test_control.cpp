/*
 * Unit tests of the run controls a host sets and reads back: quiet runs,
 * progress counting, failure kinds and the order check's record.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tl_control.h"

namespace {

struct Report {
    int phase;
    long long done;
    long long total;
};

std::vector<Report> reports;

void record(int phase, long long done, long long total)
{
    reports.push_back({phase, done, total});
}

TEST(Control, QuietIsASwitch)
{
    tl_setQuiet(5);
    EXPECT_EQ(tl_isQuiet(), 1);
    tl_setQuiet(0);
    EXPECT_EQ(tl_isQuiet(), 0);
}

TEST(Control, ProgressCountsBytesWithinAPhase)
{
    reports.clear();
    tl_setProgressHook(record);
    tl_progressStart(TL_PHASE_SPLIT, 100);
    tl_progressAdd(30);
    tl_progressAdd(70);
    tl_progressStart(TL_PHASE_STDIN, -1);
    tl_progressAdd(5);
    tl_setProgressHook(nullptr);
    tl_progressAdd(1); /* no hook: nothing reported */

    ASSERT_EQ(reports.size(), 5u);
    const Report expected[] = {{TL_PHASE_SPLIT, 0, 100}, {TL_PHASE_SPLIT, 30, 100},
                               {TL_PHASE_SPLIT, 100, 100}, {TL_PHASE_STDIN, 0, -1},
                               {TL_PHASE_STDIN, 5, -1}};
    for (size_t i = 0; i < reports.size(); i++) {
        EXPECT_EQ(reports[i].phase, expected[i].phase) << i;
        EXPECT_EQ(reports[i].done, expected[i].done) << i;
        EXPECT_EQ(reports[i].total, expected[i].total) << i;
    }
}

TEST(Control, ProgressSharesStayShortOfTheEndWhichEndReports)
{
    reports.clear();
    tl_setProgressHook(record);
    tl_progressStart(TL_PHASE_SORT, 1000);
    tl_progressShare(1, 4);
    tl_progressShare(1, 8);  /* behind: not reported */
    tl_progressShare(4, 4);  /* all parts: a byte short of the end */
    tl_progressEnd();
    std::thread worker([] {
        tl_markWorkerThread();
        tl_progressShare(1, 2);
        tl_progressAdd(5);
    });
    worker.join();
    tl_setProgressHook(nullptr);

    std::vector<long long> done;
    for (const Report &r : reports)
        done.push_back(r.done);
    EXPECT_EQ(done, (std::vector<long long>{0, 250, 999, 1000}));
}

TEST(Control, FailureKindIsKeptUntilSetAgain)
{
    tl_setFailureKind(TL_FAIL_USAGE);
    EXPECT_EQ(tl_failureKind(), TL_FAIL_USAGE);
    tl_setFailureKind(TL_FAIL_NONE);
    EXPECT_EQ(tl_failureKind(), TL_FAIL_NONE);
}

TEST(Control, DisorderRecordIsACopyCutToItsLimit)
{
    std::string longRecord(TL_CHECK_RECORD_MAX + 10, 'x');
    tl_setCheckDisorder(7, longRecord.data(), (long)longRecord.size());
    long len = 0;
    const char *bytes = tl_checkDisorderRecord(&len);
    EXPECT_EQ(tl_checkDisorder(), 7);
    EXPECT_EQ(len, TL_CHECK_RECORD_MAX);
    EXPECT_EQ(std::string(bytes, (size_t)len), std::string(TL_CHECK_RECORD_MAX, 'x'));

    tl_setCheckDisorder(0, nullptr, 0);
    EXPECT_EQ(tl_checkDisorder(), 0);
    tl_checkDisorderRecord(&len);
    EXPECT_EQ(len, 0);
}

} // namespace
