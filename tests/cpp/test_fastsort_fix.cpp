/*
 * The packed sort of fixed-length records: entries (record number, key
 * prefix) come out in the order of the keys' bytes in their direction,
 * equal keys in record order, on one thread or several alike.
 */
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tl_fastsort.h"

namespace {

struct FixCase {
    long recLen, keyAt, keyLen;
    int bDesc;
    std::string alphabet;  /* key bytes are drawn from it: many ties */
    long same;             /* leading key bytes every record shares */
};

/* Record numbers in the order a stable sort by the key bytes gives. */
std::vector<long> reference(const std::string &buf, const FixCase &c, long n)
{
    std::vector<long> order((size_t)n);
    for (long i = 0; i < n; i++)
        order[(size_t)i] = i;
    std::stable_sort(order.begin(), order.end(), [&](long a, long b) {
        int r = memcmp(buf.data() + a * c.recLen + c.keyAt, buf.data() + b * c.recLen + c.keyAt,
                       (size_t)c.keyLen);
        return c.bDesc ? r > 0 : r < 0;
    });
    return order;
}

std::vector<long> packedOrder(const std::string &buf, const FixCase &c, long n, int threads)
{
    int idxBits = 64 - __builtin_clzll((unsigned long long)n);
    int bytes = std::min<long>((64 - idxBits) / 8, c.keyLen);
    std::vector<uint64_t> e((size_t)n), tmp((size_t)n);
    for (long i = 0; i < n; i++)
        e[(size_t)i] = tl_fastsort_fixPrefix(buf.data() + i * c.recLen + c.keyAt, bytes, c.bDesc) |
                       (uint64_t)i;
    uint64_t *sorted = tl_fastsort_packedFix(e.data(), tmp.data(), n, buf.data() + c.keyAt, c.recLen,
                                             c.keyLen, bytes, idxBits, c.bDesc, threads);
    EXPECT_NE(sorted, nullptr);
    std::vector<long> order((size_t)n);
    for (long i = 0; i < n && sorted != nullptr; i++)
        order[(size_t)i] = (long)(sorted[i] & ((UINT64_C(1) << idxBits) - 1));
    return order;
}

TEST(PackedFix, KeyOrderWithEqualKeysInRecordOrder)
{
    const FixCase cases[] = {
        {24, 2, 14, 0, "ab", 0},                          /* longer than a prefix: refined */
        {24, 2, 14, 1, "ab", 0},
        {24, 5, 3, 0, std::string("\x00\xff", 2), 0},     /* within one prefix */
        {24, 23, 1, 1, "xyz", 0},
        {16, 0, 16, 0, "a", 0},                           /* every key equal */
        {40, 0, 40, 1, std::string("\x00\x01\xfe\xff", 4), 0},
        {90, 4, 80, 0, "ab", 70},                         /* deep agreement: compared */
        {90, 4, 80, 1, "ab", 70},
    };
    std::mt19937 rng(5);
    for (const FixCase &c : cases) {
        for (long n : {1L, 2L, 3L, 1000L, 20011L}) {
            const std::string &alpha = c.alphabet;
            std::string buf((size_t)(n * c.recLen), '.');
            for (long i = 0; i < n; i++)
                for (long k = 0; k < c.keyLen; k++)
                    buf[(size_t)(i * c.recLen + c.keyAt + k)] = k < c.same ? 'p' : alpha[rng() % alpha.size()];
            std::vector<long> want = reference(buf, c, n);
            for (int threads : {1, 3, 8})
                EXPECT_EQ(packedOrder(buf, c, n, threads), want)
                    << "keyAt " << c.keyAt << " keyLen " << c.keyLen << " desc " << c.bDesc << " n " << n
                    << " threads " << threads;
        }
    }
}

} // namespace
