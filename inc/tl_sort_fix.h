/*
 * tl_sort_fix.h
 */
#ifndef TL_SORT_FIX_H
#define TL_SORT_FIX_H

#include "tl_types.h"

#endif /* TL_SORT_FIX_H */
