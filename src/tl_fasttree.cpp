/*
 * tl_fasttree.cpp - the loser tree over the front records of sorted runs
 * (interface in tl_fastsort.h), which the block merge of a run that is
 * not verbose plays.
 *
 * The block merge picks its next record with a loser tree: node[p] for p
 * in 1 .. n - 1 holds the run that lost the match at p, node[0] the
 * overall winner; leaf i (run i) sits at n + i, and the match at p is
 * played between its children 2p and 2p + 1.  After the
 * winner's front record changes, only the matches on its way to the root
 * are played again: log2 n comparisons per record, each an inline twin of
 * the in-memory comparator that orders the items.
 *
 * Where the order starts with a byte key (or the whole record) or one
 * numeric key of a fixed or variable-length record, every front keeps the
 * first eight bytes of that key (or its value) as an unsigned number that
 * orders as the key does; two fronts whose numbers differ are ordered
 * without touching their records, and only equal numbers need the twin.
 */
#include "tl_fastsort.h"

#include "tl_fastsort_impl.h"
#include "tl_keycmp.h"
#include "tl_memory.h"
#include "tl_utils.h"

struct tl_fastTree {
    long n;
    long *node;     /* node[0] winner, node[1 .. n - 1] losers */
    void **front;   /* caller's items; NULL for a finished run */
    const long *tie;/* caller's tie-breaks: lower first among equal records */
    uint64_t *pre;  /* cached key prefixes, NULL when none is kept */
    int preKind;    /* what the prefix is taken from (fastPre*) */
    void (*replay)(tl_fastTree *t, long run);
    void (*build)(tl_fastTree *t, long *win);
};

enum { fastPreNone, fastPreFixKey, fastPreFixTotal, fastPreVarKey, fastPreVarTotal, fastPreCsvKey };

/* The prefix of an item for prefix kind PK (a fastPre* other than None). */
template <int PK>
static inline uint64_t fastPrefixOf(const void *item)
{
    if (PK == fastPreCsvKey) {
        /* The first key column's value, read once per record instead of
         * at every match: the order number the packed index takes from it,
         * so -N's empty values and quoted values order as compared. */
        const RecordInfo_csv *r = (const RecordInfo_csv *)item;
        const KeyInfo *k = &argsInfo.arrSortKey[0];
        KeyInfo_csv c = tl_kcKeyAt(r->keyInfo, 0);
        tl_kcText t = tl_kcCsvValue(r->addr + c.srtPos, c.len);
        int bNullLast = (int)argsInfo.bNullLastOut;
        if (k->type == General)
            return tl_kcGeneralOrder(t, k->srtSeq, bNullLast);
        if (k->type != Num)
            return tl_kcTextOrder(t, k->type, k->srtSeq, bNullLast);
        uint64_t v = (uint64_t)atol2(t.p, t.n) ^ 0x8000000000000000ULL;
        if (k->srtSeq == Desc)
            v = ~v;
        if (bNullLast)
            v = t.n == 0 ? ~UINT64_C(0) : v >> 1;
        return v;
    }
    const char *rec;
    long len;
    if (PK == fastPreFixKey || PK == fastPreFixTotal) {
        rec = (const char *)item;
        len = argsInfo.recLen;
    } else {
        rec = ((const RecordInfo *)item)->addr;
        len = ((const RecordInfo *)item)->len;
    }
    uint64_t v;
    int seq;
    if (PK == fastPreFixTotal || PK == fastPreVarTotal) {
        v = fastBytePrefix(rec, tl_kcBodyLen(len));
        seq = (int)argsInfo.bRecSort;
    } else {
        const KeyInfo *k = &argsInfo.arrSortKey[0];
        tl_kcText t = tl_kcKeyText(k, rec, len);
        if (k->type == Num)
            v = (uint64_t)atol2(t.p, t.n) ^ 0x8000000000000000ULL;
        else
            v = fastBytePrefix(t.p, t.n);
        seq = (int)k->srtSeq;
    }
    return seq == Desc ? ~v : v;
}

/* Whether run i's front goes before run j's; a finished run goes last. */
template <fastItemCmp CMP, int PK>
static inline bool fastTreeBefore(const tl_fastTree *t, long i, long j)
{
    const void *a = t->front[i], *b = t->front[j];
    if (b == NULL)
        return a != NULL;
    if (a == NULL)
        return false;
    if (PK != fastPreNone) {
        uint64_t x = t->pre[i], y = t->pre[j];
        if (x != y)
            return x < y;
    }
    int r = CMP(a, b);
    if (r != 0)
        return r < 0;
    return t->tie[i] < t->tie[j];
}

/* A finished run's prefix is the highest number: against any other prefix
 * it loses without a look at the items, and on equal numbers the full
 * test (which knows finished runs) decides. */
template <fastItemCmp CMP, int PK>
static void fastTreeReplay(tl_fastTree *t, long run)
{
    if (PK != fastPreNone)
        t->pre[run] = t->front[run] != NULL ? fastPrefixOf<PK>(t->front[run]) : ~(uint64_t)0;
    long w = run;
    long *node = t->node;
    for (long p = (t->n + run) >> 1; p > 0; p >>= 1) {
        long l = node[p];
        bool b;
        if (PK != fastPreNone) {
            /* Most matches are settled by the prefixes; their outcome is
             * data, so it is selected rather than branched on. */
            uint64_t x = t->pre[l], y = t->pre[w];
            b = x != y ? x < y : fastTreeBefore<CMP, PK>(t, l, w);
        } else {
            b = fastTreeBefore<CMP, PK>(t, l, w);
        }
        long nw = b ? l : w;
        node[p] = b ? w : l;
        w = nw;
    }
    node[0] = w;
}

