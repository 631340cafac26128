/*
 * Unit tests of the record index builders (fixed, variable, CSV) and of the
 * key comparators and duplicate tests that order and filter their records.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tl_io.h"
#include "tl_outfile.h"
#include "tl_list.h"
#include "tl_memory.h"
#include "tl_message.h"
#include "tl_origin.h"
#include "tl_sort.h"
#include "tl_sort_csv.h"
#include "tl_sort_fix.h"
#include "tl_sort_variable.h"
#include "lang_guard.h"

namespace {

/* One sort key as the argument checking leaves it. */
struct Key {
    // Byte offset from 0 for fixed and variable records, but for CSV the column number counted
    // from 1: {3, 0} picks "c" out of x,"a,b",c.
    int srtPos;
    // Bytes the key covers. CSV keys give 0 here, since the index finds the length of a column
    // itself.
    int len;
    int type;
    int srtSeq;
};

/* A run state with a fresh pool, LF records, "," delimiter, no keys. */
class IndexTest : public ::testing::Test {
protected:
    // argsInfo.arrSortKey points here, so another setKeys call replaces the keys of the one
    // before. There is room for eight.
    KeyInfo keys[8];
    // argsInfo.errFile.path points into this string, so it must stay unchanged while an index may
    // still open the file. Empty means TearDown has no file to remove.
    std::string errPath;
    std::string data; /* the indexed buffer; must outlive the list */

    void SetUp() override
    {
        // Comes first because the settings below are written into the fresh value; placed later it
        // would wipe them.
        argsInfo = ArgsInfo();
        memPool = tl_mem_pool_create(16L << 20, 1);
        ASSERT_NE(memPool, nullptr);
        // NULL means no error file is open; TearDown and errContent both test it before they
        // close.
        errFile = NULL;
        recordInfoArray = NULL;
        keyInfoArray = NULL;
        bufDealedSize = 0;
        VERBOSE = 0;
        // The counters are global, and CountersOnlyWhileVerbose expects them to start at 0.
        tl_resetCompareCounters();
        argsInfo.bFixVar = variable;
        setSep("\n");
        setDelimiter(",");
        argsInfo.quote = '"';
        argsInfo.bRecSort = Asc;
    }

    void TearDown() override
    {
        // errContent sets errFile to NULL once it has closed it, so a test that read the file back
        // is not closed a second time here.
        if (errFile != NULL)
            fclose(errFile);
        errFile = NULL;
        tl_discardOutputFile();
        // Set by useErrFile alone. Tests that put a path such as /dev/full straight into argsInfo
        // leave it empty, and so that path is not unlinked.
        if (!errPath.empty())
            unlink(errPath.c_str());
        tl_mem_pool_free(memPool);
        memPool = NULL;
        recordInfoArray = NULL;
        keyInfoArray = NULL;
        VERBOSE = 0;
        // Drops the pointers into keys and errPath, which are destroyed with this fixture while
        // argsInfo lives on.
        argsInfo = ArgsInfo();
        tl_originsReset();
        // Some tests lower this global to 100; left that way, it would make later tests refuse
        // their longer records.
        tl_recordMaxLen = TL_RECORD_MAX_LEN;
    }

    /* Fixed-length records (-L): no newline code, as the argument check
     * leaves them. */
    void setFixed()
    {
        argsInfo.bFixVar = Fix;
        argsInfo.sep_len = 0;
    }

    void setSep(const char *sep)
    {
        // The pointer is kept, not a copy, so the text must outlive its use; callers pass string
        // literals. The length comes from strlen, so "\r\n" gives 2.
        argsInfo.sep = (char *)sep;
        argsInfo.sep_len = (long)strlen(sep);
    }

    void setDelimiter(const char *d)
    {
        // Kept as a pointer like the separator. More than one byte is allowed: "||" gives a length
        // of 2.
        argsInfo.delimiter = (char *)d;
        argsInfo.delimiter_len = (long)strlen(d);
    }

    /* Installs the keys; keyMaxPos as the argument checking computes it. */
    void setKeys(std::initializer_list<Key> ks)
    {
        // maxPos becomes the end of the key that reaches furthest, the least length a record needs
        // to hold all keys: {0, 2} and {2, 2} give 4, {1, 4} gives 5.
        long n = 0, maxPos = 0;
        for (const Key &k : ks) {
            // Clears the fields that Key does not carry, so nothing remains from an earlier
            // setKeys call in the same test.
            keys[n] = KeyInfo();
            keys[n].srtPos = k.srtPos;
            keys[n].len = k.len;
            keys[n].type = k.type;
            keys[n].srtSeq = k.srtSeq;
            // A CSV key has len 0 and is passed over, because its srtPos is a column number and
            // not a byte offset.
            if (k.len > 0 && k.srtPos + k.len > maxPos)
                maxPos = k.srtPos + k.len;
            n++;
        }
        argsInfo.arrSortKey = keys;
        argsInfo.keyNums = n;
        argsInfo.keyMaxPos = maxPos;
        // Zero selects the key comparators. A test that wants whole records after this must set
        // keyNums to 0 and bRecSort to Asc or Desc again.
        argsInfo.bRecSort = 0;
    }

    void useErrFile()
    {
        // The process id keeps test processes running side by side from writing to the same file.
        errPath = ::testing::TempDir() + "tl_index_err_" + std::to_string(getpid()) + ".txt";
        argsInfo.errFile.path = (char *)errPath.c_str();
    }

    /* Closes the error file, puts it in place as a run that succeeded
     * does, and returns what was written to it. */
    std::string errContent()
    {
        // Closing flushes the buffered records; without it the commit and the read below could
        // miss the last of them.
        if (errFile != NULL)
            fclose(errFile);
        errFile = NULL;
        tl_commitOutputFile();
        std::string s;
        FILE *f = fopen(errPath.c_str(), "rb");
        // Told apart from an empty file, which returns an empty string.
        if (f == NULL)
            return "<missing>";
        char buf[4096];
        size_t got;
        // Appends by count and not as a C string, so a NUL byte in a record would not cut the text
        // short.
        while ((got = fread(buf, 1, sizeof buf, f)) > 0)
            s.append(buf, got);
        fclose(f);
        return s;
    }

