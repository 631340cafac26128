/*
 * Unit tests of the message table's languages: every message prints its
 * English text unless the locale chooses Japanese (the first of LC_ALL,
 * LC_MESSAGES and LANG that is set and not empty begins with "ja"), on
 * every road.  The block merge's block-buffer and seek failures are driven
 * through the merge itself for all three layouts, each of which prints
 * them.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "tl_budget.h"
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

/* The bytes tl_printMsg writes for m with the arguments a and b, or with
 * err >= 0 those tl_printFailure writes for them and the reason err. */
std::string printed(const tl_msg *m, int err, long a, long b)
{
    testing::internal::CaptureStderr();
    if (err >= 0)
        tl_printFailure(m, err, a, b);
    else
        tl_printMsg(m, a, b);
    return testing::internal::GetCapturedStderr();
}

/* The bytes tl_printFailure writes for m, whose one argument is a path,
 * and the reason err. */
std::string printedPath(const tl_msg *m, int err, const char *path)
{
    testing::internal::CaptureStderr();
    tl_printFailure(m, err, path);
    return testing::internal::GetCapturedStderr();
}

/* The temporary file the block merge's messages name. */
char TEMP_PATH[] = "/tmp/tolvu_1.tmp";

}  // namespace

/* ---- the table --------------------------------------------------------- */

TEST(MessageLanguages, EachEntryPrintsItsTextsInEveryLocale)
{
    const struct {
        const char *name;
        const tl_msg *m;
        int err;          /* -1: printed by tl_printMsg; else by tl_printFailure
                           * with this reason, and the run's next step */
        const char *path; /* the one argument, or nullptr: a and b */
        long a, b;
        const char *en;
        const char *ja;
    } cases[] = {
        {"INVALID_RECLEN", &MSG_INVALID_RECLEN, -1, nullptr, 0, 0, "☆ Invalid record length detected! \n",
         "☆不正なレコード長を検知しました！ \n"},
        /* Arguments: the block, then its size in KB; the English text shows
         * the size first. */
        {"BLOCKBUF_ALLOC", &MSG_BLOCK_BLOCKBUF_ALLOC, ENOMEM, nullptr, 3, 40960,
         "☆ Failed to allocate [40960]KB memory for block buffer 3: Cannot allocate memory; the sort stops!\n",
         "☆ブロックバッファ3の[40960]KBメモリの割当は失敗しました（Cannot allocate memory）。ソートを中止します！\n"},
        {"BLOCK_SEEK", &MSG_BLOCK_SEEK, ESPIPE, TEMP_PATH, 0, 0,
         "☆ fseek operation on temporary file [/tmp/tolvu_1.tmp] failed: Illegal seek; the sort stops!\n",
         "☆一時ファイル[/tmp/tolvu_1.tmp]に対するfseek操作は失敗しました（Illegal seek）。ソートを中止します！\n"},
        /* A read that came short has no error of the system. */
        {"BLOCK_READ", &MSG_BLOCK_READ, 0, TEMP_PATH, 0, 0,
         "☆ Error occurred while reading temporary file [/tmp/tolvu_1.tmp]: the file ended early;"
         " the sort stops!\n",
         "☆一時ファイル[/tmp/tolvu_1.tmp]の読み込み中にエラーが発生しました（ファイルが途中で終わりました）。"
         "ソートを中止します！\n"},
        {"BLOCK_OUTBUF_ALLOC", &MSG_BLOCK_OUTBUF_ALLOC, ENOMEM, nullptr, 64, 0,
         "☆ Failed to allocate [64]KB memory for the output buffer: Cannot allocate memory; the sort stops!\n",
         "☆出力バッファ[64]KBメモリの割当は失敗しました（Cannot allocate memory）。ソートを中止します！\n"},
        {"MEM_RPT_BLOCKS", &MSG_MEM_RPT_BLOCKS, -1, nullptr, 5, 2,
         "###Allocated memory blocks: [5] at the front, [2] at the back.\n",
         "###フロント側の割当済みメモリブロックは[5]個、バック側の割当済みメモリブロックは[2]個です。\n"},
    };
    for (const Env &e : ENVS) {
        LocaleGuard g(e.lcAll, e.lcMessages, e.lang);
        for (const auto &c : cases) {
            std::string got = c.path != nullptr ? printedPath(c.m, c.err, c.path) : printed(c.m, c.err, c.a, c.b);
            EXPECT_EQ(got, e.japanese ? c.ja : c.en) << c.name << " " << describe(e);
        }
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
        tl_budget_share(&runBudget, 1L << 30);
        argsInfo.recLen = 8;
        argsInfo.maxRecLen = 8;
        argsInfo.tmpFile.path = TEMP_PATH;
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
        runBudget = tl_runBudget();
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
            EXPECT_EQ(err, e.japanese ? "☆ブロックバッファ1の[20480]KBメモリの割当は失敗しました"
                                        "（Cannot allocate memory）。ソートを中止します！\n"
                                      : "☆ Failed to allocate [20480]KB memory for block buffer 1:"
                                        " Cannot allocate memory; the sort stops!\n")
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
            EXPECT_EQ(err, e.japanese ? "☆一時ファイル[/tmp/tolvu_1.tmp]に対するfseek操作は失敗しました"
                                        "（Illegal seek）。ソートを中止します！\n"
                                      : "☆ fseek operation on temporary file [/tmp/tolvu_1.tmp] failed:"
                                        " Illegal seek; the sort stops!\n")
                << l.name << " " << describe(e);
        }
    }
}
