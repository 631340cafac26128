/*
 * tl_compare.h
 *
 * How two records order, for every road: the comparators and duplicate
 * tests of the in-memory index over the shared key core (tl_keycmp.h), the
 * orders that name what a sort of a list is, and tl_sortList, the one
 * place that decides how a list is sorted.  Apart from the roads because
 * every road asks the same questions of it; the comparators over blocks
 * and presorted files, which read their own record shapes, sit with their
 * merges (tl_sort.h) and are named here only in the table of orders.
 */
#ifndef TL_COMPARE_H
#define TL_COMPARE_H

#include "tl_types.h"

struct KeyInfo_csv;

/* ==== comparators and duplicate tests of the in-memory sort ==== */

/*
 * Key comparison.  Where a key lies (extraction) is the business of each
 * layout's record shape; how two extracted keys order is one core shared by
 * every comparator of the engine, in memory, over blocks and over presorted
 * files:
 *
 *   tl_cmpField        one key field against another by type and direction
 *                      (Num: atol2 values; General: decimal values; Fold:
 *                      bytes with ASCII case folded; otherwise bytes, then
 *                      length)
 *   tl_cmpField_csv    the same over a CSV column's value (a quoted column
 *                      without its quotes), with the -N rule: an empty value
 *                      goes last whatever the direction
 *   tl_cmpKeys         all -K keys of two fixed or variable records
 *   tl_cmpKeys_csv     all -K keys of two CSV records, from their key tables
 *   tl_cmpColumns_csv  whole CSV records, column by column, then by count
 *   tl_cmpBytes        whole fixed or variable records (a line without its
 *                      newline code)
 *
 * The rules themselves are the static inline core of tl_keycmp.h, which
 * the inlined sorts of tl_fastsort share.  Every result is exactly -1, 0
 * or +1, in the run's order.  The duplicate
 * tests (tl_diff*) are defined as "the matching comparator returns 0", so -U
 * always agrees with the order: 0 = duplicates, 1 = different.  Direction
 * plays no part in equality; -N does (an empty column never duplicates a
 * non-empty one).
 *
 * Settings come from argsInfo (keys, recLen, bRecSort, bNullLastOut) on every
 * call, so they must stay unchanged during a sort.
 *
 * Layout choice for every caller: the run's layout (tl_runLayout); the
 * whole-record member when bRecSort is non-zero.  tl_selectCmpList,
 * tl_selectCmpIfEqual and the tl_select*Order functions below make that
 * choice.
 */

/* Comparator over two list entries (qsort convention). */
typedef int (*tl_cmpList_t)(const void *a, const void *b);
/* Duplicate test over two list items themselves: 0 duplicates, 1 different. */
typedef int (*tl_cmpIfEqual_t)(const void *a, const void *b);

/* One key field a[0..la) against b[0..lb): type Num compares atol2 values
 * over each field's own length, General decimal values, Fold bytes with
 * ASCII letters folded; other types compare bytes as unsigned over the
 * shorter length, then the shorter field first.  srtSeq Desc reverses. */
int tl_cmpField(const char *a, long la, const char *b, long lb, int type, int srtSeq);

/* tl_cmpField over the values of two CSV columns (a column enclosed in
 * quotes without them, a doubled quote read as one), preceded, with -N
 * (bNullLastOut), by the empty-value rule: both empty are equal, a lone
 * empty value sorts last in either direction. */
int tl_cmpField_csv(const char *a, long la, const char *b, long lb, int type, int srtSeq);

/* The -K keys of two fixed or variable records of la / lb bytes (a line's
 * newline code included) at a and b, each key's bytes as tl_kcKeyText
 * finds them, in -K order; the first unequal key decides. */
int tl_cmpKeys(const char *a, long la, const char *b, long lb);

/* The -K keys of two CSV records: record bytes at a / b, key tables ka / kb
 * with keyNums entries each (entry i = the column of key i). */
int tl_cmpKeys_csv(const char *a, const KeyInfo_csv *ka, const char *b, const KeyInfo_csv *kb);

/* Whole CSV records with na / nb located columns: pairwise in column order,
 * each by its value as tl_cmpField_csv compares a byte key (-N rule
 * included), direction bRecSort; all common columns equal: fewer columns
 * first for Asc, last for Desc. */
int tl_cmpColumns_csv(const char *a, const KeyInfo_csv *ka, long na,
                      const char *b, const KeyInfo_csv *kb, long nb);

/* Whole records a[0..la) and b[0..lb) (a line's newline code included) by
 * the bytes of their bodies (tl_kcBodyLen: a line without its newline
 * code), direction bRecSort; equal over the shorter length: the shorter
 * first (Asc). */
int tl_cmpBytes(const char *a, long la, const char *b, long lb);

/* Duplicate tests matching the four comparators above: 0 when the
 * comparator finds the two equal, 1 otherwise. */
int tl_diffKeys(const char *a, long la, const char *b, long lb);
int tl_diffKeys_csv(const char *a, const KeyInfo_csv *ka, const char *b, const KeyInfo_csv *kb);
int tl_diffColumns_csv(const char *a, const KeyInfo_csv *ka, long na,
                       const char *b, const KeyInfo_csv *kb, long nb);
