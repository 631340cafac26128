/*
 * The comparison core (tl_keycmp.h): general numbers, folded text and CSV
 * key values, each checked as an ordered table, every pair both ways.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tl_keycmp.h"

namespace {

int field(const std::string &a, const std::string &b, int type, int seq = Asc)
{
    return tl_kcField(a.data(), (long)a.size(), b.data(), (long)b.size(), type, seq);
}

int column(const std::string &a, const std::string &b, int type, int seq = Asc, int nullLast = 0)
{
    return tl_kcColumn(a.data(), (long)a.size(), b.data(), (long)b.size(), type, seq, nullLast);
}

/* groups: ascending, each group's members equal to one another. */
void expectOrder(const std::vector<std::vector<std::string>> &groups, int type)
{
    for (size_t g = 0; g < groups.size(); g++)
        for (size_t h = 0; h < groups.size(); h++)
            for (const auto &a : groups[g])
                for (const auto &b : groups[h]) {
                    int want = (g > h) - (g < h);
                    EXPECT_EQ(field(a, b, type), want) << "[" << a << "] vs [" << b << "]";
                    EXPECT_EQ(field(a, b, type, Desc), -want) << "[" << a << "] vs [" << b << "]";
                }
}

}  // namespace

TEST(KeyCmpGeneral, OrdersByExactValue)
{
    expectOrder({
        {"", "abc", "-", ".", "+", "e5", "x1"},
        {"-inf", "-Infinity", " -INF"},
        {"-1e3", "-1000", "-1000.000"},
        {"-12.5", "-12.50"},
        {"-0.5", "-.5", "-5e-1"},
        {"0", "-0", "0.000", "+0e99", ".0", "0."},
        {"1e-400"},
        {"0.01", "1e-2", "1E-2"},
        {"1", "1.0", "1e0", "+1.000", " 1", "\t1kg", "1e", "1e+"},
        {"3.9"},
        {"12.05"},
        {"12.5", "12.50", "1.25e1"},
        {"1e3", "1000", "00001000.0"},
        {"99999999999999999999.45"},
        {"99999999999999999999.5"},
        {"1e400"},
        {"inf", "+Infinity", "INFxyz"},
        {"nan", "-nan", "NaN(1)"},
    }, General);
}

TEST(KeyCmpGeneral, ReadsNoByteBeyondTheField)
{
    const char text[] = "12345";
    /* the field is "12", the rest of the buffer is not part of it */
    EXPECT_EQ(tl_kcField(text, 2, "13", 2, General, Asc), -1);
    EXPECT_EQ(tl_kcField(text, 2, "12", 2, General, Asc), 0);
    EXPECT_EQ(tl_kcField("1e", 1, "1", 1, General, Asc), 0);
    EXPECT_EQ(tl_kcField("in", 2, "", 0, General, Asc), 0); /* "in" is not a number */
}

TEST(KeyCmpFold, FoldsAsciiLettersOnly)
{
    expectOrder({
        {""},
        {"A", "a"},
        {"Apple", "apple", "APPLE"},
        {"b", "B"},
        {"\xc3\x89", },
        {"\xc3\xa9"},
    }, Fold);
    /* '_' lies between the upper- and the lower-case letters: folded to
     * lower case, it comes before every letter */
    EXPECT_EQ(field("_", "A", Fold), -1);
    EXPECT_EQ(field("_", "A", Ascii), 1);
}

TEST(KeyCmpCsv, QuotedColumnsCompareByValue)
{
    EXPECT_EQ(column("\"b\"", "a", Ascii), 1);
    EXPECT_EQ(column("\"a\"", "a", Ascii), 0);
    EXPECT_EQ(column("\"a\"\"b\"", "a\"b", Ascii), 0);
    EXPECT_EQ(column("\"a\"\"b\"", "a\"c", Ascii), -1);
    EXPECT_EQ(column("\"a\"\"\"", "\"a\"\"b\"", Ascii), -1); /* a" before a"b */
    EXPECT_EQ(column("a\"", "\"a\"\"\"", Ascii), 0);         /* unquoted a" equals "a""" */
    EXPECT_EQ(column("\"A\"\"\"", "a\"", Fold), 0);
    EXPECT_EQ(column("\"5\"", "3", Num), 1);
    EXPECT_EQ(column("\" 10\"", "9", Num), 1);
    EXPECT_EQ(column("\"1e1\"", "9", General), 1);
    EXPECT_EQ(column("\"", "\"", Ascii), 0);   /* one quote is not enclosed */
    EXPECT_EQ(column("\"", "", Ascii), 1);
}

