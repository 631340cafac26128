/*
 * tl_sort_variable.h
 */
#ifndef TL_SORT_VARIABLE_H
#define TL_SORT_VARIABLE_H

#include "tl_types.h"

#endif /* TL_SORT_VARIABLE_H */
