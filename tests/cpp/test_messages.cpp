/*
 * Unit tests of the message table's languages: every message prints its
 * English text unless the locale chooses Japanese (the first of LC_ALL,
 * LC_MESSAGES and LANG that is set and not empty begins with "ja"), on
 * every road.  The block merge's block-buffer and seek failures are driven
 * through the merge itself for all three layouts, each of which prints
 * them.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "tl_list.h"
#include "tl_memory.h"
#include "tl_message.h"
#include "tl_sort.h"
#include "tl_sort_csv.h"
#include "tl_sort_fix.h"
#include "tl_sort_variable.h"
#include "lang_guard.h"

namespace {

/* The environments of the tests and whether each chooses Japanese. */
const struct Env {
    const char *lcAll, *lcMessages, *lang;
    bool japanese;
} ENVS[] = {
    {nullptr, nullptr, nullptr, false},
    {nullptr, nullptr, "C", false},
    {nullptr, nullptr, "en_US.UTF-8", false},
    {nullptr, nullptr, "ja_JP.UTF-8", true},
    {"C", nullptr, "ja_JP.UTF-8", false},
    {nullptr, "ja_JP.UTF-8", "C", true},
};

std::string describe(const Env &e)
{
    auto show = [](const char *v) { return std::string(v ? v : "(unset)"); };
    return "LC_ALL=" + show(e.lcAll) + " LC_MESSAGES=" + show(e.lcMessages) + " LANG=" + show(e.lang);
}

/* The bytes tl_printMsg writes for m with the arguments a and b. */
std::string printed(const tl_msg *m, long a, long b)
{
    testing::internal::CaptureStderr();
    tl_printMsg(m, a, b);
    return testing::internal::GetCapturedStderr();
}

}  // namespace

/* ---- the table --------------------------------------------------------- */

TEST(MessageLanguages, EachEntryPrintsItsTextsInEveryLocale)
{
    const struct {
        const char *name;
        const tl_msg *m;
        long a, b;
        const char *en;
        const char *ja;
    } cases[] = {
        {"INVALID_RECLEN", &MSG_INVALID_RECLEN, 0, 0, "☆ Invalid record length detected! \n",
         "☆不正なレコード長を検知しました！ \n"},
        /* Arguments: the block, then its size in KB; the English text shows
         * the size first. */
        {"BLOCKBUF_ALLOC", &MSG_BLOCK_BLOCKBUF_ALLOC, 3, 40960,
         "☆ Failed to allocate [40960]KB memory for block buffer 3!\n",
         "☆ブロックバッファ3の[40960]KBメモリの割当は失敗しました!\n"},
        {"BLOCK_SEEK", &MSG_BLOCK_SEEK, 0, 0, "☆ fseek operation on temporary file failed!\n",
         "☆一時ファイルに対するfseek操作は失敗しました!\n"},
        {"BLOCK_READ", &MSG_BLOCK_READ, 0, 0, "☆ Error occurred while reading the temporary file!\n",
         "☆一時ファイルの読み込み中にエラーが発生しました！\n"},
        {"BLOCK_OUTBUF_ALLOC", &MSG_BLOCK_OUTBUF_ALLOC, 64, 0,
         "☆ Failed to allocate [64]KB memory for the output buffer!\n",
         "☆出力バッファ[64]KBメモリの割当は失敗しました！ \n"},
        {"MEM_RPT_BLOCKS", &MSG_MEM_RPT_BLOCKS, 5, 2,
         "###Allocated memory blocks: [5] at the front, [2] at the back.\n",
         "###フロント側の割当済みメモリブロックは[5]個、バック側の割当済みメモリブロックは[2]個です。\n"},
    };
    for (const Env &e : ENVS) {
        LocaleGuard g(e.lcAll, e.lcMessages, e.lang);
        for (const auto &c : cases)
            EXPECT_EQ(printed(c.m, c.a, c.b), e.japanese ? c.ja : c.en) << c.name << " " << describe(e);
    }
}

/* ---- the block merge's failures ---------------------------------------- */