    /* With at 0 or more the buffer is placed as the bytes of standard input
     * from offset at on, to its end (tl_origin.h). */
    tl_list *indexVariable(const std::string &text, int bInputEnd = 0, long long at = -1)
    {
        // The records point into data, so indexing again invalidates the list before it; a test
        // must finish with one list before it asks for the next.
        data = text;
        // Must follow the assignment, since the origin is registered with the address and size of
        // the new buffer.
        place(at);
        return _tl_get_indexList_variable2(&data[0], (long)data.size(), bInputEnd);
    }

    tl_list *indexCsv(const std::string &text, int bInputEnd = 0, long long at = -1)
    {
        data = text;
        place(at);
        // Stays set for the rest of the test, which is also what makes tl_selectCmpList choose the
        // CSV comparators for variable records.
        argsInfo.bCsv = 1;
        return _tl_get_indexList_csv2(&data[0], (long)data.size(), bInputEnd);
    }

    void place(long long at)
    {
        // The default of -1 registers no origin, so an error message cannot name a byte offset.
        if (at < 0)
            return;
        // The total size is set so that the buffer ends where the input ends: 103 bytes placed at
        // 500 make an input of 603.
        tl_originSet(0, TL_ORIGIN_STDIN, at + (long long)data.size());
        tl_originPlace(0, &data[0], at);
    }

    // For lists of indexVariable. The text of a record includes its newline code, because len
    // counts it.
    static std::vector<std::string> records(tl_list *list)
    {
        std::vector<std::string> out;
        for (long i = 0; i < tl_list_len(list); i++) {
            RecordInfo *r = (RecordInfo *)tl_list_get(list, i);
            out.emplace_back(r->addr, r->len);
        }
        return out;
    }

    // The same for lists of indexCsv, whose items are RecordInfo_csv; reading them through the
    // other struct would be wrong.
    static std::vector<std::string> csvRecords(tl_list *list)
    {
        std::vector<std::string> out;
        for (long i = 0; i < tl_list_len(list); i++) {
            RecordInfo_csv *r = (RecordInfo_csv *)tl_list_get(list, i);
            out.emplace_back(r->addr, r->len);
        }
        return out;
    }

    /* The located columns of a CSV record, as text. */
    static std::vector<std::string> columns(const RecordInfo_csv *r)
    {
        std::vector<std::string> out;
        // srtPos is here an offset from the start of the record. With keys set the entries follow
        // the keys, otherwise the columns from left to right.
        for (int i = 0; i < r->num; i++)
            out.emplace_back(r->addr + r->keyInfo[i].srtPos, r->keyInfo[i].len);
        return out;
    }

    RecordInfo_csv *csvAt(tl_list *list, long i) { return (RecordInfo_csv *)tl_list_get(list, i); }
};

using V = std::vector<std::string>;

/* ---- fixed-length index ------------------------------------------------ */

