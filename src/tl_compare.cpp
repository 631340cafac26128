/*
 * tl_compare.cpp
 *
 * The comparators and duplicate tests of the in-memory index, the table of
 * every ordering comparator of the engine by the order it gives, the
 * choice of the run's order (tl_select*Order) and tl_sortList, which alone
 * decides between the list sorts and the inlined sorts of tl_fastsort.
 * Kept apart from the roads so that a reader finds in one file how records
 * order wherever they lie; how two keys compare is tl_keycmp.h's, and the
 * functions here only find the keys in an index item and hand them over.
 */
#include "tl_control.h"
#include "tl_sort.h"
#include "tl_keycmp.h"
#include "tl_list.h"
#include "tl_fastsort.h"

#include <string.h>

/* ==== comparators and duplicate tests of the in-memory sort ==== */

int tl_cmpField(const char *a, long la, const char *b, long lb, int type, int srtSeq)
{
    return tl_kcField(a, la, b, lb, type, srtSeq);
}

int tl_cmpField_csv(const char *a, long la, const char *b, long lb, int type, int srtSeq)
{
    return tl_kcColumn(a, la, b, lb, type, srtSeq, (int)argsInfo.bNullLastOut);
}

int tl_cmpKeys(const char *a, long la, const char *b, long lb)
{
    return tl_kcKeys(a, la, b, lb);
}

int tl_cmpKeys_csv(const char *a, const KeyInfo_csv *ka, const char *b, const KeyInfo_csv *kb)
{
    return tl_kcKeys_csv(a, ka, b, kb);
}

int tl_cmpColumns_csv(const char *a, const KeyInfo_csv *ka, long na,
                      const char *b, const KeyInfo_csv *kb, long nb)
{
    return tl_kcColumns_csv(a, ka, na, b, kb, nb);
}

int tl_cmpBytes(const char *a, long la, const char *b, long lb)
{
    return tl_kcWhole(a, la, b, lb);
}

int tl_diffKeys(const char *a, long la, const char *b, long lb)
{
    return tl_cmpKeys(a, la, b, lb) != 0;
}

int tl_diffKeys_csv(const char *a, const KeyInfo_csv *ka, const char *b, const KeyInfo_csv *kb)
{
    return tl_cmpKeys_csv(a, ka, b, kb) != 0;
}

int tl_diffColumns_csv(const char *a, const KeyInfo_csv *ka, long na,
                       const char *b, const KeyInfo_csv *kb, long nb)
{
    if (na != nb)
        return 1;
    return tl_cmpColumns_csv(a, ka, na, b, kb, nb) != 0;
}

int tl_diffBytes(const char *a, long la, const char *b, long lb)
{
    long na = tl_kcBodyLen(la), nb = tl_kcBodyLen(lb);
    return na != nb || memcmp(a, b, (size_t)na) != 0;
}

/* The list items behind the qsort-style entry pointers. */
#define FIX_ITEM(p) (*(const char *const *)(p))
#define VAR_ITEM(p) (*(const RecordInfo *const *)(p))
#define CSV_ITEM(p) (*(const RecordInfo_csv *const *)(p))

int _cmpList(const void *a, const void *b)
{
    if (VERBOSE)
        cmpList++;
    return tl_cmpKeys(FIX_ITEM(a), argsInfo.recLen, FIX_ITEM(b), argsInfo.recLen);
}

int _cmpList_totalRec(const void *a, const void *b)
{
    if (VERBOSE)
        cmpList_totalRec++;
    return tl_cmpBytes(FIX_ITEM(a), argsInfo.recLen, FIX_ITEM(b), argsInfo.recLen);
}

int _cmpList_variable(const void *a, const void *b)
{
    if (VERBOSE)
        cmpList_variable++;
    const RecordInfo *ra = VAR_ITEM(a), *rb = VAR_ITEM(b);
    return tl_cmpKeys(ra->addr, ra->len, rb->addr, rb->len);
}

int _cmpList_totalRec_variable(const void *a, const void *b)
{
    if (VERBOSE)
        cmpList_totalRec_variable++;
    const RecordInfo *ra = VAR_ITEM(a), *rb = VAR_ITEM(b);
    return tl_cmpBytes(ra->addr, ra->len, rb->addr, rb->len);
}

int _cmpList_csv(const void *a, const void *b)
{
    if (VERBOSE)
        cmpList_csv++;
    const RecordInfo_csv *ra = CSV_ITEM(a), *rb = CSV_ITEM(b);
    return tl_cmpKeys_csv(ra->addr, ra->keyInfo, rb->addr, rb->keyInfo);
}

int _cmpList_totalRec_csv(const void *a, const void *b)
{
    if (VERBOSE)
        cmpList_totalRec_csv++;
    const RecordInfo_csv *ra = CSV_ITEM(a), *rb = CSV_ITEM(b);
    return tl_cmpColumns_csv(ra->addr, ra->keyInfo, ra->num, rb->addr, rb->keyInfo, rb->num);
}

int _cmpIfEqual(const void *a, const void *b)
{
    if (VERBOSE)
        cmpIfEqual++;
    const char *ra = (const char *)a, *rb = (const char *)b;
    if (argsInfo.bRecSort)
        return tl_diffBytes(ra, argsInfo.recLen, rb, argsInfo.recLen);
    return tl_diffKeys(ra, argsInfo.recLen, rb, argsInfo.recLen);
}