/* All matches from the leaves up; win is scratch of 2n entries. */
template <fastItemCmp CMP, int PK>
static void fastTreeBuild(tl_fastTree *t, long *win)
{
    long n = t->n;
    for (long i = 0; i < n; i++) {
        win[n + i] = i;
        if (PK != fastPreNone)
            t->pre[i] = t->front[i] != NULL ? fastPrefixOf<PK>(t->front[i]) : ~(uint64_t)0;
    }
    for (long p = n - 1; p > 0; p--) {
        long a = win[2 * p], b = win[2 * p + 1];
        if (fastTreeBefore<CMP, PK>(t, b, a)) {
            win[p] = b;
            t->node[p] = a;
        } else {
            win[p] = a;
            t->node[p] = b;
        }
    }
    t->node[0] = n > 1 ? win[1] : 0;
}

tl_fastTree *tl_fastTree_create(long n, tl_orderKind kind, void **front, const long *tie)
{
    if (n < 1)
        return NULL;
    const KeyInfo *k0 = argsInfo.keyNums > 0 ? &argsInfo.arrSortKey[0] : NULL;
    int bKeyPre = k0 != NULL && (k0->type == Num || k0->type == Ascii);
    int preKind = fastPreNone;
    switch (kind) {
    case TL_ORDER_FIX_WHOLE: preKind = fastPreFixTotal; break;
    case TL_ORDER_VAR_WHOLE: preKind = fastPreVarTotal; break;
    case TL_ORDER_FIX_KEYS: preKind = bKeyPre ? fastPreFixKey : fastPreNone; break;
    case TL_ORDER_VAR_KEYS: preKind = bKeyPre ? fastPreVarKey : fastPreNone; break;
    case TL_ORDER_CSV_KEYS: preKind = k0 != NULL ? fastPreCsvKey : fastPreNone; break;
    default: break;
    }

    void (*replay)(tl_fastTree *, long) = NULL;
    void (*build)(tl_fastTree *, long *) = NULL;
    bool pre = preKind != fastPreNone;
    /* The prefix kinds a comparator's layout can have. */
#define TL_FAST_TREE_SET(C, PK)                                                \
    do {                                                                       \
        replay = fastTreeReplay<C, PK>;                                        \
        build = fastTreeBuild<C, PK>;                                          \
    } while (0)
#define TL_FAST_TREE_PICK(C, PK)                                               \
    do {                                                                       \
        if (pre)                                                               \
            TL_FAST_TREE_SET(C, PK);                                           \
        else                                                                   \
            TL_FAST_TREE_SET(C, fastPreNone);                                  \
    } while (0)
    switch (kind) {
    case TL_ORDER_FIX_KEYS: TL_FAST_TREE_PICK(fastCmp_fix, fastPreFixKey); break;
    case TL_ORDER_FIX_WHOLE: TL_FAST_TREE_PICK(fastCmp_fixTotal, fastPreFixTotal); break;
    case TL_ORDER_VAR_KEYS: TL_FAST_TREE_PICK(fastCmp_var, fastPreVarKey); break;
    case TL_ORDER_VAR_WHOLE: TL_FAST_TREE_PICK(fastCmp_varTotal, fastPreVarTotal); break;
    case TL_ORDER_CSV_KEYS: TL_FAST_TREE_PICK(fastCmp_csv, fastPreCsvKey); break;
    case TL_ORDER_CSV_WHOLE: TL_FAST_TREE_SET(fastCmp_csvTotal, fastPreNone); break;
    default: return NULL;
    }
#undef TL_FAST_TREE_SET
#undef TL_FAST_TREE_PICK

    tl_fastTree *t = (tl_fastTree *)tl_malloc(memPool, (long)sizeof(tl_fastTree));
    if (t == NULL)
        return NULL;
    t->n = n;
    t->front = front;
    t->tie = tie;
    t->preKind = preKind;
    t->replay = replay;
    t->build = build;
    t->node = (long *)tl_malloc(memPool, n * (long)sizeof(long));
    t->pre = pre ? (uint64_t *)tl_malloc(memPool, n * (long)sizeof(uint64_t)) : NULL;
    long *win = (long *)tl_malloc(memPool, 2 * n * (long)sizeof(long));
    if (t->node == NULL || (pre && t->pre == NULL) || win == NULL) {
        tl_free(memPool, win);
        tl_fastTree_destroy(t);
        return NULL;
    }
    build(t, win);
    tl_free(memPool, win);
    return t;
}

void tl_fastTree_destroy(tl_fastTree *t)
{
    if (t == NULL)
        return;
    tl_free(memPool, t->node);
    tl_free(memPool, t->pre);
    tl_free(memPool, t);
}

void tl_fastTree_rebuild(tl_fastTree *t, long *win)
{
    t->build(t, win);
}

long tl_fastTree_winner(const tl_fastTree *t)
{
    long w = t->node[0];
    return t->front[w] != NULL ? w : -1;
}

void tl_fastTree_replay(tl_fastTree *t, long run)
{
    t->replay(t, run);
}
