/*
 * tl_sort.h
 */
#ifndef TL_SORT_H
#define TL_SORT_H

#include "tl_types.h"

#endif /* TL_SORT_H */