int tl_diffBytes(const char *a, long la, const char *b, long lb);

/* Ordering comparators of the in-memory sort and the split, over two list
 * entries (a and b point at the items): -1, 0 or +1.
 *   _cmpList, _cmpList_totalRec                   items are fixed record addresses
 *   _cmpList_variable, _cmpList_totalRec_variable items are RecordInfo *
 *   _cmpList_csv, _cmpList_totalRec_csv           items are RecordInfo_csv *
 * Ties are not broken: stability comes from the sort used. */
int _cmpList(const void *a, const void *b);
int _cmpList_totalRec(const void *a, const void *b);
int _cmpList_variable(const void *a, const void *b);
int _cmpList_totalRec_variable(const void *a, const void *b);
int _cmpList_csv(const void *a, const void *b);
int _cmpList_totalRec_csv(const void *a, const void *b);

/* Duplicate tests (-U) over two list items themselves (a fixed record
 * address, a RecordInfo * or a RecordInfo_csv *): 0 when the records are
 * duplicates under the run's keys or whole-record rule, 1 otherwise. */
int _cmpIfEqual(const void *a, const void *b);
int _cmpIfEqual_variable(const void *a, const void *b);
int _cmpIfEqual_csv(const void *a, const void *b);

/* The ordering comparator / duplicate test of the run's layout and mode. */
tl_cmpList_t tl_selectCmpList(void);
tl_cmpIfEqual_t tl_selectCmpIfEqual(void);

/* ==== orders: what a sort is, and the one choice of how to do it ==== */

/*
 * An order names what a sort of a list is, beside the comparator that
 * gives it: the records' order (the run's layout, by its keys or by whole
 * records) and what the list's entries are.  Every sort of the engine goes
 * through tl_sortList with an order from the three tl_select*Order
 * functions; tl_sortList alone decides between the plain list sorts, which
 * call the named comparator (and so count it in a verbose run), and the
 * inlined sorts of tl_fastsort, which know the order by its kind.
 *
 *   entries        orders (comparators)                 used by
 *   index items    _cmpList, _cmpList_totalRec, ...     in-memory sort, split
 *   blocks         _cmpList_unit*                       block merge, -M fixed
 *   files          _cmpList_merge_*                     -M lines and CSV
 */

/* The records' order.  TL_ORDER_NONE is no order of records (for callers
 * that sort something else: nothing inline applies). */
typedef enum tl_orderKind {
    TL_ORDER_NONE = 0,
    TL_ORDER_FIX_KEYS,   /* fixed records by the -K keys */
    TL_ORDER_FIX_WHOLE,  /* whole fixed records (-A, -R, no keys) */
    TL_ORDER_VAR_KEYS,
    TL_ORDER_VAR_WHOLE,
    TL_ORDER_CSV_KEYS,
    TL_ORDER_CSV_WHOLE
} tl_orderKind;

/* What an entry of the sorted list is. */
typedef enum tl_orderEntry {
    TL_ENTRY_ITEM = 0, /* an index item: fixed record address, RecordInfo *, RecordInfo_csv * */
    TL_ENTRY_BLOCK,    /* a UnitDataInfo, by the record at buf + bufOffset */
    TL_ENTRY_FILE      /* a UnitDataInfo, by its current record RecordList[currRec] */
} tl_orderEntry;

typedef struct tl_order {
    tl_orderKind kind;   /* the records' order */
    tl_orderEntry entry; /* what the entries are */
    tl_cmpList_t cmp;    /* the named comparator over two entries */
    tl_cmpList_t cmpTie; /* the same with equal records by the units' index
                          * (a _stabilize comparator); NULL for index items */
} tl_order;

/* The orders of the run: over index items (tl_selectCmpList's comparator),
 * over blocks, and over the files of a presorted merge (fixed files are
 * read like blocks, so for -L that is the block order). */
tl_order tl_selectOrder(void);
tl_order tl_selectBlockOrder(void);
tl_order tl_selectMergeOrder(void);

/* How tl_sortList orders a list.  Every sort of the engine is stable:
 * equal records keep their list order, which is input order. */
typedef enum tl_sortHow {
    TL_SORT_STABLE,   /* every entry; equal records keep their list order */
    TL_SORT_SINK_TIE  /* entry 0 only, the rest being sorted: moved past
                       * every entry it orders after by cmpTie (exactly 1),
                       * to the place tl_list_isort's swaps take it */
} tl_sortHow;

/* Sorts list by order as how says, on up to threads threads (STABLE over
 * index items only; 1 for one thread).  A verbose run takes
 * the list's own sorts with the named comparator, so that every call is
 * counted; any other the inlined sorts where they know the order, with the
 * very same result.  0, or 1 when the stable sort's scratch memory could
 * not be had (nothing printed). */
int tl_sortList(tl_list *list, const tl_order *order, tl_sortHow how, int threads);

#endif /* TL_COMPARE_H */
