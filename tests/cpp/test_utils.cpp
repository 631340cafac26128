/*
 * Unit tests of the text, number and locale helpers.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "tl_message.h"
#include "tl_utils.h"
#include "lang_guard.h"

/* ---- atol2 ------------------------------------------------------------- */

struct Atol2Case {
    // Must end in a zero byte even though atol2 is bounded by len, because the failure message
    // prints it as a C string.
    const char *bytes;
    // Length handed to atol2, which may be shorter than the text, zero or negative; the last two
    // are expected to give 0.
    long len;
    int64_t value;
};

// The fixture is empty because the cases share no state; each table row runs as a test of its own,
// so one failing row does not hide the others.
class UtilsAtol2 : public ::testing::TestWithParam<Atol2Case> {};

TEST_P(UtilsAtol2, Value)
{
    const Atol2Case &c = GetParam();
    EXPECT_EQ(atol2(c.bytes, c.len), c.value) << '"' << c.bytes << "\" len " << c.len;
}

// The last three rows pin the 64-bit edges: both limits come back exactly, the minimum needing 20
// bytes with its sign, and 18446744073709551617 is 2^64 + 1, so 1 remains.
INSTANTIATE_TEST_SUITE_P(
    Utils, UtilsAtol2,
    ::testing::Values(
        Atol2Case{"  42", 4, 42},
        Atol2Case{"-7x", 3, -7},
        Atol2Case{"+15", 3, 15},
        Atol2Case{"abc", 3, 0},
        Atol2Case{"+", 1, 0},
        Atol2Case{"-", 1, 0},
        Atol2Case{"+-5", 3, 0},
        Atol2Case{"   42123", 5, 42},     /* the digits after the field are not read */
        Atol2Case{"   123", 3, 0},        /* blanks use up the whole field */
        Atol2Case{"\t\n\v\f\r 9", 7, 9},  /* all six blanks are skipped */
        Atol2Case{"0000123", 7, 123},
        Atol2Case{"-000", 4, 0},
        Atol2Case{"12 34", 5, 12},        /* stops at the first non-digit */
        Atol2Case{"98765", 3, 987},       /* bounded by len */
        Atol2Case{"  -", 3, 0},           /* sign is the last byte of the field */
        Atol2Case{"123", 0, 0},
        Atol2Case{"123", -1, 0},
        Atol2Case{"9223372036854775807", 19, INT64_MAX},
        Atol2Case{"-9223372036854775808", 20, INT64_MIN},
        Atol2Case{"18446744073709551617", 20, 1}));  /* wraps modulo 2^64 */

TEST(UtilsAtol2Bounds, NeverReadsPastTheField)
{
    /* The field is the last bytes of a page-like buffer with no terminator:
     * a digit right after it would change the value if it were read. */
    char buf[6] = {' ', '-', '4', '2', '7', '7'};
    // The four bytes are blank, '-', '4' and '2'; reading one byte more would give -427.
    EXPECT_EQ(atol2(buf, 4), -42);
    // Starting at '4' with length 1 leaves out the '2' beside it, so the bound holds without
    // blanks or a sign too.
    EXPECT_EQ(atol2(buf + 2, 1), 4);
}

/* ---- tl_findstr -------------------------------------------------------- */

TEST(UtilsFindstr, FindsFirstWholeOccurrenceInsideTheRange)
{
    // Offsets are a=0, b=1, \r=2, \n=3, c=4, d=5, \r=6, \n=7. The line end occurs at 2 and at 6,
    // so a result of 2 shows that the first match wins, and "d\r\n" at 5 ends exactly on the last
    // byte of the range.
    const char data[] = "ab\r\ncd\r\n";
    EXPECT_EQ(tl_findstr(data, 8, "\r\n"), data + 2);
    EXPECT_EQ(tl_findstr(data, 8, "\n"), data + 3);
    EXPECT_EQ(tl_findstr(data, 8, "a"), data);
    EXPECT_EQ(tl_findstr(data, 8, "d\r\n"), data + 5);
}

TEST(UtilsFindstr, MatchEndingPastTheLengthIsNotFound)
{
    const char data[] = "abcd\r\n";
    EXPECT_EQ(tl_findstr(data, 5, "\r\n"), nullptr);  /* \r inside, \n outside */
    EXPECT_EQ(tl_findstr(data, 6, "\r\n"), data + 4);
    EXPECT_EQ(tl_findstr(data, 1, "ab"), nullptr);    /* range shorter than substr */
}