TEST(KeyCmpCsv, QuotedEmptyIsEmptyForNullsLast)
{
    for (int seq : {Asc, Desc}) {
        EXPECT_EQ(column("\"\"", "a", Ascii, seq, 1), 1);
        EXPECT_EQ(column("a", "\"\"", General, seq, 1), -1);
        EXPECT_EQ(column("\"\"", "", Ascii, seq, 1), 0);
    }
    EXPECT_EQ(column("\"\"", "a", Ascii, Asc, 0), -1);
}

TEST(KeyCmpCsv, WholeRecordColumnsStayBytes)
{
    const std::string q = "\"b\"", a = "a";
    EXPECT_EQ(tl_kcRawColumn(q.data(), (long)q.size(), a.data(), (long)a.size(), Asc, 0), -1);
    EXPECT_EQ(tl_kcRawColumn(q.data(), (long)q.size(), a.data(), (long)a.size(), Desc, 0), 1);
}

namespace {

/* The order numbers of a CSV column's value from depth 0 on, as a packed
 * sort reads them: the first holds step0 bytes whole, the others 8. */
std::vector<uint64_t> orderChain(const std::string &col, int type, int seq, int nullLast)
{
    tl_kcText v = tl_kcCsvValue(col.data(), (long)col.size());
    std::vector<uint64_t> chain;
    for (long depth = 0; depth < 40; depth += depth == 0 && nullLast ? 7 : 8)
        chain.push_back(tl_kcTextOrder(tl_kcTextFrom(v, depth), type, seq, depth == 0 ? nullLast : 0));
    return chain;
}

}  // namespace

TEST(KeyCmpOrder, NumbersOfByteKeysOrderAsTheKeys)
{
    const std::vector<std::string> cols = {
        "", "\"\"", "a", "A", "\"a\"", "a\"b", "\"a\"\"b\"", "\"a\"\"\"", "ab", "abcdefgh",
        "abcdefgh\x01", "abcdefghi", "abcdefgH", "\"abcdefg\"\"h\"", "abcdefg\"h", "abcdefgh\"\"z",
        std::string("ab\0", 3), std::string("abcdefgh\0\0", 10), "\xff\xff\xff\xff\xff\xff\xff\xff\xff",
        "0123456789abcdefghijXYZ", "0123456789abcdefghijxyz", "0123456789ABCDEFGHIJxyz", "zz", "_"};
    for (int type : {Ascii, Fold})
        for (int seq : {Asc, Desc})
            for (int nullLast : {0, 1})
                for (const auto &a : cols)
                    for (const auto &b : cols) {
                        int want = column(a, b, type, seq, nullLast);
                        std::vector<uint64_t> x = orderChain(a, type, seq, nullLast);
                        std::vector<uint64_t> y = orderChain(b, type, seq, nullLast);
                        int got = (x > y) - (x < y);
                        /* Numbers that differ decide as the keys do; equal keys give equal numbers. */
                        if (got != 0 || want == 0) {
                            EXPECT_EQ(got, want) << "[" << a << "] vs [" << b << "] type " << type
                                                 << " seq " << seq << " -N " << nullLast;
                        }
                        /* The first number alone never contradicts the keys. */
                        if (x[0] != y[0]) {
                            EXPECT_EQ(x[0] < y[0] ? -1 : 1, want) << "[" << a << "] vs [" << b << "]";
                        }
                    }
}

TEST(KeyCmpOrder, NumbersOfIntegersOrderAsTheValues)
{
    const std::vector<int64_t> vals = {INT64_MIN, INT64_MIN + 1, -1000000, -1, 0, 1, 7, 1 << 20,
                                       INT64_MAX - 1, INT64_MAX};
    for (int seq : {Asc, Desc})
        for (int64_t x : vals)
            for (int64_t y : vals) {
                uint64_t a = tl_kcNumOrder(x, INT64_MIN, INT64_MAX, seq);
                uint64_t b = tl_kcNumOrder(y, INT64_MIN, INT64_MAX, seq);
                int want = (x > y) - (x < y);
                EXPECT_EQ((a > b) - (a < b), seq == Desc ? -want : want) << x << " vs " << y;
                /* A narrower range spreads its values over the top bits. */
                if (x >= -1000000 && x <= 7 && y >= -1000000 && y <= 7) {
                    uint64_t c = tl_kcNumOrder(x, -1000000, 7, seq), d = tl_kcNumOrder(y, -1000000, 7, seq);
                    EXPECT_EQ((c > d) - (c < d), seq == Desc ? -want : want) << x << " vs " << y;
                    EXPECT_EQ((c >> 40 > d >> 40) - (c >> 40 < d >> 40), seq == Desc ? -want : want);
                }
            }
    EXPECT_EQ(tl_kcNumOrder(5, 5, 5, Asc), 0u);
}
