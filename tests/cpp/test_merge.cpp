/*
 * Unit tests of the presorted merge (-M) where the Python tests cannot
 * reach: an input that reads fewer bytes than its recorded size (a file that
 * shrank or failed after the arguments were checked), and the comparators
 * over the current records of two files.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tl_io.h"
#include "tl_list.h"
#include "tl_memory.h"
#include "tl_message.h"
#include "tl_outfile.h"
#include "tl_sort.h"

namespace {

/* A run state as the argument checking leaves it for -M over files whose
 * sizes the test chooses. */
class MergeTest : public ::testing::Test {
protected:
    FileInfo files[3];
    std::string paths[3];
    std::string outPath;

    void SetUp() override
    {
        argsInfo = ArgsInfo();
        memPool = tl_mem_pool_create(16L << 20, 1);
        ASSERT_NE(memPool, nullptr);
        dataInfo = DataInfo();
        dataInfo.list = __tl_list_create();
        VERBOSE = 0;
        unsetenv("LC_ALL");
        unsetenv("LC_MESSAGES");
        unsetenv("LANG");
        argsInfo.bMerge = 1;
        argsInfo.bFixVar = variable;
        argsInfo.sep = (char *)"\n";
        argsInfo.sep_len = 1;
        argsInfo.bRecSort = Asc;
        argsInfo.quote = '"';
        argsInfo.delimiter = (char *)",";
        argsInfo.delimiter_len = 1;
        outPath = ::testing::TempDir() + "tl_merge_out_" + std::to_string(getpid());
        argsInfo.outFile.path = (char *)outPath.c_str();
    }

    void TearDown() override
    {
        for (int i = 0; i < 3; i++)
            if (!paths[i].empty())
                unlink(paths[i].c_str());
        tl_discardOutputFile();
        unlink(outPath.c_str());
        tl_mem_pool_free(memPool);
        memPool = NULL;
        dataInfo = DataInfo();
        argsInfo = ArgsInfo();
    }

    /* Input file i holding data, recorded with the given size. */
    void addFile(int i, const std::string &data, long recordedSize)
    {
        paths[i] = ::testing::TempDir() + "tl_merge_in" + std::to_string(i) + "_" +
                   std::to_string(getpid());
        FILE *f = fopen(paths[i].c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(data.data(), 1, data.size(), f);
        fclose(f);
        files[i] = FileInfo();
        files[i].path = (char *)paths[i].c_str();
        files[i].size = recordedSize;
        argsInfo.arrInFile = files;
        argsInfo.inFileNums = i + 1;
        argsInfo.totalFileSize += recordedSize;
    }

    /* The merge's output, put in place of -O as the driver does after a
     * run that succeeded. */
    std::string output()
    {
        tl_commitOutputFile();
        std::string s;
        FILE *f = fopen(outPath.c_str(), "rb");
        if (f == NULL)
            return s;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            s.append(buf, n);
        fclose(f);
        return s;
    }
};

TEST_F(MergeTest, WholeFilesMergeAndTheLastRecordIsCompleted)
{
    addFile(0, "a\nc\n", 4);
    addFile(1, "b\nd", 3);
    EXPECT_EQ(tl_mergeSortMultiFile(), 0);
    EXPECT_EQ(output(), "a\nb\nc\nd\n");
    EXPECT_EQ(files[1].size, 4);          /* the completed newline code counts */
    EXPECT_EQ(argsInfo.totalFileSize, 8);
    EXPECT_EQ(files[0].outSize, 4);
    EXPECT_EQ(files[1].outSize, 4);
    EXPECT_EQ(files[0].file, nullptr);    /* every stream is closed again */
    EXPECT_EQ(argsInfo.outFile.file, nullptr);
}

struct ShortReadCase {
    const char *name;
    long recLen;   /* 0: variable-length */
    long bCsv;
    long bUnique;
};

class MergeShortRead : public MergeTest, public ::testing::WithParamInterface<ShortReadCase> {};

/* A file that holds fewer bytes than were recorded has changed under the
 * merge: reading on would lose records, so the merge fails, naming the file
 * and the size it had, as soon as it opens it. */
TEST_P(MergeShortRead, FileShorterThanItsSizeFailsWithTheShrinkMessage)
{
    const ShortReadCase &c = GetParam();
    if (c.recLen > 0) {
        argsInfo.bFixVar = Fix;
        argsInfo.recLen = c.recLen;
    }
    argsInfo.bCsv = c.bCsv;
    argsInfo.bUnique = c.bUnique;
    addFile(0, "aa\nbb\n", 6);
    addFile(1, "cc\ndd\n", 12);
    ::testing::internal::CaptureStderr();
    int rc = tl_mergeSortMultiFile();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(err, "☆ Input file [" + paths[1] + "] shrank while it was being read (it held 12 bytes "
                   "when the sort began)!\n");
    EXPECT_EQ(files[1].file, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Layouts, MergeShortRead, ::testing::Values(
    ShortReadCase{"variable", 0, 0, 0},
    ShortReadCase{"csv", 0, 1, 1},
    ShortReadCase{"fixed", 3, 0, 0}),
    [](const ::testing::TestParamInfo<ShortReadCase> &p) { return std::string(p.param.name); });

TEST_F(MergeTest, ShrinkMessageInJapanese)
{
    setenv("LANG", "ja_JP.UTF-8", 1);
    addFile(0, "aa\n", 9);
    ::testing::internal::CaptureStderr();
    int rc = tl_mergeSortMultiFile();
    std::string err = ::testing::internal::GetCapturedStderr();
    unsetenv("LANG");
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(err, "☆入力ファイル[" + paths[0] + "]は読み込み中に縮みました（ソート開始時は9バイトでした）！\n");
}

TEST_F(MergeTest, InputThatCannotBeOpened)
{
    addFile(0, "aa\n", 3);
    unlink(paths[0].c_str());
    ::testing::internal::CaptureStderr();
    int rc = tl_mergeSortMultiFile();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, 1);
    EXPECT_NE(err.find("☆ Cannot open input file [" + paths[0] +
                       "]: No such file or directory; the sort stops and leaves the output file as it was!\n"),
              std::string::npos) << err;
}

/* Two files' current records, for the comparators. */
class MergeCompare : public MergeTest {
protected:
    RecordInfo ra, rb;
    UnitDataInfo ua, ub;
    UnitDataInfo *pa, *pb;
    tl_list *la, *lb;
    KeyInfo key;

