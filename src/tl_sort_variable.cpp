/*
 * tl_sort_variable.cpp
 *
 * What is particular to newline-ended (variable-length) records: the index
 * builder, the split's chunk size and the presorted merge's comparators.
 * The rest of each road is tl_sort's shared engine.
 *
 * Interface in call order: _tl_get_indexList_variable2 (in memory, per
 * chunk and per presorted load); tl_splitSortFile_variable, then
 * tl_mergeSortFile_variable (external); tl_mergeSortMultiFile_variable (-M).
 *
 * Data layout.  Each record is one RecordInfo {len, addr} in a pool array
 * (recordInfoArray), the list holding pointers into that array; in the
 * temporary file a record is its 32-bit length followed by its bytes (both
 * drawn in tl_sort.h).  The builder's two passes are described below.
 *
 * Hidden inputs and outputs: argsInfo.sep (the newline code) and keyMaxPos
 * (records shorter than it go to the error file); the builder sets
 * recordInfoArray and bufDealedSize and raises argsInfo.maxRecLen.
 */
#include "tl_sort_variable.h"
#include "tl_budget.h"
#include "tl_control.h"
#include "tl_index.h"
#include "tl_memory.h"
#include "tl_list.h"
#include "tl_utils.h"
#include "tl_message.h"
#include "tl_sort.h"
#include "tl_parallel.h"
#include "tl_io.h"
#include "tl_keycmp.h"

#include <stdlib.h>

/* ==== index builder ==== */

/*
 * The index is built in two passes.  The first cuts the buffer at the newline
 * code into a RecordInfo array that grows by an estimate of the records still
 * to come; the second walks the array backwards, sends the records too short
 * for the keys to the error file (so one buffer's rejects reach it last
 * first) and fills the list from its end, so that the kept records stay in
 * input order without moving any slot twice.
 */

/* The sequential cut's state (tl_cutSequential). */
typedef struct tl_varSeq {
    char *cmt;    /* the buffer */
    long size;    /* its bytes */
} tl_varSeq;

/* No newline code ends the bytes left: a record continued in the next
 * chunk, which the caller carries however long it is, or, at the end of the
 * input, its last record. */
static inline char *tl_varSeqFind(tl_varSeq *, char *p, char **plimit, int *)
{
    return tl_findstr(p, *plimit - p, argsInfo.sep);
}

/* Scale by how many records of the average length seen so far the buffer
 * still holds, plus one round: uniformly long records need a single
 * reallocation. */
static long tl_varSeqGrow(const tl_varSeq *s, long cap, char *p)
{
    return cap * (s->size / (p - s->cmt) + 1);
}

static inline void tl_varSeqFill(RecordInfo *e, char *p, long len)
{
    e->len = (int)len;
    e->addr = p;
}

/* Cuts the buffer of b into records; stores them in b->arr (grown as
 * needed, capacity in b->cap) and returns their number, or -1 after a
 * message.  bufDealedSize becomes the bytes the records cover. */
static long cutRecords_variable(tl_indexBuild *b)
{
    tl_varSeq s = {b->cmt, b->size > 0 ? b->size : 0};
    return tl_cutSequential<RecordInfo, tl_varSeq, tl_varSeqFind, tl_varSeqGrow, tl_varSeqFill>(b, &s);
}

/* ---- cutting on several threads ---- */

/*
 * A whole input is cut on several threads: it is divided into slices that
 * begin right after a newline code, every thread counts the records of its
 * slice, the run's thread makes the array for all of them, and every thread
 * fills its part.  A newline code none of whose beginnings is also its end
 * ("\n", "\r\n", but not "aa") has occurrences that never overlap, so the
 * cut after any one of them is a record boundary of the sequential cut too.
 * When no record is too short for the keys the threads also fill the list;
 * otherwise the run's thread walks the records as the sequential builder
 * does, so the error file receives them in the very same order.
 */

/* 1 when a proper beginning of sep is also its end. */
static int tl_sepOverlaps(const char *sep, long len)
{
    for (long k = 1; k < len; k++)
        if (memcmp(sep, sep + len - k, (size_t)k) == 0)
            return 1;
    return 0;
}

