/*
 * tl_list.h - the one container of the engine: a growable table of untyped
 * pointers with a movable front.
 *
 * It holds every record index that is sorted in memory, the table of sorted
 * blocks during a merge, the block list of the temporary file and the free
 * list of the memory pool.
 *
 * Layout.  Entry i (counted from 0) lives in slot (start + i) % tab_size:
 *
 *      tab:  [ . . . | e0 e1 e2 ... e(len-1) | . . . . ]
 *              0       start                   tab_size
 *
 * Appending fills the slot after the last entry and grows the table (by 1024
 * slots) before that slot would fall outside it; removing entries at the
 * front only advances start.  So the entries always form one contiguous run
 * of slots beginning at start, and the sorts treat them as a plain array.
 * Free slots before start are not reused.
 *
 * Memory.  The record and its table are blocks of the run's pool (memPool,
 * tl_memory).  A fresh table comes from the pool's high-water mark, so that a
 * table that keeps growing usually finds room right behind itself and grows
 * in place.  The pool's own free list is the exception: its table grows on
 * the C heap through tl_list_append_memPool, so the pool never allocates from
 * itself.
 *
 * Entries are not owned: nothing is done to what they point to, except
 * through the destructor handed to tl_list_destroy.  No operation checks
 * positions; callers pass valid indices.
 *
 * Comparators.  Three kinds, by operation:
 *   tl_list_cmp_t         qsort, msort, isort: pointers to two entries, as
 *                         the C library's qsort passes them; negative, 0 or
 *                         positive (isort moves only on exactly 1).
 *   tl_list_item_cmp_t    isort2 and the insertion-point search: (entry being
 *                         placed, other entry) as values, never 0;
 *                         search_pos_dichotomize: (pattern, entry) as values,
 *                         0 = found, negative = look lower, positive = higher.
 *   tl_list_item_matches_t  linear searches and matching removals:
 *                         (entry, pattern or new item) as values, non-zero
 *                         for a match.
 */
#ifndef TL_LIST_H
#define TL_LIST_H

#include "tl_types.h"

struct __tl_list_t {
    void **tab;     /* the slots; NULL for a fresh list */
    long tab_size;  /* number of slots in tab */
    long start;     /* slot of entry 0 */
    long len;       /* number of entries */
};

/* Slots the table grows by when an append or insert finds it full. */
#define TL_LIST_GROW 1024

typedef int (*tl_list_cmp_t)(const void *a, const void *b);
typedef int (*tl_list_item_cmp_t)(void *item, void *other);
typedef int (*tl_list_item_matches_t)(void *entry, void *pattern);
typedef void (*tl_list_item_destructor_t)(void *entry);
typedef void (*tl_list_item_callback_t)(void *entry);

/* ---- creation, size and release ---------------------------------------- */

/* New empty list (no table) from the pool; NULL when no memory can be had.
 * Release with tl_list_destroy. */
tl_list *__tl_list_create(void);

/* Copy of ls with the same slot layout (tab_size, start, len) and a pool copy
 * of all tab_size slots; NULL for NULL or when no memory can be had. */
tl_list *tl_list_clone(tl_list *ls);

/* Makes the table exactly size slots, all NULL; start 0, len = size.
 * Returns 0, or 1 when the table cannot be had (list unchanged). */
int tl_list_init(tl_list *ls, long size);

/* Grows the table by size slots set to NULL; len and start unchanged.
 * Returns 0, or 1 when the table cannot be had (list unchanged). */
int tl_list_enlarge(tl_list *ls, long size);

/* Number of entries; 0 for a NULL list. */
long tl_list_len(tl_list *ls);

/* Passes the entries from the front to destructor (when given) until the
 * list is empty or a NULL entry comes out, then releases table and record.
 * A NULL list is ignored. */
void tl_list_destroy(tl_list *ls, tl_list_item_destructor_t destructor);

/* ---- adding -------------------------------------------------------------
 * Each returns 0 when the item is in the list afterwards and 1 when the
 * table could not grow (the list is then unchanged and prints nothing). */

/* Appends item, growing the table by 1024 slots through the pool when no
 * free slot follows the last entry. */
int tl_list_append(tl_list *ls, void *item);

/* As tl_list_append, but the table grows with the C library's realloc; for
 * the pool's own free list only. */
int tl_list_append_memPool(tl_list *ls, void *item);

/* Appends item unless an entry matches it (cmp(entry, item) non-zero); a
 * full table grows by exactly one slot. */
int tl_list_append_unique(tl_list *ls, void *item, tl_list_item_matches_t cmp);

/* Inserts item as entry pos (0 <= pos <= len), moving the later entries up;
 * the table first grows by 1024 slots when fewer than 1024 follow the last
 * entry. */
int tl_list_insert(tl_list *ls, long pos, void *item);

/* ---- access and removal ------------------------------------------------ */

