/*
 * Unit tests of the run controls a host sets and reads back: quiet runs,
 * progress counting, failure kinds, the order check's record, and the
 * warnings of open CSV quotes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "lang_guard.h"
#include "tl_control.h"
#include "tl_origin.h"
#include "tl_types.h"

namespace {

// Sets each run control through its setter and reads it back, or, for progress, collects what the
// hook receives. The controls keep their values between calls, so the tests put quiet, hook,
// failure kind and disorder back to their neutral values at the end. The hook is a plain function,
// so its calls are gathered in a vector at namespace scope, which must be cleared before use.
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
    // Any nonzero value must read back as 1, not as 5.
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
    // A new phase starts its count at 0 again; a total of -1 is passed through to the hook
    // unchanged.
    tl_progressStart(TL_PHASE_STDIN, -1);
    tl_progressAdd(5);
    tl_setProgressHook(nullptr);
    tl_progressAdd(1); /* no hook: nothing reported */

    // Two starts and three adds report once each. A wrong count must stop the test, as the loop
    // indexes expected by the size of reports.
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

TEST(Control, SortedEntriesReportTheirShareOnTheRunsThreadInSteps)
{
    const long g = TL_SORTED_GRAIN;
    reports.clear();
    tl_setProgressHook(record);
    tl_progressStart(TL_PHASE_SORT, 1000);
    tl_progressSortOf(4 * g);
    tl_progressSorted(g - 1);  /* held: short of a step */
    tl_progressSorted(1);      /* a step: a quarter */
    std::thread worker([g] {
        tl_markWorkerThread();
        tl_progressSorted(g);            /* added to the count, not reported */
        tl_progressSortedShare(g, 2);    /* half of g, one loop of two */
        tl_progressSortedNow();          /* the end of its task */
    });
    worker.join();
    tl_progressSortedNow();              /* 2.5 of 4 */
    tl_progressSortedShare(3 * g, 2);    /* all of it: a byte short of the end */
    tl_catchStopSignals();
    tl_requestStop();
    tl_progressEnd(); /* asked to stop: the phase reports no more */
    tl_releaseStopSignals();
    tl_progressEnd();
    tl_progressStart(TL_PHASE_WRITE, 10); /* ends the count */
    tl_progressSorted(4 * g);
    tl_setProgressHook(nullptr);

    std::vector<long long> done;
    for (const Report &r : reports)
        done.push_back(r.done);
    EXPECT_EQ(done, (std::vector<long long>{0, 250, 625, 999, 1000, 0}));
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
    // len still holds TL_CHECK_RECORD_MAX here, so a 0 proves the call wrote it.
    tl_checkDisorderRecord(&len);
    EXPECT_EQ(len, 0);
}

TEST(Control, OpenQuotesWarnOncePerInputInInputOrder)
{
    LangGuard english(nullptr);
    FileInfo files[2];
    memset(files, 0, sizeof files);
    files[0].path = (char *)"a.csv";
    files[1].path = (char *)"b.csv";
    FileInfo *savedFiles = argsInfo.arrInFile;
    long savedNums = argsInfo.inFileNums;
    argsInfo.arrInFile = files;
    argsInfo.inFileNums = 2;
    const char buf[64] = {0};
    tl_resetWarnings();
    tl_originsReset();

    /* Slot 0 holds b.csv from its byte 10 on: a quote at buf + 5 is its
     * byte 15, noted again by a second pass of the cut. */
    tl_originSet(0, 1, 40);
    tl_originPlace(0, buf, 10);
    tl_noteOpenQuote(0, buf + 5);
    tl_noteOpenQuote(0, buf + 5);
    tl_originSet(1, 0, 20);
    tl_originPlace(1, buf + 32, 0);
    tl_noteOpenQuote(1, buf + 33);
    tl_originSet(2, 1, 40); /* set, never placed: nothing to say where */
    tl_noteOpenQuote(2, buf);
    tl_noteOpenQuote(3, buf);
    tl_warnOpenQuotes();
    EXPECT_EQ(std::string(tl_runWarnings()),
              "☆ Warning: a.csv: the quote opened at byte offset 1 is never closed, so the last record "
              "runs to the end of the input (bytes from the quote on: 19).\n"
              "☆ Warning: b.csv: the quote opened at byte offset 15 is never closed, so the last record "
              "runs to the end of the input (bytes from the quote on: 25).\n");

    tl_originsReset();
    tl_resetWarnings();
    tl_warnOpenQuotes();
    EXPECT_EQ(std::string(tl_runWarnings()), "");
    argsInfo.arrInFile = savedFiles;
    argsInfo.inFileNums = savedNums;
}

} // namespace