    void setRecords(const char *a, const char *b)
    {
        ra.addr = (char *)a;
        ra.len = (int)strlen(a);
        rb.addr = (char *)b;
        rb.len = (int)strlen(b);
        la = __tl_list_create();
        lb = __tl_list_create();
        tl_list_append(la, &ra);
        tl_list_append(lb, &rb);
        ua = UnitDataInfo();
        ub = UnitDataInfo();
        ua.RecordList = la;
        ub.RecordList = lb;
        ua.index = 0;
        ub.index = 1;
        pa = &ua;
        pb = &ub;
    }
};

TEST_F(MergeCompare, WholeRecordPrefixGoesFirstAscendingLastDescending)
{
    setRecords("ab\n", "ab\nx");   /* a prefix of a longer record */
    argsInfo.bRecSort = Asc;
    EXPECT_EQ(_cmpList_merge_totalRec_variable(&pa, &pb), -1);
    EXPECT_EQ(_cmpList_merge_totalRec_variable(&pb, &pa), 1);
    argsInfo.bRecSort = Desc;
    EXPECT_EQ(_cmpList_merge_totalRec_variable(&pa, &pb), 1);
    EXPECT_EQ(_cmpList_merge_totalRec_variable(&pb, &pa), -1);
}

TEST_F(MergeCompare, StableTieGoesByFileIndexNeverZero)
{
    setRecords("k 1\n", "k 2\n");
    key = KeyInfo();
    key.srtPos = 0;
    key.len = 1;
    key.type = Ascii;
    key.srtSeq = Asc;
    argsInfo.arrSortKey = &key;
    argsInfo.keyNums = 1;
    argsInfo.keyMaxPos = 1;
    argsInfo.bRecSort = 0;
    EXPECT_EQ(_cmpList_merge_variable(&pa, &pb), 0);
    EXPECT_EQ(_cmpList_merge_variable_stabilize(&pa, &pb), -1);
    EXPECT_EQ(_cmpList_merge_variable_stabilize(&pb, &pa), 1);
    /* Duplicate test against the last record written, kept in ua. */
    ua.justOutRecAddr = ra.addr;
    ua.justOutRecLen = ra.len;
    EXPECT_EQ(_cmpIfEqual_merge_variable(&ua, &ub), 0);
    key.len = 3;
    EXPECT_EQ(_cmpIfEqual_merge_variable(&ua, &ub), 1);
}

TEST_F(MergeCompare, CountersOnlyWhileVerbose)
{
    setRecords("a\n", "b\n");
    tl_resetCompareCounters();
    _cmpList_merge_totalRec_variable_stabilize(&pa, &pb);
    EXPECT_EQ(cmpList_merge_totalRec_variable_stabilize, 0);
    VERBOSE = 1;
    _cmpList_merge_totalRec_variable_stabilize(&pa, &pb);
    VERBOSE = 0;
    EXPECT_EQ(cmpList_merge_totalRec_variable_stabilize, 1);
    EXPECT_EQ(cmpList_merge_totalRec_variable, 1);
    tl_resetCompareCounters();
}

} // namespace
