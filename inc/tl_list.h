/*
 * tl_list.h
 */
#ifndef TL_LIST_H
#define TL_LIST_H

#include "tl_types.h"

#endif /* TL_LIST_H */
