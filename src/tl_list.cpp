/*
 * tl_list.cpp - the list container: a growable table of untyped pointers
 * with a movable front (layout and comparator kinds in tl_list.h).
 *
 * Growth.  A table grows only when the slot after the last entry would fall
 * outside it, by 1024 slots at a time (__tl_make_bigger).  Through the pool
 * a fresh table is a high-water-mark block, so the free space behind it
 * usually lets tl_realloc grow it in place.  The growth step also handles a
 * range that wrapped past the end of the table, although no operation of
 * this module produces one: with w entries sitting at slots 0 .. w-1 and
 * items new slots, the wrapped entries move behind the old end as far as the
 * new slots reach, and the rest move down to slot 0.  Example, tab_size 4,
 * start 2, len 4 (entries a b c d), grown by 1:
 *
 *      before  [c d a b]      after  [d . a b c]    (slot 1 left over)
 *
 * Sorting.  tl_list_qsort is the C library's; tl_list_msort is a stable
 * top-down merge sort whose scratch buffer for each merge step is taken from
 * the pool's back side and given back at once, so at most one is live.
 * They call the comparator they are given for every comparison and know
 * nothing of what the entries are: the record sorts that compare inline
 * are chosen by the sort module (tl_sortList), which comes here otherwise.
 * tl_list_isort and tl_list_isort2 restore the order after a single entry
 * changed: the first sinks entry 0 by swaps (used by the merges after the
 * front block's key advanced), the second finds the new place of any entry
 * by binary search and moves the entries between in one block move (used by
 * the pool's free list after a block changed size).
 */
#include "tl_list.h"
#include "tl_control.h"
#include "tl_memory.h"

/* Address of the slot that holds entry pos.  The entries never wrap past
 * the end of the table, so the remainder is needed only by a range that
 * did; skipping the division in the common case keeps positional access,
 * which the merges do for every comparison, cheap. */
static inline void **slot_of(tl_list *ls, long pos)
{
    long slot = ls->start + pos;
    if (slot >= ls->tab_size)
        slot %= ls->tab_size;
    return &ls->tab[slot];
}

/* ---- creation, size and release ---------------------------------------- */

tl_list *__tl_list_create(void)
{
    tl_list *ls = (tl_list *)tl_malloc(memPool, (long)sizeof(tl_list));
    if (ls == NULL)
        return NULL;
    ls->tab = NULL;
    ls->tab_size = 0;
    ls->start = 0;
    ls->len = 0;
    return ls;
}

tl_list *tl_list_clone(tl_list *ls)
{
    if (ls == NULL)
        return NULL;
    tl_list *copy = (tl_list *)tl_malloc(memPool, (long)sizeof(tl_list));
    if (copy == NULL)
        return NULL;
    copy->tab = NULL;
    if (ls->tab != NULL) {
        copy->tab = (void **)tl_malloc(memPool, ls->tab_size * (long)sizeof(void *));
        if (copy->tab == NULL) {
            tl_free(memPool, copy);
            return NULL;
        }
        if (ls->tab_size > 0)
            memcpy(copy->tab, ls->tab, (size_t)ls->tab_size * sizeof(void *));
    }
    copy->tab_size = ls->tab_size;
    copy->start = ls->start;
    copy->len = ls->len;
    return copy;
}

int tl_list_init(tl_list *ls, long size)
{
    if (size < 0 || size > LONG_MAX / (long)sizeof(void *))
        return 1;
    void **tab = (void **)tl_realloc(memPool, ls->tab, size * (long)sizeof(void *));
    if (tab == NULL)
        return 1;
    for (long i = 0; i < size; i++)
        tab[i] = NULL;
    ls->tab = tab;
    ls->tab_size = size;
    ls->start = 0;
    ls->len = size;
    return 0;
}

int tl_list_enlarge(tl_list *ls, long size)
{
    if (size < 0 || size > LONG_MAX / (long)sizeof(void *) - ls->tab_size)
        return 1;
    long newSize = ls->tab_size + size;
    void **tab = (void **)tl_realloc(memPool, ls->tab, newSize * (long)sizeof(void *));
    if (tab == NULL)
        return 1;
    for (long i = ls->tab_size; i < newSize; i++)
        tab[i] = NULL;
    ls->tab = tab;
    ls->tab_size = newSize;
    return 0;
}

long tl_list_len(tl_list *ls)
{
    return ls == NULL ? 0 : ls->len;
}

