/*
 * tl_sort_csv.h
 */
#ifndef TL_SORT_CSV_H
#define TL_SORT_CSV_H

#include "tl_types.h"


/* ==== index builder ==== */

/* ==== split phase ==== */

/* ==== block merge ==== */

/* ==== presorted merge ==== */

#endif /* TL_SORT_CSV_H */