static void tl_varCutTask(void *ctx, int t)
{
    tl_cutSlices *c = (tl_cutSlices *)ctx;
    const char *sep = argsInfo.sep;
    long sepLen = argsInfo.sep_len;
    char *p = c->cmt + c->from[t], *end = c->cmt + c->from[t + 1];
    long n = 0, bytes = 0, maxLen = 0, shortRecs = 0;
    RecordInfo *arr = c->arr != NULL ? (RecordInfo *)c->arr + c->first[t] : NULL;
    while (p < end) {
        /* Only the last slice can end without a newline code. */
        char *next;
        int r = tl_cutRecord(p, end, tl_findstr(p, end - p, sep), sepLen, 1, 0, &next);
        if (r < 0) {
            tl_cutNoteLong(c, t, p, next - p);
            return;
        }
        if (r == 0)
            break;
        long len = next - p;
        if (arr != NULL) {
            arr[n].len = (int)len;
            arr[n].addr = p;
            bytes += len;
            if (len > maxLen)
                maxLen = len;
            if (len < argsInfo.keyMaxPos)
                shortRecs++;
        }
        n++;
        p = next;
    }
    c->count[t] = n;
    c->bytes[t] = bytes;
    c->maxLen[t] = maxLen;
    c->shortRecs[t] = shortRecs;
}

/* from[0 .. threads]: slices of the size bytes at cmt that each begin right
 * after a newline code (the first at 0, from[threads] = size). */
static void tl_varSlices(const char *cmt, long size, int threads, long *from)
{
    from[0] = 0;
    for (int t = 1; t < threads; t++) {
        long s = size / threads * t;
        if (s < from[t - 1])
            s = from[t - 1];
        char *found = s < size ? tl_findstr(cmt + s, size - s, argsInfo.sep) : NULL;
        from[t] = found != NULL ? found - cmt + argsInfo.sep_len : size;
    }
    from[threads] = size;
}

/* Slices of nearly equal size, each starting right after a newline code. */
static int tl_varCutStarts(tl_cutSlices *c)
{
    tl_varSlices(c->cmt, c->size, c->tasks, c->from);
    return 0;
}

static const tl_cutSteps tl_cutSteps_variable = {
    tl_varCutStarts, tl_varCutTask, 1,
};

/* The cut shared by b->threads threads of the first b->whole bytes (whole
 * records) into a new array b->arr; the records too short for the keys are
 * counted into b->rejects.  The number of records, or -1 after a message. */
static long tl_cutShared_variable(tl_indexBuild *b)
{
    return tl_cutShared(b, &tl_cutSteps_variable, (long)sizeof(RecordInfo));
}

/* The offset just past the last newline code among the size bytes at p, or
 * 0 when there is none. */
static long tl_lastSepEnd(const char *p, long size)
{
    long k = argsInfo.sep_len;
    if (k < 1)
        return 0;
    char last = argsInfo.sep[k - 1];
    for (long i = size - 1; i >= k - 1; i--) {
        const char *q = (const char *)memrchr(p + k - 1, last, (size_t)(i - (k - 1) + 1));
        if (q == NULL)
            return 0;
        i = q - p;
        if (memcmp(q - (k - 1), argsInfo.sep, (size_t)k) == 0)
            return i + 1;
    }
    return 0;
}

/* ---- the layout's steps of the index frame (tl_index.h) ---- */

/* A buffer is cut on threads when it is large enough to share and the
 * newline code's occurrences never overlap. */
static void tl_share_variable(tl_indexBuild *b)
{
    b->threads = 1;
    int threads = b->size > 0 ? tl_parallel_threads(b->size) : 1;
    if (threads > TL_CUT_MAX)
        threads = TL_CUT_MAX;
    if (threads > 1 && !tl_sepOverlaps(argsInfo.sep, argsInfo.sep_len)) {
        /* A chunk that the input goes on after is cut up to its last
         * newline code: the bytes behind it are the record the caller
         * carries to the next chunk, exactly as the sequential cut leaves
         * them (occurrences of such a code never overlap). */
        long whole = b->bInputEnd ? b->size : tl_lastSepEnd(b->cmt, b->size);
        if (whole > 0) {
            b->threads = threads;
            b->whole = whole;
        }
    }
}

/* Slots filled on several threads, each a range of the records. */
typedef struct tl_varFill {
    RecordInfo *arr;
    void **slots;
    long n;
    int tasks;
} tl_varFill;