void tl_list_destroy(tl_list *ls, tl_list_item_destructor_t destructor)
{
    if (ls == NULL)
        return;
    if (destructor != NULL) {
        void *item;
        while ((item = tl_list_extract_first(ls)) != NULL)
            destructor(item);
    }
    if (ls->tab != NULL)
        tl_free(memPool, ls->tab);
    tl_free(memPool, ls);
}

/* ---- growth ------------------------------------------------------------ */

int __tl_make_bigger(tl_list *ls, long items, int bMemPool)
{
    if (ls->tab_size >= ls->start + ls->len + items)
        return 0;
    long oldSize = ls->tab_size;
    if (items < 0 || items > LONG_MAX / (long)sizeof(void *) - oldSize)
        return 1;
    long bytes = (oldSize + items) * (long)sizeof(void *);
    void **tab;
    if (bMemPool)
        tab = (void **)tl_realloc(memPool, ls->tab, bytes);
    else
        tab = (void **)realloc(ls->tab, (size_t)bytes);
    if (tab == NULL)
        return 1;

    /* Entries that wrapped past the old end sit in slots 0 .. w-1. */
    long wrapped = ls->start + ls->len - oldSize;
    if (wrapped > 0) {
        if (items >= wrapped) {
            memcpy(tab + oldSize, tab, (size_t)wrapped * sizeof(void *));
        } else {
            memcpy(tab + oldSize, tab, (size_t)items * sizeof(void *));
            memmove(tab, tab + items, (size_t)(wrapped - items) * sizeof(void *));
        }
    }
    ls->tab = tab;
    ls->tab_size = oldSize + items;
    return 0;
}

/* ---- adding ------------------------------------------------------------ */

/* Puts item after the last entry; the caller made room. */
static void put_last(tl_list *ls, void *item)
{
    *slot_of(ls, ls->len) = item;
    ls->len++;
}

int tl_list_append(tl_list *ls, void *item)
{
    if (ls->len >= ls->tab_size - ls->start && __tl_make_bigger(ls, TL_LIST_GROW, 1) != 0)
        return 1;
    put_last(ls, item);
    return 0;
}

int tl_list_append_memPool(tl_list *ls, void *item)
{
    if (ls->len >= ls->tab_size - ls->start && __tl_make_bigger(ls, TL_LIST_GROW, 0) != 0)
        return 1;
    put_last(ls, item);
    return 0;
}

int tl_list_append_unique(tl_list *ls, void *item, tl_list_item_matches_t cmp)
{
    if (tl_list_search_pos(ls, item, cmp) >= 0)
        return 0;
    if (ls->len >= ls->tab_size - ls->start && __tl_make_bigger(ls, 1, 1) != 0)
        return 1;
    put_last(ls, item);
    return 0;
}

int tl_list_insert(tl_list *ls, long pos, void *item)
{
    if (__tl_make_bigger(ls, TL_LIST_GROW, 1) != 0)
        return 1;
    void **base = ls->tab + ls->start;
    memmove(base + pos + 1, base + pos, (size_t)(ls->len - pos) * sizeof(void *));
    base[pos] = item;
    ls->len++;
    return 0;
}

/* ---- access and removal ------------------------------------------------ */

void *tl_list_get(tl_list *ls, long pos)
{
    return *slot_of(ls, pos);
}

void tl_list_set(tl_list *ls, long pos, void *item)
{
    *slot_of(ls, pos) = item;
}

long tl_list_last_pos(tl_list *ls)
{
    if (ls->tab_size == 0)
        return -1;
    return (ls->start + ls->len - 1) % ls->tab_size;
}

void *tl_list_extract_first(tl_list *ls)
{
    if (ls->len == 0)
        return NULL;
    void *item = *slot_of(ls, 0);
    if (ls->len > 1)
        ls->start = (ls->start + 1) % ls->tab_size;
    ls->len--;
    return item;
}

void __tl_delete_items_from_list(tl_list *ls, long pos, long count)
{
    if (count <= 0)
        return;
    if (pos + count == ls->len) {
        ls->len -= count;
        return;
    }
    if (pos == 0) {
        ls->start = (ls->start + count) % ls->tab_size;
        ls->len -= count;
        return;
    }
    long moved = ls->len - pos - count;
    if (ls->start + ls->len < ls->tab_size) {
        void **base = ls->tab + ls->start;
        memmove(base + pos, base + pos + count, (size_t)moved * sizeof(void *));
    } else {
        for (long i = pos; i < pos + moved; i++)
            *slot_of(ls, i) = *slot_of(ls, i + count);
    }
    ls->len -= count;
}

