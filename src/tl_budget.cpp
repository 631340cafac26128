/*
 * tl_budget.cpp - the machine's memory as a run's budget, the pool sized
 * and created from it, and the shares the roads take of it (rules, the
 * run's record and test hooks in tl_budget.h).
 *
 * The driver and a partition's range sort both size their pool here and
 * nowhere else, and every road reads its figures from runBudget: a budget
 * that changes during a run (a pool fallback, the in-memory buffer
 * refused) changes every share at once, through tl_budget_share.
 *
 * The cgroup limit is looked for where systemd, Docker and the CI runners
 * mount the hierarchies: the unified hierarchy at /sys/fs/cgroup (its
 * memory.max files) and the version 1 memory controller at
 * /sys/fs/cgroup/memory (memory.limit_in_bytes).  A limit set on any
 * ancestor binds the process too, so the walk reads every folder from the
 * process's own cgroup up to the mount point and keeps the lowest limit.
 * Inside a cgroup namespace the path in /proc/self/cgroup may not exist
 * under the mount; the walk then still reaches the mount point, which is
 * the container's own cgroup.
 */
#include "tl_budget.h"

#include "tl_memory.h"
#include "tl_message.h"
#include "tl_sort.h"
#include "tl_types.h"

#include <fcntl.h>

/* Files larger than this are not what this module reads (meminfo is about
 * 1.5 KB, a cgroup list a few hundred bytes). */
#define TL_BUDGET_TEXT_MAX 16384

/* Limits from this value up mean "no limit": cgroup version 1 writes its
 * unlimited value as the largest page multiple below 2^63. */
#define TL_CGROUP_UNLIMITED (1L << 62)

/* The least margin kept back from the machine's figure: the interpreter,
 * the stream buffers and the index beyond its estimate need some room even
 * on a small machine. */
#define TL_BUDGET_MARGIN_MIN 0x4000000L

#define TL_CGROUP_V2_ROOT "/sys/fs/cgroup"
#define TL_CGROUP_V1_ROOT "/sys/fs/cgroup/memory"

/* A decimal count at *p (after blanks), stored in *out with *p moved past
 * it.  0, or 1 when there are no digits or the count does not fit. */
static int tl_budget_readCount(const char **p, long *out)
{
    const char *s = *p;
    while (*s == ' ' || *s == '\t')
        s++;
    if (*s < '0' || *s > '9')
        return 1;
    long v = 0;
    for (; *s >= '0' && *s <= '9'; s++) {
        if (__builtin_mul_overflow(v, 10L, &v) || __builtin_add_overflow(v, (long)(*s - '0'), &v))
            return 1;
    }
    *p = s;
    *out = v;
    return 0;
}

/* Whether only blanks and newlines are left at s. */
static int tl_budget_onlyBlanks(const char *s)
{
    while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r')
        s++;
    return *s == '\0';
}

long tl_parseMemAvailable(const char *text)
{
    static const char key[] = "MemAvailable:";
    for (const char *line = text; line != NULL && *line != '\0';) {
        if (strncmp(line, key, sizeof key - 1) == 0) {
            const char *p = line + sizeof key - 1;
            long kb;
            if (tl_budget_readCount(&p, &kb) != 0)
                return -1;
            while (*p == ' ' || *p == '\t')
                p++;
            if (strncmp(p, "kB", 2) != 0)
                return -1;
            long bytes;
            if (__builtin_mul_overflow(kb, 1024L, &bytes))
                return -1;
            return bytes;
        }
        line = strchr(line, '\n');
        if (line != NULL)
            line++;
    }
    return -1;
}

long tl_parseCgroupLimit(const char *text)
{
    const char *p = text;
    while (*p == ' ' || *p == '\t')
        p++;
    if (strncmp(p, "max", 3) == 0)
        return tl_budget_onlyBlanks(p + 3) ? 0 : -1;
    long v;
    if (tl_budget_readCount(&p, &v) != 0) {
        /* A number too large for 64 bits is no limit either. */
        const char *q = p;
        while (*q >= '0' && *q <= '9')
            q++;
        return q > p && tl_budget_onlyBlanks(q) ? 0 : -1;
    }
    if (!tl_budget_onlyBlanks(p))
        return -1;
    return v >= TL_CGROUP_UNLIMITED ? 0 : v;
}