TEST(UtilsFindstr, DegenerateArguments)
{
    // A null pointer, a length of zero or less and an empty search text all give the same nullptr
    // as a plain miss, so a caller cannot tell them apart by the result.
    const char data[] = "abc";
    EXPECT_EQ(tl_findstr(nullptr, 3, "a"), nullptr);
    EXPECT_EQ(tl_findstr(data, 0, "a"), nullptr);
    EXPECT_EQ(tl_findstr(data, -5, "a"), nullptr);
    EXPECT_EQ(tl_findstr(data, 3, ""), nullptr);
    EXPECT_EQ(tl_findstr(data, 3, "x"), nullptr);
}

TEST(UtilsFindstr, DataMayHoldZeroBytes)
{
    // The array has no terminator and holds a zero at index 1, so the search must go by the length
    // alone; one that stopped at a zero byte would miss both matches.
    const char data[] = {'a', '\0', 'b', '\n', 'c'};
    EXPECT_EQ(tl_findstr(data, 5, "\n"), data + 3);
    EXPECT_EQ(tl_findstr(data, 5, "b\n"), data + 2);
}

/* ---- tl_findstr_csv ---------------------------------------------------- */

TEST(UtilsFindstrCsv, DelimiterInsideQuotesIsData)
{
    // The comma at 3 has one quote before it, an odd count, so it lies inside quotes; the one at 6
    // has two before it and is a real delimiter.
    const char data[] = "a\"x,y\",z";
    EXPECT_EQ(tl_findstr_csv(data, 8, ",", '"'), data + 6);
    /* tl_findstr sees the first comma. */
    EXPECT_EQ(tl_findstr(data, 8, ","), data + 3);
}

TEST(UtilsFindstrCsv, DoubledQuotesKeepTheParity)
{
    // Three quotes precede the comma at 4 and four precede the one at 7, so only the second
    // separates fields. A doubled quote adds two and leaves odd or even as it was.
    const char data[] = "\"a\"\",b\",c";  /* "a"",b",c */
    EXPECT_EQ(tl_findstr_csv(data, 9, ",", '"'), data + 7);
    const char empty[] = "\"\",x";        /* "",x: the empty quoted field */
    EXPECT_EQ(tl_findstr_csv(empty, 4, ",", '"'), empty + 2);
}

TEST(UtilsFindstrCsv, MultiByteSeparatorAndNewlineCodes)
{
    const char data[] = "\"p\r\nq\"\r\nr";
    EXPECT_EQ(tl_findstr_csv(data, 10, "\r\n", '"'), data + 6);
    // The separators start at 1, 5 and 9, the middle one inside quotes. The second search begins
    // just after the first separator, at the opening quote, and its count starts from zero there;
    // a start inside a quoted field would turn the parity round.
    const char delim[] = "a||\"b||c\"||d";
    EXPECT_EQ(tl_findstr_csv(delim, 12, "||", '"'), delim + 1);
    EXPECT_EQ(tl_findstr_csv(delim + 3, 9, "||", '"'), delim + 9);
}

TEST(UtilsFindstrCsv, UnclosedQuoteHidesEverythingAfterIt)
{
    // From offset 2 one quote comes before the newline and none closes it, so no match is
    // reported. The comma at 1 comes before that quote and is still found.
    const char data[] = "a,\"b,c\n";
    EXPECT_EQ(tl_findstr_csv(data + 2, 5, "\n", '"'), nullptr);
    EXPECT_EQ(tl_findstr_csv(data, 7, ",", '"'), data + 1);
}

TEST(UtilsFindstrCsv, BufferEdges)
{
    const char data[] = "ab\"\n";
    EXPECT_EQ(tl_findstr_csv(data, 2, "\n", '"'), nullptr);
    EXPECT_EQ(tl_findstr_csv(data, 4, "\n", '"'), nullptr);   /* odd count */
    const char ok[] = "ab\n";
    EXPECT_EQ(tl_findstr_csv(ok, 3, "\n", '"'), ok + 2);      /* last byte */
    EXPECT_EQ(tl_findstr_csv(ok, 2, "\n", '"'), nullptr);
    EXPECT_EQ(tl_findstr_csv(ok, 0, "\n", '"'), nullptr);
    EXPECT_EQ(tl_findstr_csv(nullptr, 3, "\n", '"'), nullptr);
    EXPECT_EQ(tl_findstr_csv(ok, 3, "", '"'), nullptr);
}

