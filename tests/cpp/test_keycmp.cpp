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

// Lengths travel with the bytes, so a key may hold NUL bytes. The tests compare the result with
// -1, 0 and 1 exactly, not just by its sign.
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
    // The pairs include each group against itself and both orders of two groups, so one table
    // checks equality, antisymmetry and order across all distances.
    for (size_t g = 0; g < groups.size(); g++)
        for (size_t h = 0; h < groups.size(); h++)
            for (const auto &a : groups[g])
                for (const auto &b : groups[h]) {
                    // Group positions give the expected sign: g = 2 against h = 0 wants 1, the
                    // swapped pair wants -1, members of one group want 0.
                    int want = (g > h) - (g < h);
                    EXPECT_EQ(field(a, b, type), want) << "[" << a << "] vs [" << b << "]";
                    // Descending must be the exact negation, so non-numbers move to the end and
                    // nan to the front.
                    EXPECT_EQ(field(a, b, type, Desc), -want) << "[" << a << "] vs [" << b << "]";
                }
}

}  // namespace

// Text that does not start with a number forms the lowest group, even below -inf, and nan forms
// the highest. Text after a number is ignored, so "\t1kg" is 1, and an exponent mark without
// digits, as in "1e+", is dropped.
TEST(KeyCmpGeneral, OrdersByExactValue)
{
    // 1e-400 and 1e400 lie outside the range of a double, and the two values near 1e20 differ only
    // past its precision. They stay apart here only if the comparison works on the decimal digits.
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

namespace {

/* Ascending groups of general numbers whose exponents need more than 18
 * digits, or lie at that bound, written in several ways. */
const std::vector<std::vector<std::string>> kLongExponents = {
    {"", "x"},
    {"-inf"},
    {"-1e10000000000000000000000000", "-100e9999999999999999999999998"},
    {"-1e9999999999999999999999999"},
    {"-1e1000000000000000000", "-10e999999999999999999"},
    {"-1e999999999999999999", "-0.1e1000000000000000000"},
    {"-1e400"},
    {"-1"},
    {"-1e-999999999999999999"},
    {"-1e-1000000000000000000", "-0.01e-999999999999999998"},
    {"-1e-1000000000000000000000"},
    {"0", "-0", "0e999999999999999999", "-0e-99999999999999999999999", "0.000e1000000000000000000000"},
    {"1e-1000000000000000000000"},
    {"1e-1000000000000000000", "0.01e-999999999999999998"},
    {"1e-999999999999999999"},
    {"1e-400"},
    {"0.1", "1e-0001", "1e-00000000000000000000000000001"},
    {"0.1000000000000000000001"},
    {"1", "1e0", "1e00000000000000000000000000000"},
    {"10", "1e0001", "1e+0001", "1e00000000000000000000000000001"},
    {"1e400"},
    {"1e1099511627777"},
    {"1e1099511627778"},
    {"1e999999999999999999", "0.1e1000000000000000000", "1000e999999999999999996"},
    {"1e1000000000000000000", "10e999999999999999999"},
    {"2e1000000000000000000"},
    {"1e1999999999999999999", "0.1e2000000000000000000"},
    {"1e2000000000000000000", "10e1999999999999999999"},
    {"1e9999999999999999999999999"},
    {"1e10000000000000000000000000", "100e9999999999999999999999998"},
    {"inf"},
    {"nan"},
};

}  // namespace

TEST(KeyCmpGeneral, ExponentsOfAnyLengthCompareExactly)
{
    // Members of a group reach the same value by shifting the point against the exponent:
    // 0.1e1000000000000000000 and 1000e999999999999999996 both equal 1e999999999999999999. The
    // exponent has to be adjusted across the 18-digit bound without overflowing.
    expectOrder(kLongExponents, General);
    /* The order numbers of a packed index never contradict the values:
     * equal values, equal numbers; unequal numbers, the values' order. */
    for (size_t g = 0; g < kLongExponents.size(); g++)
        for (size_t h = 0; h < kLongExponents.size(); h++)
            for (const auto &a : kLongExponents[g])
                for (const auto &b : kLongExponents[h]) {
                    uint64_t x = tl_kcGeneralOrder(tl_kcPlain(a.data(), (long)a.size()), Asc, 0);
                    uint64_t y = tl_kcGeneralOrder(tl_kcPlain(b.data(), (long)b.size()), Asc, 0);
                    if (g == h) {
                        // Spelling must not leak into the number: "1e0001" and "10" are one value
                        // and need one number.
                        EXPECT_EQ(x, y) << "[" << a << "] vs [" << b << "]";
                    } else if (x != y) {
                        // Different values may share a number, since 64 bits cannot tell all of
                        // them apart. Only a difference that points the wrong way is an error.
                        EXPECT_EQ(x < y, g < h) << "[" << a << "] vs [" << b << "]";
                    }
                }
}

TEST(KeyCmpGeneral, ReadsNoByteBeyondTheField)
{
    // Reading on past the given length would turn 12 into 12345 and flip the comparison with 13
    // from -1 to 1.
    const char text[] = "12345";
    /* the field is "12", the rest of the buffer is not part of it */
    EXPECT_EQ(tl_kcField(text, 2, "13", 2, General, Asc), -1);
    EXPECT_EQ(tl_kcField(text, 2, "12", 2, General, Asc), 0);
    // The length cuts off the "e", so the field is the plain number 1 although an exponent mark
    // follows it in memory.
    EXPECT_EQ(tl_kcField("1e", 1, "1", 1, General, Asc), 0);
    EXPECT_EQ(tl_kcField("in", 2, "", 0, General, Asc), 0); /* "in" is not a number */
}

TEST(KeyCmpFold, FoldsAsciiLettersOnly)
{
    // The two byte pairs starting with \xc3 differ only in their second byte and must stay apart
    // in byte order, since folding touches nothing outside A to Z.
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
    // Unfolded, '_' (0x5F) comes after 'A' (0x41). With Fold the letter counts as 'a' (0x61),
    // which puts '_' first.
    EXPECT_EQ(field("_", "A", Ascii), 1);
}

TEST(KeyCmpCsv, QuotedColumnsCompareByValue)
{
    // The enclosing quotes are not part of the value. On the raw bytes the quote (0x22) would sort
    // before 'a' and give -1.
    EXPECT_EQ(column("\"b\"", "a", Ascii), 1);
    EXPECT_EQ(column("\"a\"", "a", Ascii), 0);
    // Inside an enclosed column a doubled quote stands for one, so both sides hold the three bytes
    // a"b.
    EXPECT_EQ(column("\"a\"\"b\"", "a\"b", Ascii), 0);
    EXPECT_EQ(column("\"a\"\"b\"", "a\"c", Ascii), -1);
    EXPECT_EQ(column("\"a\"\"\"", "\"a\"\"b\"", Ascii), -1); /* a" before a"b */
    EXPECT_EQ(column("a\"", "\"a\"\"\"", Ascii), 0);         /* unquoted a" equals "a""" */
    EXPECT_EQ(column("\"A\"\"\"", "a\"", Fold), 0);
    // Numeric types also see the value without its quotes. A quote left in front would hide the
    // digits.
    EXPECT_EQ(column("\"5\"", "3", Num), 1);
    // The blank inside the quotes is skipped and 10 is above 9, whereas a byte comparison would
    // put it below.
    EXPECT_EQ(column("\" 10\"", "9", Num), 1);
    EXPECT_EQ(column("\"1e1\"", "9", General), 1);
    EXPECT_EQ(column("\"", "\"", Ascii), 0);   /* one quote is not enclosed */
    // A lone quote stays a value of one byte and so sorts after the empty column.
    EXPECT_EQ(column("\"", "", Ascii), 1);
}

TEST(KeyCmpCsv, QuotedEmptyIsEmptyForNullsLast)
{
    // The null rule is not reversed with the direction: an empty column comes last under Asc and
    // Desc alike.
    for (int seq : {Asc, Desc}) {
        EXPECT_EQ(column("\"\"", "a", Ascii, seq, 1), 1);
        // Without the null rule these two would be equal under General, as neither is a number.
        // Emptiness therefore has to be judged before the value is read as a number.
        EXPECT_EQ(column("a", "\"\"", General, seq, 1), -1);
        EXPECT_EQ(column("\"\"", "", Ascii, seq, 1), 0);
    }
    EXPECT_EQ(column("\"\"", "a", Ascii, Asc, 0), -1);
}

TEST(KeyCmpCsv, WholeRecordColumnsCompareByValue)
{
    auto whole = [](const std::string &a, const std::string &b) {
        return tl_kcWholeColumn(a.data(), (long)a.size(), b.data(), (long)b.size());
    };
    // The whole-record comparison takes its direction and null placement from the global argsInfo,
    // not from arguments. The old values are kept so that other tests in the process find them
    // unchanged.
    const long seq = argsInfo.bRecSort, nullLast = argsInfo.bNullLastOut;
    for (int dir : {Asc, Desc}) {
        // s turns an ascending expectation into one for the current direction: "b" against "a"
        // gives 1 under Asc and -1 under Desc.
        int s = dir == Desc ? -1 : 1;
        argsInfo.bRecSort = dir;
        argsInfo.bNullLastOut = 0;
        EXPECT_EQ(whole("\"b\"", "a"), s);
        EXPECT_EQ(whole("\"a\"", "a"), 0);
        EXPECT_EQ(whole("\"a\"\"b\"", "a\"b"), 0);
        EXPECT_EQ(whole("\"\"", "a"), -s);
        // The rest comparison follows the global direction too: 1 before 2 ascending, after it
        // descending.
        EXPECT_EQ(tl_kcWholeRest(1, 2), -s);
        EXPECT_EQ(tl_kcWholeRest(2, 2), 0);
        argsInfo.bNullLastOut = 1;
        EXPECT_EQ(whole("\"\"", "a"), 1);  /* empty last in either direction */
        EXPECT_EQ(whole("\"\"", ""), 0);
    }
    // The checks above are EXPECT, which lets the test run on, so this restore is reached even
    // after a failure. An ASSERT above would return before it.
    argsInfo.bRecSort = seq;
    argsInfo.bNullLastOut = nullLast;
}

namespace {

/* The order numbers of a CSV column's value from depth 0 on, as a packed
 * sort reads them: the first holds step0 bytes whole, the others 8. */
std::vector<uint64_t> orderChain(const std::string &col, int type, int seq, int nullLast)
{
    // Quotes are resolved before any number is taken, so depth counts bytes of the value and not
    // of the raw column.
    tl_kcText v = tl_kcCsvValue(col.data(), (long)col.size());
    std::vector<uint64_t> chain;
    // With nullLast the first number covers 7 bytes, so the depths are 0, 7, 15, 23, 31, 39,
    // otherwise 0, 8, 16, 24, 32. The null rule goes to depth 0 alone, because an empty tail
    // further on is not an empty column.
    for (long depth = 0; depth < 40; depth += depth == 0 && nullLast ? 7 : 8)
        chain.push_back(tl_kcTextOrder(tl_kcTextFrom(v, depth), type, seq, depth == 0 ? nullLast : 0));
    return chain;
}

}  // namespace

TEST(KeyCmpOrder, NumbersOfByteKeysOrderAsTheKeys)
{
    // The keys crowd around the 8-byte edge of one number, with differences in byte 8 or 9,
    // doubled quotes that shift the bytes, trailing NUL bytes and a run of 0xFF.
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
                        // Vectors compare element by element, so the first number that differs
                        // decides, as in a sort that goes deeper only on a tie.
                        int got = (x > y) - (x < y);
                        /* Numbers that differ decide as the keys do; equal keys give equal numbers. */
                        if (got != 0 || want == 0) {
                            // Equal chains for unequal keys are let through, since the numbers
                            // need not settle every pair.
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
    // Both ends of the type are included because their distance does not fit in a signed 64-bit
    // integer.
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
                    // The range from -1000000 to 7 has 1000008 values, fewer than 2^20, so the
                    // upper 24 bits that remain after the shift are enough to keep them all apart.
                    EXPECT_EQ((c >> 40 > d >> 40) - (c >> 40 < d >> 40), seq == Desc ? -want : want);
                }
            }
    // A range with a single value has nothing to order and yields 0.
    EXPECT_EQ(tl_kcNumOrder(5, 5, 5, Asc), 0u);
}

