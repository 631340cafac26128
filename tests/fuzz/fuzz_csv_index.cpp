/*
 * fuzz_csv_index.cpp - libFuzzer target for the CSV record index builder.
 *
 * Input layout (tests/fuzz/make_corpus.py writes seeds in it):
 *
 *   byte 0     flags: bit 0  the buffer ends the input (bInputEnd)
 *                     bit 1  small pool (see fuzz_common.h)
 *                     bit 2  records lacking a key column go to an error file
 *                     bits 3-4  newline code: default, \n, \r, \r\n
 *                     bits 6-7  number of sort keys, 0 to 3
 *   byte 1     delimiter length, 0 to 7 (0: the default ",")
 *   ...        the delimiter bytes (given to -D, so trimmed like any value)
 *   ...        one byte per key: column = 1 + low 4 bits; bit 4 numeric,
 *              bit 5 descending
 *   rest       the CSV bytes
 *
 * The options go through the real option loader and checks, so only
 * settings a user can give reach the builder.  The bytes are copied into a
 * C-heap buffer of exactly their size (plus the newline code the loaders
 * append to an input that lacks it), so any read past them is caught.
 * Every index entry must then lie inside the buffer, in order, without
 * overlap, end with the newline code, and have its columns inside itself.
 */
#include "fuzz_common.h"
#include "tl_getopt.h"
#include "tl_list.h"
#include "tl_paras.h"
#include "tl_sort.h"
#include "tl_sort_csv.h"
#include "tolvu.h"

#define FUZZ_CHECK(cond)                                                      \
    do {                                                                      \
        if (!(cond)) {                                                        \
            fprintf(stderr, "index check failed: %s (line %d)\n", #cond, __LINE__); \
            abort();                                                          \
        }                                                                     \
    } while (0)

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_enterSandbox();
    return 0;
}

/* Checks the list the builder returned over buf[0..size). */
static void fuzz_checkIndex(tl_list *list, const char *buf, long size, int bInputEnd)
{
    const char *sep = argsInfo.sep;
    long sepLen = argsInfo.sep_len;
    const char *prevEnd = buf;

    FUZZ_CHECK(bufDealedSize >= 0 && bufDealedSize <= size);
    if (bInputEnd)
        FUZZ_CHECK(bufDealedSize == size);
    for (long i = 0; i < tl_list_len(list); i++) {
        const RecordInfo_csv *r = (const RecordInfo_csv *)tl_list_get(list, i);
        FUZZ_CHECK(r != NULL);
        FUZZ_CHECK(r->addr >= prevEnd && r->len >= sepLen);
        FUZZ_CHECK(r->addr + r->len <= buf + bufDealedSize);
        FUZZ_CHECK(memcmp(r->addr + r->len - sepLen, sep, (size_t)sepLen) == 0);
        if (argsInfo.keyNums > 0)
            FUZZ_CHECK(r->num == argsInfo.keyNums);
        else
            FUZZ_CHECK(r->num >= 1);
        for (int k = 0; k < r->num; k++) {
            const KeyInfo_csv *c = &r->keyInfo[k];
            FUZZ_CHECK(c->srtPos >= 0 && c->len >= 0);
            FUZZ_CHECK(c->srtPos + c->len <= r->len - sepLen);
        }
        prevEnd = r->addr + r->len;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return -1;
    unsigned flags = data[0];
    size_t delimLen = data[1] & 7;
    int keyCount = (int)(flags >> 6);
    size_t pos = 2;
    if (size < pos + delimLen + (size_t)keyCount)
        return -1;
    if (delimLen > 0 && memchr(data + pos, '\0', delimLen) != NULL)
        return -1;

    fuzz_argv a = {};
    fuzz_argvAdd(&a, "tolvu", 5);
    fuzz_argvAdd(&a, "-C", 2);
    static const char *const newline[] = {NULL, "\\n", "\\r", "\\r\\n"};
    const char *nl = newline[(flags >> 3) & 3];
    if (nl != NULL) {
        fuzz_argvAdd(&a, "-P", 2);
        fuzz_argvAdd(&a, nl, strlen(nl));
    }
    if (delimLen > 0) {
        fuzz_argvAdd(&a, "-D", 2);
        fuzz_argvAdd(&a, (const char *)data + pos, delimLen);
        pos += delimLen;
    }
    for (int k = 0; k < keyCount; k++) {
        char key[8];
        unsigned b = data[pos++];
        int n = snprintf(key, sizeof key, "%u%s%s", 1 + (b & 15), (b & 16) ? "n" : "",
                         (b & 32) ? "d" : "");
        fuzz_argvAdd(&a, "-K", 2);
        fuzz_argvAdd(&a, key, (size_t)n);
    }
    if (flags & 4) {
        fuzz_argvAdd(&a, "-E", 2);
        fuzz_argvAdd(&a, "err.csv", 7);
    }
    int bInputEnd = flags & 1;
    fuzz_smallPool = (flags & 2) != 0;

    tl_getopt_reset();
    processId = (int)getpid();
    if (tl_GetParametersInfo(&argsInfo, a.argc, a.argv) != 0 ||
        tl_DealParametersInfo(&argsInfo) != 0) {
        tl_CleanupGlobalVars();
        fuzz_argvFree(&a);
        return 0;
    }
    memPool = tl_mem_pool_create(1L << 20, 1);
    if (memPool == NULL)
        abort();

    long n = (long)(size - pos);
    long sepLen = argsInfo.sep_len;
    char *buf = (char *)malloc((size_t)(n + sepLen) + 1);
    if (buf == NULL)
        abort();
    memcpy(buf, data + pos, (size_t)n);
    if (bInputEnd && n > 0 && (n < sepLen || memcmp(buf + n - sepLen, argsInfo.sep, (size_t)sepLen) != 0)) {
        memcpy(buf + n, argsInfo.sep, (size_t)sepLen);
        n += sepLen;
    }
    /* Shrink the allocation to exactly n bytes, so the red zone follows. */
    char *exact = (char *)malloc(n > 0 ? (size_t)n : 1);
    if (exact == NULL)
        abort();
    memcpy(exact, buf, (size_t)n);
    free(buf);

    tl_list *list = bInputEnd ? _tl_get_indexList_csv2(exact, n, 1) : _tl_get_indexList_csv(exact, n);
    if (list != NULL) {
        fuzz_checkIndex(list, exact, n, bInputEnd);
        tl_list_destroy(list, NULL);
    }
    if (keyInfoArray != NULL) {
        tl_free(memPool, keyInfoArray);
        keyInfoArray = NULL;
    }
    if (recordInfoArray != NULL) {
        tl_free(memPool, recordInfoArray);
        recordInfoArray = NULL;
    }
    tl_CleanupGlobalVars();
    fuzz_checkResetState();
    free(exact);
    fuzz_argvFree(&a);
    unlink("err.csv");
    return 0;
}