/* ---- quote counting ---------------------------------------------------- */

TEST(UtilsJudgeQuote, CountsRunsBoundedByLength)
{
    // The quotes are at 1 to 3, between x and y. The front count runs forward from its pointer,
    // the back count runs backward from its pointer, and both include the byte pointed at.
    const char data[] = "x\"\"\"y";
    EXPECT_EQ(tl_judgeQuote_front(data + 1, 4, '"'), 3);
    EXPECT_EQ(tl_judgeQuote_front(data + 1, 2, '"'), 2);
    EXPECT_EQ(tl_judgeQuote_front(data, 5, '"'), 0);
    EXPECT_EQ(tl_judgeQuote_front(data + 1, 0, '"'), 0);
    EXPECT_EQ(tl_judgeQuote_front(data + 1, -1, '"'), 0);

    EXPECT_EQ(tl_judgeQuote_back(data + 3, 3, '"'), 3);
    EXPECT_EQ(tl_judgeQuote_back(data + 3, 4, '"'), 3);  /* stops at x */
    EXPECT_EQ(tl_judgeQuote_back(data + 3, 1, '"'), 1);
    // The pointer is on y, which is no quote, so the backward run is 0 although three quotes stand
    // just before it.
    EXPECT_EQ(tl_judgeQuote_back(data + 4, 4, '"'), 0);
    EXPECT_EQ(tl_judgeQuote_back(data + 3, 0, '"'), 0);
}

/* ---- tl_trim_spaces ---------------------------------------------------- */

TEST(UtilsTrimSpaces, Table)
{
    struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"\t a b \n", "a b"},
        {"   ", ""},
        {"", ""},
        {"abc", "abc"},
        {"  abc", "abc"},
        {"abc\r\n", "abc"},
        {"\v\fx\v\f", "x"},
    };
    for (const auto &c : cases) {
        char buf[32];
        // Trimming works in place and a string literal must not be written to, so each input is
        // first copied into the 32-byte buffer, which a new row has to fit with its terminator.
        strcpy(buf, c.in);
        tl_trim_spaces(buf);
        EXPECT_STREQ(buf, c.out) << "input \"" << c.in << '"';
    }
    tl_trim_spaces(nullptr);  /* accepted, nothing happens */
}

/* ---- paths ------------------------------------------------------------- */

TEST(UtilsPaths, FileNameAndDir)
{
    const char path[] = "/a/b/c.txt";
    // The name is a pointer into the path itself and must not be freed, while the folder is a
    // separate heap string that keeps its final separator and is freed by the caller.
    EXPECT_EQ(tl_getFileName(path, '/'), path + 5);
    char *dir = tl_getDir(path, '/');
    EXPECT_STREQ(dir, "/a/b/");
    free(dir);

    const char bare[] = "c.txt";
    EXPECT_EQ(tl_getFileName(bare, '/'), bare);
    // With no separator there is no folder part, and the result is nullptr rather than an empty
    // string.
    EXPECT_EQ(tl_getDir(bare, '/'), nullptr);

    const char folder[] = "out/";
    // A path ending in the separator has an empty name, not a null one.
    EXPECT_STREQ(tl_getFileName(folder, '/'), "");
    dir = tl_getDir(folder, '/');
    EXPECT_STREQ(dir, "out/");
    free(dir);

    const char root[] = "/x";
    dir = tl_getDir(root, '/');
    EXPECT_STREQ(dir, "/");
    free(dir);

    EXPECT_EQ(tl_getFileName(nullptr, '/'), nullptr);
    EXPECT_EQ(tl_getDir(nullptr, '/'), nullptr);
}

/* ---- tl_parseCount ----------------------------------------------------- */