void *tl_list_get(tl_list *ls, long pos);
void tl_list_set(tl_list *ls, long pos, void *item);

/* Slot index (not entry index) of the last entry. */
long tl_list_last_pos(tl_list *ls);

/* Removes and returns entry 0; NULL when empty. */
void *tl_list_extract_first(tl_list *ls);

/* Removes entries pos .. pos + count - 1 (pos + count <= len). */
void tl_list_delete(tl_list *ls, long pos, long count);

/* Removes every entry matching pattern; returns the number removed. */
long tl_list_delete_matching(tl_list *ls, void *pattern, tl_list_item_matches_t cmp);

/* Removes every entry that is the same pointer as item; returns the count. */
long tl_list_delete_equal(tl_list *ls, void *item);

/* Number of entries that are the same pointer as item. */
long tl_list_find_equal(tl_list *ls, void *item);

/* Moves every matching entry, in order, into a new list and returns it, or
 * NULL when nothing matched.  The caller destroys the new list. */
tl_list *__tl_list_extract_matching(tl_list *ls, void *pattern, tl_list_item_matches_t cmp);

/* ---- searching --------------------------------------------------------- */

/* First matching entry from index 0, or NULL. */
void *tl_list_search(tl_list *ls, void *pattern, tl_list_item_matches_t cmp);

/* Index of the first matching entry, or -1. */
long tl_list_search_pos(tl_list *ls, void *pattern, tl_list_item_matches_t cmp);

/* New list of every matching entry in order (ls unchanged), or NULL when
 * nothing matched.  The caller destroys the new list. */
tl_list *__tl_list_search_all(tl_list *ls, void *pattern, tl_list_item_matches_t cmp);

/* Binary search over a sorted list with cmp(pattern, entry); index of an
 * entry for which cmp returns 0, or -1. */
long tl_list_search_pos_dichotomize(tl_list *ls, void *pattern, tl_list_item_cmp_t cmp);

/* Where entry pos belongs in a list sorted by cmp apart from that entry:
 * the index before which it goes (counted with it still in place), or -1
 * when no further move is needed.  cmp must never return 0. */
long tl_list_search_insert_pos_dichotomize(tl_list *ls, long pos, tl_list_item_cmp_t cmp);

/* ---- sorting and visiting ---------------------------------------------- */

/* The C library's qsort over the entries; not stable. */
void tl_list_qsort(tl_list *ls, tl_list_cmp_t cmp);

/* Stable merge sort with scratch buffers from the pool's back side.
 * Returns 0, or 1 when a scratch buffer could not be had. */
int tl_list_msort(tl_list *ls, tl_list_cmp_t cmp);

/* Sinks entry 0 into an otherwise sorted list: swaps it with its successor
 * while cmp returns exactly 1. */
void tl_list_isort(tl_list *ls, tl_list_cmp_t cmp);

/* Re-places entry pos in a list otherwise sorted by cmp (never 0). */
void tl_list_isort2(tl_list *ls, long pos, tl_list_item_cmp_t cmp);

/* Entry pos, as tl_list_get gives it, inline for the sorts' inner loops. */
static inline void *tl_list_at(const tl_list *ls, long pos)
{
    long slot = ls->start + pos;
    if (slot >= ls->tab_size)
        slot %= ls->tab_size;
    return ls->tab[slot];
}

/* The entries as one array of len pointers (they never wrap: see Layout
 * above), for sorts that move them in place; NULL for a fresh list. */
static inline void **tl_list_entries(tl_list *ls)
{
    return ls->tab != NULL ? ls->tab + ls->start : NULL;
}

/* Calls callback with each entry, in order. */
void tl_list_callback(tl_list *ls, tl_list_item_callback_t callback);

/* 1 when the list has at least one entry, -1 when it is empty; never waits. */
int tl_list_wait_until_nonempty(tl_list *ls);

/* Consistency hook; performs no work. */
void tl_list_check(tl_list *ls, tl_list_item_cmp_t cmp);

/* ---- module internals (exposed for the unit tests) --------------------- */

/* Makes room for items more entries after the last one: the table grows by
 * items slots (through the pool when bMemPool, else the C heap) and a range
 * that wrapped past the old end is re-arranged.  Returns 0, or 1 when the
 * table could not grow (list unchanged). */
int __tl_make_bigger(tl_list *ls, long items, int bMemPool);

/* The removal step shared by the matching and equality removals. */
void __tl_delete_items_from_list(tl_list *ls, long pos, long count);

/* Merge sort of the entries s .. t (inclusive) of the array base, elements
 * of size bytes; 0, or 1 when a scratch buffer could not be had. */
int _tl_msort(void *base, long s, long t, size_t size, tl_list_cmp_t cmp);

/* Merges the sorted runs s .. m and m + 1 .. t; 0, or 1 (range unchanged). */
int _tl_merge(void *base, long s, long m, long t, size_t size, tl_list_cmp_t cmp);

#endif /* TL_LIST_H */