namespace {

uint64_t generalBits(const std::string &s)
{
    tl_kcNumber v = tl_kcGeneral(s.data(), (long)s.size());
    return tl_kcGeneralBits(&v, NULL);
}

/* The decimals of texts as a packed index takes them: the scale, or -1. */
int scaleOf(const std::vector<std::string> &texts, tl_kcDecimals *dec)
{
    // The notes build up over all texts in the loop, so they must start from zero.
    memset(dec, 0, sizeof *dec);
    for (const auto &s : texts)
        tl_kcGeneralNoted(tl_kcPlain(s.data(), (long)s.size()), dec);
    return tl_kcDecimalsScale(dec);
}

}  // namespace

TEST(KeyCmpOrder, NumbersOfGeneralKeysOrderAsTheValues)
{
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, and the values ending in .25 and
    // .5 share their nearest double. Such pairs may get equal numbers.
    const std::vector<std::string> vals = {
        "", "x", "-", "-inf", "-1e300", "-12345678901234567890.5", "-2", "-1.5", "-.5", "-1e-300",
        "0", "-0", "0.000", "1e-300", "0.1", "0.30000000000000004", "1", "1.0", "1e0", " 1",
        "12.05", "12.5", "12.50", "1000", "1e3", "9007199254740993", "12345678901234567890.25",
        "12345678901234567890.5", "1e300", "inf", "Infinity", "nan", "NaN"};
    for (int seq : {Asc, Desc})
        for (const auto &a : vals)
            for (const auto &b : vals) {
                int want = field(a, b, General, seq);
                uint64_t x = tl_kcGeneralOrder(tl_kcPlain(a.data(), (long)a.size()), seq, 0);
                uint64_t y = tl_kcGeneralOrder(tl_kcPlain(b.data(), (long)b.size()), seq, 0);
                if (want == 0) {
                    EXPECT_EQ(x, y) << "[" << a << "] vs [" << b << "]";
                } else if (x != y) {
                    EXPECT_EQ(x < y ? -1 : 1, want) << "[" << a << "] vs [" << b << "]";
                }
            }
}