/* A run state for the block merge over blocks whose sizes the test chooses;
 * the pool is 16 MB and does not extend onto the C heap, the budget 1 GB,
 * so that a block's buffer is as large as the block. */
class BlockMergeMessages : public ::testing::Test {
protected:
    FILE *out = NULL;

    void SetUp() override
    {
        argsInfo = ArgsInfo();
        dataInfo = DataInfo();
        VERBOSE = 0;
        memPool = tl_mem_pool_create(16L << 20, 0);
        ASSERT_NE(memPool, nullptr);
        dataInfo.list = __tl_list_create();
        ASSERT_NE(dataInfo.list, nullptr);
        argsInfo.totalMemSize = 1L << 30;
        argsInfo.recLen = 8;
        argsInfo.maxRecLen = 8;
        out = tmpfile();
        ASSERT_NE(out, nullptr);
    }

    void TearDown() override
    {
        if (out != NULL)
            fclose(out);
        tl_mem_pool_free(memPool);
        memPool = NULL;
        dataInfo = DataInfo();
        argsInfo = ArgsInfo();
    }

    /* Gives back the block buffers a failed merge left, for the next one. */
    void dropBuffers()
    {
        for (long i = 0; i < dataInfo.cnt; i++) {
            UnitDataInfo *u = (UnitDataInfo *)tl_list_get(dataInfo.list, i);
            if (u->buf != NULL)
                tl_free(memPool, u->buf);
            u->buf = NULL;
        }
    }

    void addBlock(long startPos, long size)
    {
        UnitDataInfo *u = tl_unitDataInfo_create();
        ASSERT_NE(u, nullptr);
        u->startPos = startPos;
        u->size = size;
        u->totalRecNum = size / 8;
        u->maxRecSize = 8;
        ASSERT_EQ(tl_list_append(dataInfo.list, u), 0);
        dataInfo.cnt++;
    }
};

typedef int (*BlockMergeFn)(FILE *, FILE *);

const struct {
    const char *name;
    BlockMergeFn merge;
} LAYOUTS[] = {
    {"fixed", tl_mergeSortFile},
    {"variable", tl_mergeSortFile_variable},
    {"csv", tl_mergeSortFile_csv},
};

/* Block 0 gets its buffer, block 1 (20 MB) cannot in a 16 MB pool. */
TEST_F(BlockMergeMessages, BlockBufferThatCannotBeHad)
{
    FILE *in = tmpfile();
    ASSERT_NE(in, nullptr);
    addBlock(0, 8);
    addBlock(8, 20L << 20);
    for (const auto &l : LAYOUTS) {
        for (const Env &e : ENVS) {
            LocaleGuard g(e.lcAll, e.lcMessages, e.lang);
            dropBuffers();
            testing::internal::CaptureStderr();
            EXPECT_EQ(l.merge(in, out), 1);
            std::string err = testing::internal::GetCapturedStderr();
            EXPECT_EQ(err, e.japanese ? "☆ブロックバッファ1の[20480]KBメモリの割当は失敗しました!\n"
                                      : "☆ Failed to allocate [20480]KB memory for block buffer 1!\n")
                << l.name << " " << describe(e);
        }
    }
    fclose(in);
}

/* A temporary file that cannot seek (a pipe) fails the first fill. */
TEST_F(BlockMergeMessages, SeekThatFails)
{
    addBlock(0, 8);
    for (const auto &l : LAYOUTS) {
        for (const Env &e : ENVS) {
            LocaleGuard g(e.lcAll, e.lcMessages, e.lang);
            int fds[2];
            ASSERT_EQ(pipe(fds), 0);
            FILE *in = fdopen(fds[0], "rb");
            ASSERT_NE(in, nullptr);
            close(fds[1]);
            dropBuffers();
            testing::internal::CaptureStderr();
            EXPECT_EQ(l.merge(in, out), 1);
            std::string err = testing::internal::GetCapturedStderr();
            fclose(in);
            EXPECT_EQ(err, e.japanese ? "☆一時ファイルに対するfseek操作は失敗しました!\n"
                                      : "☆ fseek operation on temporary file failed!\n")
                << l.name << " " << describe(e);
        }
    }
}