TEST(UtilsParseCount, OnlyDigitsUpToTheBound)
{
    const struct {
        const char *text;
        // The bound is inclusive: 7 passes with a bound of 7, while 8 is too large.
        long max;
        int result;
        // Compared only in rows that expect TL_COUNT_OK; the zeros in the other rows are fillers.
        long value;
    } cases[] = {
        {"0123", 1000, TL_COUNT_OK, 123},
        {"7", 7, TL_COUNT_OK, 7},
        {"8", 7, TL_COUNT_TOO_LARGE, 0},
        {"0", 0, TL_COUNT_OK, 0},
        {"5", 0, TL_COUNT_TOO_LARGE, 0},
        {"2147483647", 2147483647L, TL_COUNT_OK, 2147483647L},
        {"2147483648", 2147483647L, TL_COUNT_TOO_LARGE, 0},
        {"9223372036854775807", LONG_MAX, TL_COUNT_OK, LONG_MAX},
        {"9223372036854775808", LONG_MAX, TL_COUNT_TOO_LARGE, 0},
        {"99999999999999999999999999", LONG_MAX, TL_COUNT_TOO_LARGE, 0},
        {"", LONG_MAX, TL_COUNT_NOT_DIGITS, 0},
        {"12a", LONG_MAX, TL_COUNT_NOT_DIGITS, 0},
        {"0x1", LONG_MAX, TL_COUNT_NOT_DIGITS, 0},
        {"-1", LONG_MAX, TL_COUNT_NOT_DIGITS, 0},
        {"+1", LONG_MAX, TL_COUNT_NOT_DIGITS, 0},
        {" 1", LONG_MAX, TL_COUNT_NOT_DIGITS, 0},
        {"1 ", LONG_MAX, TL_COUNT_NOT_DIGITS, 0},
        {"64MB", LONG_MAX, TL_COUNT_NOT_DIGITS, 0},
        {"\xd9\xa3", LONG_MAX, TL_COUNT_NOT_DIGITS, 0}, /* ARABIC-INDIC DIGIT THREE */
    };
    for (const auto &c : cases) {
        // The value -1 is a marker no row expects as a count, so finding it afterwards shows that
        // a refused text left the output untouched.
        long value = -1;
        EXPECT_EQ(tl_parseCount(c.text, strlen(c.text), c.max, &value), c.result) << c.text;
        EXPECT_EQ(value, c.result == TL_COUNT_OK ? c.value : -1) << c.text;
    }
    /* only len bytes are read: the digits of a longer text */
    long value = 0;
    // The comma lies just past the two bytes given; reading it would turn the result into
    // TL_COUNT_NOT_DIGITS.
    EXPECT_EQ(tl_parseCount("12,5", 2, LONG_MAX, &value), TL_COUNT_OK);
    EXPECT_EQ(value, 12);
}

/* ---- locale and texts -------------------------------------------------- */

TEST(UtilsLocale, JapaneseOnlyWhenLangBeginsWithJa)
{
    const struct {
        // A nullptr stands for the variable being unset, as distinct from the empty string.
        const char *lang;
        int ja;
    } cases[] = {
        {"ja_JP.UTF-8", 1}, {"ja", 1}, {"en_US.UTF-8", 0},
        {"C", 0}, {"j", 0}, {"", 0}, {"JA_JP", 0}, {nullptr, 0},
    };
    for (const auto &c : cases) {
        // The guard is made anew in each pass and the locale is asked while it is alive. Expected
        // answers change from row to row within one process, so a result remembered from the first
        // call would fail.
        LangGuard g(c.lang);
        EXPECT_EQ(tl_IsJapaneseLocale(), c.ja) << (c.lang ? c.lang : "(unset)");
    }
}

/* The first of LC_ALL, LC_MESSAGES and LANG that is set and not empty
 * decides; an empty one is passed over as if unset. */