int tl_parseCgroupPath(const char *text, int bUnified, char *out, size_t outSize)
{
    for (const char *line = text; line != NULL && *line != '\0';) {
        const char *end = strchr(line, '\n');
        size_t len = end != NULL ? (size_t)(end - line) : strlen(line);
        /* hierarchy-id:controller-list:path */
        const char *c1 = (const char *)memchr(line, ':', len);
        const char *c2 = c1 != NULL ? (const char *)memchr(c1 + 1, ':', len - (size_t)(c1 + 1 - line)) : NULL;
        if (c2 != NULL) {
            size_t idLen = (size_t)(c1 - line);
            size_t listLen = (size_t)(c2 - c1 - 1);
            int match = 0;
            if (bUnified) {
                match = idLen == 1 && line[0] == '0' && listLen == 0;
            } else {
                /* the list is comma-separated: "memory" as one whole name */
                const char *n = c1 + 1;
                while (!match && n < c2) {
                    const char *comma = (const char *)memchr(n, ',', (size_t)(c2 - n));
                    const char *nameEnd = comma != NULL ? comma : c2;
                    match = nameEnd - n == 6 && strncmp(n, "memory", 6) == 0;
                    n = nameEnd + 1;
                }
            }
            size_t pathLen = len - (size_t)(c2 + 1 - line);
            if (match && pathLen > 0 && c2[1] == '/') {
                if (pathLen + 1 > outSize)
                    return 1;
                memcpy(out, c2 + 1, pathLen);
                out[pathLen] = '\0';
                return 0;
            }
        }
        line = end != NULL ? end + 1 : NULL;
    }
    return 1;
}

void tl_budget_settle(tl_budget *b, long available, long cgroupLimit)
{
    b->available = available;
    b->cgroupLimit = cgroupLimit > 0 ? cgroupLimit : 0;
    b->base = 0;
    b->margin = 0;
    if (b->cgroupLimit > 0 && (available < 0 || b->cgroupLimit < available)) {
        b->source = TL_BUDGET_CGROUP;
        b->base = b->cgroupLimit;
    } else if (available >= 0) {
        b->source = TL_BUDGET_AVAILABLE;
        b->base = available;
    } else {
        b->source = TL_BUDGET_DEFAULT;
        b->usable = TL_MEM_DEFAULT;
        return;
    }
    b->margin = b->base / 4 > TL_BUDGET_MARGIN_MIN ? b->base / 4 : TL_BUDGET_MARGIN_MIN;
    b->usable = b->base - b->margin;
    if (b->usable < TL_MEM_MIN)
        b->usable = TL_MEM_MIN;
}

long tl_budget_external(const tl_budget *b)
{
    /* Knowing nothing of the machine, the default is all there is. */
    if (b->source == TL_BUDGET_DEFAULT)
        return b->usable;
    long half = b->usable / 2;
    return half > TL_MEM_MIN ? half : TL_MEM_MIN;
}

/* The text of the file at path, at most TL_BUDGET_TEXT_MAX - 1 bytes, in
 * buf (terminated).  0, or 1 when it cannot be read. */
static int tl_budget_readText(const char *path, char *buf)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 1;
    size_t got = 0;
    for (;;) {
        ssize_t n = read(fd, buf + got, TL_BUDGET_TEXT_MAX - 1 - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += (size_t)n;
        if (got == TL_BUDGET_TEXT_MAX - 1)
            break;
    }
    close(fd);
    buf[got] = '\0';
    return got > 0 ? 0 : 1;
}

/* MemAvailable in bytes, -1 when unknown.  Kernels older than 3.14 have no
 * MemAvailable line; the free pages are the nearest figure they give. */
