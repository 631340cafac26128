/*
 * tl_utils.h
 */
#ifndef TL_UTILS_H
#define TL_UTILS_H

#include "tl_types.h"

#endif /* TL_UTILS_H */