static void tl_varFillTask(void *ctx, int t)
{
    const tl_varFill *f = (const tl_varFill *)ctx;
    long lo = f->n * t / f->tasks, hi = f->n * (t + 1) / f->tasks;
    for (long i = lo; i < hi; i++)
        f->slots[i] = &f->arr[i];
}

/* Every record keeps its place when the shared cut counted no record too
 * short for the keys, and the threads fill the list.  Otherwise the list
 * is filled from its start, the short records going to the error file in
 * input order. */
static int tl_place_variable(tl_indexBuild *b, long n, tl_list *list)
{
    RecordInfo *arr = (RecordInfo *)b->arr;
    if (b->rejects == 0) {
        tl_varFill f = {arr, list->tab + list->start, n, b->threads};
        tl_parallel_run(b->threads, tl_varFillTask, &f);
        return 0;
    }
    long kept = 0; /* slots 0 .. kept - 1 are filled */
    for (long i = 0; i < n; i++) {
        RecordInfo *r = &arr[i];
        if (r->len > argsInfo.maxRecLen)
            argsInfo.maxRecLen = r->len;
        if (r->len < argsInfo.keyMaxPos) {
            if (tl_writeErrRecord(r->addr, r->len) != 0)
                return 1;
            continue;
        }
        tl_list_set(list, kept++, r);
    }
    if (kept < n)
        tl_list_delete(list, kept, n - kept);
    return 0;
}

static const tl_indexSteps tl_steps_variable = {
    "_tl_get_indexList_variable", (long)sizeof(RecordInfo),
    tl_share_variable, cutRecords_variable, tl_cutShared_variable, tl_place_variable,
};

tl_list *_tl_get_indexList_variable2(char *cmt, long size, int bInputEnd)
{
    return tl_buildIndex(&tl_steps_variable, cmt, size, bInputEnd);
}

tl_list *_tl_get_indexList_variable(char *cmt, long size)
{
    return _tl_get_indexList_variable2(cmt, size, 0);
}

/* ---- the packed index of the in-memory road ---- */

/*
 * Lines sorted by their whole bytes, a whole input held in memory: every
 * record becomes one 64-bit entry, its length in the low bits, its offset
 * above them, and in the bits left over (at least 8) the first bytes of
 * the line without its newline code as a big-endian number, zero after
 * their end.  Where two entries differ in those top bits the records
 * order as the top bits do; the sort touches a record only to settle
 * equal ones.  8 bytes a record, against the usual index's 24 and the
 * sort's tables.
 *
 * Lines sorted by keys take the same entry with the top bits of the first
 * key's order number (tl_keycmp.h) in place of the first bytes; equal
 * numbers are settled by the key comparison of the records.  The groups
 * are then the top byte of that number (one group for a numeric key), and
 * after them the records too short for their keys, which go to the error
 * file from the last to the first, as the usual index sends them.  A
 * numeric first key's values are gathered by the first pass, since its
 * number is its place between the least and the greatest; a byte key's
 * leading bits that every record shares are found by it too and left
 * out, the groups then counted again.
 *
 * Two passes over slices cut as the shared cut above cuts them: the first
 * counts every slice's records by their first byte and notes the longest,
 * which fixes the width of the fields; the second makes the entries and
 * puts each at once into the place of its first byte (slices in order),
 * so the first digit of the sort is done by the fill.  The order inside a
 * first byte's group does not matter: the sort orders it.
 */

#define TL_PACK_MIN_PREFIX_BITS 8
/* Groups of the fill: the 256 first bytes (of the record, or of the key's
 * order number), and the records too short for their keys. */
#define TL_PACK_GROUPS 257
#define TL_PACK_SHORT 256

typedef struct tl_varPack {
    char *cmt;
    long size;
    int tasks;
    int pass;                  /* 1: count, 2: fill */
    long from[TL_CUT_MAX + 1];
    long maxLen[TL_CUT_MAX];
    int bBad[TL_CUT_MAX];  /* a record the usual index must report */
    long (*place)[TL_PACK_GROUPS];  /* per slice: records by group, then
                                  where its next one goes */
    uint64_t *e;
    int lenBits, keyShift;
    int bKeys;                          /* by keys: key order numbers, short records */
    int64_t numMin[TL_CUT_MAX], numMax[TL_CUT_MAX];  /* per slice: a Num first key's values */
    tl_kcDecimals dec[TL_CUT_MAX];      /* per slice: a General first key's numbers */
    int64_t min, max;                   /* of all slices; of a scaled General key */
    int scale;                          /* a General key's as tl_kcDecimals, or -1 */
    tl_kcShared shared[TL_CUT_MAX];     /* per slice: a byte key's numbers */
    int skip;                           /* leading bits they all share */
} tl_varPack;

