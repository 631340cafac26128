/*
 * tl_memory.h
 */
#ifndef TL_MEMORY_H
#define TL_MEMORY_H

#include "tl_types.h"

#endif /* TL_MEMORY_H */