TEST(UtilsLocale, FirstSetVariableOfLcAllLcMessagesLangDecides)
{
    const struct {
        // Listed in order of priority. With LC_ALL unset and LC_MESSAGES "C", a Japanese LANG does
        // not count, whereas two empty values let it decide.
        const char *lcAll, *lcMessages, *lang;
        int ja;
    } cases[] = {
        {"C", nullptr, "ja_JP.UTF-8", 0},
        {"en_US.UTF-8", "ja_JP.UTF-8", "ja_JP.UTF-8", 0},
        {"ja_JP.UTF-8", "C", "C", 1},
        {nullptr, "ja_JP.UTF-8", "C", 1},
        {nullptr, "C", "ja_JP.UTF-8", 0},
        {"", "", "ja_JP.UTF-8", 1},
        {"", "C", "ja_JP.UTF-8", 0},
        {"", nullptr, "en_US.UTF-8", 0},
        {"ja", "", "", 1},
        {"", "", "", 0},
    };
    for (const auto &c : cases) {
        LocaleGuard g(c.lcAll, c.lcMessages, c.lang);
        EXPECT_EQ(tl_IsJapaneseLocale(), c.ja)
            << (c.lcAll ? c.lcAll : "(unset)") << " / " << (c.lcMessages ? c.lcMessages : "(unset)") << " / "
            << (c.lang ? c.lang : "(unset)");
    }
}

TEST(UtilsTexts, FollowTheLanguageOfTheMoment)
{
    {
        LangGuard g("en_US.UTF-8");
        EXPECT_STREQ(tl_GetVersion(), "\nVersion: " TOLVU_VERSION "\n");
        // The 24 bytes are the whole literal without its terminator, so the help text is free to
        // go on after it.
        EXPECT_EQ(strncmp(tl_GetHelp(), "\nTOLVU  [-V]  [-Verbose]", 24), 0);
        EXPECT_NE(strstr(tl_GetLicense(), "MIT"), nullptr);
    }
    {
        LangGuard g("ja_JP.UTF-8");
        EXPECT_STREQ(tl_GetVersion(), "\nバージョン：" TOLVU_VERSION "\n");
        EXPECT_NE(strstr(tl_GetHelp(), "使用例：\n"), nullptr);
        EXPECT_NE(strstr(tl_GetLicense(), "MIT"), nullptr);
    }
    // The getters share one signature, so the same checks run over every text in both languages; a
    // new text getter belongs in this array.
    const char *(*getters[])(void) = {tl_GetVersion, tl_GetCopyright, tl_GetContact,
                                      tl_GetLicense, tl_GetHelp};
    for (const char *lang : {"C", "ja"}) {
        LangGuard g(lang);
        for (auto get : getters) {
            const char *text = get();
            size_t n = strlen(text);
            // An assertion that ends the test, since an empty text would make n - 1 wrap round and
            // index far outside the string.
            ASSERT_GT(n, 0u);
            EXPECT_EQ(text[n - 1], '\n');
            EXPECT_EQ(strchr(text, '%'), nullptr);  /* safe to print as is */
        }
    }
}

TEST(UtilsTexts, UsageTextHasSeventyEightLines)
{
    for (const char *lang : {"C", "ja"}) {
        LangGuard g(lang);
        const char *help = tl_GetHelp();
        int lines = 0;
        for (const char *p = help; *p; p++) {
            // Counts newline characters, so a last line without one would not be included.
            lines += *p == '\n';
        }
        EXPECT_EQ(lines, 78) << lang;
        size_t n = strlen(help);
        const char tail[] = "  TOLVU -C -D \\t -P \\r\\n -S -U input.csv\n";
        // Must come before the comparison below, which steps back from the end by the tail's
        // length and would point before a shorter text. The sizeof includes the terminator, hence
        // the - 1.
        ASSERT_GT(n, sizeof(tail) - 1);
        EXPECT_STREQ(help + n - (sizeof(tail) - 1), tail);
    }
}

/* ---- time stamp -------------------------------------------------------- */

TEST(UtilsTime, FormatWithTrailingBlank)
{
    const char *s = tl_GetTimeInfo();
    // Stops the test on a wrong length, so the loop over 20 positions cannot run past the string.
    ASSERT_EQ(strlen(s), 20u);
    for (int i = 0; i < 20; i++) {
        char c = s[i];
        switch (i) {
        case 4: case 7: EXPECT_EQ(c, '-'); break;
        case 10: case 19: EXPECT_EQ(c, ' '); break;
        case 13: case 16: EXPECT_EQ(c, ':'); break;
        // Only the digit positions are checked, not their ranges, so the test does not depend on
        // the clock.
        default: EXPECT_TRUE(c >= '0' && c <= '9') << s; break;
        }
    }
    // Pointers are compared here, not texts: a caller who needs an earlier stamp has to copy it
    // before the next call.
    EXPECT_EQ(tl_GetTimeInfo(), s);  /* the same static buffer every call */
}
