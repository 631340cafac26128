/*
 * tl_sort_variable.h
 */
#ifndef TL_SORT_VARIABLE_H
#define TL_SORT_VARIABLE_H

#include "tl_types.h"


/* ==== index builder ==== */

/* ==== split phase ==== */

/* ==== block merge ==== */

/* ==== presorted merge ==== */

#endif /* TL_SORT_VARIABLE_H */
