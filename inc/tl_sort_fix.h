/*
 * tl_sort_fix.h
 */
#ifndef TL_SORT_FIX_H
#define TL_SORT_FIX_H

#include "tl_types.h"


/* ==== index builder ==== */

/* ==== split phase ==== */

/* ==== block merge ==== */

/* ==== presorted merge ==== */

#endif /* TL_SORT_FIX_H */