TEST(KeyCmpOrder, GeneralNumbersRoundAsStrtod)
{
    /* The quick path (15 digits, a power of ten up to 22) against strtod. */
    const char *texts[] = {"0.1", "0.3", "2.675", "1.005", "123456789012345", "0.000123456789012345",
                           "4.35", "1e22", "1e23", "9.999999999999999e22", "-7.77e-7", "5e-324"};
    for (const char *t : texts) {
        double d = strtod(t, NULL);
        uint64_t bits;
        memcpy(&bits, &d, sizeof bits);
        // Setting the sign bit of positives and inverting negatives makes unsigned order follow
        // numeric order: 1.0 goes from 0x3FF0... to 0xBFF0..., -1.0 from 0xBFF0... to 0x400F....
        bits = (bits >> 63) ? ~bits : bits | ((uint64_t)1 << 63);
        EXPECT_EQ(generalBits(t), bits) << t;
    }
}

TEST(KeyCmpDecimals, ScaledValuesAreTheDecimalsExactly)
{
    tl_kcDecimals dec;
    // 12.05 and +2.5e-1 (0.25) need two decimals and no text needs more, so the scale is 2.
    // Non-numbers do not affect it.
    ASSERT_EQ(scaleOf({"1", "-2.5", "12.05", "1e3", "+2.5e-1", "x", "", "nan", "-0", "0.000"}, &dec), 2);
    int64_t lo, hi;
    tl_kcDecimalsRange(&dec, 2, &lo, &hi);
    // The smallest value, -2.5, scales to -250. One below it is kept for texts that are not
    // numbers, and one above 100000 for nan.
    EXPECT_EQ(lo, -251);
    EXPECT_EQ(hi, 100001);
    const std::vector<std::pair<std::string, int64_t>> want = {
        {"1", 100}, {"-2.5", -250}, {"12.05", 1205}, {"1e3", 100000}, {"+2.5e-1", 25},
        {"x", lo}, {"", lo}, {"nan", hi}, {"-0", 0}, {"0.000", 0}};
    for (const auto &w : want)
        EXPECT_EQ(tl_kcDecimalsValue(generalBits(w.first), 2, lo, hi), w.second) << w.first;

    /* Fifteen digits at every scale come back whole, both signs. */
    uint64_t x = 88172645463325252ULL;
    for (int i = 0; i < 20000; i++) {
        // A fixed start value and shift-xor steps give the same sequence on each run, so a failure
        // can be repeated.
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        int64_t v = (int64_t)(x % 1000000000000000ULL) * (i % 2 ? -1 : 1);
        int scale = i % 16;
        std::string digits = std::to_string(v < 0 ? -v : v);
        // For v = -1205 and scale 2 the text is "-1205e-2", that is -12.05, and scaling by 100
        // must return -1205.
        std::string text = (v < 0 ? "-" : "") + digits + "e-" + std::to_string(scale);
        ASSERT_EQ(tl_kcDecimalsValue(generalBits(text), scale, 0, 0), v) << text;
    }
}

TEST(KeyCmpDecimals, ValuesPastFifteenDigitsHaveNoScale)
{
    tl_kcDecimals dec;
    // Twelve digits before the point and three after make exactly fifteen at scale 3.
    EXPECT_EQ(scaleOf({"999999999999.999", "-0.001"}, &dec), 3);
    // 0.0001 raises the scale to 4, where 999999999999.999 would need sixteen digits.
    EXPECT_EQ(scaleOf({"999999999999.999", "0.0001"}, &dec), -1);
    EXPECT_EQ(scaleOf({"1", "inf"}, &dec), -1);
    EXPECT_EQ(scaleOf({"1e15"}, &dec), -1);
    EXPECT_EQ(scaleOf({"-999999999999999"}, &dec), 0);
    EXPECT_EQ(scaleOf({"1e-23"}, &dec), -1);
    // With no finite number present nothing asks for decimals, so the scale is 0 rather than -1.
    EXPECT_EQ(scaleOf({"x", "nan", ""}, &dec), 0);
}