TEST_F(IndexTest, FixedCutsWholeRecordsAndIgnoresTheRest)
{
    setFixed();
    argsInfo.recLen = 3;
    // This 777 and the 5 below are marker values: the fixed index must leave both variables as
    // they were, unlike the variable index, which sets them.
    bufDealedSize = 777;
    argsInfo.maxRecLen = 5;
    char buf[] = "aaabbbcccd";
    // Ten bytes cut by three give three records; the "d" left over makes no record and is no
    // error.
    tl_list *list = _tl_get_indexList(buf, 10);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(tl_list_len(list), 3);
    // An item of a fixed list is the address of the record itself, with no RecordInfo between,
    // which is why recordInfoArray stays null.
    for (long i = 0; i < 3; i++)
        EXPECT_EQ(tl_list_get(list, i), (void *)(buf + 3 * i));
    EXPECT_EQ(bufDealedSize, 777);
    EXPECT_EQ(argsInfo.maxRecLen, 5);
    EXPECT_EQ(recordInfoArray, nullptr);

    tl_list *empty = _tl_get_indexList(buf, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(tl_list_len(empty), 0);
}

TEST_F(IndexTest, LayoutChoiceTestsFixedBeforeCsv)
{
    setFixed();
    // Both layouts are asked for at once. Cut as fixed records of two bytes, "a,b," gives "a," and
    // "b,"; the null recordInfoArray shows that no record structs were built.
    argsInfo.bCsv = 1;
    argsInfo.recLen = 2;
    char buf[] = "a,b,";
    tl_list *list = _tl_get_indexList_layout(buf, 4, 1);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(tl_list_len(list), 2);
    EXPECT_EQ(tl_list_get(list, 1), (void *)(buf + 2));
    EXPECT_EQ(recordInfoArray, nullptr);
}

/* ---- variable-length index --------------------------------------------- */

TEST_F(IndexTest, VariableChunkLeavesTheIncompleteTail)
{
    tl_list *list = indexVariable("a\nbb\nccc");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(records(list), (V{"a\n", "bb\n"}));
    // Bytes used by complete records: 2 for "a\n" and 3 for "bb\n". The caller has to carry "ccc"
    // over to the next chunk.
    EXPECT_EQ(bufDealedSize, 5);
    EXPECT_EQ(recordInfoArray, (char *)tl_list_get(list, 0));
    // The longest record counts its newline code, so "bb\n" gives 3; the tail does not count yet.
    EXPECT_EQ(argsInfo.maxRecLen, 3);
}

TEST_F(IndexTest, VariableInputEndKeepsTheLastRecord)
{
    // With bInputEnd set nothing more can follow, so "ccc" becomes a record without a newline code
    // and all 2 + 3 + 3 bytes are used.
    tl_list *list = indexVariable("a\nbb\nccc", 1);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(records(list), (V{"a\n", "bb\n", "ccc"}));
    EXPECT_EQ(bufDealedSize, 8);
}

TEST_F(IndexTest, VariableCompleteBufferCoversEverything)
{
    tl_list *list = indexVariable("x\nyy\n");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(records(list), (V{"x\n", "yy\n"}));
    EXPECT_EQ(bufDealedSize, 5);
    // An empty buffer gives an empty list, not the null pointer that stands for failure, and
    // bufDealedSize goes from 5 back to 0.
    tl_list *empty = indexVariable("");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(tl_list_len(empty), 0);
    EXPECT_EQ(bufDealedSize, 0);
}

/* A last record without its newline code is a record of any size, at the
 * end of the input as before it; only the record limit holds, here lowered
 * to 100 bytes, ended or not. */
TEST_F(IndexTest, VariableRecordLimit)
{
    // Fixes the language of the messages, which are compared word for word below.
    LangGuard lang("C");
    struct Case {
        long limit;
        std::string last;
        int bInputEnd;
        bool ok;
    } cases[] = {
        {TL_RECORD_MAX_LEN, std::string(4 << 20, 'x'), 0, true},
        {TL_RECORD_MAX_LEN, std::string(4 << 20, 'x'), 1, true},
        {100, std::string(100, 'x'), 1, true},
        {100, std::string(99, 'x') + "\n", 1, true},
        {100, std::string(101, 'x'), 1, false},
        {100, std::string(100, 'x') + "\n", 0, false},
        {100, std::string(4 << 20, 'x'), 0, true}, /* carried: no record yet */
    };
    for (const Case &c : cases) {
        tl_recordMaxLen = c.limit;
        // The short record in front puts the long one at byte 2, so with the buffer placed at 500
        // the message must say 502.
        std::string text = "r\n" + c.last;
        testing::internal::CaptureStderr();
        tl_list *list = indexVariable(text, c.bInputEnd, 500);
        std::string err = testing::internal::GetCapturedStderr();
        // A last record counts when it has its newline code or the input ends; otherwise it is
        // carried, leaving one record and 2 bytes used.
        bool bEnded = c.last.back() == '\n';
        if (c.ok) {
            ASSERT_NE(list, nullptr) << c.last.size();
            EXPECT_EQ(tl_list_len(list), c.bInputEnd || bEnded ? 2 : 1);
            EXPECT_EQ(bufDealedSize, c.bInputEnd || bEnded ? (long)text.size() : 2);
            EXPECT_EQ(err, "");
        } else {
            EXPECT_EQ(list, nullptr) << c.last.size();
            // The length told includes the newline code: 100 bytes and "\n" are 101, over the
            // limit of 100.
            EXPECT_EQ(err, "☆ The record at byte offset 502 of standard input is " + std::to_string(c.last.size()) +
                               " bytes long, longer than a record may be (100 bytes)!\n");
        }
    }
    /* Bytes no road has placed are told without a place. */
    testing::internal::CaptureStderr();
    // Forgets the place the last case registered. The limit is still 100 from that case, so 101
    // bytes fail again.
    tl_originsReset();
    EXPECT_EQ(indexVariable("r\n" + std::string(101, 'x'), 1), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "☆ A record of 101 bytes is longer than a record may be (100 bytes)!\n");
}

TEST_F(IndexTest, VariableCrLfEndsOnlyAtTheWholeSequence)
{
    setSep("\r\n");
    // Neither the lone "\r" after "a" nor the lone "\n" after "b" ends the record; the first end
    // is the pair after "c", which makes 7 bytes.
    tl_list *list = indexVariable("a\rb\nc\r\nd\r\n");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(records(list), (V{"a\rb\nc\r\n", "d\r\n"}));
    EXPECT_EQ(((RecordInfo *)tl_list_get(list, 0))->len, 7);
}

TEST_F(IndexTest, VariableShortRecordsGoToTheErrorFileInInputOrder)
{
    useErrFile();
    // The newline code counts towards the length needed: "abcd\n" has 5 bytes and stays, "abc\n"
    // has 4 and goes to the error file.
    setKeys({{1, 4, Ascii, Asc}}); /* keyMaxPos 5 */
    tl_list *list = indexVariable("abcd\nA\nlonger\nB\nabc\nC\n");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(records(list), (V{"abcd\n", "longer\n"}));
    // The whole input of 22 bytes counts as used, the records sent to the error file included.
    EXPECT_EQ(bufDealedSize, 22);
    EXPECT_EQ(argsInfo.maxRecLen, 7);
    // Read last, because errContent closes the error file.
    EXPECT_EQ(errContent(), "A\nB\nabc\nC\n");
}

TEST_F(IndexTest, VariableShortRecordsWithoutErrorFileAreDropped)
{
    // keyMaxPos is 3, so "a\n" with 2 bytes is too short. With no error file set it vanishes from
    // the list and the index still succeeds.
    setKeys({{0, 3, Ascii, Asc}});
    tl_list *list = indexVariable("a\nbcd\n" + std::string(9, 'z') + "\n");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(records(list), (V{"bcd\n", std::string(9, 'z') + "\n"}));
    EXPECT_EQ(errFile, nullptr);
    /* An error record alone can raise maxRecLen. */
    setKeys({{0, 20, Ascii, Asc}});
    // Cleared because the ten-byte record above would otherwise hide the 9 expected from
    // "abcdefgh\n", which is itself too short for the key.
    argsInfo.maxRecLen = 0;
    tl_list *l3 = indexVariable("abcdefgh\n");
    ASSERT_NE(l3, nullptr);
    EXPECT_EQ(tl_list_len(l3), 0);
    EXPECT_EQ(argsInfo.maxRecLen, 9);
}

TEST_F(IndexTest, VariableGrowsPastTheFirstArray)
{
    std::string text;
    // Every seventh line is longer, so the record lengths vary and a wrong address or length would
    // show in the joined text.
    for (int i = 0; i < 5000; i++)
        text += std::to_string(i) + (i % 7 ? "" : "-long-line-here") + "\n";
    tl_list *list = indexVariable(text);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(tl_list_len(list), 5000);
    std::string joined;
    // The records joined in order must give the input again, which rules out gaps, overlaps and
    // entries lost when the array grew.
    for (const std::string &r : records(list))
        joined += r;
    EXPECT_EQ(joined, text);
    EXPECT_EQ(bufDealedSize, (long)text.size());
}

TEST_F(IndexTest, ErrorFileThatCannotBeCreated)
{
    // The directory does not exist, so creating the file fails with ENOENT.
    argsInfo.errFile.path = (char *)"/nonexistent-dir/err.txt";
    {
        LangGuard lang("C");
        testing::internal::CaptureStderr();
        // No key is set and no record is too short, yet the index fails: the error file is created
        // whether or not a record needs it.
        EXPECT_EQ(indexVariable("a\n"), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "☆ Cannot create error file [/nonexistent-dir/err.txt]: No such file or directory;"
                  " the sort stops!\n");
    }
    {
        LangGuard lang("ja_JP.UTF-8");
        testing::internal::CaptureStderr();
        EXPECT_EQ(indexVariable("a\n"), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "☆エラーファイル[/nonexistent-dir/err.txt]は作成できません（No such file or directory）。"
                  "ソートを中止します！\n");
    }
    {
        /* The CSV index speaks the locale's language as the others do. */
        LangGuard lang("C");
        testing::internal::CaptureStderr();
        EXPECT_EQ(indexCsv("a\n"), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "☆ Cannot create error file [/nonexistent-dir/err.txt]: No such file or directory;"
                  " the sort stops!\n");
    }
    {
        LangGuard lang("ja_JP.UTF-8");
        testing::internal::CaptureStderr();
        EXPECT_EQ(indexCsv("a\n"), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "☆エラーファイル[/nonexistent-dir/err.txt]は作成できません（No such file or directory）。"
                  "ソートを中止します！\n");
    }
    // After a failed creation no stream is left behind, so TearDown has nothing to close.
    EXPECT_EQ(errFile, nullptr);
}

TEST_F(IndexTest, ErrorFileWriteFailureFailsTheIndex)
{
    // On Linux this device can be opened, but writes to it fail with ENOSPC, which gives a write
    // error without filling a disk.
    argsInfo.errFile.path = (char *)"/dev/full";
    // The key needs 5 bytes and the lines have 3, so all of them are sent to the error file.
    setKeys({{0, 5, Ascii, Asc}});
    std::string text;
    for (int i = 0; i < 70000; i++)
        text += "ab\n"; /* more than the 64 KiB buffer holds */
    LangGuard lang("C");
    testing::internal::CaptureStderr();
    EXPECT_EQ(indexVariable(text), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "☆ Error occurred while writing error file [/dev/full]: No space left on device; the sort stops!\n");
}

TEST_F(IndexTest, VerboseTimingLine)
{
    // Just the head and tail of the line are compared, since the milliseconds between them differ
    // from run to run.
    const struct {
        const char *lang, *head, *tail;
    } langs[] = {
        {"C", "[_tl_get_indexList_variable] took [", "]ms.\n"},
        {"ja_JP.UTF-8", "[_tl_get_indexList_variable]がかかった[", "]msです。\n"},
    };
    VERBOSE = 1;
    for (const auto &l : langs) {
        LangGuard lang(l.lang);
        // Restarts the clock reading that the elapsed time is measured from.
        start = clock();
        testing::internal::CaptureStderr();
        ASSERT_NE(indexVariable("a\n"), nullptr);
        std::string err = testing::internal::GetCapturedStderr();
        // rfind with position 0 can match at the very start alone, so this tests that the line
        // begins with the head.
        EXPECT_EQ(err.rfind(l.head, 0), 0u) << err;
        EXPECT_EQ(err.substr(err.size() - strlen(l.tail)), l.tail);
    }
}

/* ---- CSV index ----------------------------------------------------------- */

TEST_F(IndexTest, CsvColumnsWithoutKeys)
{
    // Without keys all columns are located. Quotes stay in the column text, and a quote protects
    // delimiters and newlines even when it opens in mid-column, as in ab"c,d\ne"f.
    struct Case {
        const char *delim;
        std::string text;
        V cols;
    } cases[] = {
        {",", "\"a,b\",c\n", {"\"a,b\"", "c"}},
        {",", "\"x\"\"y\"\n", {"\"x\"\"y\""}},
        {",", "a,,c\n", {"a", "", "c"}},
        {",", "a,b,\n", {"a", "b", ""}},
        {",", "\n", {""}},
        {",", "1,2,3,4,5\n", {"1", "2", "3", "4", "5"}},
        {"||", "a|b||c\n", {"a|b", "c"}},
        {"\t", "a\tb,c\n", {"a", "b,c"}},
        {",", "\"x\ny\",z\n", {"\"x\ny\"", "z"}},
        {",", "ab\"c,d\ne\"f,g\n", {"ab\"c,d\ne\"f", "g"}},
    };
    for (const Case &c : cases) {
        setDelimiter(c.delim);
        tl_list *list = indexCsv(c.text);
        ASSERT_NE(list, nullptr) << c.text;
        ASSERT_EQ(tl_list_len(list), 1) << c.text;
        RecordInfo_csv *r = csvAt(list, 0);
        // The record length includes the newline code, while the last column stops before it.
        EXPECT_EQ(r->len, (int)c.text.size());
        EXPECT_EQ(columns(r), c.cols) << c.text;
        EXPECT_EQ(bufDealedSize, (long)c.text.size());
        // The key infos lie in one array, and those of the first record stand at its start.
        EXPECT_EQ(keyInfoArray, (char *)r->keyInfo);
    }
}

TEST_F(IndexTest, CsvColumnOffsets)
{
    setDelimiter("||");
    // A single "|" is data. The first column is bytes 0 to 2, the delimiter bytes 3 and 4, and so
    // the second column starts at 5.
    tl_list *list = indexCsv("a|b||c\n");
    ASSERT_NE(list, nullptr);
    RecordInfo_csv *r = csvAt(list, 0);
    EXPECT_EQ(r->keyInfo[0].srtPos, 0);
    EXPECT_EQ(r->keyInfo[0].len, 3);
    EXPECT_EQ(r->keyInfo[1].srtPos, 5);
    EXPECT_EQ(r->keyInfo[1].len, 1);
}

TEST_F(IndexTest, CsvRecordsRunOnInsideQuotes)
{
    // The newline after "x" lies inside quotes and does not end the record; the one after "z"
    // does.
    tl_list *list = indexCsv("\"x\ny\",z\nq\n");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(csvRecords(list), (V{"\"x\ny\",z\n", "q\n"}));
}

TEST_F(IndexTest, CsvChunkLeavesTheIncompleteTail)
{
    tl_list *list = indexCsv("a,1\nb,2");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(csvRecords(list), (V{"a,1\n"}));
    // The 4 bytes of "a,1\n" are used; "b,2" waits for the next chunk.
    EXPECT_EQ(bufDealedSize, 4);
}

TEST_F(IndexTest, CsvUnclosedQuoteAtTheEndOfInputIsTheLastRecord)
{
    // The quote before "b" never closes, so the later newlines belong to it. More input could
    // still close it, so the record is held back and just 4 bytes are used.
    tl_list *chunk = indexCsv("a,1\n\"b,2\nc,3\n");
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(csvRecords(chunk), (V{"a,1\n"}));
    EXPECT_EQ(bufDealedSize, 4);

    // At the end of the input the same bytes become one record: 4 + 9 = 13 bytes used.
    tl_list *last = indexCsv("a,1\n\"b,2\nc,3\n", 1);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(csvRecords(last), (V{"a,1\n", "\"b,2\nc,3\n"}));
    EXPECT_EQ(bufDealedSize, 13);
    // The comma inside the open quote splits nothing, so there is one column, and the final
    // newline is left out of it.
    EXPECT_EQ(columns(csvAt(last, 1)), (V{"\"b,2\nc,3"}));
}

/* An open quote's record runs to the end of the input at any size; over
 * the record limit (lowered here) it fails in the language of the moment. */
TEST_F(IndexTest, CsvOpenQuoteUpToTheRecordLimit)
{
    // The record has neither a closing quote nor a newline code, so the end of the input is all
    // that ends it.
    std::string text = "a\n\"" + std::string(4 << 20, 'x');
    tl_list *list = indexCsv(text, 1);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(tl_list_len(list), 2);
    EXPECT_EQ(bufDealedSize, (long)text.size());

    tl_recordMaxLen = 100;
    for (const char *l : {"C", "ja_JP.UTF-8"}) {
        LangGuard lang(l);
        testing::internal::CaptureStderr();
        // The quote and 100 bytes make 101, one over the limit. Placed at 0, the record starts at
        // byte 2, after "a\n".
        EXPECT_EQ(indexCsv("a\n\"" + std::string(100, 'x'), 1, 0), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  l[0] == 'C' ? "☆ The record at byte offset 2 of standard input is 101 bytes long, longer than a"
                                " record may be (100 bytes)!\n"
                              : "☆標準入力のバイトオフセット2のレコードは101バイトで、レコードの上限（100バイト）を超えています！\n");
    }
    tl_recordMaxLen = TL_RECORD_MAX_LEN;

    // Without bInputEnd the open quote is carried, which leaves "a\n" as the one record.
    text = "a\n\"" + std::string(655358, 'x');
    list = indexCsv(text);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(tl_list_len(list), 1);

    /* Before the end of the input an open quote is a record still being
     * read: carried, however long. */
    text = "a\n\"" + std::string(4 << 20, 'x');
    testing::internal::CaptureStderr();
    list = indexCsv(text, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(tl_list_len(list), 1);
    // Just "a\n" is used, and the caller has to bring the open record again with more input behind
    // it.
    EXPECT_EQ(bufDealedSize, 2);
}

TEST_F(IndexTest, CsvKeysLocateTheirColumnsInKeyOrder)
{
    // The first key names the later column, so the located columns must come out in key order, "c"
    // then "x", not in the order they stand in the record.
    setKeys({{3, 0, Ascii, Asc}, {1, 0, Num, Desc}});
    tl_list *list = indexCsv("x,\"a,b\",c\nd,e,f,g\n");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(tl_list_len(list), 2);
    EXPECT_EQ(columns(csvAt(list, 0)), (V{"c", "x"}));
    EXPECT_EQ(columns(csvAt(list, 1)), (V{"f", "d"}));
    // Records share one array of key infos with two entries apiece, so the second record starts
    // two entries on.
    EXPECT_EQ(csvAt(list, 1)->keyInfo, csvAt(list, 0)->keyInfo + 2);
    // "x" and its comma take bytes 0 and 1, the quoted column 2 to 6, the next comma 7; "c" is at
    // 8.
    EXPECT_EQ(csvAt(list, 0)->keyInfo[0].srtPos, 8);
}

TEST_F(IndexTest, CsvTwoKeysOnOneColumnBothReceiveIt)
{
    // One column must fill both key entries; a search that stopped at the first matching key would
    // leave the second unset.
    setKeys({{2, 0, Ascii, Asc}, {2, 0, Num, Desc}});
    tl_list *list = indexCsv("a,b\n");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(tl_list_len(list), 1);
    EXPECT_EQ(columns(csvAt(list, 0)), (V{"b", "b"}));
}

TEST_F(IndexTest, CsvMissingKeyColumnGoesToTheErrorFile)
{
    useErrFile();
    setKeys({{3, 0, Ascii, Asc}});
    // Column 3 is needed. In the last record the comma inside the quotes does not split, so it has
    // two columns and goes to the error file.
    tl_list *list = indexCsv("a,b\nc,d,e\nA\nB,\"x,y\"\n");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(csvRecords(list), (V{"c,d,e\n"}));
    EXPECT_EQ(bufDealedSize, 20);
    // The longest record is B,"x,y" with its newline, 8 bytes, though it is not kept; the kept one
    // has 6.
    EXPECT_EQ(argsInfo.maxRecLen, 8);
    EXPECT_EQ(errContent(), "a,b\nA\nB,\"x,y\"\n");

    // The edge case: the key names the last column the record has, so the record stays.
    setKeys({{2, 0, Ascii, Asc}});
    tl_list *kept = indexCsv("a,b\n");
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(tl_list_len(kept), 1);
}

TEST_F(IndexTest, CsvGrowsPastTheFirstArrays)
{
    std::string text;
    // Four columns for each of 3000 records make 12000 key infos, so both the record array and the
    // key info array have to grow.
    for (int i = 0; i < 3000; i++)
        text += std::to_string(i) + ",b,\"c,d\"," + std::to_string(i % 13) + "\n";
    tl_list *list = indexCsv(text);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(tl_list_len(list), 3000);
    // Samples records 0, 997, 1994 and 2991, spread from one end of the array to the other.
    for (int i = 0; i < 3000; i += 997) {
        EXPECT_EQ(columns(csvAt(list, i)),
                  (V{std::to_string(i), "b", "\"c,d\"", std::to_string(i % 13)}));
    }
}

/* ---- comparators ------------------------------------------------------- */

/* qsort-style call of a comparator on two items. */
static int cmp2(tl_cmpList_t f, const void *a, const void *b)
{
    // The comparators take pointers to list items, as qsort passes them for an array of pointers,
    // hence the addresses of the parameters.
    return f(&a, &b);
}

TEST_F(IndexTest, FixedKeysAscendingAndDescending)
{
    setFixed();
    argsInfo.recLen = 4;
    setKeys({{0, 2, Ascii, Asc}, {2, 2, Ascii, Desc}});
    // The first key ties on "aa", and the second is descending, so "01" goes after "02".
    EXPECT_EQ(cmp2(_cmpList, "aa01", "aa02"), 1);
    EXPECT_EQ(cmp2(_cmpList, "aa02", "aa01"), -1);
    // "aa" against "ab" settles the order, and the second key is not consulted.
    EXPECT_EQ(cmp2(_cmpList, "aa02", "ab01"), -1);
    EXPECT_EQ(cmp2(_cmpList, "aa02", "aa02"), 0);
    // The duplicate test takes the items directly and returns 0 for a duplicate, 1 otherwise, much
    // as memcmp has 0 for equal.
    EXPECT_EQ(_cmpIfEqual("aa02", "aa02"), 0);
    EXPECT_EQ(_cmpIfEqual("aa02", "aa03"), 1);
}

TEST_F(IndexTest, NumericKeyReading)
{
    struct Case {
        const char *a;
        const char *b;
        int len;
        int expect;
    } cases[] = {
        {"12ab", "12", 4, 0},        /* stops at the first non-digit */
        {"ab  ", "0   ", 4, 0},      /* no digit reads 0 */
        {"-   ", "0   ", 4, 0},      /* a lone sign reads 0 */
        {"-5  ", "3   ", 4, -1},
        {"+7  ", "7   ", 4, 0},
        {"123", "12x", 2, 0},        /* two characters: 12 */
        {"-12", "-1x", 2, 0},        /* the sign counts: -1 */
        {"  42", "42  ", 4, 0},
        {"   9", "   0", 3, 0},      /* three blanks read 0 */
        {"007 ", "7   ", 4, 0},
        {"10  ", "9   ", 4, 1},
    };
    setFixed();
    argsInfo.recLen = 4;
    for (const Case &c : cases) {
        setKeys({{0, c.len, Num, Asc}});
        EXPECT_EQ(cmp2(_cmpList, c.a, c.b), c.expect) << c.a << " / " << c.b;
        // Duplicates are judged by the number read and not by the bytes: "+7  " and "7   " are the
        // same key.
        EXPECT_EQ(_cmpIfEqual(c.a, c.b), c.expect != 0) << c.a << " / " << c.b;
        setKeys({{0, c.len, Num, Desc}});
        // Descending order turns the sign round and leaves ties at 0.
        EXPECT_EQ(cmp2(_cmpList, c.a, c.b), -c.expect) << c.a << " / " << c.b;
    }
}

TEST_F(IndexTest, ByteKeysAreUnsignedAndDatetimeIsBytes)
{
    setFixed();
    argsInfo.recLen = 2;
    setKeys({{0, 2, Ascii, Asc}});
    // Byte 0xC3 is 195 and sorts after "z", which is 122. Compared as signed char it would be
    // negative and sort first.
    EXPECT_EQ(cmp2(_cmpList, "\xc3\xa9", "zz"), 1);
    setKeys({{0, 2, Datetime, Asc}});
    EXPECT_EQ(cmp2(_cmpList, "\xc3\xa9", "zz"), 1);
    EXPECT_EQ(cmp2(_cmpList, "09", "10"), -1);
}

TEST_F(IndexTest, WholeRecordFixed)
{
    setFixed();
    argsInfo.recLen = 3;
    argsInfo.bRecSort = Asc;
    EXPECT_EQ(cmp2(_cmpList_totalRec, "abc", "abd"), -1);
    // The direction turns unequal results round; equal records still give 0 in the next check.
    argsInfo.bRecSort = Desc;
    EXPECT_EQ(cmp2(_cmpList_totalRec, "abc", "abd"), 1);
    EXPECT_EQ(cmp2(_cmpList_totalRec, "abc", "abc"), 0);
    // No keys are set here, so the duplicate test compares whole records and upper and lower case
    // differ.
    EXPECT_EQ(_cmpIfEqual("abc", "abc"), 0);
    EXPECT_EQ(_cmpIfEqual("abc", "abC"), 1);
}

TEST_F(IndexTest, VariableKeysAndWholeRecords)
{
    setKeys({{1, 2, Ascii, Asc}});
    tl_list *list = indexVariable("xbc\nabc\nzbd\nab\n");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(tl_list_len(list), 4); /* keyMaxPos 3: "ab\n" is long enough */
    void *r0 = tl_list_get(list, 0), *r1 = tl_list_get(list, 1), *r2 = tl_list_get(list, 2),
         *r3 = tl_list_get(list, 3);
    // The key covers bytes 1 and 2, "bc" in both records; the differing first byte has no part in
    // it.
    EXPECT_EQ(cmp2(_cmpList_variable, r0, r1), 0);
    EXPECT_EQ(cmp2(_cmpList_variable, r0, r2), -1);
    EXPECT_EQ(cmp2(_cmpList_variable, r3, r0), -1); /* "b\n" before "bc": the key covers the newline */
    EXPECT_EQ(_cmpIfEqual_variable(r0, r1), 0);
    EXPECT_EQ(_cmpIfEqual_variable(r0, r2), 1);

    // With no keys the duplicate test turns to whole records: r0 and r1 were duplicates by their
    // key and no longer are below.
    argsInfo.keyNums = 0;
    argsInfo.bRecSort = Asc;
    EXPECT_EQ(cmp2(_cmpList_totalRec_variable, r1, r0), -1);
    EXPECT_EQ(cmp2(_cmpList_totalRec_variable, r3, r1), -1); /* "ab" begins "abc" */
    EXPECT_EQ(_cmpIfEqual_variable(r0, r0), 0);
    EXPECT_EQ(_cmpIfEqual_variable(r0, r1), 1);
    argsInfo.bRecSort = Desc;
    EXPECT_EQ(cmp2(_cmpList_totalRec_variable, r1, r0), 1);
}

/* Whole lines compare without their newline code: a line that begins
 * another goes first whatever byte follows in the other (below the newline
 * code's bytes too), and -U finds two lines equal only when their bytes
 * are.  With LF a CR before it is part of the line. */
TEST_F(IndexTest, WholeLinesWithoutTheirNewlineCode)
{
    using namespace std::string_literals;
    // In the second case the s suffix matters: it keeps the NUL byte inside the string, which a
    // plain literal would be cut at. With LF, "ab\r\n" compares as "ab\r", longer than "ab" but
    // below "ab\x0e".
    struct Case {
        const char *sep;
        std::string a, b;
        int expect;
    } cases[] = {
        {"\n", "abc\n", "abc\tx\n", -1},
        {"\n", "abc\n", "abc\0\n"s, -1},
        {"\n", "\n", "\x01\n", -1},
        {"\n", "ab\r\n", "ab\n", 1},
        {"\n", "ab\r\n", "ab\x0e\n", -1},
        {"\r", "abc\r", "abc\nx\r", -1},
        {"\r", "abc\r", "abc\tx\r", -1},
        {"\r\n", "abc\r\n", "abc\rx\r\n", -1},
        {"\r\n", "abc\r\n", "abc\tx\r\n", -1},
        {"\r\n", "ab\r\n", "ab\r\n", 0},
    };
    for (Case &c : cases) {
        setSep(c.sep);
        // Records are built by hand from length and address, without the index; they point into
        // the strings of the case, which therefore must not be a temporary.
        RecordInfo ra{(int)c.a.size(), &c.a[0]}, rb{(int)c.b.size(), &c.b[0]};
        for (int seq : {Asc, Desc}) {
            argsInfo.bRecSort = seq;
            int expect = seq == Asc ? c.expect : -c.expect;
            EXPECT_EQ(cmp2(_cmpList_totalRec_variable, &ra, &rb), expect) << c.a << " / " << c.b;
            // Swapping the operands must turn the sign round, or a sort could give an order that
            // depends on how it meets the records.
            EXPECT_EQ(cmp2(_cmpList_totalRec_variable, &rb, &ra), -expect) << c.a << " / " << c.b;
        }
        EXPECT_EQ(_cmpIfEqual_variable(&ra, &rb), c.expect != 0) << c.a << " / " << c.b;
    }
}

/* Sorts CSV text by the run's settings and returns the records in order. */
static V sortCsv(tl_list *list)
{
    // Sorts the list in place with the comparator that argsInfo selects now, so keys, bRecSort and
    // bNullLastOut must be set before the call.
    tl_list_msort(list, tl_selectCmpList());
    V out;
    for (long i = 0; i < tl_list_len(list); i++) {
        RecordInfo_csv *r = (RecordInfo_csv *)tl_list_get(list, i);
        // Cuts off one byte for the newline, so the records passed in must all end in "\n".
        out.emplace_back(r->addr, r->len - 1);
    }
    return out;
}

TEST_F(IndexTest, CsvKeyOrders)
{
    struct Case {
        Key key;
        // With 0 an empty key counts as the lowest value, first ascending and last descending;
        // with 1 it goes last in both directions.
        long nullLast;
        const char *text;
        V sorted;
    } cases[] = {
        {{2, 0, Ascii, Asc}, 0, "1,abc\n2,ab\n3,\n", {"3,", "2,ab", "1,abc"}},
        {{2, 0, Ascii, Desc}, 0, "1,abc\n2,ab\n3,\n", {"1,abc", "2,ab", "3,"}},
        {{2, 0, Ascii, Asc}, 1, "1,abc\n2,\n3,ab\n", {"3,ab", "1,abc", "2,"}},
        {{2, 0, Ascii, Desc}, 1, "1,\n2,ab\n3,abc\n", {"3,abc", "2,ab", "1,"}},
        {{2, 0, Num, Asc}, 0, "1,10\n2,\"5\"\n3,-2\n4,9\n", {"3,-2", "2,\"5\"", "4,9", "1,10"}},
        {{2, 0, Num, Desc}, 1, "1,\n2,0\n3,-1\n", {"2,0", "3,-1", "1,"}},
    };
    for (const Case &c : cases) {
        setKeys({c.key});
        argsInfo.bNullLastOut = c.nullLast;
        tl_list *list = indexCsv(c.text);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(sortCsv(list), c.sorted) << c.text;
    }
}

TEST_F(IndexTest, CsvEmptyKeysTieAndFallThroughWithNullLast)
{
    // The two empty first columns tie and are ordered by the second key, "a" before "b". The
    // filled ones come first, "y" before "x" since that key descends.
    setKeys({{1, 0, Ascii, Desc}, {2, 0, Ascii, Asc}});
    argsInfo.bNullLastOut = 1;
    tl_list *list = indexCsv(",b\nx,z\n,a\ny,c\n");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(sortCsv(list), (V{"y,c", "x,z", ",a", ",b"}));
}

TEST_F(IndexTest, CsvWholeRecord)
{
    argsInfo.bRecSort = Asc;
    tl_list *list = indexCsv("a,b,c\na,b\nab\na,\n");
    ASSERT_NE(list, nullptr);
    // Columns are compared from the left: "a," loses its tie on "a" with an empty second column,
    // "a,b" goes before "a,b,c" that it begins, and "ab" is last by its first column.
    EXPECT_EQ(sortCsv(list), (V{"a,", "a,b", "a,b,c", "ab"}));
    argsInfo.bRecSort = Desc;
    EXPECT_EQ(sortCsv(list), (V{"ab", "a,b,c", "a,b", "a,"}));
    argsInfo.bRecSort = Asc;
    argsInfo.bNullLastOut = 1;
    // The empty second column now puts "a," behind "a,b,c", but it stays before "ab", because the
    // first column decides that pair.
    EXPECT_EQ(sortCsv(list), (V{"a,b", "a,b,c", "a,", "ab"}));
}

/* -U agrees with the order: on every pair of records the duplicate test says
 * "duplicate" exactly when the comparator says "equal". */
TEST_F(IndexTest, CsvDuplicateTestsAgreeWithTheOrder)
{
    // Picked to hold near-duplicates: several spellings of 0 and 7, an empty line, an empty quoted
    // column, text without digits and records with empty columns.
    const char *text = "0\n\n00\n+0\n\"\"\n7\n007\na\n,\n,x\n";
    struct Mode {
        Key key;
        // 0 stands for a whole-record run, in which the key of the mode is ignored.
        long keyed;
        long nullLast;
    } modes[] = {
        {{1, 0, Num, Asc}, 1, 0},   {{1, 0, Num, Desc}, 1, 1}, {{1, 0, Ascii, Asc}, 1, 0},
        {{1, 0, Ascii, Asc}, 1, 1}, {{1, 0, Num, Asc}, 0, 0},  {{1, 0, Num, Asc}, 0, 1},
    };
    for (const Mode &m : modes) {
        if (m.keyed) {
            setKeys({m.key});
        } else {
            // Set by hand because an earlier mode has left its key and bRecSort at 0.
            argsInfo.keyNums = 0;
            argsInfo.bRecSort = Asc;
        }
        argsInfo.bNullLastOut = m.nullLast;
        tl_list *list = indexCsv(text);
        ASSERT_NE(list, nullptr);
        tl_cmpList_t cmp = tl_selectCmpList();
        for (long i = 0; i < tl_list_len(list); i++) {
            // Starts at 0 and not at i, so a record also meets itself and each pair is tried both
            // ways round.
            for (long j = 0; j < tl_list_len(list); j++) {
                void *a = tl_list_get(list, i), *b = tl_list_get(list, j);
                int c = cmp2(cmp, a, b);
                // Both functions return 0 for equal, so the duplicate test must be nonzero exactly
                // where the comparator is. Otherwise -U could drop records that the order keeps
                // apart, or keep ones that tie.
                EXPECT_EQ(_cmpIfEqual_csv(a, b), c != 0) << i << "," << j;
                EXPECT_EQ(cmp2(cmp, b, a), -c);
            }
        }
    }
}

TEST_F(IndexTest, CsvNumericDuplicates)
{
    setKeys({{1, 0, Num, Asc}});
    tl_list *list = indexCsv("007\n+7\n\n0\n");
    ASSERT_NE(list, nullptr);
    void *r7 = tl_list_get(list, 0), *rp7 = tl_list_get(list, 1), *rEmpty = tl_list_get(list, 2),
         *r0 = tl_list_get(list, 3);
    // 007 and +7 both read 7, so leading zeros and a plus sign do not make records different.
    EXPECT_EQ(_cmpIfEqual_csv(r7, rp7), 0);
    EXPECT_EQ(_cmpIfEqual_csv(rEmpty, r0), 0); /* an empty column reads 0 */
    argsInfo.bNullLastOut = 1;
    EXPECT_EQ(_cmpIfEqual_csv(rEmpty, r0), 1); /* with -N it is no value at all */
    // Read as a number the empty column would tie with 0; as no value it goes after it, even in
    // ascending order.
    EXPECT_EQ(cmp2(_cmpList_csv, rEmpty, r0), 1);
}

TEST_F(IndexTest, SelectionByLayout)
{
    setFixed();
    // Left on with fixed records to show that the layout is tested first and bCsv then has no
    // effect.
    argsInfo.bCsv = 1;
    argsInfo.bRecSort = 0;
    EXPECT_EQ(tl_selectCmpList(), (tl_cmpList_t)_cmpList);
    // Duplicate tests are chosen by layout alone; there is no separate one for whole records, as
    // each looks at the keys set.
    EXPECT_EQ(tl_selectCmpIfEqual(), (tl_cmpIfEqual_t)_cmpIfEqual);
    argsInfo.bRecSort = Desc;
    EXPECT_EQ(tl_selectCmpList(), (tl_cmpList_t)_cmpList_totalRec);
    // With variable records the bCsv set above now takes effect, and bRecSort is still Desc, so
    // the whole-record CSV comparator is chosen.
    argsInfo.bFixVar = variable;
    EXPECT_EQ(tl_selectCmpList(), (tl_cmpList_t)_cmpList_totalRec_csv);
    EXPECT_EQ(tl_selectCmpIfEqual(), (tl_cmpIfEqual_t)_cmpIfEqual_csv);
    argsInfo.bCsv = 0;
    EXPECT_EQ(tl_selectCmpList(), (tl_cmpList_t)_cmpList_totalRec_variable);
    argsInfo.bRecSort = 0;
    EXPECT_EQ(tl_selectCmpList(), (tl_cmpList_t)_cmpList_variable);
    EXPECT_EQ(tl_selectCmpIfEqual(), (tl_cmpIfEqual_t)_cmpIfEqual_variable);
}

TEST_F(IndexTest, CountersOnlyWhileVerbose)
{
    setFixed();
    argsInfo.recLen = 2;
    setKeys({{0, 2, Ascii, Asc}});
    // VERBOSE is 0 from SetUp, so these two calls must leave the counters alone.
    cmp2(_cmpList, "ab", "ac");
    _cmpIfEqual("ab", "ac");
    EXPECT_EQ(cmpList, 0);
    EXPECT_EQ(cmpIfEqual, 0);
    VERBOSE = 1;
    cmp2(_cmpList, "ab", "ac");
    cmp2(_cmpList, "ab", "ac");
    _cmpIfEqual("ab", "ac");
    EXPECT_EQ(cmpList, 2);
    EXPECT_EQ(cmpIfEqual, 1);
    // The comparator for whole records was not called, so its own counter stays at 0.
    EXPECT_EQ(cmpList_totalRec, 0);
}

} // namespace