void tl_list_delete(tl_list *ls, long pos, long count)
{
    __tl_delete_items_from_list(ls, pos, count);
}

long tl_list_delete_matching(tl_list *ls, void *pattern, tl_list_item_matches_t cmp)
{
    long removed = 0;
    long i = 0;
    while (i < ls->len) {
        if (cmp(*slot_of(ls, i), pattern)) {
            __tl_delete_items_from_list(ls, i, 1);
            removed++;
        } else {
            i++;
        }
    }
    return removed;
}

/* The predicate of tl_list_delete_equal: the very same pointer. */
static int isSameEntry(void *entry, void *item)
{
    return entry == item;
}

long tl_list_delete_equal(tl_list *ls, void *item)
{
    return tl_list_delete_matching(ls, item, isSameEntry);
}

long tl_list_find_equal(tl_list *ls, void *item)
{
    long found = 0;
    for (long i = 0; i < ls->len; i++)
        if (*slot_of(ls, i) == item)
            found++;
    return found;
}

tl_list *__tl_list_extract_matching(tl_list *ls, void *pattern, tl_list_item_matches_t cmp)
{
    tl_list *matched = __tl_list_create();
    if (matched == NULL)
        return NULL;
    long i = 0;
    while (i < ls->len) {
        void *item = *slot_of(ls, i);
        /* An entry that cannot be moved stays where it is, so none is lost. */
        if (cmp(item, pattern) && tl_list_append(matched, item) == 0)
            __tl_delete_items_from_list(ls, i, 1);
        else
            i++;
    }
    if (matched->len == 0) {
        tl_list_destroy(matched, NULL);
        return NULL;
    }
    return matched;
}

/* ---- searching --------------------------------------------------------- */

void *tl_list_search(tl_list *ls, void *pattern, tl_list_item_matches_t cmp)
{
    long pos = tl_list_search_pos(ls, pattern, cmp);
    return pos < 0 ? NULL : *slot_of(ls, pos);
}

long tl_list_search_pos(tl_list *ls, void *pattern, tl_list_item_matches_t cmp)
{
    for (long i = 0; i < ls->len; i++)
        if (cmp(*slot_of(ls, i), pattern))
            return i;
    return -1;
}

tl_list *__tl_list_search_all(tl_list *ls, void *pattern, tl_list_item_matches_t cmp)
{
    tl_list *matched = __tl_list_create();
    if (matched == NULL)
        return NULL;
    for (long i = 0; i < ls->len; i++) {
        void *item = *slot_of(ls, i);
        if (cmp(item, pattern) && tl_list_append(matched, item) != 0) {
            /* A partial answer would look complete: give none. */
            tl_list_destroy(matched, NULL);
            return NULL;
        }
    }
    if (matched->len == 0) {
        tl_list_destroy(matched, NULL);
        return NULL;
    }
    return matched;
}

long tl_list_search_pos_dichotomize(tl_list *ls, void *pattern, tl_list_item_cmp_t cmp)
{
    long low = 0, high = ls->len - 1;
    while (low <= high) {
        long mid = (low + high) / 2;
        int r = cmp(pattern, *slot_of(ls, mid));
        if (r == 0)
            return mid;
        if (r < 0)
            high = mid - 1;
        else
            low = mid + 1;
    }
    return -1;
}

long tl_list_search_insert_pos_dichotomize(tl_list *ls, long pos, tl_list_item_cmp_t cmp)
{
    if (ls->len <= 1)
        return -1;
    void *item = *slot_of(ls, pos);
    long low, high;

    /* The neighbours tell whether the entry moves, and to which side. */
    if (pos == 0) {
        if (cmp(item, *slot_of(ls, 1)) < 0)
            return -1;
        low = 1;
        high = ls->len - 1;
    } else if (pos == ls->len - 1) {
        if (cmp(item, *slot_of(ls, pos - 1)) > 0)
            return -1;
        low = 0;
        high = pos - 1;
    } else if (cmp(item, *slot_of(ls, pos - 1)) < 0) {
        low = 0;
        high = pos - 1;
    } else if (cmp(item, *slot_of(ls, pos + 1)) <= 0) {
        return -1;
    } else {
        low = pos + 1;
        high = ls->len - 1;
    }

    /* Narrow down; a comparator that wrongly answers 0 is taken as "after",
     * so the search still ends. */
    while (high - low >= 2) {
        long mid = (low + high) / 2;
        if (cmp(item, *slot_of(ls, mid)) < 0)
            high = mid;
        else
            low = mid;
    }

    if (high - low == 1) {
        if (low == 0 && cmp(item, *slot_of(ls, 0)) < 0)
            return 0;
        if (cmp(item, *slot_of(ls, high)) <= 0)
            return high;
        return ls->len;
    }

    /* One candidate: the entry belongs in the neighbouring slot. */
    int r = cmp(item, *slot_of(ls, low));
    if ((pos > low && r < 0) || (pos < low && r > 0)) {
        void **a = slot_of(ls, pos), **b = slot_of(ls, low);
        void *t = *a;
        *a = *b;
        *b = t;
    }
    return -1;
}