/* The first key's order number of the line of len bytes at p, which holds
 * its keys. */
static inline uint64_t tl_varKeyOrder(const tl_varPack *c, const char *p, long len)
{
    const KeyInfo *k = &argsInfo.arrSortKey[0];
    tl_kcText t = tl_kcKeyText(k, p, len);
    if (k->type == Num)
        return tl_kcNumOrder(atol2(t.p, t.n), c->min, c->max, k->srtSeq);
    uint64_t v;
    if (k->type == General) {
        tl_kcNumber x = tl_kcGeneral(t.p, t.n);
        v = tl_kcGeneralBits(&x, NULL);
        if (c->scale >= 0)
            return tl_kcNumOrder(tl_kcDecimalsValue(v, c->scale, c->min, c->max), c->min, c->max,
                                 k->srtSeq);
        v = tl_kcOrderIn(v, k->srtSeq, 0, 0);
    } else {
        v = tl_kcTextOrder(t, k->type, k->srtSeq, 0);
    }
    return c->skip >= 64 ? 0 : v << c->skip;
}

/* The order number of a byte first key's bytes from depth on, of a line
 * that holds its keys. */
static uint64_t tl_varOrder(const char *rec, long len, long depth)
{
    const KeyInfo *k = &argsInfo.arrSortKey[0];
    tl_kcText t = tl_kcTextFrom(tl_kcKeyText(k, rec, len), depth);
    return tl_kcTextOrder(t, k->type, k->srtSeq, 0);
}

/* The first 8 bytes of a whole line's body (tl_kcBodyLen, len of its
 * bytes at p) as a big-endian number, zero after its end, never its
 * newline code: a line that another begins has the lower number, or, where
 * the other goes on with zeros, the same one, and the sort settles them by
 * their bytes and lengths.  end is the end of the buffer. */
static inline uint64_t tl_varPrefix(const char *p, long len, const char *end)
{
    uint64_t v = 0;
    if (end - p >= 8) {
        memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        v = __builtin_bswap64(v);
#endif
    } else {
        for (long k = 0; k < 8; k++)
            v = v << 8 | (p + k < end ? (unsigned char)p[k] : 0u);
    }
    if (len < 8)
        v &= ~(~UINT64_C(0) >> (8 * len));
    return v;
}

