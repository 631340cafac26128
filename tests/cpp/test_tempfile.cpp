/*
 * Unit tests of the exclusive creation of the files the engine makes beside
 * others: tl_createTempFile and tl_createExclusive.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "tl_tempfile.h"

namespace {

/* A folder of its own under the build's temporary folder, removed at the end. */
struct TempDir {
    std::string path;
    TempDir()
    {
        char tmpl[] = "/tmp/tl_tempfile_test_XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir()
    {
        std::string cmd = "rm -rf '" + path + "'";
        (void)!system(cmd.c_str());
    }
};

/* The temporary file's record as the argument check leaves it: a folder
 * and a full path on the C heap, the name pointing into the path. */
struct TempRecord {
    FileInfo fi;
    explicit TempRecord(const std::string &path)
    {
        memset(&fi, 0, sizeof fi);
        fi.path = strdup(path.c_str());
        fi.fileName = strrchr(fi.path, '/') + 1;
    }
    ~TempRecord() { free(fi.path); }
};

void putFile(const std::string &path, const char *text)
{
    FILE *fp = fopen(path.c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    fputs(text, fp);
    fclose(fp);
}

long sizeOf(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (long)st.st_size : -1;
}

}  // namespace

TEST(CreateTempFile, CreatesOwnerOnlyFile)
{
    TempDir d;
    std::string path = d.path + "/tolvu_1.tmp";
    TempRecord tmp(path);
    FILE *fp = tl_createTempFile(&tmp.fi);
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(std::string(tmp.fi.path), path);  /* the first name, free */
    EXPECT_EQ(fwrite("abc", 1, 3, fp), 3u);
    EXPECT_EQ(fclose(fp), 0);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 3);
}

TEST(CreateTempFile, AnExistingFileIsLeftAndAnotherNameDrawn)
{
    TempDir d;
    std::string path = d.path + "/tolvu_2.tmp";
    putFile(path, "keep");
    TempRecord tmp(path);
    FILE *fp = tl_createTempFile(&tmp.fi);
    ASSERT_NE(fp, nullptr);
    fclose(fp);
    EXPECT_EQ(sizeOf(path), 4);  /* not truncated */
    /* tolvu_2_XXXXXX.tmp: the random part before the extension */
    std::string used = tmp.fi.path;
    ASSERT_EQ(used.size(), path.size() + 7) << used;
    EXPECT_EQ(used.substr(0, d.path.size() + 9), d.path + "/tolvu_2_");
    EXPECT_EQ(used.substr(used.size() - 4), ".tmp");
    EXPECT_STREQ(tmp.fi.fileName, used.c_str() + d.path.size() + 1);
    EXPECT_EQ(sizeOf(used), 0);
}

TEST(CreateTempFile, LinksAreNeverFollowed)
{
    TempDir d;
    std::string target = d.path + "/victim";
    std::string link = d.path + "/tolvu_3.tmp";
    putFile(target, "precious");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    TempRecord tmp(link);
    FILE *fp = tl_createTempFile(&tmp.fi);
    ASSERT_NE(fp, nullptr);
    fputs("run data", fp);
    fclose(fp);
    EXPECT_NE(std::string(tmp.fi.path), link);
    EXPECT_EQ(sizeOf(target), 8);

    /* A dangling link must not be followed to create its target either. */
    std::string dangling = d.path + "/tolvu_4.tmp";
    std::string nowhere = d.path + "/nowhere";
    ASSERT_EQ(symlink(nowhere.c_str(), dangling.c_str()), 0);
    TempRecord tmp2(dangling);
    fp = tl_createTempFile(&tmp2.fi);
    ASSERT_NE(fp, nullptr);
    fclose(fp);
    EXPECT_EQ(sizeOf(nowhere), -1);
}

TEST(CreateTempFile, MissingFolderFailsWithTheReason)
{
    TempRecord tmp("/nonexistent_tolvu_dir/tolvu_5.tmp");
    errno = 0;
    EXPECT_EQ(tl_createTempFile(&tmp.fi), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_STREQ(tmp.fi.path, "/nonexistent_tolvu_dir/tolvu_5.tmp");  /* untouched */
    FileInfo none;
    memset(&none, 0, sizeof none);
    EXPECT_EQ(tl_createTempFile(&none), nullptr);
}

TEST(CreateExclusive, RandomPartGoesBeforeTheExtension)
{
    TempDir d;
    std::string first = d.path + "/.tolvu_6.out";
    putFile(first, "x");
    char *used = (char *)"not set";
    int fd = tl_createExclusive(first.c_str(), &used);
    ASSERT_GE(fd, 0);
    close(fd);
    std::string name = used;
    free(used);
    /* ".tolvu_6_XXXXXX.out": a leading dot is no extension */
    EXPECT_EQ(name.substr(0, d.path.size() + 10), d.path + "/.tolvu_6_");
    EXPECT_EQ(name.substr(name.size() - 4), ".out");

    used = (char *)"not set";
    errno = 0;
    EXPECT_EQ(tl_createExclusive((d.path + "/no/such/folder").c_str(), &used), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(used, nullptr);
}
