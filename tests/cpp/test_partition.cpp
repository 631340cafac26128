/*
 * Unit tests of the record-boundary scan: a scan cut into blocks anywhere
 * finds the same record ends as one pass, and a full ends array resumes
 * where it stopped.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tl_partition.h"

namespace {

std::vector<long long> scanInBlocks(const std::string &data, const char *sep, int bQuote,
                                    size_t block, long max)
{
    tl_cutState st;
    EXPECT_EQ(tl_cut_init(&st, sep, bQuote), 0);
    std::vector<long long> all;
    std::vector<long long> ends((size_t)max);
    size_t done = 0;
    while (done < data.size()) {
        size_t len = std::min(block, data.size() - done);
        long long before = st.offset;
        long n = tl_cut_scan(&st, data.data() + done, (long)len, ends.data(), max);
        all.insert(all.end(), ends.begin(), ends.begin() + n);
        done += (size_t)(st.offset - before);
    }
    return all;
}

TEST(Partition, BlocksOfAnySizeGiveTheSameEnds)
{
    const std::string csv = "a,\"x\r\ny\"\r\nb,\"\"\"\"\r\nc\r\n\"\r\n\"\r\n";
    const std::vector<long long> want = {10, 18, 21, 27};
    for (size_t block = 1; block <= csv.size(); block++) {
        for (long max : {1L, 2L, 100L}) {
            EXPECT_EQ(scanInBlocks(csv, "\r\n", 1, block, max), want) << block << " " << max;
        }
    }
}

TEST(Partition, LinesIgnoreQuotes)
{
    EXPECT_EQ(scanInBlocks("\"a\nb\"\n", "\n", 0, 2, 10), (std::vector<long long>{3, 6}));
    EXPECT_EQ(scanInBlocks("a\rb\r", "\r", 1, 1, 10), (std::vector<long long>{2, 4}));
}

TEST(Partition, NewlineCodeOfOneOrTwoBytes)
{
    tl_cutState st;
    EXPECT_EQ(tl_cut_init(&st, "", 0), 1);
    EXPECT_EQ(tl_cut_init(&st, "\r\n\r", 0), 1);
    EXPECT_EQ(tl_cut_init(&st, "\n", 0), 0);
}

TEST(Partition, FileBoundariesAboutEveryStepFromStart)
{
    FILE *fp = tmpfile();
    ASSERT_NE(fp, nullptr);
    const std::string data = "head\n" "aa\n" "bb\n" "\"c\nc\"\n" "dd\n" "ee";
    fwrite(data.data(), 1, data.size(), fp);
    rewind(fp);
    long long *out = nullptr;
    long count = 0;
    ASSERT_EQ(tl_cut_file(fp, "\n", 1, 4, 5, &out, &count), 0);
    /* Record ends after 5: 8, 11, 17 (14 is inside quotes), 20.  The first
     * at or after 9 is 11, at or after 15 is 17, and none is at 21 or on. */
    EXPECT_EQ(std::vector<long long>(out, out + count), (std::vector<long long>{11, 17}));
    free(out);
    fclose(fp);
}

TEST(Partition, PlanFindsTheScansBoundariesAndWholeSamples)
{
    /* Quoted newlines in every record and over two quote-count blocks, so
     * that lookups start inside quotes and in later blocks. */
    std::string data = "head\r\n";
    for (int i = 0; data.size() < 200000; i++)
        data += "\"v\r\n" + std::to_string(i) + "\",x\r\n";
    FILE *fp = tmpfile();
    ASSERT_NE(fp, nullptr);
    fwrite(data.data(), 1, data.size(), fp);
    fflush(fp);
    const std::vector<long long> all = scanInBlocks(data.substr(6), "\r\n", 1, 4096, 100);
    std::vector<long long> ends = {6};
    for (long long e : all)
        ends.push_back(e + 6);
    std::vector<long long> want;
    for (long long target = 6 + 30000; target < (long long)data.size();) {
        long long e = *std::lower_bound(ends.begin(), ends.end(), target);
        if (e >= (long long)data.size())
            break;
        want.push_back(e);
        target = e + 30000;
    }
    for (int threads : {1, 4}) {
        tl_cutPlan plan;
        ASSERT_EQ(tl_cut_plan(fileno(fp), "\r\n", 1, 30000, 6, 10, threads, &plan), 0);
        EXPECT_EQ(std::vector<long long>(plan.bounds, plan.bounds + plan.nBounds), want);
        ASSERT_EQ(plan.nSamples, 10);
        for (long k = 0; k < plan.nSamples; k++) {
            auto at = std::lower_bound(ends.begin(), ends.end(), plan.samples[2 * k]);
            ASSERT_TRUE(at != ends.end() && *at == plan.samples[2 * k]) << k;
            EXPECT_EQ(*(at + 1), plan.samples[2 * k + 1]) << k;
        }
        tl_cut_plan_free(&plan);
    }
    fclose(fp);
}

}  // namespace