static void tl_varPackTask(void *ctx, int t)
{
    tl_varPack *c = (tl_varPack *)ctx;
    const char *sep = argsInfo.sep;
    long sepLen = argsInfo.sep_len;
    char *p = c->cmt + c->from[t], *end = c->cmt + c->from[t + 1];
    const char *bufEnd = c->cmt + c->size;
    long *place = c->place[t];
    long maxLen = 0;
    int prefixShift = c->keyShift;
    int bKeys = c->bKeys, bNum = bKeys && argsInfo.arrSortKey[0].type == Num;
    int bGen = bKeys && argsInfo.arrSortKey[0].type == General;
    const KeyInfo *k = &argsInfo.arrSortKey[0];
    int64_t numMin = INT64_MAX, numMax = INT64_MIN;
    /* A pass cut short leaves its counts or entries unused: the builder
     * looks for the request after each pass. */
    for (long seen = 0; p < end && !tl_pollStopAt(seen); seen++) {
        char *found = tl_findstr(p, end - p, sep);
        char *next = found != NULL ? found + sepLen : end;
        long len = next - p;
        int bShort = bKeys && len < argsInfo.keyMaxPos;
        uint64_t v = 0;
        if (bKeys && !bShort && (c->pass == 2 || !(bNum || bGen)))
            v = tl_varKeyOrder(c, p, len);
        /* a whole line by the top byte of its prefix (tl_varPrefix): an
         * empty one, only its newline code, in group 0 */
        long body = bKeys ? 0 : tl_kcBodyLen(len);
        unsigned group = bShort ? TL_PACK_SHORT
                         : bNum || bGen ? 0u
                         : bKeys ? (unsigned)(v >> 56)
                         : body > 0 ? (unsigned char)*p : 0u;
        if (c->pass == 1) {
            if (tl_recordTooLong(len)) {
                c->bBad[t] = 1;
                return;
            }
            if (len > maxLen)
                maxLen = len;
            if (bNum && !bShort) {
                tl_kcText key = tl_kcKeyText(k, p, len);
                int64_t x = atol2(key.p, key.n);
                numMin = x < numMin ? x : numMin;
                numMax = x > numMax ? x : numMax;
            } else if (bGen && !bShort) {
                tl_kcSharedNote(&c->shared[t], tl_kcGeneralNoted(tl_kcKeyText(k, p, len), &c->dec[t]));
            } else if (bKeys && !bShort) {
                tl_kcSharedNote(&c->shared[t], v);
            }
            place[group]++;
        } else {
            if (!bKeys)
                v = tl_varPrefix(p, body, bufEnd);
            uint64_t entry = v >> prefixShift << prefixShift |
                             (uint64_t)(p - c->cmt) << c->lenBits | (uint64_t)len;
            c->e[place[group]++] = entry;
        }
        p = next;
    }
    if (c->pass == 1) {
        c->maxLen[t] = maxLen;
        c->numMin[t] = numMin;
        c->numMax[t] = numMax;
    }
}

