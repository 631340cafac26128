/*
 * tl_budget.h - how much memory a run may use, asked of the machine, and
 * the run's budget record: the pool's size and every consumer's share.
 *
 * Without -W the run's budget follows the machine, not a fixed default:
 *
 *   base    = MemAvailable of /proc/meminfo, or the memory cgroup's limit
 *             when one is set and is lower (containers and CI runners kill
 *             a process that goes over its cgroup's limit, whatever the
 *             machine has free);
 *   margin  = a quarter of base, at least 64 MB: room for the process
 *             itself, the index beyond its estimate and other threads;
 *   usable  = base - margin, at least the 16 MB minimum pool.
 *
 * Input that fits usable with its index is sorted in memory; otherwise the
 * external road takes half of usable (tl_budget_external), which keeps a
 * chunk, its index and the merge buffers well inside what the machine has.
 * Standard input, whose size is unknown, takes the external share too: it
 * is sorted in memory when it fits in one chunk of it.
 *
 * The machine is read through small functions that take the texts of the
 * files, so that the rules can be tested on any text:
 *
 *   tl_parseMemAvailable   /proc/meminfo text    -> MemAvailable bytes
 *   tl_parseCgroupLimit    memory.max or memory.limit_in_bytes text
 *                                                -> limit bytes, or none
 *   tl_parseCgroupPath     /proc/self/cgroup text -> the memory cgroup
 *   tl_budget_settle       available, limit      -> base, margin, usable
 *   tl_budget_fromMachine  reads the files above, then settles
 *
 * Test hooks: the environment variable TOLVU_MEMINFO names a file read in
 * place of /proc/meminfo, and TOLVU_CGROUP_MEMORY_MAX a file read in place
 * of the cgroup's limit files (its text as a cgroup memory.max: "max" or a
 * number of bytes).  A hook naming a file that cannot be read counts as
 * that figure being unknown (no MemAvailable, no cgroup limit).  They exist
 * so that the sizing rule can be shown on chosen machines; nothing else
 * reads them.
 */
#ifndef TL_BUDGET_H
#define TL_BUDGET_H

#include "tl_common.h"

/* Where a run's budget came from. */
enum tl_budgetSource {
    TL_BUDGET_DEFAULT = 0, /* nothing known of the machine: the 64 MB default */
    TL_BUDGET_W,           /* -W, honoured as given */
    TL_BUDGET_AVAILABLE,   /* MemAvailable less the margin */
    TL_BUDGET_CGROUP       /* the cgroup limit (below MemAvailable) less the margin */
};

typedef struct tl_budget {
    long source;      /* a tl_budgetSource */
    long available;   /* MemAvailable in bytes, -1 when unknown */
    long cgroupLimit; /* the memory cgroup's limit in bytes, 0 when none */
    long base;        /* the smaller of the two known figures, 0 when none */
    long margin;      /* bytes kept back from base */
    long usable;      /* the budget: -W, or base less margin, or the default */
} tl_budget;

/* The MemAvailable figure of a /proc/meminfo text, in bytes; -1 when the
 * line is missing or is not a number of kB that fits 64 bits. */
long tl_parseMemAvailable(const char *text);

/* A cgroup limit text: v2 memory.max ("max" or bytes) or v1
 * memory.limit_in_bytes (bytes; "no limit" is a number near 2^63).  Returns
 * the limit in bytes, 0 for no limit, -1 when the text is neither. */
long tl_parseCgroupLimit(const char *text);

/* The path of this process's memory cgroup in a /proc/self/cgroup text:
 * the unified ("0::") line when bUnified, else the line whose controller
 * list names memory.  Returns 0 with the path (starting with "/") copied to
 * out, or 1 when there is no such line or it does not fit outSize. */
int tl_parseCgroupPath(const char *text, int bUnified, char *out, size_t outSize);

/* Fills base, margin, usable and source from available (-1: unknown) and
 * cgroupLimit (0: none) as the header describes. */
void tl_budget_settle(tl_budget *b, long available, long cgroupLimit);

/* Reads the machine (or the test hooks' files) and settles b. */
void tl_budget_fromMachine(tl_budget *b);

/* The budget the external road and standard input take: half of usable,
 * at least the minimum pool (all of usable when it is the default). */
long tl_budget_external(const tl_budget *b);

/* ==== the run's budget ==== */

