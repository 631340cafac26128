/*
 * Reading an input file by the size it had: the large reads of a chunk,
 * shared between worker threads (tl_readChunk), take exactly the bytes
 * asked from where the stream stands, whatever the file has become since;
 * a file that shrank gives fewer, with no read error, which is how the
 * roads tell a shrink from a failure.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tl_control.h"
#include "tl_input.h"
#include "tl_io.h"
#include "tl_parallel.h"
#include "tl_types.h"

namespace {

const long MB = 1L << 20;

/* Bytes that tell every offset apart. */
std::vector<char> pattern(long n, long from = 0)
{
    std::vector<char> v((size_t)n);
    for (long i = 0; i < n; i++)
        v[(size_t)i] = (char)(((from + i) * 131 + (from + i) / 4093) & 0xff);
    return v;
}

struct SharedRead : ::testing::Test {
    std::string path;
    FILE *fp = nullptr;

    void SetUp() override
    {
        char name[] = "/tmp/tl_shared_read_XXXXXX";
        int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        close(fd);
        path = name;
        tl_setThreadCount(4);
    }

    void TearDown() override
    {
        if (fp != nullptr)
            fclose(fp);
        unlink(path.c_str());
        tl_parallel_end(); /* as a run ends its workers */
        tl_setThreadCount(0);
    }

    void append(const std::vector<char> &bytes)
    {
        FILE *f = fopen(path.c_str(), "ab");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        ASSERT_EQ(fclose(f), 0);
    }

    void open()
    {
        fp = fopen(path.c_str(), "rb");
        ASSERT_NE(fp, nullptr);
        ASSERT_EQ(setvbuf(fp, NULL, _IONBF, 0), 0);
    }
};

TEST_F(SharedRead, TakesTheBytesAskedWhateverTheFileGrewTo)
{
    append(pattern(12 * MB));
    open();
    append(pattern(6 * MB, 12 * MB));
    std::vector<char> buf((size_t)(10 * MB));
    ASSERT_EQ(tl_readChunk(fp, buf.data(), 10 * MB), 10 * MB);
    EXPECT_EQ(buf, pattern(10 * MB));
    EXPECT_EQ(ftello(fp), 10 * MB);
    /* The caller asks for the rest up to the size it measured, no more. */
    ASSERT_EQ(tl_readChunk(fp, buf.data(), 2 * MB), 2 * MB);
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 2 * MB, pattern(2 * MB, 10 * MB).begin()));
    EXPECT_EQ(ftello(fp), 12 * MB);
}

TEST_F(SharedRead, AFileThatShrankGivesFewerBytesWithoutAnError)
{
    append(pattern(20 * MB));
    open();
    ASSERT_EQ(truncate(path.c_str(), 9 * MB), 0);
    std::vector<char> buf((size_t)(16 * MB));
    EXPECT_EQ(tl_readChunk(fp, buf.data(), 16 * MB), 9 * MB);
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 9 * MB, pattern(9 * MB).begin()));
    EXPECT_FALSE(ferror(fp));
    EXPECT_TRUE(feof(fp));
}

} // namespace