int tl_packedIndex_variable(char *cmt, long size, tl_packedRecs *out, long *firstByte)
{
    if (size < 1)
        return 0;
    int threads = tl_parallel_threads(size);
    if (threads > TL_CUT_MAX)
        threads = TL_CUT_MAX;
    if (threads < 1 || tl_sepOverlaps(argsInfo.sep, argsInfo.sep_len))
        threads = 1;
    tl_varPack *c = (tl_varPack *)calloc(1, sizeof *c);
    long (*place)[TL_PACK_GROUPS] = (long (*)[TL_PACK_GROUPS])calloc((size_t)threads, sizeof *place);
    if (c == NULL || place == NULL) {
        free(place);
        free(c);
        return 0;
    }
    c->cmt = cmt;
    c->size = size;
    c->tasks = threads;
    c->place = place;
    c->bKeys = argsInfo.bRecSort == 0 && argsInfo.keyNums > 0;
    tl_varSlices(cmt, size, threads, c->from);
    c->pass = 1;
    tl_parallel_run(threads, tl_varPackTask, c);
    /* Byte keys that all begin alike: counted again by the top byte of
     * what they do not share.  (Numbers are not grouped by it.) */
    tl_kcShared shared;
    memset(&shared, 0, sizeof shared);
    for (int t = 0; t < threads; t++)
        tl_kcSharedJoin(&shared, &c->shared[t]);
    int type = c->bKeys ? argsInfo.arrSortKey[0].type : Ascii;
    if (type == General) {
        c->skip = tl_kcSharedBits(&shared);
    } else if (c->bKeys && type != Num && tl_kcSharedBits(&shared) >= 8) {
        c->skip = tl_kcSharedBits(&shared);
        memset(place, 0, (size_t)threads * sizeof *place);
        tl_parallel_run(threads, tl_varPackTask, c);
    }
    if (tl_stopRequested()) {
        free(place);
        free(c);
        return -1; /* the run stops; its end says why */
    }

    long n = 0, maxLen = 0;
    int bBad = 0;
    tl_kcDecimals dec;
    memset(&dec, 0, sizeof dec);
    c->min = INT64_MAX;
    c->max = INT64_MIN;
    for (int t = 0; t < threads; t++) {
        bBad |= c->bBad[t];
        tl_kcDecimalsJoin(&dec, &c->dec[t]);
        if (c->maxLen[t] > maxLen)
            maxLen = c->maxLen[t];
        c->min = c->numMin[t] < c->min ? c->numMin[t] : c->min;
        c->max = c->numMax[t] > c->max ? c->numMax[t] : c->max;
    }
    /* A General key whose values are decimals that a scale makes integers
     * orders as a Num key of those integers. */
    c->scale = type == General ? tl_kcDecimalsScale(&dec) : -1;
    if (c->scale >= 0)
        tl_kcDecimalsRange(&dec, c->scale, &c->min, &c->max);
    int lenBits = tl_bitsFor((uint64_t)maxLen);
    int keyShift = lenBits + tl_bitsFor((uint64_t)size);
    /* Where every slice's records of every first byte go. */
    for (int b = 0; b < TL_PACK_GROUPS && !bBad; b++) {
        firstByte[b] = n;
        for (int t = 0; t < threads; t++) {
            long k = place[t][b];
            place[t][b] = n;
            n += k;
        }
    }
    firstByte[TL_PACK_GROUPS] = n;
    uint64_t *e = NULL;
    if (!bBad && n > 0 && keyShift <= 64 - TL_PACK_MIN_PREFIX_BITS)
        e = (uint64_t *)tl_malloc_hwm(memPool, n * (long)sizeof *e);
    if (e != NULL) {
        c->e = e;
        c->lenBits = lenBits;
        c->keyShift = keyShift;
        c->pass = 2;
        tl_parallel_run(threads, tl_varPackTask, c);
        if (tl_stopRequested()) {
            tl_free(memPool, e);
            free(place);
            free(c);
            return -1;
        }
    }
    int bKeys = c->bKeys, skip = c->skip;
    /* One numeric key whose range the bits hold: equal bits, equal keys. */
    int bExact = bKeys && argsInfo.keyNums == 1 && (type == Num || c->scale >= 0) &&
                 tl_bitsFor((uint64_t)c->max - (uint64_t)c->min) <= 64 - keyShift;
    free(place);
    free(c);
    /* Records the usual index reports, or fields too wide, or no memory:
     * the usual index meets them. */
    if (e == NULL)
        return 0;

    if (bKeys) {
        /* The short ones, in input order (each slice's in turn). */
        for (long i = firstByte[TL_PACK_SHORT]; i < n; i++) {
            const char *rec = cmt + (long)((e[i] >> lenBits) & ((UINT64_C(1) << (keyShift - lenBits)) - 1));
            if (tl_writeErrRecord(rec, (long)(e[i] & ((UINT64_C(1) << lenBits) - 1))) != 0) {
                tl_free(memPool, e);
                return -1;
            }
        }
        n = firstByte[TL_PACK_SHORT];
    }
    if (maxLen > argsInfo.maxRecLen)
        argsInfo.maxRecLen = maxLen;
    bufDealedSize = size;
    out->e = e;
    out->n = n;
    out->base = cmt;
    out->lenBits = lenBits;
    out->offBits = keyShift - lenBits;
    out->keyShift = keyShift;
    out->bWhole = !bKeys;
    out->tie = bKeys && !bExact ? tl_kcKeysTie : NULL;
    out->order = bKeys && type != Num && type != General ? tl_varOrder : NULL;
    out->orderStep0 = 8;
    out->orderSkip = skip;
    return 1;
}

/* ==== split phase ==== */

/* Chunks as the budget's chunk share sizes them; a file smaller than that
 * is read in one piece.  The buffer keeps sep_len bytes spare for a
 * missing final newline code. */
int tl_splitSortFile_variable(FILE *inFile, const FileInfo *fi, FILE *tmp, long size)
{
    long chunk = runBudget.chunk;
    if (chunk > size) chunk = size;
    long readSize = chunk >= size ? size : chunk - argsInfo.sep_len;
    if (VERBOSE) tl_printMsg(&MSG_SPLIT_V_BUFSIZE_FIRST, TL_KB_TRUNC(chunk));
    return _tl_splitSortChunks(inFile, fi, tmp, TL_LAYOUT_VARIABLE, readSize,
                               readSize + argsInfo.sep_len, size,
                               &tl_splitSort_offset_variable);
}

/* ==== block merge ==== */

int tl_mergeSortFile_variable(FILE *inFile, FILE *outFile)
{
    return _tl_mergeBlocks(inFile, outFile, TL_LAYOUT_VARIABLE);
}

/* ==== presorted merge ==== */

/* Merge of presorted variable-length files: loads indexed by
 * _tl_get_indexList_variable2, the current record a RecordInfo. */
int tl_mergeSortMultiFile_variable(void)
{
    return _tl_mergeMulti_lines();
}