int _cmpIfEqual_variable(const void *a, const void *b)
{
    if (VERBOSE)
        cmpIfEqual_variable++;
    const RecordInfo *ra = (const RecordInfo *)a, *rb = (const RecordInfo *)b;
    if (argsInfo.bRecSort)
        return tl_diffBytes(ra->addr, ra->len, rb->addr, rb->len);
    return tl_diffKeys(ra->addr, ra->len, rb->addr, rb->len);
}

int _cmpIfEqual_csv(const void *a, const void *b)
{
    if (VERBOSE)
        cmpIfEqual_csv++;
    const RecordInfo_csv *ra = (const RecordInfo_csv *)a, *rb = (const RecordInfo_csv *)b;
    if (argsInfo.bRecSort)
        return tl_diffColumns_csv(ra->addr, ra->keyInfo, ra->num, rb->addr, rb->keyInfo, rb->num);
    return tl_diffKeys_csv(ra->addr, ra->keyInfo, rb->addr, rb->keyInfo);
}

#undef FIX_ITEM
#undef VAR_ITEM
#undef CSV_ITEM

tl_cmpList_t tl_selectCmpList(void)
{
    return tl_selectOrder().cmp;
}

tl_cmpIfEqual_t tl_selectCmpIfEqual(void)
{
    switch (tl_runLayout()) {
    case TL_LAYOUT_FIXED: return _cmpIfEqual;
    case TL_LAYOUT_CSV: return _cmpIfEqual_csv;
    default: return _cmpIfEqual_variable;
    }
}

/* ==== orders ==== */

/* Every ordering comparator of the engine by the order it gives, one row
 * per tl_orderKind from TL_ORDER_FIX_KEYS on: over index items, over
 * blocks (plain, tied by index), over presorted files (plain, tied).
 * Fixed presorted files are read like blocks and have no file row. */
typedef struct tl_orderRow {
    tl_cmpList_t item, block, blockTie, file, fileTie;
} tl_orderRow;

static const tl_orderRow tl_orderRows[] = {
    {_cmpList, _cmpList_unit, _cmpList_unit_stabilize, NULL, NULL},
    {_cmpList_totalRec, _cmpList_unit_totalRec, _cmpList_unit_totalRec_stabilize, NULL, NULL},
    {_cmpList_variable, _cmpList_unit_variable, _cmpList_unit_variable_stabilize,
     _cmpList_merge_variable, _cmpList_merge_variable_stabilize},
    {_cmpList_totalRec_variable, _cmpList_unit_totalRec_variable,
     _cmpList_unit_totalRec_variable_stabilize, _cmpList_merge_totalRec_variable,
     _cmpList_merge_totalRec_variable_stabilize},
    {_cmpList_csv, _cmpList_unit_csv, _cmpList_unit_csv_stabilize, _cmpList_merge_csv,
     _cmpList_merge_csv_stabilize},
    {_cmpList_totalRec_csv, _cmpList_unit_totalRec_csv, _cmpList_unit_totalRec_csv_stabilize,
     _cmpList_merge_totalRec_csv, _cmpList_merge_totalRec_csv_stabilize},
};

/* The records' order of the run: its layout, by keys or (bRecSort) whole. */
static tl_orderKind tl_runOrderKind(void)
{
    int bWhole = argsInfo.bRecSort != 0;
    switch (tl_runLayout()) {
    case TL_LAYOUT_FIXED: return bWhole ? TL_ORDER_FIX_WHOLE : TL_ORDER_FIX_KEYS;
    case TL_LAYOUT_CSV: return bWhole ? TL_ORDER_CSV_WHOLE : TL_ORDER_CSV_KEYS;
    default: return bWhole ? TL_ORDER_VAR_WHOLE : TL_ORDER_VAR_KEYS;
    }
}

static const tl_orderRow *tl_orderRowOf(tl_orderKind kind)
{
    return &tl_orderRows[kind - TL_ORDER_FIX_KEYS];
}

tl_order tl_selectOrder(void)
{
    tl_orderKind kind = tl_runOrderKind();
    tl_order o = {kind, TL_ENTRY_ITEM, tl_orderRowOf(kind)->item, NULL};
    return o;
}

tl_order tl_selectBlockOrder(void)
{
    tl_orderKind kind = tl_runOrderKind();
    const tl_orderRow *row = tl_orderRowOf(kind);
    tl_order o = {kind, TL_ENTRY_BLOCK, row->block, row->blockTie};
    return o;
}

tl_order tl_selectMergeOrder(void)
{
    tl_orderKind kind = tl_runOrderKind();
    const tl_orderRow *row = tl_orderRowOf(kind);
    if (row->file == NULL)
        return tl_selectBlockOrder();
    tl_order o = {kind, TL_ENTRY_FILE, row->file, row->fileTie};
    return o;
}

int tl_sortList(tl_list *list, const tl_order *order, tl_sortHow how, int threads)
{
    long n = tl_list_len(list);
    void **base = tl_list_entries(list);
    /* Inline only where every comparison need not be counted. */
    int bInline = !VERBOSE;
    if (how == TL_SORT_SINK_TIE) {
        if (bInline && n > 2 && list->start + n <= list->tab_size)
            tl_fastsort_sink(base, n, order);
        else
            tl_list_isort(list, order->cmpTie);
        return 0;
    }
    if (bInline && order->entry == TL_ENTRY_ITEM && n > 0) {
        if (threads > 1 && tl_fastsort_parallel(base, n, order->kind, threads))
            return 0;
        if (tl_fastsort_stable(base, n, order->kind))
            return 0;
    }
    return tl_list_msort(list, order->cmp);
}