/* Every memory figure of one run, in one record (runBudget), so that no
 * road sizes its buffers from a figure of its own:
 *
 *   asked     -W in bytes, 0 when not given (an order check asks nothing:
 *             it holds its input in memory whatever -W says)
 *   machine   where the budget came from: -W, the machine or the default
 *   need      what the input files and their index need in memory: T + 1 MB
 *             + X, X the index allowance doubled for the stable sort's
 *             second table (8 bytes a fixed-length record, T/4 for lines,
 *             T/2 or T for CSV with or without keys); 0 when no input size
 *             is known
 *   pool      the pool's size: the need when it fits the budget (in
 *             memory), else -W or the machine's external share; never
 *             below 16 MB; then what a fallback had
 *   external  the budget the roads share out, below: the pool's size, or
 *             the default once the in-memory road's buffer was refused (a
 *             range of a partition keeps its size when only the smallest
 *             pool could be had, which passes the rest on to the C heap)
 *
 * and the shares of external, each for one consumer.  TL_MEM_RESERVE is
 * held back first (room) for the small blocks a road takes besides them:
 *
 *   chunk        bytes of input in one chunk of the split or of standard
 *                input, by the layout, out of room (0 at least); the rest
 *                of room is the chunk's index:
 *                  fixed  whole records, each leaving 16 bytes for its list
 *                         slot and the stable sort's second slot, and the
 *                         threaded sort's tables when a chunk of that size
 *                         is sorted on threads; at least one record
 *                  lines  three quarters, a quarter for the RecordInfo
 *                         entries and slots
 *                  CSV    half with sort keys, a quarter without (the key
 *                         table then locates every column)
 *                a road may take less (a file smaller than its chunk, the
 *                split's density probe, standard input past its first
 *                chunk), never more
 *   indexRoom    a chunk with its index: what the split's density probe
 *                fits (tl_fitChunk), and what standard input's buffer
 *                leaves its blocks' index
 *   recordRoom   the most one record's widened read may take
 *   mergeRoom    the blocks' merge: shared among the output buffer, the
 *                gathered output and the block buffers
 *   mergeGather  bytes of output the blocks' merge gathers before one
 *                write: 4 MB, at most an eighth of room; 0 (none) below
 *                64 KB
 *   rangeRoom    the merge of ranges on several threads: what the threads'
 *                windows, scans and gathers share
 *   rangeSamples the bytes its sample records may take: a 16th of room
 *   blockGather  each of the two buffers a block is gathered in when
 *                written on a thread of its own: at most a 32nd of external
 *
 * Use, in order: tl_budget_sizePool (the sizing rule; sets the shares of
 * the pool's size), tl_budget_createPool (the pool, with its fallbacks),
 * and tl_budget_share again wherever the run's budget changes. */
typedef struct tl_runBudget {
    long asked;
    tl_budget machine;
    long need;
    long pool;
    int bFellBack;  /* 1 when the pool of the computed size could not be had */
    long external;
    long room;
    long chunk;
    long indexRoom;
    long recordRoom;
    long mergeRoom;
    long mergeGather;
    long rangeRoom;
    long rangeSamples;
    long blockGather;
} tl_runBudget;

/* The run's budget: zero before the pool is sized and after each run. */
extern tl_runBudget runBudget;

/* Sizes the pool of b for the input files of argsInfo (totalFileSize, the
 * layout) within asked (-W, 0 when not given), as the record above says;
 * sets argsInfo.bMemory when input files are given (1: they are sorted in
 * memory, 0: through the temporary file), and every share of the pool's
 * size.  Under -Verbose it prints the budget and where it came from, and
 * the minimum when the pool is raised to it.  Returns b->pool. */
long tl_budget_sizePool(tl_runBudget *b, long asked);

/* What a pool that cannot be had falls back to. */
enum tl_poolFallback {
    /* the default, then the minimum, each only when smaller than the size
     * that failed, each said; the input files then go external and the
     * shares follow the smaller pool */
    TL_POOL_ANNOUNCED,
    /* straight to the minimum, without a word, the shares kept */
    TL_POOL_QUIET
};

/* Creates memPool of b->pool bytes, with the fallbacks of how (a
 * tl_poolFallback); b->pool is then the size created.  0, or 1 after the
 * message that no pool could be had. */
int tl_budget_createPool(tl_runBudget *b, int how);

/* Sets b->external and every share of it. */
void tl_budget_share(tl_runBudget *b, long external);

#endif /* TL_BUDGET_H */
