/*
 * tl_io.h
 */
#ifndef TL_IO_H
#define TL_IO_H

#include "tl_types.h"

#endif /* TL_IO_H */