static long tl_budget_available(char *buf)
{
    const char *hook = getenv("TOLVU_MEMINFO");
    if (hook != NULL)
        return tl_budget_readText(hook, buf) == 0 ? tl_parseMemAvailable(buf) : -1;
    if (tl_budget_readText("/proc/meminfo", buf) == 0) {
        long v = tl_parseMemAvailable(buf);
        if (v >= 0)
            return v;
    }
    long pages = sysconf(_SC_AVPHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    long bytes;
    if (pages <= 0 || pageSize <= 0 || __builtin_mul_overflow(pages, pageSize, &bytes))
        return -1;
    return bytes;
}

/* The lowest limit (bytes, 0 for none) in the file named leaf in the
 * folder root + path and in every folder above it up to root. */
static long tl_budget_walkLimits(const char *root, const char *path, const char *leaf, char *buf)
{
    char dir[PATH_MAX];
    int n = snprintf(dir, sizeof dir, "%s%s", root, strcmp(path, "/") == 0 ? "" : path);
    if (n < 0 || (size_t)n >= sizeof dir)
        return 0;
    size_t rootLen = strlen(root);
    long lowest = 0;
    for (;;) {
        char file[PATH_MAX + 32];
        snprintf(file, sizeof file, "%s/%s", dir, leaf);
        if (tl_budget_readText(file, buf) == 0) {
            long limit = tl_parseCgroupLimit(buf);
            if (limit > 0 && (lowest == 0 || limit < lowest))
                lowest = limit;
        }
        size_t len = strlen(dir);
        if (len <= rootLen)
            break;
        char *slash = strrchr(dir + rootLen, '/');
        if (slash == NULL)
            break;
        *slash = '\0';
    }
    return lowest;
}

/* The memory cgroup's limit in bytes, 0 when none is set or known. */
static long tl_budget_cgroupLimit(char *buf)
{
    const char *hook = getenv("TOLVU_CGROUP_MEMORY_MAX");
    if (hook != NULL) {
        long v = tl_budget_readText(hook, buf) == 0 ? tl_parseCgroupLimit(buf) : 0;
        return v > 0 ? v : 0;
    }
    if (tl_budget_readText("/proc/self/cgroup", buf) != 0)
        return 0;
    char v2[PATH_MAX], v1[PATH_MAX];
    int bV2 = tl_parseCgroupPath(buf, 1, v2, sizeof v2) == 0;
    int bV1 = tl_parseCgroupPath(buf, 0, v1, sizeof v1) == 0;
    long lowest = 0;
    if (bV2) {
        long l = tl_budget_walkLimits(TL_CGROUP_V2_ROOT, v2, "memory.max", buf);
        if (l > 0)
            lowest = l;
    }
    if (bV1) {
        long l = tl_budget_walkLimits(TL_CGROUP_V1_ROOT, v1, "memory.limit_in_bytes", buf);
        if (l > 0 && (lowest == 0 || l < lowest))
            lowest = l;
    }
    return lowest;
}

void tl_budget_fromMachine(tl_budget *b)
{
    char *buf = (char *)malloc(TL_BUDGET_TEXT_MAX);
    if (buf == NULL) {
        tl_budget_settle(b, -1, 0);
        return;
    }
    long available = tl_budget_available(buf);
    long limit = tl_budget_cgroupLimit(buf);
    free(buf);
    tl_budget_settle(b, available, limit);
}

/* ==== the run's budget ==== */

tl_runBudget runBudget;

/* Bytes the input files and their index need in memory: T + 1 MB + X, X
 * doubled for the stable sort's second table; LONG_MAX when that does not
 * fit a long. */
static long tl_budget_need(long total)
{
    long index;
    switch (tl_runLayout()) {
    case TL_LAYOUT_FIXED:
        index = argsInfo.totalRecNum * 8;
        break;
    case TL_LAYOUT_CSV:
        index = argsInfo.keyNums > 0 ? total / 2 : total;
        break;
    default:
        index = total / 4;
        break;
    }

    long need;
    if (__builtin_add_overflow(index, index, &index))
        return LONG_MAX;
    if (__builtin_add_overflow(total, TL_MEM_RESERVE, &need) ||
        __builtin_add_overflow(need, index, &need))
        return LONG_MAX;
    return need;
}

static void tl_budget_print(const tl_budget *b)
{
    switch (b->source) {
    case TL_BUDGET_W:
        tl_printMsg(&MSG_DRV_V_BUDGET_W, TL_KB_UP(b->usable));
        break;
    case TL_BUDGET_AVAILABLE:
        tl_printMsg(&MSG_DRV_V_BUDGET_AVAILABLE, TL_KB_UP(b->usable), TL_KB_UP(b->available),
                    TL_KB_UP(b->margin));
        break;
    case TL_BUDGET_CGROUP:
        tl_printMsg(&MSG_DRV_V_BUDGET_CGROUP, TL_KB_UP(b->usable), TL_KB_UP(b->cgroupLimit),
                    b->available >= 0 ? TL_KB_UP(b->available) : -1L, TL_KB_UP(b->margin));
        break;
    default:
        tl_printMsg(&MSG_DRV_V_BUDGET_DEFAULT, TL_KB_UP(b->usable));
        break;
    }
}

/* The pool's size before the minimum: the need when it fits (in memory),
 * else -W, which is the external road's budget as given, or the share the
 * external road takes of what the machine has. */
static long tl_budget_poolWanted(tl_runBudget *b)
{
    long total = argsInfo.totalFileSize;
    if (total == 0) {
        /* No input size to go by (standard input, or only empty files):
         * -W as given, or the share the external road would take, so that
         * standard input is sorted in memory when it fits one chunk of it.
         * The pool's pages are only touched as data arrives. */
        return b->asked != 0 ? b->asked : tl_budget_external(&b->machine);
    }
    b->need = tl_budget_need(total);
    if (b->need <= b->machine.usable) {
        argsInfo.bMemory = 1;
        return b->need;
    }
    argsInfo.bMemory = 0;
    return b->asked != 0 ? b->asked : tl_budget_external(&b->machine);
}

long tl_budget_sizePool(tl_runBudget *b, long asked)
{
    memset(b, 0, sizeof *b);
    b->asked = asked;
    if (asked != 0) {
        b->machine.source = TL_BUDGET_W;
        b->machine.available = -1;
        b->machine.usable = asked;
    } else {
        tl_budget_fromMachine(&b->machine);
    }
    if (VERBOSE)
        tl_budget_print(&b->machine);

    b->pool = tl_budget_poolWanted(b);
    if (b->pool < TL_MEM_MIN) {
        if (VERBOSE)
            tl_printMsg(&MSG_MEMSIZE_USE_MIN, TL_KB_TRUNC(TL_MEM_MIN));
        b->pool = TL_MEM_MIN;
    }
    tl_budget_share(b, b->pool);
    return b->pool;
}

int tl_budget_createPool(tl_runBudget *b, int how)
{
    static const long smaller[2] = {TL_MEM_DEFAULT, TL_MEM_MIN};
    static const tl_msg *const trying[2] = {&MSG_DRV_POOL_DEFAULT, &MSG_DRV_POOL_MINIMUM};
    int bAnnounced = how == TL_POOL_ANNOUNCED;
    memPool = tl_mem_pool_create(b->pool, 1);
    for (int i = bAnnounced ? 0 : 1; memPool == NULL && i < 2; i++) {
        if (bAnnounced) {
            if (smaller[i] >= b->pool)
                continue;
            tl_printMsg(trying[i], TL_KB_UP(b->pool), tl_reasonText(ENOMEM), TL_KB_TRUNC(smaller[i]));
            argsInfo.bMemory = 0;
            b->bFellBack = 1;
            tl_budget_share(b, smaller[i]);
        }
        b->pool = smaller[i];
        memPool = tl_mem_pool_create(b->pool, 1);
    }
    if (memPool != NULL)
        return 0;
    tl_printFailure(&MSG_DRV_POOL_NONE, ENOMEM, TL_KB_UP(b->pool));
    return 1;
}

/* Bytes of input in one chunk (see the record in tl_budget.h). */
static long tl_budget_chunk(long room)
{
    if (room < 0)
        room = 0;
    if (argsInfo.bFixVar == Fix) {
        long recLen = argsInfo.recLen;
        long slot = 16 + tl_sortIndexExtra(room);
        long chunk = recLen * (room / (recLen + slot));
        return chunk >= recLen ? chunk : recLen;
    }
    if (argsInfo.bCsv)
        return room / (argsInfo.keyNums > 0 ? 2 : 4);
    return 3 * (room / 4);
}

/* The blocks' merge gathers its output in a buffer of 4 MB where an eighth
 * of the room allows it, smaller in a small budget, where the files'
 * buffers may need to widen for long records; none below 64 KB. */
static long tl_budget_mergeGather(long room)
{
    long size = 0x400000L;
    if (size > room / 8)
        size = room / 8;
    return size >= 0x10000L ? size : 0;
}

void tl_budget_share(tl_runBudget *b, long external)
{
    b->external = external;
    b->room = external - TL_MEM_RESERVE;
    b->chunk = tl_budget_chunk(b->room);
    b->indexRoom = b->room;
    b->recordRoom = b->room;
    b->mergeRoom = b->room;
    b->mergeGather = tl_budget_mergeGather(b->room);
    b->rangeRoom = b->room;
    /* The samples' bytes stay a small part of the budget. */
    b->rangeSamples = b->room / 16;
    /* Below 256 MB the two buffers take no more pages than one did. */
    b->blockGather = external / 32;
}
