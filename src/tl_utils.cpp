/*
 * tl_utils.cpp - small text, number and locale helpers shared by every module.
 *
 * These are leaf functions: they call only the C library, allocate only
 * where a comment says so (always on the C heap, never from the pool, because
 * their callers run before the pool exists), and keep no state apart from
 * the time stamp of tl_GetTimeInfo.
 *
 * The buffer searches are on the hot path of every index builder: each
 * candidate position is tested on its first byte before memcmp is called,
 * and nothing past the given length is ever read, because input buffers are
 * raw file bytes with no terminator.
 */
#include "tl_utils.h"
#include "tl_message.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

/* Time of the last tl_GetTimeInfo call, kept at file level. */
static time_t t;
static struct tm _tm;

/* Tab, newline, vertical tab, form feed, carriage return, space.  Spelled
 * out rather than isspace() so the locale never changes what is trimmed. */
static inline int tl_isBlank(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

static inline int tl_isDigit(char c)
{
    return c >= '0' && c <= '9';
}

/* Removes leading and trailing blanks in place; NULL is ignored. */
void tl_trim_spaces(char *str)
{
    if (str == NULL) {
        return;
    }
    if (tl_isBlank(str[0])) {
        char *p = str;
        while (*p != '\0' && tl_isBlank(*p)) {
            p++;
        }
        memmove(str, p, strlen(p) + 1);
    }
    size_t n = strlen(str);
    while (n > 0 && tl_isBlank(str[n - 1])) {
        n--;
    }
    str[n] = '\0';
}

/* The current local time in a static buffer overwritten by the next call. */
char *tl_GetTimeInfo(void)
{
    static char strTimeInfo[255];

    t = time(NULL);
    if (localtime_r(&t, &_tm) == NULL) {
        memset(&_tm, 0, sizeof(_tm));
    }
    snprintf(strTimeInfo, sizeof(strTimeInfo), "%04d-%02d-%02d %02d:%02d:%02d ",
             _tm.tm_year + 1900, _tm.tm_mon + 1, _tm.tm_mday,
             _tm.tm_hour, _tm.tm_min, _tm.tm_sec);
    return strTimeInfo;
}

/* New C-heap copy of the n bytes at s, terminated; NULL if the heap refuses. */
static char *tl_copyText(const char *s, size_t n)
{
    char *copy = (char *)malloc(n + 1);
    if (copy != NULL) {
        memcpy(copy, s, n);
        copy[n] = '\0';
    }
    return copy;
}

/* Pointer into path after its last sep, path itself without one, NULL for
 * NULL.  Not a copy: it lives as long as path. */
char *tl_getFileName(const char *path, char sep)
{
    if (path == NULL) {
        return NULL;
    }
    const char *last = strrchr(path, sep);
    return (char *)(last != NULL ? last + 1 : path);
}

/* New C-heap copy of path through its last sep (caller frees); NULL when
 * path is NULL, has no sep, or memory is refused. */
char *tl_getDir(const char *path, char sep)
{
    if (path == NULL) {
        return NULL;
    }
    const char *last = strrchr(path, sep);
    if (last == NULL) {
        return NULL;
    }
    return tl_copyText(path, (size_t)(last - path) + 1);
}

/* Links followed before giving up, as the system's own path lookup does. */
#define TL_LINK_HOPS 40

/* What the link at path points to, read relative to the link's folder
 * (C heap), or NULL with errno set. */
static char *tl_readLink(const char *path)
{
    char text[PATH_MAX];
    ssize_t n = readlink(path, text, sizeof text - 1);
    if (n < 0)
        return NULL;
    text[n] = '\0';
    const char *slash = strrchr(path, '/');
    int dirLen = text[0] != '/' && slash != NULL ? (int)(slash - path) + 1 : 0;
    size_t cap = (size_t)dirLen + (size_t)n + 1;
    char *next = (char *)malloc(cap);
    if (next != NULL)
        snprintf(next, cap, "%.*s%s", dirLen, path, text);
    return next;
}

/* Follows the chain of links itself (realpath stops at a dangling one). */
char *tl_linkTarget(const char *path)
{
    char *cur = strdup(path);
    for (int hop = 0; cur != NULL; hop++) {
        struct stat st;
        if (lstat(cur, &st) != 0 || !S_ISLNK(st.st_mode))
            return cur;
        char *next = NULL;
        if (hop < TL_LINK_HOPS)
            next = tl_readLink(cur);
        else
            errno = ELOOP;
        int saved = errno;
        free(cur);
        errno = saved;
        cur = next;
    }
    return NULL;
}

int tl_folderUsable(const char *dir)
{
    struct stat st;
    return dir != NULL && stat(dir, &st) == 0 && S_ISDIR(st.st_mode) && access(dir, R_OK | W_OK) == 0;
}

/* First whole occurrence of substr inside full_data[0 .. full_data_len - 1]. */
char *tl_findstr(const char *full_data, long full_data_len, const char *substr)
{
    if (full_data == NULL || full_data_len < 1 || substr == NULL || substr[0] == '\0') {
        return NULL;
    }
    if (substr[1] == '\0') /* one byte, the usual newline code */
        return (char *)memchr(full_data, substr[0], (size_t)full_data_len);
    long n = (long)strlen(substr);
    const char *p = full_data;
    const char *last = full_data + full_data_len - n; /* last possible start */
    /* memchr skips to each candidate first byte many bytes at a time. */
    while (p <= last) {
        p = (const char *)memchr(p, substr[0], (size_t)(last - p + 1));
        if (p == NULL) {
            return NULL;
        }
        if (memcmp(p, substr, (size_t)n) == 0) {
            return (char *)p;
        }
        p++;
    }
    return NULL;
}

/* First whole occurrence of substr outside quotes: the quote bytes seen from
 * full_data up to and including the candidate must be even in number.  A
 * doubled quote inside a quoted field adds two and so keeps the parity. */
char *tl_findstr_csv(const char *full_data, long full_data_len,
                     const char *substr, char quote)
{
    if (full_data == NULL || full_data_len < 1 || substr == NULL || substr[0] == '\0') {
        return NULL;
    }
    long n = (long)strlen(substr);
    const char *p = full_data;
    const char *last = full_data + full_data_len - n; /* last possible start */
    long quotes = 0;
    /* From candidate to candidate (memchr on the first byte), counting the
     * quotes up to and including each candidate on the way. */
    while (p <= last) {
        const char *c = (const char *)memchr(p, substr[0], (size_t)(last - p + 1));
        if (c == NULL) {
            return NULL;
        }
        for (const char *q = p; (q = (const char *)memchr(q, quote, (size_t)(c + 1 - q))) != NULL; q++) {
            quotes++;
        }
        if ((quotes & 1) == 0 && memcmp(c, substr, (size_t)n) == 0) {
            return (char *)c;
        }
        p = c + 1;
    }
    return NULL;
}

/* Run of quote bytes at str reading forward, at most len long. */
long tl_judgeQuote_front(const char *str, long len, char quote)
{
    long cnt = 0;
    while (cnt < len && str[cnt] == quote) {
        cnt++;
    }
    return cnt;
}

/* Run of quote bytes at str reading backward (str, str - 1, ...), at most
 * len long. */
long tl_judgeQuote_back(const char *str, long len, char quote)
{
    long cnt = 0;
    while (cnt < len && *(str - cnt) == quote) {
        cnt++;
    }
    return cnt;
}

/* Digits one by one, each checked against max before it is added, so that
 * no text, however long, overflows. */
int tl_parseCount(const char *text, size_t len, long max, long *out)
{
    if (len == 0) {
        return TL_COUNT_NOT_DIGITS;
    }
    for (size_t i = 0; i < len; i++) {
        if (!tl_isDigit(text[i])) {
            return TL_COUNT_NOT_DIGITS;
        }
    }
    long value = 0;
    for (size_t i = 0; i < len; i++) {
        long digit = text[i] - '0';
        if (value > max / 10 || value * 10 > max - digit) {
            return TL_COUNT_TOO_LARGE;
        }
        value = value * 10 + digit;
    }
    *out = value;
    return TL_COUNT_OK;
}

/* Value of a numeric key field of len bytes.  The field is raw record bytes,
 * so no byte past len is read.  Accumulation is unsigned so that an overlong
 * digit run wraps instead of overflowing a signed integer. */
int64_t atol2(const char *nptr, long len)
{
    long i = 0;
    while (i < len && tl_isBlank(nptr[i])) {
        i++;
    }
    int negative = 0;
    if (i < len && (nptr[i] == '+' || nptr[i] == '-')) {
        negative = nptr[i] == '-';
        i++;
    }
    uint64_t value = 0;
    while (i < len && tl_isDigit(nptr[i])) {
        value = value * 10u + (uint64_t)(nptr[i] - '0');
        i++;
    }
    if (negative) {
        value = 0u - value;
    }
    return (int64_t)value;
}

/* 1 when the locale of messages is Japanese: the first of LC_ALL,
 * LC_MESSAGES and LANG that is set and not empty begins with "ja", as
 * setlocale(LC_MESSAGES, "") would choose (so LC_ALL=C wins over a Japanese
 * LANG).  Read at every call so that a change of the environment between
 * two messages changes the language of the second. */
int tl_IsJapaneseLocale(void)
{
    static const char *const vars[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    for (const char *var : vars) {
        const char *value = getenv(var);
        if (value != NULL && value[0] != '\0')
            return value[0] == 'j' && value[1] == 'a';
    }
    return 0;
}

const char *tl_GetVersion(void)
{
    return tl_msgText(&MSG_VERSION);
}

const char *tl_GetCopyright(void)
{
    return tl_msgText(&MSG_COPYRIGHT);
}

const char *tl_GetContact(void)
{
    return tl_msgText(&MSG_CONTACT);
}

const char *tl_GetLicense(void)
{
    return tl_msgText(&MSG_LICENSE);
}

const char *tl_GetHelp(void)
{
    return tl_msgText(&MSG_HELP);
}