/* ---- sorting and visiting ---------------------------------------------- */

void tl_list_qsort(tl_list *ls, tl_list_cmp_t cmp)
{
    if (ls->len <= 0)
        return;
    qsort(ls->tab + ls->start, (size_t)ls->len, sizeof(void *), cmp);
}

int _tl_merge(void *base, long s, long m, long t, size_t size, tl_list_cmp_t cmp)
{
    char *arr = (char *)base;
    char *scratch = (char *)tl_qmalloc(memPool, (t - s + 1) * (long)size);
    if (scratch == NULL)
        return 1;
    long i = s, j = m + 1, k = 0;
    while (i <= m && j <= t) {
        /* Equal entries take the left run first: that keeps the sort stable. */
        if (cmp(arr + i * size, arr + j * size) > 0) {
            memcpy(scratch + k * size, arr + j * size, size);
            j++;
        } else {
            memcpy(scratch + k * size, arr + i * size, size);
            i++;
        }
        k++;
    }
    if (i <= m) {
        memcpy(scratch + k * size, arr + i * size, (size_t)(m - i + 1) * size);
        k += m - i + 1;
    }
    if (j <= t)
        memcpy(scratch + k * size, arr + j * size, (size_t)(t - j + 1) * size);
    memcpy(arr + s * size, scratch, (size_t)(t - s + 1) * size);
    tl_qfree(memPool, scratch);
    return 0;
}

int _tl_msort(void *base, long s, long t, size_t size, tl_list_cmp_t cmp)
{
    /* A stop request leaves the entries as they are (see tl_control.h). */
    if (s >= t || tl_stopBefore(t - s + 1))
        return 0;
    long m = (s + t) / 2;
    if (t - s > 1) {
        if (_tl_msort(base, s, m, size, cmp) != 0)
            return 1;
        if (_tl_msort(base, m + 1, t, size, cmp) != 0)
            return 1;
    }
    if (tl_stopBefore(t - s + 1))
        return 0;
    return _tl_merge(base, s, m, t, size, cmp) != 0 ? 1 : 0;
}

int tl_list_msort(tl_list *ls, tl_list_cmp_t cmp)
{
    if (ls->len == 0)
        return 0;
    return _tl_msort(ls->tab + ls->start, 0, ls->len - 1, sizeof(void *), cmp);
}

void tl_list_isort(tl_list *ls, tl_list_cmp_t cmp)
{
    for (long i = 0; i < ls->len - 1; i++) {
        void **a = slot_of(ls, i), **b = slot_of(ls, i + 1);
        if (cmp(a, b) != 1)
            break;
        void *t = *a;
        *a = *b;
        *b = t;
    }
}

void tl_list_isort2(tl_list *ls, long pos, tl_list_item_cmp_t cmp)
{
    long p = tl_list_search_insert_pos_dichotomize(ls, pos, cmp);
    if (p < 0)
        return;
    void **base = ls->tab + ls->start;
    void *item = base[pos];
    if (p > pos) {
        memmove(base + pos, base + pos + 1, (size_t)(p - 1 - pos) * sizeof(void *));
        base[p - 1] = item;
    } else {
        memmove(base + p + 1, base + p, (size_t)(pos - p) * sizeof(void *));
        base[p] = item;
    }
}

void tl_list_callback(tl_list *ls, tl_list_item_callback_t callback)
{
    for (long i = 0; i < ls->len; i++)
        callback(*slot_of(ls, i));
}

int tl_list_wait_until_nonempty(tl_list *ls)
{
    return (ls != NULL && ls->len > 0) ? 1 : -1;
}

void tl_list_check(tl_list *ls, tl_list_item_cmp_t cmp)
{
    (void)ls;
    (void)cmp;
}
